// Thin rays: the line as a run of area-weighted one-pixel boxes, the box splat, and the shading
// of one ray pixel for the flare's rays (kind 1) and the hilight's rays (kind 20).
#include "kelvo/toolkit/rays.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/gradient_table.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/primitives.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2 * kPi;

// Pixel index and fractional part of a coordinate. Frame coordinates are not negative, and there
// floor is truncation; floor also keeps the shares right where a box reaches past the left or top
// edge, so column and row 0 never get more than their area.
int Cell(float v) { return CoordinateToInt(std::floor(v)); }
float Frac(float v) { return v - static_cast<float>(Cell(v)); }

// The clock position 0..1 (0 straight up, 0.25 at the right) of the mathematical angle theta
// turned by rotation.
float ClockPosition(float theta, float rotation) { return ClockAngle(theta, rotation) / kTwoPi; }

int GreyAt(const GradientTable& table, float pos) { return GradientTableValue(&table, kGradientTableSize, 4, pos); }

void ShadeFlareRayPixel(int column, int row, float strength, BMM_Color_64* accumulation, const EffectFrame& frame,
                        const FlareRenderState& state) {
  const float dx = column - state.sourceX, dy = row - state.sourceY;
  const float d = static_cast<float>(FastSqrt(dx * dx + dy * dy));
  float L = frame.height * state.size * state.rays.size / 10000;
  const float theta = std::atan2(-dy, dx);
  const float c = ClockPosition(theta, state.angle * kPi / 180);
  if (state.squeezeFlags[SwitchIndex(kFlareRays)] && state.squeeze > 0 && L > 0)
    L = SqueezedRadius(L, theta, state.squeeze);
  L = L * GreyAt(state.rays.gradients.radialSize, c) / 65535;
  // A ray of no length has no radial position to read, not even at the source itself.
  if (d > L || L <= 0) return;
  const ElementShade shade = ShadeElement(d / L, c, strength, state.rays.gradients, state.rays.hue,
                                          state.infernoFlags[SwitchIndex(kFlareRays)], static_cast<int>(column + L),
                                          static_cast<int>(row + L), frame, state);
  AccumulateElementPixel(column, row, shade.data(), kElementRays, accumulation, frame, state);
}

void ShadeHilightRayPixel(int column, int row, const ElementShade& startColour, float strength,
                          BMM_Color_64* accumulation, const EffectFrame& frame, const HilightRayContext& ray) {
  const float dx = column - ray.centreX, dy = row - ray.centreY;
  const float d = static_cast<float>(FastSqrt(dx * dx + dy * dy));
  const float R = ray.rayLength;
  int rgba[4] = {0, 0, 0, 0};  // the hilight never adds alpha
  // A pixel of no weight (a box's edge on a pixel boundary) adds nothing but is still marked.
  if (ray.plain) {
    if (!(R > 0 && d > 0)) return;
    const float S = strength * (R - d) / R;
    if (strength > 0)
      for (int i = 0; i < 3; ++i) rgba[i] = static_cast<int>(ClampFloat(startColour[i] * S, 0, 65535));
  } else {
    const ElementGradients& G = ray.gradients;
    const float c = ClockPosition(std::atan2(-dy, dx), ray.rayAngle * kPi / 180);
    const float L = R * GreyAt(G.radialSize, c) / 65535;
    if (d > L || L <= 0) return;
    if (!(strength > 0)) return (void)AccumulateElementPixel(column, row, rgba, kElementHilight, accumulation, frame, ray);
    const float s = d / L;
    const int a = static_cast<int>(
        MixValues(G.transparencyMix, GreyAt(G.radialTransparency, s), GreyAt(G.circularTransparency, c)) * strength);
    for (int ch = 0; ch < 3; ++ch) {
      const int v = MixValues(G.colourMix, GradientTableValue(&G.radialColour, kGradientTableSize, ch + 1, s),
                              GradientTableValue(&G.circularColour, kGradientTableSize, ch + 1, c));
      // Integer division of non-negative values is the truncation of the exact quotient.
      rgba[ch] = static_cast<int>(static_cast<long long>(v) * a / 65535);
    }
  }
  AccumulateElementPixel(column, row, rgba, kElementHilight, accumulation, frame, ray);
}

// The shading of each ray kind, picked by the context's type.
void ShadePixel(int column, int row, const ElementShade&, int weight, BMM_Color_64* accumulation,
                const EffectFrame& frame, const FlareRenderState& state) {
  // A flare ray pixel of no weight adds nothing (its shade is all zeros), so it is not shaded.
  if (weight <= 0) return;
  ShadeFlareRayPixel(column, row, weight / 65535.0f, accumulation, frame, state);
}
void ShadePixel(int column, int row, const ElementShade& startColour, int weight, BMM_Color_64* accumulation,
                const EffectFrame& frame, const HilightRayContext& ray) {
  const bool empty = weight <= 0 || (ray.plain && !startColour[0] && !startColour[1] && !startColour[2]);
  if (empty && ray.emptyVisitBit && ray.mask) {
    if (column < 0 || column >= frame.width || row < 0 || row >= frame.height) return;
    if (!(ray.mask[column + static_cast<std::ptrdiff_t>(row) * frame.width] & ray.emptyVisitBit)) return;
  }
  ShadeHilightRayPixel(column, row, startColour, std::max(weight, 0) / 65535.0f, accumulation, frame, ray);
}

// Rows a line or box may draw into, both inclusive: the whole frame, or one band of it.
struct RowBand {
  int first, last;
};
RowBand AllRows(const EffectFrame& frame) { return {0, frame.height - 1}; }

template <class Context>
void Splat(float centreX, float centreY, float boxWidth, float boxHeight, const ElementShade& startColour, int weight,
           BMM_Color_64* accumulation, EffectFrame& frame, const Context& context, RowBand band) {
  const float L = centreX - boxWidth / 2, Rt = L + boxWidth;
  const float T = centreY - boxHeight / 2, B = T + boxHeight;
  if (!std::isfinite(L) || !std::isfinite(Rt) || !std::isfinite(T) || !std::isfinite(B)) return;
  // The last column and row are those of the far edges, also when an edge falls exactly on a
  // pixel boundary: that pixel is then shaded with weight 0, which adds no colour but still marks
  // the hilight's ray pixels.
  const int firstColumn = Cell(L), firstRow = Cell(T);
  const int lastColumn = Cell(Rt), lastRow = Cell(B);
  const float fL = Frac(L), fT = Frac(T), fR = Frac(Rt), fB = Frac(B);
  auto share = [](int i, int first, int last, float fFirst, float fLast) {
    if (first == last) return (1 - fFirst) + fLast - 1;
    if (i == first) return 1 - fFirst;
    if (i == last) return fLast;
    return 1.0f;
  };
  // Pixels off the frame would be dropped by the accumulation anyway.
  const int c0 = std::max(firstColumn, 0), c1 = std::min(lastColumn, frame.width - 1);
  const int r0 = std::max(firstRow, band.first), r1 = std::min(lastRow, band.last);
  for (int row = r0; row <= r1; ++row) {
    const float rowShare = share(row, firstRow, lastRow, fT, fB);
    for (int column = c0; column <= c1; ++column) {
      const float columnShare = share(column, firstColumn, lastColumn, fL, fR);
      ShadePixel(column, row, startColour, static_cast<int>(weight * columnShare * rowShare), accumulation, frame,
                 context);
    }
  }
}

template <class Context>
void Line(float x0, float y0, float x1, float y1, float width, const ElementShade& startColour, int intensity,
          BMM_Color_64* accumulation, EffectFrame& frame, const Context& context, RowBand band) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  auto splat = [&](float cx, float cy, float w, float h, int weight) {
    Splat(cx, cy, w, h, startColour, weight, accumulation, frame, context, band);
  };
  if (x0 == x1 && y0 == y1) {
    splat(x0, y0, width, width, intensity);
    return;
  }
  float px = x0, py = y0, qx = x1, qy = y1;
  if (qx < px) {
    std::swap(px, qx);
    std::swap(py, qy);
  }
  if (std::fabs(qx - px) > std::fabs(qy - py)) {
    // One column at a time; the end columns weighted by how much of them the line covers.
    const float k = (qy - py) / (qx - px);
    const float left = px - width / 2, right = qx + width / 2;
    float x = Cell(left) + 0.5f, y = py - (px - x) * k;
    splat(x, y, 1, width, static_cast<int>(intensity * (1 - Frac(left))));
    const float xLast = Cell(right) + 0.5f;
    splat(xLast, (xLast - qx) * k + qy, 1, width, static_cast<int>(intensity * Frac(right)));
    const int between = Cell(right) - Cell(left) - 1;
    for (int i = 0; i < between; ++i) {
      x += 1;
      y += k;
      splat(x, y, 1, width, intensity);
    }
    return;
  }
  // Mostly vertical: the same by rows, from the upper end.
  if (qy < py) {
    std::swap(px, qx);
    std::swap(py, qy);
  }
  const float k = (qx - px) / (qy - py);
  const float top = py - width / 2, bottom = qy + width / 2;
  float y = Cell(top) + 0.5f, x = px - (py - y) * k;
  splat(x, y, width, 1, static_cast<int>(intensity * (1 - Frac(top))));
  const float yLast = Cell(bottom) + 0.5f;
  splat((yLast - qy) * k + qx, yLast, width, 1, static_cast<int>(intensity * Frac(bottom)));
  // The count is a magnitude, so a line thinner and shorter than a pixel still gets one full row;
  // the callers' widths of 1 and more never get there.
  const int between = std::abs(Cell(bottom) - Cell(top) - 1);
  for (int i = 0; i < between; ++i) {
    y += 1;
    x += k;
    splat(x, y, width, 1, intensity);
  }
}

}  // namespace

void ShadeRayPixel(int column, int row, int weight, BMM_Color_64* accumulation, EffectFrame& frame,
                   const FlareRenderState& state) {
  ShadePixel(column, row, ElementShade{}, weight, accumulation, frame, state);
}
void ShadeRayPixel(int column, int row, const ElementShade& startColour, int weight, BMM_Color_64* accumulation,
                   EffectFrame& frame, const HilightRayContext& ray) {
  ShadePixel(column, row, startColour, weight, accumulation, frame, ray);
}

void SplatBox(float centreX, float centreY, float boxWidth, float boxHeight, int weight, BMM_Color_64* accumulation,
              EffectFrame& frame, const FlareRenderState& state) {
  Splat(centreX, centreY, boxWidth, boxHeight, ElementShade{}, weight, accumulation, frame, state, AllRows(frame));
}
void SplatBox(float centreX, float centreY, float boxWidth, float boxHeight, const ElementShade& startColour,
              int weight, BMM_Color_64* accumulation, EffectFrame& frame, const HilightRayContext& ray) {
  Splat(centreX, centreY, boxWidth, boxHeight, startColour, weight, accumulation, frame, ray, AllRows(frame));
}

void DrawRayLine(float x0, float y0, float x1, float y1, float width, int intensity, BMM_Color_64* accumulation,
                 EffectFrame& frame, const FlareRenderState& state) {
  Line(x0, y0, x1, y1, width, ElementShade{}, intensity, accumulation, frame, state, AllRows(frame));
}
void DrawRayLine(float x0, float y0, float x1, float y1, float width, const ElementShade& startColour, int intensity,
                 BMM_Color_64* accumulation, EffectFrame& frame, const HilightRayContext& ray) {
  Line(x0, y0, x1, y1, width, startColour, intensity, accumulation, frame, ray, AllRows(frame));
}

void DrawRayLines(const RaySegment* rays, int count, float width, int intensity, BMM_Color_64* accumulation,
                  EffectFrame& frame, const FlareRenderState& state) {
  if (count <= 0 || frame.height <= 0) return;
  // Bands of rows, a few per thread so that the bands crossed by many rays share out; one band
  // on one thread, which is drawing the rays in turn.
  const int threads = LineThreads();
  const int bands = std::min(frame.height, threads <= 1 ? 1 : 4 * threads);
  const int rowsPerBand = (frame.height + bands - 1) / bands;
  ForEachLine(bands, [&](int b, LineScratch&) {
    const RowBand band{b * rowsPerBand, std::min(frame.height, (b + 1) * rowsPerBand) - 1};
    for (int k = 0; k < count; ++k) {
      const RaySegment& r = rays[k];
      // A ray's boxes reach at most its width (and a pixel) beyond its ends.
      const float reach = std::fabs(width) + 2;
      if (std::max(r.y0, r.y1) + reach < band.first || std::min(r.y0, r.y1) - reach > band.last + 1) continue;
      Line(r.x0, r.y0, r.x1, r.y1, width, ElementShade{}, intensity, accumulation, frame, state, band);
    }
  });
}
