#pragma once
// Per-pixel float maps that steer the effects (blur amounts, coverage), and mask marking.
// Arrays hold width x height entries row after row; routines return 1 on success.
#include "kelvo/toolkit/effect_frame.h"

// Every entry 1. 0 for a missing map.
int FillAmountMap(float* map, int width, int height);
// Amount growing with the distance from the centre; range and limit are percentages of the
// squared half-size. 0 (map unwritten) when missing or when limit does not exceed range.
int RadialAmountMap(float* map, int width, int height, float range, float limit);
// Amount growing with the depth distance from the focal plane. 0 when map or depth is missing.
int DepthAmountMap(float* map, int width, int height, float range, float limit, const float* depth,
                   float focalDistance);
// Anti-aliased 0..1 coverage of where src exceeds level; dst may be src. 0 without scratch.
int EdgeCoverageMap(const float* src, float* dst, int width, int height, float level, const EffectFrame& frame);
// Each positive box mean B of the map becomes Bias(B, strength). rows: 1 odd, 2 even, 4 all.
int SpreadMap(float* map, int width, int height, float radius, float strength, int rows);
// ORs bit into the mask at every spacing-th pixel (from spacing/2) whose map value is above 0.
int MarkSparseGrid(const float* map, unsigned char* mask, unsigned char bit, int width, int height, int spacing);
