// kelvo_bench: the filters, the toolkit's hot routines, their peers and the memory floor in
// one run, then the summary table. KELVO_BENCH_THREADS=N limits every parallel loop to N
// threads; by default all cores work.
#include <tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "bench.h"
#include "kelvo/plugin.h"
#include "report.h"
#include "tavrin/plugin.h"

namespace {

// The limit asked for, or 0 for all cores.
int RequestedThreads() {
  const char* text = std::getenv("KELVO_BENCH_THREADS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (*end || n < 1 || n > 4096) {
    std::fprintf(stderr, "kelvo_bench: KELVO_BENCH_THREADS=\"%s\" is not a thread count; using all cores\n", text);
    return 0;
  }
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  const int requested = RequestedThreads();
  std::optional<tbb::global_control> limit;
  if (requested) {
    limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(requested));
    bench::SetPeerThreads(requested);
  }
  const int threads = static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));

  TavrinRegisterClasses();
  KelvoRegisterClasses();
  bench::RegisterFilterBenchmarks();
  bench::RegisterToolkitBenchmarks();
  bench::RegisterPeerBenchmarks();
  bench::RegisterStreamBenchmarks();
  bench::RegisterTreeCopyBenchmarks();
  bench::RegisterGradientBarBenchmarks();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary(stdout, threads, static_cast<int>(std::thread::hardware_concurrency()));
  benchmark::Shutdown();
  return 0;
}
