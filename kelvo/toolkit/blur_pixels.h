#pragma once
// The line filters of the image blurs over whole pixels: the four channels of a line of
// contiguous pixels filtered together, with the same arithmetic, lane by lane, as the
// one-channel filters of blur.h (so every sample comes out bit for bit the same), but with the
// positions, the radius map and the mask read once per pixel instead of once per channel.
#include "host/pixel.h"
#include "kelvo/toolkit/lines.h"

// BlurLine (map null) or BlurLineScaled (map given) on channels 0 .. channels - 1 of line[0 ..
// count - 1], in place; map and mask run along the line (stride 1). 1, or 0 when the sums would
// be too long (the line is then left unchanged).
int BlurPixelLine(BMM_Color_64* line, const float* map, unsigned char* mask, unsigned char maskBit, int count,
                  float radius, int channels, LineScratch& scratch);
// TentBlurLine on all four channels, in place.
int TentBlurPixelLine(BMM_Color_64* line, int count, float radius, LineScratch& scratch);
