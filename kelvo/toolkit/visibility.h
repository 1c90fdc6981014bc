#pragma once
// How much of a flare source nearer geometry leaves visible.
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/flare_state.h"

// 0..1 for a source at screen (x, y) with camera-space depth z; kind must be 17. Area test over
// the occlusion radius, or with radius 0 a point test that also weighs the source's alpha.
float SourceVisibility(float x, float y, float z, int kind, const EffectFrame& frame, const FlareRenderState& state);
