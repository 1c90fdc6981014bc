#pragma once
// The line filter's results for a fixed whole-number radius, computed in integers. With such a
// radius every position the filter reads falls on a whole entry of its running sums, so each
// sample is a whole-number sum of its neighbours over a whole-number divisor, and the double
// arithmetic is exact until the final division, whose truncation is the integer quotient. The
// same quotient from sliding sums needs no sum table and vectorises across lines.
#include <cstddef>

#include "host/pixel.h"
#include "kelvo/toolkit/lines.h"

// The window of one radius as two boxes, w1 then w2 samples wide: sample i becomes the weighted
// sum of samples i - half .. i + half (the ends repeated) over divisor. A tent of half-width d
// is two boxes of d; a box of odd width d is one box; a box of even width d takes half of each
// of its two end samples, which is a box of d and then one of 2 over 2d.
struct WholeKernel {
  int w1 = 1, w2 = 1, half = 0, divisor = 1;
};

// The kernel of a fixed radius on lines of count samples; false when the radius is not a whole
// number of at least 1, is too wide for 32-bit sums, or the line is long enough for the line
// filter's double sums to round.
bool WholeKernelFor(float radius, int count, WholeKernel& kernel);

// Rows filtered together, at most this many.
constexpr int kWholeRows = 4;
// rows[0 .. n - 1], each of count pixels, filtered in place; channels 0 .. channels - 1 are
// written, a fourth channel left alone when channels is 3.
void WholeBlurRows(BMM_Color_64* const* rows, int n, int count, const WholeKernel& kernel, int channels,
                   LineScratch& scratch);

// `columns` side by side from start, count samples `stride` pixels apart, filtered in place.
void WholeBlurColumns(BMM_Color_64* start, std::ptrdiff_t stride, int columns, int count, const WholeKernel& kernel,
                      int channels, LineScratch& scratch);
