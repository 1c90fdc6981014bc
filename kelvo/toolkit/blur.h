#pragma once
// Separable blurs from running sums: the cost per pixel does not grow with the radius.
//
// Line filters work on one channel of one line: src and dst point at the channel value of the
// line's first pixel, step counts 16-bit values from one pixel of the line to the next (4 along
// a row, 4 x width down a column, 8 x width down a column of one field). They may run in place.
// scratch may be null (the filter then allocates its own); image routines pass one per worker.
#include "host/pixel.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/lines.h"

// Fixed radius: box below 6, tent from 6, nothing written below 1. mask (may be null) gets
// maskBit ORed into the byte of every written sample; maskStep is its stride in bytes.
// 1, or 0 when scratch memory is missing (the line is then left unchanged).
int BlurLine(USHORT* dst, const USHORT* src, unsigned char* mask, unsigned char maskBit, int count, int step,
             int maskStep, float radius, LineScratch* scratch = nullptr);
// Radius of sample i = radiusMap[i] x radius; radiusMap and mask share mapStep.
int BlurLineScaled(USHORT* dst, const USHORT* src, const float* radiusMap, unsigned char* mask,
                   unsigned char maskBit, int count, int step, int mapStep, float radius,
                   LineScratch* scratch = nullptr);
// A running-sum table of n entries read at a fractional position, clamped to 0 .. n - 1.
double PrefixSumAt(const double* table, int n, double pos);

// Horizontal pass src -> dst, then vertical pass on dst in place; r, g, b and, with the frame's
// processAlpha, a. Progress and the stop query go to the frame's window before each line.
// 1 when done, 0 when asked to stop (the image is then partly blurred).
int BlurImage(BMM_Color_64* dst, const BMM_Color_64* src, unsigned char* mask, unsigned char maskBit, int width,
              int height, float hRadius, float vRadius, const EffectFrame& frame);
int BlurImageScaled(BMM_Color_64* dst, const BMM_Color_64* src, const float* radiusMap, unsigned char* mask,
                    unsigned char maskBit, int width, int height, float hRadius, float vRadius,
                    const EffectFrame& frame);
// Tent filter over all four channels, no messages and no mask; the last line's result.
int SoftenImage(BMM_Color_64* dst, const BMM_Color_64* src, int width, int height, float hRadius, float vRadius,
                const EffectFrame& frame);
int TentBlurLine(USHORT* dst, const USHORT* src, int count, int step, float radius, LineScratch* scratch = nullptr);
// As PrefixSumAt, continuing past the ends: (pos + 1) x table[0] below 0, the last entry plus
// (pos - (n - 1)) x slope beyond.
double PrefixSumAtEdge(const double* table, double slope, int n, double pos);
