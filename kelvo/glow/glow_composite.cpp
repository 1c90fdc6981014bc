// The glow's last stage: adding the glow of one row into the frame.
#include <cmath>
#include <cstddef>

#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_render.h"
#include "tavrin/filter/colour.h"

namespace {

// Falls linearly from 1 at the camera to 0 at distance F (depths are negative in front).
float DistanceFade(float F, float averageDepth) { return averageDepth < -F ? 0.0f : (F + averageDepth) / F; }

}  // namespace

int CompositeGlowRow(const BMM_Color_64* glowImage, BMM_Color_64* frameRow, int y, const EffectFrame& f,
                     GlowRenderState& s) {
  const int w = f.width;
  const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
  const bool infernoOn = s.infernoRed || s.infernoGreen || s.infernoBlue;
  const float sizeSquared = s.size * s.size;
  for (int x = 0; x < w; ++x) {
    const std::size_t i = base + static_cast<std::size_t>(x);
    if (!(s.flags[i] & kSelPainted)) continue;
    const BMM_Color_64& g = glowImage[i];
    // Below 1% of full scale a channel is noise from the blur's tails.
    int c[3] = {g.r < 655 ? 0 : g.r, g.g < 655 ? 0 : g.g, g.b < 655 ? 0 : g.b};
    if (!c[0] && !c[1] && !c[2]) continue;
    BMM_Color_64& px = frameRow[x];

    if (s.select.filter == kFilterPerimeterAlpha && (s.flags[i] & kSelSource)) {
      const float keep = 1.0f - px.a / 65535.0f;
      for (int& v : c) v = static_cast<int>(static_cast<float>(v) * keep);
    }
    if (s.select.filter == kFilterPerimeter) {
      const float keep = 1.0f - s.weight[i];
      for (int& v : c) v = static_cast<int>(static_cast<float>(v) * keep);
    }
    if (s.brightFadeOn && s.brightFade > 0) {
      const float k = DistanceFade(s.brightFade, s.averageDepth);
      for (int& v : c) v = static_cast<int>(static_cast<float>(v) * k) & 0xFFFF;
    }
    if (infernoOn) {
      const int value =
          InfernoValue(x, y, 1, s.inferno.driftX, s.inferno.driftY, s.inferno.seed, s.inferno.kind, s.inferno);
      float p = static_cast<float>(value) / 32767.5f;
      float e = 1;
      if (s.colourMode == glow::kGradient)
        // Over the square of the relative distance; no recorded distance reads 0 (p^0 = 1).
        e = static_cast<float>(
                GradientTableValue(&s.infernoDensity, kGradientTableSize, 4, s.nearest[i] / sizeSquared)) /
            65535.0f;
      p = std::pow(p, e);
      const int on[3] = {s.infernoRed, s.infernoGreen, s.infernoBlue};
      for (int k = 0; k < 3; ++k)
        if (on[k]) c[k] = static_cast<int>(static_cast<float>(c[k]) * p);
    }
    auto add = [](USHORT& dst, int v) {
      const int sum = dst + v;
      dst = static_cast<USHORT>(sum > 65535 ? 65535 : sum < 0 ? 0 : sum);
    };
    add(px.r, c[0]);
    add(px.g, c[1]);
    add(px.b, c[2]);

    float hue = 0, light = 0, sat = 0;
    rgb2hls(c[0] / 65535.0f, c[1] / 65535.0f, c[2] / 65535.0f, &hue, &light, &sat);
    const int L = static_cast<int>(light * 65535.0f);
    if (s.affectAlpha) {
      const int a = px.a + L;
      px.a = static_cast<USHORT>(a > 65535 ? 65535 : a);
    }
    // A bright glow stands where its sources stand.
    if (s.affectZ && s.depth && s.averageDepth <= 0 && L > 21845) s.depth[i] = s.averageDepth;
  }
  return 1;
}
