// The glow's render: the seven stages in order, on the caller's thread.
#include "kelvo/glow/glow_render.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/glow/glow_children.h"
#include "kelvo/toolkit/effect_composite.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/status_text.h"

namespace {

// Target rows one splat task covers.
constexpr int kSplatBand = 8;

// The first of the row-ordered sources on row y or below it.
const GlowSplatSource* SourcesFromRow(const std::vector<GlowSplatSource>& sources, int y) {
  const auto it = std::partition_point(sources.begin(), sources.end(), [y](const GlowSplatSource& g) { return g.y < y; });
  return sources.data() + (it - sources.begin());
}

// The splat source by source: its work grows with the sources and the disc's area.
int SplatEachSource(HWND window, const GlowKernel& kernel, const EffectFrame& f, GlowRenderState& s) {
  // A pixel keeps the first source at its distance, so every target pixel must meet the sources
  // in row order. Source rows go in waves, each reported row by row before it is splatted; a
  // wave's sources then go, in order, into bands of target rows that run at the same time.
  const int h = f.height;
  const int wave = std::max(1, (h + 15) / 16);
  const LineReport report{window, h - 1, 0, 1};
  std::vector<GlowSplatSource> sources;
  for (int a = 0; a < h; a += wave) {
    const int b = std::min(h, a + wave);
    int reached = a;
    while (reached < b && (!window || ReportLineOf(report, reached))) ++reached;
    sources.clear();
    for (int y = a; y < reached; ++y) GlowSplatSourcesOfRow(s.flags.data(), y, f, sources);
    const int first = std::max(0, a - kernel.c), last = std::min(h - 1, reached - 1 + kernel.c);
    if (!sources.empty() && last >= first)
      ForEachLineRange(last - first + 1, kSplatBand, LineReport{}, [&](int b0, int b1, LineScratch&) {
        // The wave's sources are in row order: a band needs only those within the kernel's
        // reach of its rows, the others would touch none of them. Skipping them costs nothing
        // in output, and keeps a band's work from growing with the wave's height.
        const GlowSplatSource* near = SourcesFromRow(sources, first + b0 - kernel.c);
        const GlowSplatSource* far = SourcesFromRow(sources, first + b1 + kernel.c);
        SplatGlowSources(kernel, near, static_cast<std::size_t>(far - near), s.flags.data(), s.glow.data(),
                         first + b0, first + b1 - 1, f, s);
      });
    if (reached < b) return 0;
  }
  return 1;
}

int SplatGradientGlow(HWND window, const EffectFrame& f, GlowRenderState& s) {
  GlowKernel kernel;
  if (!BuildGlowKernel(kernel, s)) return 0;
  const int splat = GlowNearestFits(kernel) ? SplatGlowNearest(window, kernel, f, s)
                                            : SplatEachSource(window, kernel, f, s);
  return splat && SoftenGlow(f, s);
}

int SpreadPixelGlow(HWND window, const EffectFrame& f, GlowRenderState& s) {
  const float radius = s.size / 2;
  const float bias = s.intensityBias / 100;
  const int fields[2] = {kFieldOdd, kFieldEven};
  if (!f.fieldRender) {
    for (int pass = 0; pass < 2; ++pass)
      if (!SpreadGlowColours(window, f, s, pass, 2, radius, bias, kFieldAll)) return 0;
    return 1;
  }
  for (int field : fields)
    for (int pass = 0; pass < 2; ++pass)
      if (!SpreadGlowColours(window, f, s, pass, 2, radius, bias, field)) return 0;
  return 1;
}

int Render(HWND window, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info) {
  if (!source || !rend) return 0;
  const RenderInfo* ri = source->GetRenderInfo();
  GlowRenderState s;
  if (!EvaluateGlowState(s, rend, source, mask, info, ri))
    return FailWithReason(window, OutOfMemoryReason("glow's buffers", source->Width(), source->Height()));
  const EffectFrame f = DescribeGlowFrame(source, ri, s.affectAlpha);
  if (f.width <= 0 || f.height <= 0) return 1;

  const USHORT* maskValues = s.maskValues.empty() ? nullptr : s.maskValues.data();
  if (SelectSourcePixels(source, maskValues, s.flags.data(), s.weight.data(), s.wantDepth, &s.depth, f, s.select) <= 0)
    return 1;
  ClassifySelection(s.flags.data(), f);
  if (FilterGlowSources(source, s.flags.data(), s.glow.data(), f, s) <= 0) return 1;

  const bool gradient = s.colourMode == glow::kGradient;
  if (!(s.size > 0) || (!gradient && !(s.intensityBias > 50))) return 1;
  if (s.sizeFadeOn && s.sizeFade > 0) {
    s.size *= DistanceFade(s.sizeFade, s.averageDepth);
    if (!(s.size > 0)) return 1;
  }

  if (gradient) {
    if (!SplatGradientGlow(window, f, s)) return 0;
  } else if (!SpreadPixelGlow(window, f, s)) {
    return 0;
  }
  if (s.select.filter == kFilterPerimeter && !PerimeterCoverage(f, s)) return 0;
  return CompositeFrameRows(window, source, f,
                            [&](BMM_Color_64* row, int y) { CompositeGlowRow(s.glow.data(), row, y, f, s); });
}

}  // namespace

int RenderGlow(HWND window, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info) {
  try {
    return Render(window, rend, source, mask, info);
  } catch (...) {
    // A refused allocation, above all; nothing may leave the module.
    return FailWithReason(window,
                          OutOfMemoryReason("glow", source ? source->Width() : 0, source ? source->Height() : 0));
  }
}
