#pragma once
// Separable blurs from running sums: the cost per pixel does not grow with the radius. The
// line filter they run on every row and column is BlurPixelLine (blur_pixels.h).
#include "host/pixel.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/lines.h"

// Horizontal pass src -> dst, then vertical pass on dst in place; r, g, b and, with the frame's
// processAlpha, a. Progress and the stop query go to the frame's window before each line.
// 1 when done, 0 when asked to stop (the image is then partly blurred).
int BlurImage(BMM_Color_64* dst, const BMM_Color_64* src, unsigned char* mask, unsigned char maskBit, int width,
              int height, float hRadius, float vRadius, const EffectFrame& frame);
int BlurImageScaled(BMM_Color_64* dst, const BMM_Color_64* src, const float* radiusMap, unsigned char* mask,
                    unsigned char maskBit, int width, int height, float hRadius, float vRadius,
                    const EffectFrame& frame);
// The same two blurs on float pixels, with no mask: the line filter's sums, positions and
// weights, nothing clamped or truncated. Before each line only the stop query goes to the
// frame's window, since the 16-bit blur of the same frame shows the progress.
int BlurImage(BMM_Color_fl* dst, const BMM_Color_fl* src, int width, int height, float hRadius, float vRadius,
              const EffectFrame& frame);
int BlurImageScaled(BMM_Color_fl* dst, const BMM_Color_fl* src, const float* radiusMap, int width, int height,
                    float hRadius, float vRadius, const EffectFrame& frame);
// Tent filter over all four channels, no messages and no mask; the last line's result.
int SoftenImage(BMM_Color_64* dst, const BMM_Color_64* src, int width, int height, float hRadius, float vRadius,
                const EffectFrame& frame);
