// The copies a preview reads: each restart of a preview copies the tree on the user-interface
// thread, so an edit of the flare, with its main preview and eight element thumbnails, costs
// nine copies of the flare's tree before any render starts (time and heap of the nine).
#include <memory>

#include "bench.h"
#include "kelvo/flare/flare_data.h"
#include "memory.h"

namespace bench {
namespace {

constexpr int kFlarePreviewCopies = 9;  // the main preview and the eight thumbnails

void CopyFlareForPreviews(benchmark::State& state) {
  std::unique_ptr<KVFlare_Data, void (*)(KVFlare_Data*)> tree(Create_KVFlare_Data(),
                                                              [](KVFlare_Data* t) { t->DeleteMe(); });
  if (!tree) {
    state.SkipWithError("no flare tree");
    return;
  }
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = ResetHeapPeak();
    JData* copies[kFlarePreviewCopies] = {};
    for (JData*& c : copies) c = dynamic_cast<JData*>(tree->Clone(NoRemap()));
    peak = std::max(peak, HeapPeak() - base);
    for (JData* c : copies)
      if (c) c->DeleteMe();
  }
  state.counters["copies"] = kFlarePreviewCopies;
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
}

}  // namespace

void RegisterTreeCopyBenchmarks() {
  benchmark::RegisterBenchmark("TreeCopy/flare for a preview and eight thumbnails", &CopyFlareForPreviews)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
