# The project's entry points; each target sets up what it needs first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build test sanitize tsan fuzz bench bench-sequence demo clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja: | setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: setup $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The tests under ThreadSanitizer. Built with clang: GCC 12's runtime crashes in ifunc resolvers.
# Suppressions cover only uninstrumented third-party thread pools (tsan.supp says why each);
# race_detector_test, built only here, checks that a race planted in a line loop still shows.
tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TSAN=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tsan.supp" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# Feeds arbitrary bytes to the settings-stream loader, then to the frame reader and writer, each
# for FUZZ_SECONDS from the committed seeds. What they find lands in fuzz/crashes/ named by target.
# The frame target's standard error is closed (-close_fd_mask=2): the image libraries print each
# damage they meet there; the fuzzer's own lines and reports stay.
FUZZ_FLAGS = -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -rss_limit_mb=2048 -malloc_limit_mb=2048
fuzz: setup
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_TESTS=OFF \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_stream fuzz_frame
	@mkdir -p $(FUZZ_BUILD)/corpus/stream $(FUZZ_BUILD)/corpus/frame fuzz/crashes
	@echo "fuzz_stream:"
	@$(FUZZ_BUILD)/bin/fuzz_stream $(FUZZ_FLAGS) -artifact_prefix=fuzz/crashes/stream- \
	  $(FUZZ_BUILD)/corpus/stream fuzz/corpus/stream
	@echo "fuzz_frame:"
	@$(FUZZ_BUILD)/bin/fuzz_frame $(FUZZ_FLAGS) -close_fd_mask=2 -dict=fuzz/exr.dict -artifact_prefix=fuzz/crashes/frame- \
	  $(FUZZ_BUILD)/corpus/frame fuzz/corpus/frame

# The filters and the toolkit's hot routines against OpenCV and the memory floor, in one run;
# BENCH_ARGS go to the program (e.g. --benchmark_filter=Focus). Then the sequence benchmark.
bench:
	@scripts/setup bench
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BENCH=ON -DKELVO_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target kelvo_bench kelvo
	@$(BENCH_BUILD)/bin/kelvo_bench $(BENCH_ARGS)
	@bench/sequence.sh $(BENCH_BUILD)/bin/kelvo

# Only the sequence: kelvo render's frames per second beside oiiotool's copy, in one run.
bench-sequence:
	@scripts/setup bench
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BENCH=ON -DKELVO_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target kelvo
	@bench/sequence.sh $(BENCH_BUILD)/bin/kelvo

demo: build
	@$(BUILD)/bin/kelvo demo --out $(BUILD)/demo

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
