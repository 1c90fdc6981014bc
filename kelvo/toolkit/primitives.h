#pragma once
// Small building blocks of the effects' pixel loops: the table square root, ramps, clamps, the
// bias curve, the five ways of combining two 16-bit values, the hue shift and corner coverage.

// Square root by table: two 8192-entry tables of 20-bit mantissas, built on first use and then
// only read. x = 0 gives 0; x must not be negative. Relative error below about 1/16000.
double FastSqrt(double x);

// 0 below lo, 1 from hi, linear between.
float RampUp(float lo, float hi, float x);
// 0 below lo, 1 from hi, t^2 (3 - 2t) between.
float SmoothRampUp(float lo, float hi, float x);
// 1 below lo, 0 from hi, linear between.
float RampDown(float lo, float hi, float x);
// 1 below lo, 0 from hi, t^2 (2t - 3) + 1 between.
float SmoothRampDown(float lo, float hi, float x);
float ClampFloat(float x, float lo, float hi);
// A 0..1 colour channel as a byte: round(v x 255), kept to 0..255 so values above 1 do not wrap.
int ColourByte(float v);
int ClampInt(int x, int lo, int hi);
// b / ((1/a - 2)(1 - b) + 1) for a > 0, else 0: bends b towards 1 for a above 0.5.
float Bias(float a, float b);

// How a radial value a and a circular (or across) value b combine; the gradient editor's
// composite setting stores these numbers.
enum MixMode : int {
  kMixHigh = 0,         // "High Value": max
  kMixAverage = 1,      // "Average": (a + b) / 2, integer division
  kMixLow = 2,          // "Low Value": min
  kMixAdditive = 3,     // "Additive": a + b, 65535 above 65534
  kMixSubtractive = 4,  // "Subtractive": a + b - 65535 from 65536, else 0
};
// Values are 16-bit; a mode outside 0..4 gives 0 (renderers store only 0..4).
int MixValues(int mode, int a, int b);

// Pulls the hue of a 16-bit colour towards targetHue (degrees, as rgb2hls gives it) by
// amount 0..1: a straight blend of the two hue numbers, not the shorter way round. Nothing
// is converted when amount is not above 0.
void HueShift(int* r, int* g, int* b, float amount, float targetHue);

// Share 0..1 of a pixel covered by a shape, from the signed distances of its corners (left top,
// left bottom, right bottom, right top) to the shape's edge; negative is inside.
float CornerCoverage(float dLT, float dLB, float dRB, float dRT);
