// The rasteriser of the flare's filled shapes (glow, ring, secondaries): the pixels of the
// bounding square, the shape radius per direction, the pixel shade, and the edge coverage.
#include "kelvo/toolkit/radial_element.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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

namespace {

// The shape radius at the pixel's mathematical angle theta and clock angle g (kind, rotation and
// gradients already known to be drawable here).
float RadiusInDirection(float theta, float g, float radius, int kind, const RadialElementParams* params,
                        const ElementGradients& gradients, const FlareRenderState& state) {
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
  return w * GradientTableValue(&gradients.radialSize, kGradientTableSize, 4, g / kTwoPi) / 65535;
}

// The shade of the pixel at (dx, dy) whose circular position is c, R being the shape radius in
// its direction.
ElementShade ShadeAt(float dx, float dy, float R, float c, int intensity, int kind, const RadialElementParams* params,
                     const ElementGradients& gradients, EffectFrame& frame, const FlareRenderState& state) {
  const ElementShade none{0, 0, 0, 0};
  const float e = R;
  const float d = static_cast<float>(FastSqrt(dx * dx + dy * dy));
  float s = d / e;
  if (s > 1) return none;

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
  return ShadeElement(s, c, strength, gradients, hueAmount, state.infernoFlags[SwitchOf(kind)],
                      static_cast<int>(dx + e), static_cast<int>(dy + e), frame, state);
}

}  // namespace

float ElementRadiusAtAngle(float dx, float dy, float radius, int kind, const RadialElementParams* params,
                           const FlareRenderState& state) {
  float rotation = 0;
  if (!Rotation(kind, state, rotation)) return 0;
  const ElementGradients* gradients = GradientsOf(kind, params, state);
  if (!gradients) return 0;
  const float theta = std::atan2(-dy, dx);
  return RadiusInDirection(theta, ClockAngle(theta, rotation), radius, kind, params, *gradients, state);
}

ElementShade ShadeRadialElementPixel(float dx, float dy, float R, int intensity, int kind,
                                     const RadialElementParams* params, EffectFrame& frame,
                                     const FlareRenderState& state) {
  float rotation = 0;
  if (!Rotation(kind, state, rotation) || !(R > 0)) return {0, 0, 0, 0};
  const ElementGradients* gradients = GradientsOf(kind, params, state);
  if (!gradients || (kind == kElementRing && !params)) return {0, 0, 0, 0};
  const float c = ClockAngle(std::atan2(-dy, dx), rotation) / kTwoPi;
  return ShadeAt(dx, dy, R, c, intensity, kind, params, *gradients, frame, state);
}

namespace {

bool Uniform(const GradientTable& table) {
  const BMM_Color_24& first = table.entry[0];
  for (const BMM_Color_24& e : table.entry)
    if (e.r != first.r || e.g != first.g || e.b != first.b) return false;
  return true;
}

// Whether nothing of the element depends on a pixel's direction from its centre: an unsqueezed
// circle whose radial size and circular tables each hold one value. Every clock angle then reads
// the same entries, so the angle need not be taken at all.
bool AngleFree(int kind, const RadialElementParams* params, float radius, const ElementGradients& gradients,
               const FlareRenderState& state) {
  const int shape = IsSecondary(kind) ? params->shape : 0;
  if (shape >= 1 && shape <= 6) return false;
  if (state.squeezeFlags[SwitchOf(kind)] && state.squeeze > 0 && radius > 0) return false;
  return Uniform(gradients.radialSize) && Uniform(gradients.circularColour) && Uniform(gradients.circularTransparency);
}

// Below this many pixels an element is shaded pixel by pixel: a table costs about as much as
// shading its 1001 entries.
constexpr long long kShadeTableMinPixels = 4 * kGradientTableSize;

// The shades of an angle-free element by radial table entry, when its shade depends on nothing
// but the pixel's radial position: no texture, no fade towards the source, no glow hidden by
// geometry. Entry k is the shader's answer for a radial position that reads entry k of the
// tables, so a pixel reading entry k gets exactly what shading it would give. Empty otherwise.
std::vector<ElementShade> RadialShadeTable(int kind, const RadialElementParams* params,
                                           const ElementGradients& gradients, int intensity, long long pixels,
                                           const EffectFrame& frame, const FlareRenderState& state) {
  if (pixels < kShadeTableMinPixels || state.infernoFlags[SwitchOf(kind)]) return {};
  float hueAmount = 0;
  if (kind == kElementGlow) {
    if (state.hideBehindGeometry && frame.depth) return {};
    hueAmount = state.glow.hue;
  } else if (IsSecondary(kind)) {
    if (params->fade) return {};
    hueAmount = params->hueAmount;
  } else {
    return {};  // the ring's strength follows the distance within its band
  }
  std::vector<ElementShade> table(kGradientTableSize);
  const float strength = intensity / 65535.0f;
  for (int k = 0; k < kGradientTableSize; ++k) {
    // The table read truncates position x 1000; step to a position that reads entry k.
    float s = k / 1000.0f;
    while (static_cast<int>(s * 1000) < k) s = std::nextafter(s, 2.0f);
    while (static_cast<int>(s * 1000) > k) s = std::nextafter(s, -1.0f);
    table[k] = ShadeElement(s, 0, strength, gradients, hueAmount, 0, 0, 0, frame, state);
  }
  return table;
}

}  // namespace

int RenderRadialElement(float centreX, float centreY, float radius, int intensity, int kind,
                        const RadialElementParams* params, BMM_Color_64* accumulation, EffectFrame& frame,
                        const FlareRenderState& state) {
  if (!accumulation || !std::isfinite(centreX) || !std::isfinite(centreY) || !(radius >= 0)) return 1;
  // A kind not drawn here has radius 0 everywhere and a ring without its band shades nothing:
  // neither adds a thing.
  float rotation = 0;
  const ElementGradients* gradients = GradientsOf(kind, params, state);
  if (!Rotation(kind, state, rotation) || !gradients || (kind == kElementRing && !params)) return 1;
  // The bounding square truncates toward zero; its pixels outside the frame, or in the other
  // field, would be dropped by the accumulation, so they are not visited at all.
  const int i0 = std::max(CoordinateToInt(centreX - radius), 0);
  const int i1 = std::min(CoordinateToInt(centreX + radius), frame.width - 1);
  const int j0 = std::max(CoordinateToInt(centreY - radius), 0);
  const int j1 = std::min(CoordinateToInt(centreY + radius), frame.height - 1);
  if (i1 < i0 || j1 < j0) return 1;

  const bool angleFree = AngleFree(kind, params, radius, *gradients, state);
  // Angle-free: one radius for every direction, and a circular position that reads the same
  // entries as any other.
  const float fixedR = angleFree ? RadiusInDirection(0, 0, radius, kind, params, *gradients, state) : 0;
  const std::vector<ElementShade> shades =
      angleFree ? RadialShadeTable(kind, params, *gradients, intensity,
                                   static_cast<long long>(i1 - i0 + 1) * (j1 - j0 + 1), frame, state)
                : std::vector<ElementShade>{};

  // Rows are independent: each shades and adds only its own pixels, with a frame description
  // of its own for the pixel being shaded.
  ForEachLine(j1 - j0 + 1, [&](int n, LineScratch&) {
    const int j = j0 + n;
    if (RowDropped(j, frame)) return;
    EffectFrame rowFrame = frame;
    const float v = j - centreY;
    for (int i = i0; i <= i1; ++i) {
      const float u = i - centreX;
      const float dx = u + 0.5f, dy = v + 0.5f;
      // The pixel centre's direction, taken once for the radius and the shade.
      float R = fixedR, c = 0;
      if (!angleFree) {
        const float theta = std::atan2(-dy, dx);
        const float g = ClockAngle(theta, rotation);
        R = RadiusInDirection(theta, g, radius, kind, params, *gradients, state);
        c = g / kTwoPi;
      }
      const float R2 = R * R;
      // Corners LT, LB, RB, RT as squared distances from the centre.
      const float q[4] = {u * u + v * v, u * u + (v + 1) * (v + 1), (u + 1) * (u + 1) + (v + 1) * (v + 1),
                          (u + 1) * (u + 1) + v * v};
      int inside = 0;
      for (float qk : q) inside += qk < R2;
      if (inside == 0 || !(R > 0)) continue;

      ElementShade shade;
      if (!shades.empty()) {
        const float s = static_cast<float>(FastSqrt(dx * dx + dy * dy)) / R;
        if (s > 1) continue;
        shade = shades[static_cast<int>(s * 1000)];
      } else {
        rowFrame.currentColumn = i;
        rowFrame.currentRow = j;
        shade = ShadeAt(dx, dy, R, c, intensity, kind, params, *gradients, rowFrame, state);
      }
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
