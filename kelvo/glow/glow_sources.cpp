// The glow's source filter: which selected pixels become sources, with their colours and depths.
#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/source_capture.h"

int FilterGlowSources(Bitmap* frame, unsigned char* flags, BMM_Color_64* glowImage, const EffectFrame& f,
                      GlowRenderState& s) {
  SourceCapture capture = ColourCaptureOf(s);
  capture.depth = s.depth;
  const SourceTotals totals = FilterSources(frame, flags, glowImage, f, s.select, capture);
  s.averageDepth = totals.AverageDepth(s.averageDepth);
  return totals.count;
}
