// The glow's last stage: adding the glow of one row into the frame.
#include <cmath>
#include <cstddef>

#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/effect_composite.h"

// glowImage and the maps in s cover the whole frame and are indexed by i, while frameRow holds row
// y alone and is indexed by x.
int CompositeGlowRow(const BMM_Color_64* glowImage, BMM_Color_64* frameRow, int y, const EffectFrame& f,
                     GlowRenderState& s) {
  const int w = f.width;
  const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
  const bool infernoOn = s.infernoRed || s.infernoGreen || s.infernoBlue;
  const float sizeSquared = s.size * s.size;
  const EffectComposite k = CompositeSettingsOf(s, s.weight.data());
  for (int x = 0; x < w; ++x) {
    const std::size_t i = base + static_cast<std::size_t>(x);
    // Pixels without the painted flag keep their frame colour untouched.
    if (!(s.flags[i] & kSelPainted)) continue;
    BMM_Color_64& px = frameRow[x];
    int c[3];
    if (!EffectChannels(glowImage[i], px, i, k, c)) continue;
    if (infernoOn) {
      const int value =
          InfernoValue(x, y, 1, s.inferno.driftX, s.inferno.driftY, s.inferno.seed, s.inferno.kind, s.inferno);
      // A value of 0 to 65535 becomes 0 to 2, so the noise can darken or brighten: with e = 1, a p
      // of 0.5 turns a channel of 1000 into 500.
      float p = static_cast<float>(value) / 32767.5f;
      float e = 1;
      // nearest holds squared distances, hence the division by the squared size: distance 5 at
      // size 10 reads the table at 0.25. Other colour modes keep the exponent 1.
      if (s.colourMode == glow::kGradient)
        // Over the square of the relative distance; no recorded distance reads 0 (p^0 = 1).
        e = static_cast<float>(
                GradientTableValue(&s.infernoDensity, kGradientTableSize, 4, s.nearest[i] / sizeSquared)) /
            65535.0f;
      p = std::pow(p, e);
      const int on[3] = {s.infernoRed, s.infernoGreen, s.infernoBlue};
      for (int j = 0; j < 3; ++j)
        if (on[j]) c[j] = static_cast<int>(static_cast<float>(c[j]) * p);
    }
    // Comes last, so that what is added already carries the noise.
    AddEffectChannels(c, px, i, k);
  }
  return 1;
}
