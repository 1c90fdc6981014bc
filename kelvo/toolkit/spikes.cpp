// Star and streak spikes: the five-point outline rasterised column by column with corner-coverage
// edges, the shading across and along a spike, and a spike's length at its angle.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/gradient_table.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/rays.h"

namespace {

constexpr double kHuge = 1e30;
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

// Where segment a1-a2 crosses segment b1-b2, touching ends included (bounding boxes in x, then
// y, then the two orientation tests); parallel and collinear segments do not cross. y is the
// crossing's height.
bool SegmentCrossing(const Point2& a1, const Point2& a2, const Point2& b1, const Point2& b2, double& y) {
  const double Ax = a2.x - a1.x, Bx = b1.x - b2.x;
  const double aLoX = Ax < 0 ? a2.x : a1.x, aHiX = Ax < 0 ? a1.x : a2.x;
  if (Bx > 0 ? (aHiX < b2.x || b1.x < aLoX) : (aHiX < b1.x || b2.x < aLoX)) return false;
  const double Ay = a2.y - a1.y, By = b1.y - b2.y;
  const double aLoY = Ay < 0 ? a2.y : a1.y, aHiY = Ay < 0 ? a1.y : a2.y;
  if (By > 0 ? (aHiY < b2.y || b1.y < aLoY) : (aHiY < b1.y || b2.y < aLoY)) return false;
  const double Cx = a1.x - b1.x, Cy = a1.y - b1.y;
  const double d = By * Cx - Bx * Cy;  // along a, times f
  const double f = Ay * Bx - Ax * By;
  if (f > 0 ? (d < 0 || d > f) : (d > 0 || d < f)) return false;
  const double e = Ax * Cy - Ay * Cx;  // along b, times f
  if (f > 0 ? (e < 0 || e > f) : (e > 0 || e < f)) return false;
  if (f == 0) return false;
  y = a1.y + d * Ay / f;
  return true;
}

// The five outline edges as lines, with what does not depend on the point worked out once: the
// slope, the length of the normal that divides the distance, and the side of the middle of the
// diagonal p1-p3, which lies inside the convex outline.
struct EdgeLines {
  Point2 a[5];
  bool vertical[5];
  double slope[5], norm[5], middleValue[5];
};

// The signed value of point p against edge i's line. A vertical edge is taken as the limit of a
// steep line, so a point exactly on it is on neither side.
double LineValue(const EdgeLines& e, int i, const Point2& p) {
  const Point2& a = e.a[i];
  if (e.vertical[i]) return a.x - p.x;
  return p.y - a.y - e.slope[i] * (p.x - a.x);
}
double LineDistance(const EdgeLines& e, int i, const Point2& p) {
  const Point2& a = e.a[i];
  if (e.vertical[i]) return std::fabs(static_cast<double>(p.x) - a.x);
  return std::fabs(p.y - a.y - e.slope[i] * (p.x - a.x)) / e.norm[i];
}

EdgeLines LinesOf(const SpikeOutline& outline) {
  const Point2* p = outline.p;
  EdgeLines e;
  for (int i = 0; i < 5; ++i) {
    const Point2 &a = p[i], &b = p[(i + 1) % 5];
    e.a[i] = a;
    e.vertical[i] = a.x == b.x;
    e.slope[i] = e.vertical[i] ? 0 : (static_cast<double>(b.y) - a.y) / (static_cast<double>(b.x) - a.x);
    e.norm[i] = FastSqrt(e.slope[i] * e.slope[i] + 1);
  }
  const Point2 middle{(p[1].x + p[3].x) / 2, (p[1].y + p[3].y) / 2};
  for (int i = 0; i < 5; ++i) e.middleValue[i] = LineValue(e, i, middle);
  return e;
}

// The distance to the nearest edge line, negated when the point lies inside all five.
float EdgeDistance(const EdgeLines& e, const Point2& point) {
  double nearest = kHuge;
  bool inside = true;
  for (int i = 0; i < 5; ++i) {
    nearest = std::min(nearest, LineDistance(e, i, point));
    if (!(LineValue(e, i, point) * e.middleValue[i] > 0)) inside = false;
  }
  return static_cast<float>(inside ? -nearest : nearest);
}

const ElementGradients* SpikeGradients(int kind, const FlareRenderState& state, float& hue, int& inferno) {
  if (kind == kElementStar) {
    hue = state.star.hue;
    inferno = state.infernoFlags[SwitchIndex(kFlareStar)];
    return &state.star.gradients;
  }
  if (kind == kElementStreak) {
    hue = state.streak.hue;
    inferno = state.infernoFlags[SwitchIndex(kFlareStreak)];
    return &state.streak.gradients;
  }
  return nullptr;
}

// The full width of the spike at x along it.
float SpikeWidthAt(float x, int kind, const SpikeGeometry& G) {
  if (kind == kElementStar) {
    if (x >= G.base)
      return G.length == G.base ? G.baseWidth
                                : G.baseWidth + (x - G.base) * (G.tipWidth - G.baseWidth) / (G.length - G.base);
    return G.base == 0 ? 0 : x * G.baseWidth / G.base;
  }
  return G.length == 0 ? G.baseWidth : G.baseWidth + x * (G.tipWidth - G.baseWidth) / G.length;
}

// Pixels floor(lo) to ceil(hi), kept to 0..size - 1: pixels off the frame would be dropped by
// the accumulation anyway.
void FrameRange(float lo, float hi, int size, int& first, int& last) {
  first = std::clamp(CoordinateToInt(std::floor(lo)), 0, size);
  last = std::clamp(CoordinateToInt(std::ceil(hi)), -1, size - 1);
}

}  // namespace

bool SpikeRowSpan(const SpikeOutline& outline, float x, float yTop, float yBottom, float& low, float& high) {
  int count = 0;
  double lo = 0, hi = 0;
  for (float vx : {x, x + 1}) {
    const Point2 top{vx, yTop}, bottom{vx, yBottom};
    for (int i = 0; i < 5; ++i) {
      double y;
      if (!SegmentCrossing(top, bottom, outline.p[i], outline.p[(i + 1) % 5], y)) continue;
      lo = count ? std::min(lo, y) : y;
      hi = count ? std::max(hi, y) : y;
      ++count;
    }
  }
  if (count < 2) return false;
  low = static_cast<float>(lo);
  high = static_cast<float>(hi);
  return true;
}

float SpikeEdgeDistance(const SpikeOutline& outline, const Point2& point) {
  return EdgeDistance(LinesOf(outline), point);
}

ElementShade ShadeSpikePixel(int column, int row, int intensity, int kind, const SpikeGeometry& geometry,
                             const EffectFrame& frame, const FlareRenderState& state) {
  float hue = 0;
  int inferno = 0;
  const ElementGradients* gradients = SpikeGradients(kind, state, hue, inferno);
  if (!gradients) return {0, 0, 0, 0};
  const Point2 local = geometry.toLocal.PointTransform({static_cast<float>(column), static_cast<float>(row)});
  // A spike of no length has no position along it: its source end.
  const float s = geometry.length != 0 ? ClampFloat(local.x / geometry.length, 0, 1) : 0;
  const float width = SpikeWidthAt(local.x, kind, geometry);
  // Where the width is 0 (a star's source end) y / width is infinite and clamps to a side; only
  // the axis itself, 0 / 0, is taken as the middle.
  float across = 0.5f;
  if (width != 0)
    across = ClampFloat(local.y / width + 0.5f, 0, 1);
  else if (local.y != 0)
    across = local.y < 0 ? 0 : 1;
  return ShadeElement(s, across, intensity / 65535.0f, *gradients, hue, inferno,
                      static_cast<int>(column + geometry.length), static_cast<int>(row + geometry.length), frame,
                      state);
}

void RenderSpike(const SpikeOutline& outline, int kind, int intensity, BMM_Color_64* accumulation,
                 const SpikeGeometry& geometry, EffectFrame& frame, const FlareRenderState& state) {
  float minX = outline.p[0].x, maxX = minX, minY = outline.p[0].y, maxY = minY;
  for (const Point2& q : outline.p) {
    minX = std::min(minX, q.x);
    maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y);
    maxY = std::max(maxY, q.y);
  }
  if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY)) return;
  int h0, h1;
  FrameRange(minX, maxX, frame.width, h0, h1);
  const EdgeLines lines = LinesOf(outline);
  // Columns are independent: each shades and adds only its own pixels.
  ForEachLine(h1 - h0 + 1, [&](int n, LineScratch&) {
    const int h = h0 + n;
    float low, high;
    if (!SpikeRowSpan(outline, static_cast<float>(h), minY, maxY, low, high)) {
      low = minY;
      high = maxY;
    }
    int v0, v1;
    FrameRange(low, high, frame.height, v0, v1);
    // Going down the column, a pixel's bottom corners are the next one's top corners.
    const float x = static_cast<float>(h);
    float left = EdgeDistance(lines, {x, static_cast<float>(v0)});
    float right = EdgeDistance(lines, {x + 1, static_cast<float>(v0)});
    for (int v = v0; v <= v1; ++v) {
      const float y = static_cast<float>(v);
      const float dLT = left, dRT = right;
      const float dLB = EdgeDistance(lines, {x, y + 1}), dRB = EdgeDistance(lines, {x + 1, y + 1});
      left = dLB;
      right = dRB;
      const int inside = (dLT < 0) + (dLB < 0) + (dRB < 0) + (dRT < 0);
      if (inside == 0) continue;
      ElementShade shade = ShadeSpikePixel(h, v, intensity, kind, geometry, frame, state);
      if (inside < 4) {
        const float coverage = CornerCoverage(dLT, dLB, dRB, dRT);
        for (int& channel : shade) channel = static_cast<int>(channel * coverage);
      }
      AccumulateElementPixel(h, v, shade.data(), kind, accumulation, frame, state);
    }
  });
}

float SpikeLengthAtAngle(float spikeAngle, float rotatedAngle, float length, int kind, const FlareRenderState& state) {
  const float position = WrapTurn(spikeAngle + std::numbers::pi_v<float> / 2) / kTwoPi;
  if (kind == kElementStar) {
    if (state.squeezeFlags[SwitchIndex(kFlareStar)] && state.squeeze > 0 && length > 0)
      length = SqueezedRadius(length, rotatedAngle, state.squeeze);
    return length * GradientTableValue(&state.star.gradients.radialSize, kGradientTableSize, 4, position) / 65535;
  }
  if (kind == kElementStreak)
    return length * GradientTableValue(&state.streak.gradients.radialSize, kGradientTableSize, 4, position) / 65535;
  return 0;
}
