// The flare's glow, ring, secondaries, rays, star and streak as geometry for the rasterisers.
#include "kelvo/flare/flare_elements.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/radial_element.h"
#include "kelvo/toolkit/rays.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegrees = kPi / 180;

float Random01() { return static_cast<float>(KVRand()) / 32767.0f; }
// Angles take rand() / 32768, so that a full turn is never reached.
float RandomTurn() { return static_cast<float>(KVRand()) / 32768.0f * 2 * kPi; }

// Thin elements below the top sharpness are drawn into a layer of their own and softened there;
// at 100 they go straight into the target. So do those whose softening radius is below one
// pixel: the tent filter leaves such a layer as it is, and adding a layer of saturated sums to
// the target gives exactly the target's own saturated sums, so the frame-sized layer, its two
// passes and its merge would change no bit.
class ThinLayer {
 public:
  ThinLayer(float sharpness, BMM_Color_64* target, const EffectFrame& frame)
      : target_(target), frame_(frame), radius_(100 - sharpness) {
    if (sharpness < 100 && radius_ >= 1) failed_ = !AllocateFlareLayer(layer_, frame);
  }
  bool Failed() const { return failed_; }
  BMM_Color_64* Image() { return layer_.empty() ? target_ : layer_.data(); }

  // Softens the layer and adds it into the target, r, g, b saturating; alpha only when the flare
  // affects alpha.
  void Merge(int affectAlpha) {
    if (layer_.empty()) return;
    if (!SoftenImage(layer_.data(), layer_.data(), frame_.width, frame_.height, radius_, radius_, frame_)) return;
    MergeFlareLayer(target_, layer_, affectAlpha != 0);
  }

 private:
  BMM_Color_64* target_;
  const EffectFrame& frame_;
  float radius_;
  bool failed_ = false;
  FrameBuffer<BMM_Color_64> layer_;
};

// A ray from the source at angle.
RaySegment Ray(float x, float y, float angle, float length) {
  return {x, y, x + length * std::cos(angle), y + length * std::sin(angle)};
}

// One spike of a star or streak: the outline and its record from the spike-frame points, placed
// by rotating by angle and moving to the source.
void DrawSpike(float x, float y, float angle, const Point2 (&local)[5], SpikeGeometry geometry, int kind, int E,
               BMM_Color_64* image, EffectFrame& frame, const FlareRenderState& state) {
  Matrix2 place;
  place.Rotate(angle);
  place.Translate({x, y});
  SpikeOutline outline;
  for (int i = 0; i < 5; ++i) outline.p[i] = place.PointTransform(local[i]);
  geometry.toLocal = place.Inverse();
  RenderSpike(outline, kind, E, image, geometry, frame, state);
}

}  // namespace

bool AllocateFlareLayer(FrameBuffer<BMM_Color_64>& layer, const EffectFrame& frame) {
  try {
    layer.assign(static_cast<std::size_t>(frame.width) * frame.height, BMM_Color_64{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void AddPixelsSaturating(BMM_Color_64* target, const BMM_Color_64* add, std::size_t count, bool withAlpha) {
  static_assert(std::is_standard_layout_v<BMM_Color_64> && sizeof(BMM_Color_64) == 4 * sizeof(USHORT),
                "pixels are added as runs of four 16-bit channels");
  // Two pixels at a time in one vector of eight channels: a 16-bit sum that wrapped is smaller
  // than what was added, and becomes 65535. Without alpha its channel adds 0.
  typedef USHORT U16x8 __attribute__((vector_size(16)));
  const USHORT a = withAlpha ? 0xFFFF : 0;
  const U16x8 mask = {0xFFFF, 0xFFFF, 0xFFFF, a, 0xFFFF, 0xFFFF, 0xFFFF, a};
  USHORT* to = reinterpret_cast<USHORT*>(target);
  const USHORT* from = reinterpret_cast<const USHORT*>(add);
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    U16x8 t, l;
    std::memcpy(&t, to + 4 * i, sizeof t);
    std::memcpy(&l, from + 4 * i, sizeof l);
    l &= mask;
    U16x8 sum = t + l;
    sum |= reinterpret_cast<U16x8>(sum < l);
    std::memcpy(to + 4 * i, &sum, sizeof sum);
  }
  for (; i < count; ++i) {
    BMM_Color_64& t = target[i];
    const BMM_Color_64& l = add[i];
    t.r = SaturatingAdd(t.r, l.r);
    t.g = SaturatingAdd(t.g, l.g);
    t.b = SaturatingAdd(t.b, l.b);
    if (withAlpha) t.a = SaturatingAdd(t.a, l.a);
  }
}

void MergeFlareLayer(BMM_Color_64* target, const FrameBuffer<BMM_Color_64>& layer, bool withAlpha) {
  // In runs of pixels, so runs can go on all cores: a 4K layer is two frames of reads.
  constexpr std::size_t kRun = 1 << 16;
  const std::size_t n = layer.size();
  ForEachLine(static_cast<int>((n + kRun - 1) / kRun), [&](int run, LineScratch&) {
    const std::size_t first = static_cast<std::size_t>(run) * kRun;
    AddPixelsSaturating(target + first, layer.data() + first, std::min(n - first, kRun), withAlpha);
  });
}

int DrawGlow(float x, float y, float radius, int E, BMM_Color_64* target, EffectFrame& frame,
             const FlareRenderState& state) {
  return RenderRadialElement(x, y, radius, E, kElementGlow, nullptr, target, frame, state);
}

int DrawRing(float x, float y, float c, float T, int E, BMM_Color_64* target, EffectFrame& frame,
             const FlareRenderState& state) {
  RadialElementParams ring;
  ring.ringMid = c;
  ring.ringThickness = T;
  ring.ringOuter = c + T / 2;
  return RenderRadialElement(x, y, c + T / 2, E, kElementRing, &ring, target, frame, state);
}

int DrawAutoSecondaries(float x, float y, float z, float s, int E, BMM_Color_64* target, EffectFrame& frame,
                        const FlareRenderState& state) {
  const float cx = frame.width / 2.0f, cy = frame.height / 2.0f;
  const float ax = x - cx, ay = y - cy, az = std::fabs(z);
  const float m = static_cast<float>(
      FastSqrt(static_cast<double>(ax) * ax + static_cast<double>(ay) * ay + static_cast<double>(az) * az));
  const float ux = m > 0 ? ax / m : 0, uy = m > 0 ? ay / m : 0;
  for (std::size_t p = 0; p < state.autoSecondaries.size(); ++p) {
    const AutoSecondaryRecord& set = state.autoSecondaries[p];
    // Every set takes its seed, on or off, so switching one off leaves the later sets' patterns.
    KVSrand(static_cast<std::uint32_t>(((static_cast<int>(p) + 1) * state.seed) % 65535));
    if (!set.on) continue;
    const float minS = s * set.minSize / 10000, maxS = s * set.maxSize / 10000;
    for (int k = 0; k < set.quantity; ++k) {
      const float r1 = Random01(), r2 = Random01(), r3 = Random01(), r4 = Random01();
      const float t = m * set.axisLength * (r2 > 0.5f ? r1 : -r1);
      RadialElementParams params;
      params.record = static_cast<int>(p);
      params.shape = set.shape;
      params.hueAmount = set.hue;
      params.size = minS + (maxS - minS) * r3;
      params.x = cx + t * ux;
      params.y = cy + t * uy;
      params.fade = set.fade;
      params.direction = std::atan2(y - params.y, x - params.x);
      params.gradients = &set.gradients;
      RenderRadialElement(params.x, params.y, params.size, static_cast<int>(E * r4), kElementAutoSecondary, &params,
                          target, frame, state);
    }
  }
  return 1;
}

int DrawManualSecondaries(float x, float y, float z, float s, int E, BMM_Color_64* target, EffectFrame& frame,
                          const FlareRenderState& state) {
  const float ax = frame.width / 2.0f - x, ay = frame.height / 2.0f - y, az = -z;
  const float m = static_cast<float>(
      FastSqrt(static_cast<double>(ax) * ax + static_cast<double>(ay) * ay + static_cast<double>(az) * az));
  const float ux = m > 0 ? ax / m : 0, uy = m > 0 ? ay / m : 0;
  for (std::size_t i = 0; i < state.manSecondaries.size(); ++i) {
    const ManualSecondaryRecord& sec = state.manSecondaries[i];
    if (sec.on != 1) continue;
    const float t = sec.plane * state.planeScale;
    RadialElementParams params;
    params.record = static_cast<int>(i);
    params.shape = sec.shape;
    params.hueAmount = sec.hue;
    params.size = s * sec.size / 10000;
    params.x = x + t * ux;
    params.y = y + t * uy;
    params.fade = sec.fade;
    params.direction = std::atan2(y - params.y, x - params.x);
    params.gradients = &sec.gradients;
    RenderRadialElement(params.x, params.y, params.size, E, kElementManSecondary, &params, target, frame, state);
  }
  return 1;
}

int DrawRays(float x, float y, float length, int E, BMM_Color_64* target, EffectFrame& frame,
             const FlareRenderState& state) {
  const FlareRaysSettings& rays = state.rays;
  KVSrand(static_cast<std::uint32_t>(state.seed));
  ThinLayer layer(rays.sharpness, target, frame);
  if (layer.Failed()) return 0;
  const float turn = rays.autoRotate ? state.angle * kDegrees : 0;
  // The rays in their order, then drawn together.
  std::vector<RaySegment> lines;
  float width = 1.5f;
  if (!rays.group || rays.number < 1) {
    for (int k = 0; k < rays.number; ++k) {
      const float angle = rays.angle * kDegrees + RandomTurn() + turn;
      KVRand();  // drawn and not used: the angles of the later rays depend on it
      lines.push_back(Ray(x, y, angle, length));
    }
  } else {
    width = 1.0f;
    const int n = rays.number / 8;
    const float base = rays.angle * kDegrees + turn;
    for (int g = 0; g < 8; ++g) {
      float angle = base + g * kPi / 4 - 0.17455f;
      for (int k = 0; k < n; ++k) {
        angle += 0.3491f / n;
        KVRand();  // as above
        lines.push_back(Ray(x, y, angle, length));
      }
    }
  }
  DrawRayLines(lines.data(), static_cast<int>(lines.size()), width, E, layer.Image(), frame, state);
  layer.Merge(state.affectAlpha);
  return 1;
}

int DrawStar(float x, float y, float length, int E, BMM_Color_64* target, EffectFrame& frame,
             const FlareRenderState& state) {
  const FlareStarSettings& star = state.star;
  KVSrand(static_cast<std::uint32_t>(state.seed));
  ThinLayer layer(star.sharpness, target, frame);
  if (layer.Failed()) return 0;
  const int quantity = star.quantity;
  if (quantity <= 0) return 1;
  const float W = frame.height * state.size * star.width / 10000;
  const float f = std::max(W * star.taper, 0.01f);
  const float wedge = quantity == 1 ? kPi / 2 : 2 * kPi / quantity;
  const float phi = kPi / 2 - wedge / 2;
  const float l = W / 2;
  const float w = std::sin(phi) * l / std::cos(phi);
  for (int k = 0; k < quantity; ++k) {
    const float beta = star.random ? RandomTurn() : -kPi / 2 + k * 2 * kPi / quantity;
    const float theta = beta + star.angle * kDegrees + (star.autoRotate ? state.angle * kDegrees : 0);
    const float spike = SpikeLengthAtAngle(beta, theta, length, kElementStar, state);
    const Point2 local[5] = {{w, l}, {-2, 0}, {w, -l}, {spike, -f / 2}, {spike, f / 2}};
    SpikeGeometry g;
    g.base = w;
    g.lengthBeyondBase = spike - w;
    g.length = spike;
    g.baseWidth = W;
    g.tipWidth = f;
    DrawSpike(x, y, theta, local, g, kElementStar, E, layer.Image(), frame, state);
  }
  layer.Merge(state.affectAlpha);
  return 1;
}

int DrawStreak(float x, float y, float length, int E, BMM_Color_64* target, EffectFrame& frame,
               const FlareRenderState& state) {
  const FlareStreakSettings& streak = state.streak;
  ThinLayer layer(streak.sharpness, target, frame);
  if (layer.Failed()) return 0;
  float sigma = streak.angle * kDegrees;
  if (streak.axialAlign) {
    sigma = std::atan2(frame.height / 2.0f - y, frame.width / 2.0f - x);
    if (sigma < 0) sigma += 2 * kPi;
  }
  float sigmaOpposite = sigma + kPi;
  if (sigmaOpposite > 2 * kPi) sigmaOpposite -= 2 * kPi;
  const float theta = streak.axialAlign || !streak.autoRotate ? sigma : sigma + state.angle * kDegrees;
  float thetaOpposite = theta + kPi;
  while (thetaOpposite > 2 * kPi) thetaOpposite -= 2 * kPi;
  const float lengths[2] = {SpikeLengthAtAngle(sigma, theta, length, kElementStreak, state),
                            SpikeLengthAtAngle(sigmaOpposite, thetaOpposite, length, kElementStreak, state)};
  const float angles[2] = {theta, thetaOpposite};
  const float W = frame.height * state.size * streak.width / 10000;
  const float f = std::max(W * streak.taper, 0.01f);
  for (int i = 0; i < 2; ++i) {
    const float len = lengths[i];
    const Point2 local[5] = {{0, W / 2}, {0, 0}, {0, -W / 2}, {len, -f / 2}, {len, f / 2}};
    SpikeGeometry g;
    g.base = 0;
    g.lengthBeyondBase = len;
    g.length = len;
    g.baseWidth = W;
    g.tipWidth = f;
    DrawSpike(x, y, angles[i], local, g, kElementStreak, E, layer.Image(), frame, state);
  }
  layer.Merge(state.affectAlpha);
  return 1;
}
