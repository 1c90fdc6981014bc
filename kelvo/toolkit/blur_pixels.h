#pragma once
// The line filter of the image blurs, over whole pixels: the four channels of a line of
// contiguous pixels are four lanes filtered together from padded running sums in doubles, with
// the positions, the radius map and the mask read once per pixel.
#include "host/pixel.h"
#include "kelvo/toolkit/lines.h"

// In place on channels 0 .. channels - 1 of line[0 .. count - 1]; map and mask run along the
// line (stride 1). The radius d of sample i is radius, or map[i] x radius with a map (a sample
// whose map value is not above 0 is skipped): from 6 a tent of half-width d and unit weight,
// from 1 a box d samples wide centred on the sample (fractional widths included), below 1
// nothing. The ends are padded by repeating the end samples. Values are clamped to 0 .. 65535
// and truncated; a channel whose line is all zeros is not written; mask (may be null) gets
// maskBit ORed in at every written sample. 1, or 0 when the sums would be too long (the line is
// then left unchanged).
int BlurPixelLine(BMM_Color_64* line, const float* map, unsigned char* mask, unsigned char maskBit, int count,
                  float radius, int channels, LineScratch& scratch);
// The same on float pixels: the same sums, positions and weights, each sample rounded to the
// nearest float and nothing clamped; every processed channel is written (a line of zeros blurs
// to zeros), and there is no mask.
int BlurPixelLine(BMM_Color_fl* line, const float* map, int count, float radius, int channels, LineScratch& scratch);
// The softening tent of half-width radius on all four channels, in place: the line continues
// with zeros beyond its end, and reads before its start as (pos + 1) x the first sum and past
// its end with the last sample as slope. Nothing is written below radius 1 or on a channel of
// zeros.
int TentBlurPixelLine(BMM_Color_64* line, int count, float radius, LineScratch& scratch);
