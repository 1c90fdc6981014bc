// The glow's render: the seven stages in order, on the caller's thread.
#include "kelvo/glow/glow_render.h"

#include <cmath>
#include <new>

#include "host/bitmap.h"
#include "kelvo/glow/glow_children.h"
#include "kelvo/toolkit/effect_composite.h"
#include "kelvo/toolkit/lines.h"

namespace {

int SplatGradientGlow(HWND window, const EffectFrame& f, GlowRenderState& s) {
  GlowKernel kernel;
  if (!BuildGlowKernel(kernel, s)) return 0;
  // In order: a pixel keeps the first source at its distance, so rows must not overtake.
  const LineReport report{window, f.height - 1, 0, 1};
  if (!ForEachLineInOrder(f.height, report,
                          [&](int y, LineScratch&) { SplatGlowRow(kernel, s.flags.data(), s.glow.data(), y, f, s); }))
    return 0;
  return SoftenGlow(f, s);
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
  if (!EvaluateGlowState(s, rend, source, mask, info, ri)) return 0;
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
    return 0;  // a refused allocation, above all; nothing may leave the module
  }
}
