#pragma once
// The flare's elements: each routine turns the evaluated settings into geometry on the screen
// (positions, sizes, angles, outlines, random choices) and leaves the pixels to the toolkit's
// rasterisers. (x, y) is the source in screen pixels, E the element's strength 0..65535, target
// the accumulation image or the element layer. Angles are radians from +x toward +y (y down).
#include <cstddef>

#include "host/pixel.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/flare_state.h"
#include "kelvo/toolkit/frame_buffer.h"

// A zero-filled image of the frame's size to draw elements apart and blur them; false when it
// cannot be had.
bool AllocateFlareLayer(FrameBuffer<BMM_Color_64>& layer, const EffectFrame& frame);
// Adds count pixels of add into target, r, g and b saturating (a sum above 65534 becomes 65535),
// and alpha the same way only when withAlpha is set.
void AddPixelsSaturating(BMM_Color_64* target, const BMM_Color_64* add, std::size_t count, bool withAlpha);
// Adds the layer into target pixel by pixel, r, g and b saturating, and alpha the same way only
// when withAlpha is set.
void MergeFlareLayer(BMM_Color_64* target, const FrameBuffer<BMM_Color_64>& layer, bool withAlpha);

// Each answers 1, or 0 when the rays, star or streak cannot have a layer of their own (they then
// draw nothing, which is no failure of the render).
int DrawGlow(float x, float y, float radius, int E, BMM_Color_64* target, EffectFrame& frame,
             const FlareRenderState& state);
// c: the mid radius R + T/2, T the thickness; the ring covers the radii R to R + T.
int DrawRing(float x, float y, float c, float T, int E, BMM_Color_64* target, EffectFrame& frame,
             const FlareRenderState& state);
// z: the source's camera-space depth; s: the base size (frame height x flare size).
int DrawAutoSecondaries(float x, float y, float z, float s, int E, BMM_Color_64* target, EffectFrame& frame,
                        const FlareRenderState& state);
int DrawManualSecondaries(float x, float y, float z, float s, int E, BMM_Color_64* target, EffectFrame& frame,
                          const FlareRenderState& state);
int DrawRays(float x, float y, float length, int E, BMM_Color_64* target, EffectFrame& frame,
             const FlareRenderState& state);
int DrawStar(float x, float y, float length, int E, BMM_Color_64* target, EffectFrame& frame,
             const FlareRenderState& state);
int DrawStreak(float x, float y, float length, int E, BMM_Color_64* target, EffectFrame& frame,
               const FlareRenderState& state);
