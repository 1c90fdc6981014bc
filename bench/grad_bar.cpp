// The gradient bar's picture: what one render of a bar costs, at the sizes of the setup dialog's
// bars (its strip's image is 300 x 16 at the narrowest dialog, about 640 x 16 across a wide one):
// the copy of the gradient the render reads, made on the user-interface thread, and the render of
// that copy into the bar's 24-bit image (a four-flag colour gradient and its grey look).
#include <memory>
#include <vector>

#include "bench.h"
#include "tavrin/data/sharing.h"
#include "tavrin/gradient/grad_edit.h"

namespace bench {
namespace {

void RenderBar(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int style = kJGradStyleActiveLook | (state.range(2) ? kJGradStyleGrey : 0);
  std::unique_ptr<JGradCtlData, void (*)(JGradCtlData*)> grad(Create_JGradCtlData(),
                                                              [](JGradCtlData* g) { g->DeleteMe(); });
  if (!grad) {
    state.SkipWithError("no gradient");
    return;
  }
  grad->GetFlag(0)->SetColor(0, Point3(1.0f, 0.95f, 0.6f));
  grad->GetFlag(1)->SetColor(0, Point3(0.1f, 0.0f, 0.3f));
  JAddGradFlag(grad.get(), 0.35f, 0, 3);
  JAddGradFlag(grad.get(), 0.7f, 0, 4);
  std::vector<BMM_Color_24> image(static_cast<std::size_t>(width) * height);
  for (auto _ : state) {
    JTreeSnapshot copy(grad.get());
    JGradCtlRender(copy.As<JGradCtlData>(), image.data(), 0, width, height, 1.0f, style);
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["pixels"] = static_cast<double>(width) * height;
}

}  // namespace

void RegisterGradientBarBenchmarks() {
  benchmark::RegisterBenchmark("GradientBar/render", &RenderBar)
      ->ArgNames({"w", "h", "grey"})
      ->Args({300, 16, 0})
      ->Args({300, 16, 1})
      ->Args({640, 16, 0})
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
