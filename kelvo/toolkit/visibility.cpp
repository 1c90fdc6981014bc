// How much of a flare source nearer geometry leaves visible: an area count of nearer pixels
// within the occlusion radius, or for a point source the coverage (alpha) of a nearer object.
#include "kelvo/toolkit/visibility.h"

#include <algorithm>
#include <cmath>

#include "host/bitmap.h"
#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/primitives.h"

namespace {

// Camera-space z grows towards the camera; 1e30 and above mark pixels without an object, and
// the no-depth marker (-1e30) is never nearer than a source.
bool Hidden(const EffectFrame& frame, int column, int row, float z) {
  const float d = frame.depth[column + row * frame.width];
  return d > z && d < 1e30f;
}

bool Inside(const EffectFrame& frame, int column, int row) {
  return column >= 0 && column < frame.width && row >= 0 && row < frame.height;
}

float AreaVisibility(float x, float y, float z, float c, const EffectFrame& frame) {
  // Pixels off the frame are not counted, so only the part of the square on the frame is visited.
  const int i0 = std::max(CoordinateToInt(std::floor(x - c)), 0), i1 = std::min(CoordinateToInt(std::ceil(x + c)), frame.width - 1);
  const int j0 = std::max(CoordinateToInt(std::floor(y - c)), 0), j1 = std::min(CoordinateToInt(std::ceil(y + c)), frame.height - 1);
  int counted = 0, hidden = 0;
  for (int j = j0; j <= j1; ++j) {
    const float dy = j - y;
    for (int i = i0; i <= i1; ++i) {
      const float dx = i - x;
      if (FastSqrt(dx * dx + dy * dy) > c) continue;
      ++counted;
      hidden += Hidden(frame, i, j, z);
    }
  }
  if (counted == 0) return 1;
  return static_cast<float>(counted - hidden) / counted;
}

float PointVisibility(float x, float y, float z, const EffectFrame& frame) {
  const int fx = CoordinateToInt(std::floor(x)), cx = CoordinateToInt(std::ceil(x));
  const int fy = CoordinateToInt(std::floor(y)), cy = CoordinateToInt(std::ceil(y));
  const int corner[4][2] = {{fx, fy}, {fx, cy}, {cx, cy}, {cx, fy}};
  int counted = 0;
  double alphaSum = 0;
  bool anyHidden = false;
  for (const auto& p : corner) {
    if (!Inside(frame, p[0], p[1])) continue;
    ++counted;
    // Without a frame to read, a nearer object is taken as opaque.
    int alpha = 65535;
    BMM_Color_64 px{};
    if (frame.sourceBitmap && frame.sourceBitmap->GetLinearPixels(p[0], p[1], 1, &px)) alpha = px.a;
    alphaSum += alpha;
    anyHidden = anyHidden || Hidden(frame, p[0], p[1], z);
  }
  if (!anyHidden) return 1;
  return static_cast<float>(1 - alphaSum / (counted * 65535.0));
}

}  // namespace

float SourceVisibility(float x, float y, float z, int kind, const EffectFrame& frame, const FlareRenderState& state) {
  if (!frame.depth) return 1;
  // The flare asks with its manual-secondary kind, the one kind answered.
  if (kind != kElementManSecondary) return 0;
  if (!std::isfinite(x) || !std::isfinite(y)) return 1;
  const float c = state.occlusionRadius * state.size * frame.height / 10000;
  // A negative radius cannot span an area; it is read like 0, a point source.
  return c > 0 ? AreaVisibility(x, y, z, c, frame) : PointVisibility(x, y, z, frame);
}
