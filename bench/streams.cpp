// Loading damaged and hostile settings streams: time and heap peak of each load (or refusal),
// beside the load of the largest real settings file, the flare's defaults, in the same run.
#include <memory>
#include <string>

#include "../tests/hostile_streams.h"
#include "bench.h"
#include "host/report.h"
#include "kelvo/flare/flare_data.h"
#include "memory.h"
#include "tavrin/data/stream.h"

namespace bench {
namespace {

void Quiet(const HostReport&) {}

// Reports are silenced for the loop, so that printing them doesn't count in the load time, and the
// former handler is put back afterwards.
void RunLoad(benchmark::State& state, const hostile::Bytes& bytes) {
  const HostReportHandler before = SetHostReportHandler(&Quiet);
  std::size_t peak = 0;
  bool loaded = false;
  for (auto _ : state) {
    // The reset makes the peak equal to the live total, so the difference taken below can't go
    // under zero.
    const std::size_t base = ResetHeapPeak();
    ReferenceMaker* root = LoadRefMaker(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    loaded = root != nullptr;
    if (root) root->DeleteMe();
    // Reading the peak after the object is deleted is fine, as frees lower only the live total.
    peak = std::max(peak, HeapPeak() - base);
  }
  SetHostReportHandler(before);
  state.counters["stream_MB"] = static_cast<double>(bytes.size()) / (1 << 20);
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["loaded"] = loaded ? 1 : 0;
}

// Answers an empty stream when the tree can't be built or saved. The bytes are copied out because
// the block is freed on return.
hostile::Bytes FlareDefaults() {
  std::unique_ptr<KVFlare_Data, void (*)(KVFlare_Data*)> tree(Create_KVFlare_Data(),
                                                              [](KVFlare_Data* t) { t->DeleteMe(); });
  std::unique_ptr<JMemBlock> block(tree ? SaveRefMaker(tree.get()) : nullptr);
  if (!block) return {};
  return hostile::Bytes(block->Data(), block->Data() + block->Size());
}

}  // namespace

void RegisterStreamBenchmarks() {
  // The closure owns the bytes, since the benchmark runs long after this function has returned.
  // These go round AddRow and so get no line in the summary.
  auto add = [](const std::string& name, hostile::Bytes bytes) {
    benchmark::RegisterBenchmark(("Stream/" + name).c_str(),
                                 [b = std::move(bytes)](benchmark::State& s) { RunLoad(s, b); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add("flare defaults (real file)", FlareDefaults());
  for (hostile::Case& c : hostile::Cases(kJLoadMaxChildSlots)) add(c.name, std::move(c.bytes));
}

}  // namespace bench
