// The pieces every flare element shares: the element shader (gradients, hue shift, inferno
// texture), the squeezed-ellipse radius, and the nearer-geometry test around a pixel.
#include <cmath>

#include "kelvo/toolkit/gradient_table.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/radial_element.h"

namespace {

int TableAt(const GradientTable& table, int channel, float pos) {
  return GradientTableValue(&table, kGradientTableSize, channel, pos);
}

// Depths at or above this mark pixels without an object.
constexpr float kNoObjectDepth = 1e30f;

}  // namespace

float SqueezedRadius(float e, float theta, float squeeze) {
  if (!(e > 0) || !(squeeze > 0)) return e;
  const float b = e / (squeeze * 9 / 100 + 1);
  const float eps = static_cast<float>(FastSqrt(e * e - b * b)) / e;
  const float cosT = std::cos(theta);
  const float denom = 1 - eps * eps * cosT * cosT;
  // The table root's error could push the denominator to zero along the major axis, where the
  // ellipse reaches e anyway.
  if (!(denom > 0)) return e;
  return static_cast<float>(FastSqrt(b * b / denom));
}

ElementShade ShadeElement(float s, float c, float strength, const ElementGradients& gradients, float hueAmount,
                          int infernoOn, int infernoX, int infernoY, const EffectFrame& frame,
                          const FlareRenderState& state) {
  int a = MixValues(gradients.transparencyMix, TableAt(gradients.radialTransparency, 4, s),
                    TableAt(gradients.circularTransparency, 4, c));
  a = static_cast<int>(a * strength);
  const float J = a / 65535.0f;

  int rgb[3];
  for (int ch = 0; ch < 3; ++ch)
    rgb[ch] = MixValues(gradients.colourMix, TableAt(gradients.radialColour, ch + 1, s),
                        TableAt(gradients.circularColour, ch + 1, c));

  if (state.hasSourceColor) {
    const float k = state.applyHueGlobally ? state.hue : hueAmount;
    HueShift(&rgb[0], &rgb[1], &rgb[2], k, state.sourceHue);
  }

  // Premultiplied by the transparency, as the accumulation adds the channels straight.
  ElementShade out{static_cast<int>(rgb[0] * J), static_cast<int>(rgb[1] * J), static_cast<int>(rgb[2] * J), a};

  if (infernoOn) {
    const InfernoSettings& inf = state.inferno;
    // A locked texture moves with the source instead of drifting on its own.
    const float cx = inf.lockEffect ? frame.sourceX - frame.referenceX : inf.driftX;
    const float cy = inf.lockEffect ? frame.sourceY - frame.referenceY : inf.driftY;
    const int v = InfernoValue(infernoX, infernoY, 1, cx, cy, inf.seed, inf.kind, inf);
    const float W = std::pow(v / 32767.5f, TableAt(state.radialDensity, 4, s) / 65535.0f);
    for (int& ch : out) {
      const float x = ch * W;
      ch = x >= 65535 ? 65535 : static_cast<int>(x);
    }
  }
  return out;
}

bool DepthInFrontNear(const EffectFrame& frame, float depth0) {
  if (!frame.depth) return false;
  for (int j = frame.currentRow - 1; j <= frame.currentRow + 1; ++j) {
    if (j < 0 || j >= frame.height) continue;
    for (int i = frame.currentColumn - 1; i <= frame.currentColumn + 1; ++i) {
      if (i < 0 || i >= frame.width) continue;
      const float z = frame.depth[i + j * frame.width];
      if (z > depth0 && z < kNoObjectDepth) return true;
    }
  }
  return false;
}
