#pragma once
// Filled shapes around a centre (the flare's glow, ring and secondaries): which pixels a shape
// visits, its radius per direction, the pixel shade from the element's gradients, and the
// element shader that rays and spikes share.
#include <array>

#include "host/pixel.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/flare_state.h"

// r, g, b, a, 16-bit each.
using ElementShade = std::array<int, 4>;

// What a ring (kind 7) or a secondary (kinds 9, 17) passes besides the state; glow and ring
// gradients and hues come from the state.
struct RadialElementParams {
  // Ring: mid radius, thickness, outer extent (pixels).
  float ringMid = 0, ringThickness = 0, ringOuter = 0;
  // Secondary: its record's index, shape (0 circle, 1..6: 3..8 sides), hue amount, size,
  // position, fade switch, the direction from its centre to the source (atan2 of the screen
  // offsets, y down) and its gradients.
  int record = 0;
  int shape = 0;
  float hueAmount = 0;
  float size = 0;
  float x = 0, y = 0;
  int fade = 0;
  float direction = 0;
  const ElementGradients* gradients = nullptr;
};

// Rasterises one element into accumulation (intensity 0..65535); the frame's current pixel
// follows the pixel being shaded. Always 1.
int RenderRadialElement(float centreX, float centreY, float radius, int intensity, int kind,
                        const RadialElementParams* params, BMM_Color_64* accumulation, EffectFrame& frame,
                        const FlareRenderState& state);

// The shape's radius in the direction of the pixel offset (dy grows downwards): ellipse with
// squeeze, or polygon, times the radial size table at the clock angle. 0 for other kinds.
float ElementRadiusAtAngle(float dx, float dy, float radius, int kind, const RadialElementParams* params,
                           const FlareRenderState& state);

// The ellipse radius at the unrotated angle theta of a circle of radius e squeezed by
// squeeze (0..100): the major axis stays horizontal.
float SqueezedRadius(float e, float theta, float squeeze);

// The shade of the pixel at offset (dx, dy), R being the shape radius in its direction.
ElementShade ShadeRadialElementPixel(float dx, float dy, float R, int intensity, int kind,
                                     const RadialElementParams* params, EffectFrame& frame,
                                     const FlareRenderState& state);

// The common element shader: s radial and c circular (or across) position 0..1, strength 0..1.
ElementShade ShadeElement(float s, float c, float strength, const ElementGradients& gradients, float hueAmount,
                          int infernoOn, int infernoX, int infernoY, const EffectFrame& frame,
                          const FlareRenderState& state);

// Whether one of the up to nine pixels around (and at) the frame's current pixel has a depth
// above depth0 and below 1e30.
bool DepthInFrontNear(const EffectFrame& frame, float depth0);
