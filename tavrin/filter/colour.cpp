/*
 * Converts colours between RGB and hue, lightness and saturation with plain arithmetic on floats;
 * no call keeps any state for the next.
 */
#include "tavrin/filter/colour.h"

#include <algorithm>

float luminosity(float r, float g, float b) { return (std::max({r, g, b}) + std::min({r, g, b})) / 2; }

void rgb2hls(float r, float g, float b, float* h, float* l, float* s) {
  float mx = std::max({r, g, b});
  float mn = std::min({r, g, b});
  *l = (mx + mn) / 2;
  if (mx == mn) {
    *s = 0;
    *h = -1;
    *l = mx;
    return;
  }
  float d = mx - mn;
  *s = mx + mn <= 1 ? d / (mx + mn) : d / (2 - mx - mn);
  float hue;
  if (r == mx)
    hue = (g - b) / d;
  else if (g == mx)
    hue = (b - r) / d + 2;
  else
    hue = (r - g) / d + 4;
  hue *= 60;
  // Only the red sector can go negative: (1, 0, 0.5) gives -0.5, so -30 degrees, which becomes
  // 330.
  if (hue < 0) hue += 360;
  *h = hue;
}

namespace {

// One channel of the hue hexagon; t is brought into range once only.
float HueValue(float m1, float m2, float t) {
  // Hue plus or minus 120 can leave 0..360: hue 300 asks for red at 420, which wraps to 60 and
  // yields m2.
  if (t > 360)
    t -= 360;
  else if (t < 0)
    t += 360;
  if (t < 60) return m1 + (m2 - m1) * t / 60;
  if (t < 180) return m2;
  if (t < 240) return m1 + (m2 - m1) * (240 - t) / 60;
  return m1;
}

}  // namespace

void hls2rgb(float h, float l, float s, float* r, float* g, float* b) {
  float m2 = l < 0.5f ? l * (1 + s) : l + s - l * s;
  float m1 = 2 * l - m2;
  if (s == 0) {
    *r = *g = *b = l;
    return;
  }
  *r = HueValue(m1, m2, h + 120);
  *g = HueValue(m1, m2, h);
  *b = HueValue(m1, m2, h - 120);
}
