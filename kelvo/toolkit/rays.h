#pragma once
// Thin rays from area-weighted sub-pixel boxes (the flare's rays, kind 1, and the hilight's,
// kind 20) and five-point spikes with anti-aliased edges (the flare's star, 18, and streak, 19).
#include "host/types.h"
#include "kelvo/toolkit/radial_element.h"

// A spike in its own frame: x runs from the source along the spike, y across it.
struct SpikeGeometry {
  float base = 0;              // x of the full base width (star: where neighbours meet; streak: 0)
  float lengthBeyondBase = 0;  // length - base; not read by the shader
  float length = 0;            // x of the tip
  float baseWidth = 0, tipWidth = 0;
  Matrix2 toLocal;  // screen pixel to spike frame
};

// Five screen points; edges p0-p1, p1-p2, p2-p3, p3-p4, p4-p0.
struct SpikeOutline {
  Point2 p[5];
};

// The ray kind follows from the context: the flare's render state draws the flare's rays (kind
// 1), a HilightRayContext the hilight's (kind 20), whose startColour is the colour of the pixel
// the ray starts from.

// An anti-aliased line of the given width.
void DrawRayLine(float x0, float y0, float x1, float y1, float width, int intensity, BMM_Color_64* accumulation,
                 EffectFrame& frame, const FlareRenderState& state);
void DrawRayLine(float x0, float y0, float x1, float y1, float width, const ElementShade& startColour, int intensity,
                 BMM_Color_64* accumulation, EffectFrame& frame, const HilightRayContext& ray);

// The flare's rays (kind 1) from (x0, y0) to (x1, y1), drawn as DrawRayLine draws each in turn,
// with the frame's rows shared out among threads in bands: a flare ray's shade reads nothing
// that rays add, and saturating sums do not depend on their order, so every band adds exactly
// what drawing the rays one after another adds to its rows.
struct RaySegment {
  float x0, y0, x1, y1;
};
void DrawRayLines(const RaySegment* rays, int count, float width, int intensity, BMM_Color_64* accumulation,
                  EffectFrame& frame, const FlareRenderState& state);

// Shades every pixel an axis-aligned box touches with weight x the share of the pixel covered.
void SplatBox(float centreX, float centreY, float boxWidth, float boxHeight, int weight, BMM_Color_64* accumulation,
              EffectFrame& frame, const FlareRenderState& state);
void SplatBox(float centreX, float centreY, float boxWidth, float boxHeight, const ElementShade& startColour,
              int weight, BMM_Color_64* accumulation, EffectFrame& frame, const HilightRayContext& ray);

// Shades one ray pixel and adds it.
void ShadeRayPixel(int column, int row, int weight, BMM_Color_64* accumulation, EffectFrame& frame,
                   const FlareRenderState& state);
void ShadeRayPixel(int column, int row, const ElementShade& startColour, int weight, BMM_Color_64* accumulation,
                   EffectFrame& frame, const HilightRayContext& ray);

void RenderSpike(const SpikeOutline& outline, int kind, int intensity, BMM_Color_64* accumulation,
                 const SpikeGeometry& geometry, EffectFrame& frame, const FlareRenderState& state);

ElementShade ShadeSpikePixel(int column, int row, int intensity, int kind, const SpikeGeometry& geometry,
                             const EffectFrame& frame, const FlareRenderState& state);

// The length of a star or streak spike at base angle a (rotated angle a'): the radial size
// table read at (a + pi/2) / 2pi, and for the star the squeeze. 0 for other kinds.
float SpikeLengthAtAngle(float spikeAngle, float rotatedAngle, float length, int kind, const FlareRenderState& state);

// The lowest and highest y where the verticals x and x + 1 (from yTop to yBottom) properly cross
// the outline's edges; false with fewer than two crossings.
bool SpikeRowSpan(const SpikeOutline& outline, float x, float yTop, float yBottom, float& low, float& high);

// The distance from point to the nearest edge line, negated when the point is inside.
float SpikeEdgeDistance(const SpikeOutline& outline, const Point2& point);
