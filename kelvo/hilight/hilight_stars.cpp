// The hilight's stars: one star of rays at every centre, in row order, each star's colour read
// from the star image at its centre (so light of earlier stars that fell there is part of it).
#include <cmath>
#include <cstddef>

#include "kelvo/hilight/hilight_render.h"
#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/rays.h"

namespace {

bool InCurrentField(int y, const EffectFrame& f) {
  if (!f.fieldRender) return true;
  return f.currentField == kFieldOdd ? (y & 1) != 0 : (y & 1) == 0;
}

}  // namespace

int DrawHilightStar(int x, int y, float L, int intensity, const BMM_Color_64& colour, BMM_Color_64* stars,
                    EffectFrame& frame, HilightRenderState& s) {
  // Single precision throughout, with the constants as written: the stars' angles are part of
  // the look of stored settings. Angle 0 points straight up, since rows grow downwards.
  float f = s.angle * 0.017453292f - 1.5707964f;
  const float g = 1.0f / static_cast<float>(frame.width);
  if (s.rotateByDistance) f = -s.averageDepth * g * 6.2831855f + f;
  if (s.rotateByPosition) f = g * s.averageColumn * 3.1415927f + g * s.averageRow * 3.1415927f + f;
  if (s.varyAngle) f = f + static_cast<float>(KVRand()) / 32768.0f * 6.2831855f;
  if (s.varySize) L = static_cast<float>(KVRand()) * L / 32768.0f;
  // A plain star of a black centre adds no colour, but its rays still mark the pixels they
  // cross, and a marked centre adds its captured colour in the composite: it is drawn.
  const ElementShade start = {colour.r, colour.g, colour.b, colour.a};
  const float cx = static_cast<float>(x), cy = static_cast<float>(y);
  for (int i = 0; i < s.points; ++i) {
    const float length = s.altRays && (i & 1) ? L * s.altRaySize * 0.01f : L;
    s.rayLength = length;
    s.rayAngle = f;
    DrawRayLine(cx, cy, cx + std::cos(f) * length, cy + std::sin(f) * length, 1.5f, start, intensity, stars, frame,
                s);
    f = f + 6.2831855f / static_cast<float>(s.points);
  }
  return 1;
}

int DrawHilightRow(HWND window, int y, EffectFrame& f, HilightRenderState& s) {
  (void)window;  // the caller reports before each row
  if (!InCurrentField(y, f)) return 1;
  const int intensity = static_cast<int>(ClampFloat(s.intensity * 0.01f * 65535.0f, 0, 65535));
  const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width);
  for (int x = 0; x < f.width; ++x) {
    const std::size_t i = base + static_cast<std::size_t>(x);
    if (!(s.flags[i] & kSelStarCentre)) continue;
    s.centreX = static_cast<float>(x);
    s.centreY = static_cast<float>(y);
    const BMM_Color_64 colour = s.stars[i];  // a copy: the star's own rays may land here
    DrawHilightStar(x, y, s.size, intensity, colour, s.stars.data(), f, s);
  }
  return 1;
}
