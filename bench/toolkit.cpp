// The toolkit's hot routines alone on the 1080p sample frame: the blurs, the map spread, the
// glow's colour spread and the overlay.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "frames.h"
#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/maps.h"
#include "tavrin/filter/overlay.h"

namespace bench {

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Null means the run is already marked as skipped, and the caller has only to return.
SampleFrame* Frame1080(benchmark::State& state) {
  std::string why;
  SampleFrame* frame = GetSampleFrame(kWidth, kHeight, why);
  if (!frame) state.SkipWithError(why.c_str());
  return frame;
}

// All four channels, as the peer blurs them.
EffectFrame WholeFrame() {
  EffectFrame f = MakeEffectFrame(kWidth, kHeight, 0, 1);
  f.processAlpha = 1;
  return f;
}

enum class Blur { Fixed, Scaled, Soften };

// The buffers and the amount map are prepared for every kind before timing starts, though only
// Scaled reads the map. The source is never written, so iterations need no reset.
void RunBlur(benchmark::State& state, Blur kind, float radius) {
  SampleFrame* frame = Frame1080(state);
  if (!frame) return;
  const BMM_Color_64* src = frame->file.before.data();
  std::vector<BMM_Color_64> dst(frame->Pixels());
  std::vector<float> amount(frame->Pixels());
  FillAmountMap(amount.data(), kWidth, kHeight);
  const EffectFrame f = WholeFrame();
  for (auto _ : state) {
    switch (kind) {
      case Blur::Fixed:
        BlurImage(dst.data(), src, nullptr, 0, kWidth, kHeight, radius, radius, f);
        break;
      case Blur::Scaled:
        BlurImageScaled(dst.data(), src, amount.data(), nullptr, 0, kWidth, kHeight, radius, radius, f);
        break;
      case Blur::Soften:
        SoftenImage(dst.data(), src, kWidth, kHeight, radius, radius, f);
        break;
    }
    // Together these make the compiler treat the output as used, so it can't drop the writes.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

// The map is spread in place, so each run starts again from the frame's brightness.
void RunSpreadMap(benchmark::State& state, float radius) {
  SampleFrame* frame = Frame1080(state);
  if (!frame) return;
  std::vector<float> brightness(frame->Pixels()), map(frame->Pixels());
  // The mean of the three colours scaled to 0..1: white gives 196605 / 196605 = 1. The channels
  // are added as int, so the sum doesn't wrap at 16 bits.
  std::transform(frame->file.before.begin(), frame->file.before.end(), brightness.begin(),
                 [](const BMM_Color_64& p) { return (p.r + p.g + p.b) / (3 * 65535.0f); });
  for (auto _ : state) {
    // The refill is kept out of the measured time. Both vectors have the same size, so the
    // assignment reuses the storage.
    state.PauseTiming();
    map = brightness;
    state.ResumeTiming();
    SpreadMap(map.data(), kWidth, kHeight, radius, 0.5f, kFieldAll);
    benchmark::ClobberMemory();
  }
}

// Lets unique_ptr release host objects through DeleteMe instead of a plain delete.
struct RefDeleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};

// The glow's Pixel-mode spread (both passes) with its default settings: the state is set up
// and the sources selected as the glow does, then every run spreads those same sources.
void RunGlowSpread(benchmark::State& state) {
  SampleFrame* frame = Frame1080(state);
  if (!frame) return;
  frame->Restore();
  std::unique_ptr<KVGlow_Data, RefDeleter> root(Create_KVGlow_Data());
  // Null for a missing tree or a child of another type; the check below catches both. The node is
  // reached through root, which has to outlive its use.
  auto* rend = root ? dynamic_cast<JDataNode*>(root->Child(glow::kRend)) : nullptr;
  Bitmap* bm = &frame->Image();
  const RenderInfo* ri = bm->GetRenderInfo();
  GlowRenderState s;
  if (!rend || !EvaluateGlowState(s, rend, bm, nullptr, &frame->info, ri))
    return state.SkipWithError("the glow's state cannot be set up");
  const EffectFrame f = DescribeGlowFrame(bm, ri, s.affectAlpha);
  // The steps depend on their order: selection fills the flags and weights, classification works
  // on those flags, and the filter uses them to fill the glow buffer. A count of 0 or less ends
  // the run with an error, as there would be nothing to spread.
  if (SelectSourcePixels(bm, nullptr, s.flags.data(), s.weight.data(), s.wantDepth, &s.depth, f, s.select) <= 0)
    return state.SkipWithError("the glow selects nothing on the frame");
  ClassifySelection(s.flags.data(), f);
  if (FilterGlowSources(bm, s.flags.data(), s.glow.data(), f, s) <= 0)
    return state.SkipWithError("the glow keeps no source on the frame");
  // Taken before the first spread, because the spread works on the state's own buffers; each
  // iteration copies these back so that all start from the same sources.
  const std::vector<BMM_Color_64> glow(s.glow.begin(), s.glow.end());
  const std::vector<unsigned char> flags(s.flags.begin(), s.flags.end());
  // The radius is half the size setting, and the bias goes from percent to a fraction, so 50
  // becomes 0.5.
  const float radius = s.size / 2, bias = s.intensityBias / 100;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(glow.begin(), glow.end(), s.glow.begin());
    std::copy(flags.begin(), flags.end(), s.flags.begin());
    state.ResumeTiming();
    // The buffers are not restored between the passes, so the second goes on from what the first
    // left. Both count as one iteration.
    for (int pass = 0; pass < 2; ++pass) SpreadGlowColours(nullptr, f, s, pass, 2, radius, bias, kFieldAll);
    benchmark::ClobberMemory();
  }
  // The cast drops the fraction: a radius of 12.5 is labelled 12.
  state.SetLabel("radius " + std::to_string(static_cast<int>(radius)));
}

// A whole frame over another at a sub-pixel offset, so every pixel is sampled bilinearly.
void RunOverlay(benchmark::State& state) {
  SampleFrame* frame = Frame1080(state);
  if (!frame) return;
  // Both are copies, so the shared sample frame stays as it was. dst is not reset, so each
  // iteration overlays the result of the last.
  std::vector<BMM_Color_64> src = frame->file.before, dst = frame->file.before;
  for (auto _ : state) {
    Overlay(dst.data(), kWidth, kHeight, src.data(), kWidth, kHeight, 0.5f, 0.25f, nullptr, 0, 0);
    benchmark::ClobberMemory();
  }
}

// A peerRadius of 0 means no peer. Otherwise the name must match a row from peers.cpp letter for
// letter, such as "OpenCV/blur/r30/1080p", or the summary shows no ratio.
Row ToolkitRow(const std::string& name, int peerRadius) {
  Row row;
  row.name = "Toolkit/" + name;
  row.pixels = static_cast<double>(kWidth) * kHeight;
  if (peerRadius) row.peer = "OpenCV/blur/r" + std::to_string(peerRadius) + "/" + SizeName(kHeight);
  row.floor = MemcpyRow(kHeight);
  return row;
}

}  // namespace

// The radii are those of the OpenCV rows, so each blur here has a peer of the same radius.
void RegisterToolkitBenchmarks() {
  for (int r : {3, 30, 100}) {
    AddRow(ToolkitRow("BlurImage/r" + std::to_string(r), r),
           [r](benchmark::State& state) { RunBlur(state, Blur::Fixed, static_cast<float>(r)); });
    AddRow(ToolkitRow("BlurImageScaled/r" + std::to_string(r), r),
           [r](benchmark::State& state) { RunBlur(state, Blur::Scaled, static_cast<float>(r)); });
  }
  AddRow(ToolkitRow("SoftenImage/r30", 0), [](benchmark::State& state) { RunBlur(state, Blur::Soften, 30); });
  AddRow(ToolkitRow("SpreadMap/r30", 0), [](benchmark::State& state) { RunSpreadMap(state, 30); });
  AddRow(ToolkitRow("SpreadGlowColours", 0), RunGlowSpread);
  Row overlay = ToolkitRow("Overlay", 0);
  overlay.peer = "Floor/satadd/" + SizeName(kHeight);  // one more read-modify-write pass
  AddRow(overlay, RunOverlay);
}

}  // namespace bench
