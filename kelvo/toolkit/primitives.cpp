#include "kelvo/toolkit/primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tavrin/filter/colour.h"

namespace {

constexpr int kSqrtEntries = 8192;

// Top 20 mantissa bits of sqrt(1 + i/8192) and of sqrt(2 (1 + i/8192)).
struct SqrtTables {
  std::uint32_t even[kSqrtEntries];
  std::uint32_t odd[kSqrtEntries];
  SqrtTables() {
    for (int i = 0; i < kSqrtEntries; ++i) {
      double m = 1.0 + static_cast<double>(i) / kSqrtEntries;
      even[i] = TopMantissa(std::sqrt(m));
      odd[i] = TopMantissa(std::sqrt(2.0 * m));
    }
  }
  static std::uint32_t TopMantissa(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return static_cast<std::uint32_t>((bits >> 32) & 0xFFFFFu);
  }
};

const SqrtTables& Tables() {
  static const SqrtTables tables;  // built once, thread-safe
  return tables;
}

}  // namespace

double FastSqrt(double x) {
  if (x == 0) return 0;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  int m = static_cast<int>((bits >> 39) & 0x1FFF);
  const SqrtTables& t = Tables();
  std::uint32_t top = (e & 1) ? t.odd[m] : t.even[m];
  int half = e >> 1;  // floor(e / 2), also for negative e
  // The low 32 mantissa bits of x are kept as they are.
  std::uint64_t out = (static_cast<std::uint64_t>(half + 1023) << 52) | (static_cast<std::uint64_t>(top) << 32) |
                      (bits & 0xFFFFFFFFull);
  double r;
  std::memcpy(&r, &out, sizeof r);
  return r;
}

float RampUp(float lo, float hi, float x) {
  if (x < lo) return 0;
  if (x >= hi) return 1;
  return (x - lo) / (hi - lo);
}

float SmoothRampUp(float lo, float hi, float x) {
  if (x < lo) return 0;
  if (x >= hi) return 1;
  float t = (x - lo) / (hi - lo);
  return t * t * (3 - 2 * t);
}

float RampDown(float lo, float hi, float x) {
  if (x < lo) return 1;
  if (x >= hi) return 0;
  return 1 - (x - lo) / (hi - lo);
}

float SmoothRampDown(float lo, float hi, float x) {
  if (x < lo) return 1;
  if (x >= hi) return 0;
  float t = (x - lo) / (hi - lo);
  return t * t * (2 * t - 3) + 1;
}

float ClampFloat(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

int ClampInt(int x, int lo, int hi) { return x < lo ? lo : (x > hi ? hi : x); }

float Bias(float a, float b) {
  if (!(a > 0)) return 0;
  return b / ((1 / a - 2) * (1 - b) + 1);
}

int ColourByte(float v) {
  long c = std::lround(v * 255.0f);
  return static_cast<int>(c < 0 ? 0 : c > 255 ? 255 : c);
}

int MixValues(int mode, int a, int b) {
  switch (mode) {
    case kMixHigh:
      return std::max(a, b);
    case kMixAverage:
      return (a + b) / 2;
    case kMixLow:
      return std::min(a, b);
    case kMixAdditive:
      return a + b > 65534 ? 65535 : a + b;
    case kMixSubtractive:
      return a + b >= 65536 ? a + b - 65535 : 0;
    default:
      return 0;
  }
}

void HueShift(int* r, int* g, int* b, float amount, float targetHue) {
  if (!(amount > 0)) return;
  float h, l, s;
  rgb2hls(*r / 65535.0f, *g / 65535.0f, *b / 65535.0f, &h, &l, &s);
  float shifted = (1 - amount) * h + amount * targetHue;
  float fr, fg, fb;
  hls2rgb(shifted, l, s, &fr, &fg, &fb);
  *r = static_cast<int>(fr * 65535);
  *g = static_cast<int>(fg * 65535);
  *b = static_cast<int>(fb * 65535);
}

namespace {

// Depth of inside corner x along the edge towards outside corner y.
float Share(float dIn, float dOut) { return dIn / (dIn + dOut); }

// One inside corner with its two outside neighbours: half the larger share.
float OneCorner(float dIn, float oA, float oB) { return std::max(Share(dIn, oA), Share(dIn, oB)) / 2; }

}  // namespace

float CornerCoverage(float dLT, float dLB, float dRB, float dRT) {
  // Corners in ring order, so that i and i +/- 1 (mod 4) share a pixel edge.
  const float d[4] = {dLT, dLB, dRB, dRT};
  bool in[4];
  int inside = 0;
  for (int i = 0; i < 4; ++i) {
    in[i] = d[i] < 0;
    inside += in[i];
  }
  auto next = [](int i) { return (i + 1) & 3; };
  auto prev = [](int i) { return (i + 3) & 3; };
  if (inside == 0) return 0;
  if (inside == 4) return 1;
  if (inside == 1) {
    for (int i = 0; i < 4; ++i)
      if (in[i]) return OneCorner(-d[i], d[prev(i)], d[next(i)]);
  }
  if (inside == 3) {
    for (int o = 0; o < 4; ++o)
      if (!in[o]) return std::max(Share(-d[prev(o)], d[o]), Share(-d[next(o)], d[o])) / 2 + 0.5f;
  }
  // Two inside corners.
  for (int i = 0; i < 4; ++i) {
    if (in[i] && in[next(i)]) {
      int a = i, b = next(i);
      return (Share(-d[a], d[prev(a)]) + Share(-d[b], d[next(b)])) / 2;
    }
  }
  // Diagonally opposite corners (a shape about one pixel narrow): each inside corner counts as
  // a one-corner case and the two shares are added, so the result stays within 0..1.
  float sum = 0;
  for (int i = 0; i < 4; ++i)
    if (in[i]) sum += OneCorner(-d[i], d[prev(i)], d[next(i)]);
  return sum;
}
