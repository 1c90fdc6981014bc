// The hilight's sources and star centres: the glow's source filter with the source map and the
// sources' mean position, then the grid of centres on the spread source map.
#include <cstddef>

#include "host/bitmap.h"
#include "kelvo/hilight/hilight_render.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/maps.h"
#include "kelvo/toolkit/source_capture.h"

int FilterHilightSources(Bitmap* frame, unsigned char* flags, BMM_Color_64* stars, const EffectFrame& f,
                         HilightRenderState& s) {
  SourceCapture capture = ColourCaptureOf(s);
  // This pass asks for depth under its own conditions (rotation by distance among them), not
  // under the selection's.
  if (s.affectZ || s.rotateByDistance || s.brightFadeOn || s.sizeFadeOn)
    capture.depth = static_cast<const float*>(frame->GetChannel(BMM_CHAN_Z));
  capture.sourceMap = s.sourceMap.data();
  capture.sumPositions = s.rotateByPosition != 0;
  const SourceTotals totals = FilterSources(frame, flags, stars, f, s.select, capture);
  s.averageDepth = totals.AverageDepth(s.averageDepth);
  if (capture.sumPositions && totals.count > 0) {
    s.averageColumn = static_cast<float>(totals.columnSum / totals.count);
    s.averageRow = static_cast<float>(totals.rowSum / totals.count);
  }
  return totals.count;
}

int MarkStarCentres(const EffectFrame& f, HilightRenderState& s) {
  const int w = f.width, h = f.height;
  if (!SpreadMap(s.sourceMap.data(), w, h, s.clamp, 0.5f, kFieldAll)) return 0;
  MarkSparseGrid(s.sourceMap.data(), s.flags.data(), kSelStarCentre, w, h, static_cast<int>(s.clamp + 0.5f));
  // Only the centres keep a captured colour; alpha stays as captured.
  ForEachLine(h, [&](int y, LineScratch&) {
    const std::size_t begin = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (std::size_t i = begin; i < begin + static_cast<std::size_t>(w); ++i)
      if (!(s.flags[i] & kSelStarCentre)) s.stars[i].r = s.stars[i].g = s.stars[i].b = 0;
  });
  return 1;
}
