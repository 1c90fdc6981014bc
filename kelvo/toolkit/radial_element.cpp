// The rasteriser of the flare's filled shapes (glow, ring, secondaries): the pixels of the
// bounding square, the shape radius per direction, the pixel shade, and the edge coverage.
#include "kelvo/toolkit/radial_element.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/bitmap.h"
#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/gradient_table.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/primitives.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2 * kPi;

// 1 / cos(pi / n) for n = 3..8 sides, as the apothem is computed: radius over these.
constexpr float kApothemDivisor[6] = {2.0f, 1.414214f, 1.236068f, 1.154701f, 1.109916f, 1.082392f};

bool IsSecondary(int kind) { return kind == kElementAutoSecondary || kind == kElementManSecondary; }

// The element's entry in the squeeze and inferno switches; -1 for kinds drawn elsewhere.
int SwitchOf(int kind) {
  switch (kind) {
    case kElementGlow:
      return SwitchIndex(kFlareGlow);
    case kElementRing:
      return SwitchIndex(kFlareRing);
    case kElementAutoSecondary:
      return SwitchIndex(kFlareAutoSec);
    case kElementManSecondary:
      return SwitchIndex(kFlareManSec);
    default:
      return -1;
  }
}

const ElementGradients* GradientsOf(int kind, const RadialElementParams* params, const FlareRenderState& state) {
  if (kind == kElementGlow) return &state.glow.gradients;
  if (kind == kElementRing) return &state.ring.gradients;
  if (IsSecondary(kind) && params) return params->gradients;
  return nullptr;
}

// Whether the kind turns with the flare angle; false also for kinds that are not drawn here.
bool Rotation(int kind, const FlareRenderState& state, float& rotation) {
  if (kind == kElementGlow || kind == kElementRing) {
    rotation = state.angle * kPi / 180;
    return true;
  }
  if (IsSecondary(kind)) {
    rotation = state.secondariesFollowAngle ? state.angle * kPi / 180 : 0;
    return true;
  }
  return false;
}

// A row the accumulation would drop: outside the frame or in the other field.
bool RowDropped(int row, const EffectFrame& frame) {
  if (row < 0 || row >= frame.height) return true;
  if (!frame.fieldRender) return false;
  return ((row & 1) != 0) != ((frame.currentField & 1) != 0);
}

}  // namespace

float ElementRadiusAtAngle(float dx, float dy, float radius, int kind, const RadialElementParams* params,
                           const FlareRenderState& state) {
  float rotation = 0;
  if (!Rotation(kind, state, rotation)) return 0;
  const ElementGradients* gradients = GradientsOf(kind, params, state);
  if (!gradients) return 0;
  const float theta = std::atan2(-dy, dx);
  const float g = ClockAngle(theta, rotation);

  const int shape = IsSecondary(kind) ? params->shape : 0;
  float w = radius;
  if (shape >= 1 && shape <= 6) {
    const int n = shape + 2;
    const float sector = kTwoPi / n;
    // Both ends of a sector give the same radius, so flooring serves for the smallest k.
    const float C = g - std::floor(g / sector) * sector;
    w = radius / kApothemDivisor[shape - 1] / std::cos(std::fabs(C - kPi / n));
  } else if (state.squeezeFlags[SwitchOf(kind)] && state.squeeze > 0 && radius > 0) {
    // The unrotated angle: the squeeze keeps the major axis horizontal whatever the flare angle.
    w = SqueezedRadius(radius, theta, state.squeeze);
  }
  return w * GradientTableValue(&gradients->radialSize, kGradientTableSize, 4, g / kTwoPi) / 65535;
}

ElementShade ShadeRadialElementPixel(float dx, float dy, float R, int intensity, int kind,
                                     const RadialElementParams* params, EffectFrame& frame,
                                     const FlareRenderState& state) {
  const ElementShade none{0, 0, 0, 0};
  float rotation = 0;
  if (!Rotation(kind, state, rotation) || !(R > 0)) return none;
  const ElementGradients* gradients = GradientsOf(kind, params, state);
  if (!gradients || (kind == kElementRing && !params)) return none;

  const float e = R;
  const float d = static_cast<float>(FastSqrt(dx * dx + dy * dy));
  float s = d / e;
  if (s > 1) return none;
  const float c = ClockAngle(std::atan2(-dy, dx), rotation) / kTwoPi;

  float strength = intensity / 65535.0f;
  float hueAmount = 0;
  if (kind == kElementGlow) {
    hueAmount = state.glow.hue;
    const int col = frame.currentColumn, row = frame.currentRow;
    if (state.hideBehindGeometry && frame.depth && col >= 0 && col < frame.width && row >= 0 && row < frame.height) {
      const float z = frame.depth[col + row * frame.width];
      const float z0 = state.sourceDepth;
      const bool nearerHere = z > z0 && z < 1e30f;
      if (nearerHere || DepthInFrontNear(frame, z0)) {
        // The frame's alpha is the nearer object's coverage; without a frame to read, the object
        // is taken as opaque.
        int A = 65535;
        BMM_Color_64 px{};
        if (frame.sourceBitmap && frame.sourceBitmap->GetLinearPixels(col, row, 1, &px)) A = px.a;
        if (A == 65535) return none;
        intensity = static_cast<int>(intensity * (1 - A / 65535.0f));
        strength = intensity / 65535.0f;
      }
    }
  } else if (kind == kElementRing) {
    hueAmount = state.ring.hue;
    const float t = params->ringThickness;
    const float inner = e - t, middle = e - t / 2, fade = 0.2f * t;
    if (!(t > 0) || d < inner || d > e) return none;
    s = (d - inner) / t;
    strength *= d >= middle ? SmoothRampDown(e - fade, e, d) : SmoothRampUp(inner, inner + fade, d);
  } else {
    hueAmount = params->hueAmount;
    if (params->fade) {
      // Projection onto the direction of the source: the side facing it reads the gradient's start.
      const float p = std::cos(params->direction) * dx + std::sin(params->direction) * dy;
      strength *= GradientTableValue(&state.axialFade, kGradientTableSize, 4, (e - p) / (2 * e)) / 65535.0f;
    }
  }
  return ShadeElement(s, c, strength, *gradients, hueAmount, state.infernoFlags[SwitchOf(kind)],
                      static_cast<int>(dx + e), static_cast<int>(dy + e), frame, state);
}

int RenderRadialElement(float centreX, float centreY, float radius, int intensity, int kind,
                        const RadialElementParams* params, BMM_Color_64* accumulation, EffectFrame& frame,
                        const FlareRenderState& state) {
  if (!accumulation || !std::isfinite(centreX) || !std::isfinite(centreY) || !(radius >= 0)) return 1;
  // The bounding square truncates toward zero; its pixels outside the frame, or in the other
  // field, would be dropped by the accumulation, so they are not visited at all.
  const int i0 = std::max(CoordinateToInt(centreX - radius), 0);
  const int i1 = std::min(CoordinateToInt(centreX + radius), frame.width - 1);
  const int j0 = std::max(CoordinateToInt(centreY - radius), 0);
  const int j1 = std::min(CoordinateToInt(centreY + radius), frame.height - 1);

  // Rows are independent: each shades and adds only its own pixels, with a frame description
  // of its own for the pixel being shaded.
  ForEachLine(j1 - j0 + 1, [&](int n, LineScratch&) {
    const int j = j0 + n;
    if (RowDropped(j, frame)) return;
    EffectFrame rowFrame = frame;
    const float v = j - centreY;
    for (int i = i0; i <= i1; ++i) {
      const float u = i - centreX;
      const float R = ElementRadiusAtAngle(u + 0.5f, v + 0.5f, radius, kind, params, state);
      const float R2 = R * R;
      // Corners LT, LB, RB, RT as squared distances from the centre.
      const float q[4] = {u * u + v * v, u * u + (v + 1) * (v + 1), (u + 1) * (u + 1) + (v + 1) * (v + 1),
                          (u + 1) * (u + 1) + v * v};
      int inside = 0;
      for (float qk : q) inside += qk < R2;
      if (inside == 0) continue;

      rowFrame.currentColumn = i;
      rowFrame.currentRow = j;
      ElementShade shade = ShadeRadialElementPixel(u + 0.5f, v + 0.5f, R, intensity, kind, params, rowFrame, state);
      if (inside < 4) {
        float dist[4];
        for (int k = 0; k < 4; ++k) dist[k] = static_cast<float>(FastSqrt(q[k])) - R;
        const float coverage = CornerCoverage(dist[0], dist[1], dist[2], dist[3]);
        for (int& ch : shade) ch = static_cast<int>(ch * coverage);
      }
      AccumulateElementPixel(i, j, shade.data(), kind, accumulation, rowFrame, state);
    }
  });
  return 1;
}
