// The hilight's render: the eight stages in order, on the caller's thread.
#include "kelvo/hilight/hilight_render.h"

#include <cstdint>

#include "host/bitmap.h"
#include "kelvo/toolkit/effect_composite.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/source_capture.h"
#include "kelvo/toolkit/status_text.h"

namespace {

// One pass over every row of the frame, drawing the stars of the frame's current field.
int DrawStarRows(HWND window, EffectFrame& f, HilightRenderState& s) {
  // In order: a star's colour is what earlier stars left at its centre.
  const LineReport report{window, f.height - 1, 0, 1};
  return ForEachLineInOrder(f.height, report, [&](int y, LineScratch&) { DrawHilightRow(window, y, f, s); });
}

int DrawStars(HWND window, const EffectFrame& frame, HilightRenderState& s) {
  EffectFrame f = frame;
  const bool varied = s.varyAngle || s.varySize;
  if (varied) KVSrand(static_cast<std::uint32_t>(s.seed));
  if (!DrawStarRows(window, f, s)) return 0;
  if (!f.fieldRender) return 1;
  // The other field gets the same sequence of draws.
  f.currentField = f.currentField == kFieldOdd ? kFieldEven : kFieldOdd;
  if (varied) KVSrand(static_cast<std::uint32_t>(s.seed));
  return DrawStarRows(window, f, s);
}

int Render(HWND window, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info) {
  if (!source || !rend) return 0;
  const RenderInfo* ri = source->GetRenderInfo();
  HilightRenderState s;
  if (!EvaluateHilightState(s, rend, source, mask, info, ri))
    return FailWithReason(window, OutOfMemoryReason("hilight's buffers", source->Width(), source->Height()));
  const EffectFrame f = DescribeSelectionFrame(source, ri, s.affectAlpha);
  if (f.width <= 0 || f.height <= 0) return 1;

  const USHORT* maskValues = s.maskValues.empty() ? nullptr : s.maskValues.data();
  const int wantDepth = s.affectZ || s.unedited != 0 || s.brightFadeOn || s.sizeFadeOn;
  if (SelectSourcePixels(source, maskValues, s.flags.data(), s.selectionMap.data(), wantDepth, &s.depth, f, s.select) <=
      0)
    return 1;
  ClassifySelection(s.flags.data(), f);
  if (FilterHilightSources(source, s.flags.data(), s.stars.data(), f, s) <= 0) return 1;

  const bool coloured = s.colourMode == kColourPixel || s.colourMode == kColourUser;
  if (!(s.size > 0) || (coloured && !(s.intensity > 0))) return 1;
  if (s.sizeFadeOn && s.sizeFade > 0) s.size *= DistanceFade(s.sizeFade, s.averageDepth);

  if (!MarkStarCentres(f, s)) return 0;
  if (!DrawStars(window, f, s)) return 0;
  if (s.select.filter == kFilterPerimeter && !PerimeterCoverageMap(s.selectionMap.data(), f)) return 0;
  return CompositeFrameRows(window, source, f,
                            [&](BMM_Color_64* row, int y) { CompositeHilightRow(s.stars.data(), row, y, f, s); });
}

}  // namespace

int RenderHilight(HWND window, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info) {
  try {
    return Render(window, rend, source, mask, info);
  } catch (...) {
    // A refused allocation, above all; nothing may leave the module.
    return FailWithReason(window,
                          OutOfMemoryReason("hilight", source ? source->Width() : 0, source ? source->Height() : 0));
  }
}
