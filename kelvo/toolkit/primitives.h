#pragma once
// Small building blocks of the effects' pixel loops: the table square root, ramps, clamps, the
// bias curve, the five ways of combining two 16-bit values, the hue shift and corner coverage,
// and the rasterisers' angle and coordinate helpers.
#include <algorithm>
#include <cmath>
#include <numbers>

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

// An angle brought into 0 .. 2pi by whole turns: within two turns either way by steps of 2pi,
// farther off reduced by fmod first, so that the steps end (a non-finite angle gives NaN).
inline float WrapTurn(float t) {
  constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
  if (std::fabs(t) > 2 * kTwoPi) t = std::fmod(t, kTwoPi);
  while (t > kTwoPi) t -= kTwoPi;
  while (t < 0) t += kTwoPi;
  return t;
}

// The clock angle 0 .. 2pi (clockwise from straight up, where gradients around a centre start)
// of the mathematical angle theta turned by rotation.
inline float ClockAngle(float theta, float rotation) {
  return WrapTurn(std::numbers::pi_v<float> / 2 - WrapTurn(theta + rotation));
}

// A pixel coordinate as an int, truncated toward zero and kept within +-1e9, so that shapes far
// off the frame still give pixel numbers (none of which is drawn).
inline int CoordinateToInt(double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); }
