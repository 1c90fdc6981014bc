/*
 * Computes animated noise for single pixels. InfernoValue scales the pixel into noise space, takes
 * a density from the value lattice or from radial turbulence, and passes it to InfernoShape, which
 * bends it by bias and contrast and maps it onto the level range. InfernoDrift stores a moving
 * centre in the settings, so it has to run again whenever time, motion, direction or width
 * changes.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "kelvo/toolkit/noise.h"

namespace {

constexpr float kPi = 3.14159265f;
// Past 30 octaves the coordinates leave float's whole-number range and the weights vanish; the
// cap only keeps absurd quality values from looping for ever.
constexpr int kMaxLatticeOctaves = 30;
// Below the designed range of noise coordinates the period is taken off in one step instead of
// by repeated addition, which would take long and, far enough out, stop making progress.
constexpr float kWrapLimit = -4096;

// Converting NaN or an out-of-range float to int is undefined in C++, so those cases are settled
// first.
int TruncToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

// An S-curve fixed at 0, 0.5 and 1: exponent 2 turns 0.25 into 0.125 and 0.75 into 0.875, while
// exponent 1 changes nothing.
float EdgeCurve(float v, float exponent) {
  if (v >= 0.5f) return 1 - std::pow((1 - v) * 2, exponent) / 2;
  return std::pow(2 * v, exponent) / 2;
}

float WrapNonNegative(float v) {
  // fmod keeps the sign, so -5000 becomes -2 and the loop then adds 49 once, giving 47.
  if (v < kWrapLimit) v = std::fmod(v, 49.0f);
  while (v < 0) v += 49;
  return v;
}

struct NoisePoint {
  float x, y, z;
};

NoisePoint ToNoiseSpace(int x, int y, float centreX, float centreY, const InfernoSettings& s) {
  const float scale = (s.size + 1.0101f) / 0.8081f * (static_cast<float>(s.width) / 333);
  NoisePoint p;
  p.x = (static_cast<float>(x) - centreX) / scale;
  p.y = (static_cast<float>(y) - centreY) / scale;
  p.z = s.speed != 0 ? static_cast<float>(s.time) * s.speed / 1000 : 0.0f;
  return p;
}

float LatticeDensity(NoisePoint p, int seed, int quality) {
  SeedValueLattice(seed);
  const float px = WrapNonNegative(p.x), py = WrapNonNegative(p.y);
  const int n = std::clamp(quality, 0, kMaxLatticeOctaves);
  float sum = 0, weight = 1, freq = 1;
  for (int l = 0; l <= n; ++l) {
    sum += weight * LatticeNoiseCubic(px * freq, py * freq, p.z * freq);
    weight /= 2;
    freq *= 2;
  }
  // The octave weights 1, 1/2, 1/4 and so on add up to 2 - 2^-n (1.75 for n = 2), so dividing by
  // that keeps the scale independent of quality.
  return sum / (2 - std::ldexp(1.0f, -n));
}

float RadialDensity(NoisePoint p, int seed, int sign, const InfernoSettings& s) {
  const float point[3] = {p.x, p.y, p.z};
  const float radius = static_cast<float>(s.height) * static_cast<float>(s.width) / 2;
  const float octaves = static_cast<float>(s.quality) + 1;
  return RadialTurbulentDensity(point, radius, s.base / 100, s.amplitude / 100, octaves, sign, seed);
}

}  // namespace

void InfernoDrift(InfernoSettings& s) {
  const float motion = s.motion / 100;
  const float m = motion * motion * 0.0135f * static_cast<float>(s.width);
  // Direction 0 drifts towards smaller y and 90 towards larger x.
  float a = kPi / 2 - s.direction * kPi / 180;
  if (a < 0) a += 2 * kPi;
  const float t = static_cast<float>(s.time);
  s.driftX = std::cos(a) * m * t;
  s.driftY = -std::sin(a) * m * t;
}

// Runs from 6 at bias 0 to 1 at 50 and 0.2 at 100; exponents below 1 lift densities, those above 1
// lower them.
float InfernoBiasExponent(float bias) {
  if (bias >= 50) return (100 - bias) / 50 * 0.8f + 0.2f;
  return (49 - bias) / 9.8f + 1;
}

int InfernoShape(float v, int contrast, const InfernoSettings& s) {
  if (!(v > 0)) v = 0;  // densities are 0..1 by construction; this keeps pow defined
  if (v > 1) v = 1;
  float h = std::pow(v, InfernoBiasExponent(s.bias));
  if (contrast) h = EdgeCurve(h, s.edge / 30 + 1);
  // Widened before subtracting so extreme levels cannot overflow int; levels 0 and 255 span 0 to
  // 65280.
  const float range = static_cast<float>(static_cast<std::int64_t>(s.levelHigh) - s.levelLow);
  return TruncToInt(range * 256 * h + static_cast<float>(s.levelLow) * 256);
}

int InfernoValue(int x, int y, int contrast, float centreX, float centreY, int seed, int kind,
                 const InfernoSettings& settings) {
  if (settings.lockNoise) centreX = centreY = 0;
  const NoisePoint p = ToNoiseSpace(x, y, centreX, centreY, settings);
  float v;
  switch (kind) {
    case 3:
      v = LatticeDensity(p, seed, settings.quality);
      break;
    case 1:
      v = RadialDensity(p, seed, 1, settings);
      break;
    case 2:
      v = RadialDensity(p, seed, -1, settings);
      break;
    default:
      return 0;
  }
  return InfernoShape(v, contrast, settings);
}
