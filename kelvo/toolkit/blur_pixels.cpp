// The four channels of a pixel are four lanes of one vector: every lane does exactly the
// double arithmetic of the one-channel filter (no fused operations, no reordering), so results
// match it bit for bit while the positions, map and mask are handled once per pixel. Built for
// AVX2 and for plain x86-64 (blur_simd.h). Float pixels go through the same code; only how a
// sample is widened and stored differs.
#include "kelvo/toolkit/blur_pixels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "kelvo/toolkit/blur_simd.h"

// The helpers pass vectors by value; they are always inlined into the clones that use them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr double kMaxTable = static_cast<double>(std::numeric_limits<int>::max() / 2);

typedef double V4 __attribute__((vector_size(32)));
typedef std::int64_t M4 __attribute__((vector_size(32)));

KELVO_INLINE V4 Load(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
KELVO_INLINE void Store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }
KELVO_INLINE V4 Splat(double d) { return V4{d, d, d, d}; }
typedef std::uint16_t U4 __attribute__((vector_size(8)));

KELVO_INLINE V4 Widen(const BMM_Color_64& p) {
  U4 u;
  std::memcpy(&u, &p, sizeof u);
  return __builtin_convertvector(u, V4);
}
typedef float F4 __attribute__((vector_size(16)));
KELVO_INLINE V4 Widen(const BMM_Color_fl& p) {
  F4 f;
  std::memcpy(&f, &p, sizeof f);
  return __builtin_convertvector(f, V4);
}
KELVO_INLINE V4 Select(M4 mask, V4 a, V4 b) {
  M4 ai, bi;
  std::memcpy(&ai, &a, sizeof ai);
  std::memcpy(&bi, &b, sizeof bi);
  const M4 r = (ai & mask) | (bi & ~mask);
  V4 out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

typedef std::int32_t I4 __attribute__((vector_size(16)));

// Clamped to 0 .. 65535 (NaN to 0) and truncated, each lane as the one-channel filter does;
// the lanes set in keep (a 16-bit field per channel) keep the pixel's value.
KELVO_INLINE void PutSamples(BMM_Color_64& px, V4 v, std::uint64_t keep) {
  v = Select(v > Splat(0), v, Splat(0));
  v = Select(v < Splat(65535), v, Splat(65535));
  const U4 t = __builtin_convertvector(__builtin_convertvector(v, I4), U4);
  std::uint64_t samples;
  std::memcpy(&samples, &t, sizeof samples);
  std::uint64_t old;
  std::memcpy(&old, &px, sizeof old);
  const std::uint64_t out = (old & keep) | (samples & ~keep);
  std::memcpy(static_cast<void*>(&px), &out, sizeof out);
}

// Rounded to the nearest float, nothing clamped; the lanes set in keep (all bits of a channel)
// keep the pixel's value.
KELVO_INLINE void PutSamples(BMM_Color_fl& px, V4 v, I4 keep) {
  const F4 t = __builtin_convertvector(v, F4);
  I4 samples, old;
  std::memcpy(&samples, &t, sizeof samples);
  std::memcpy(&old, &px, sizeof old);
  const I4 out = (old & keep) | (samples & ~keep);
  std::memcpy(static_cast<void*>(&px), &out, sizeof out);
}

// The keep field of PutSamples from per-channel flags.
template <class Px>
using KeepField = std::conditional_t<std::is_same_v<Px, BMM_Color_64>, std::uint64_t, I4>;
void KeepMask(const bool keep[4], std::uint64_t& m) {
  m = 0;
  for (int ch = 0; ch < 4; ++ch)
    if (keep[ch]) m |= std::uint64_t{0xFFFF} << (16 * ch);
}
void KeepMask(const bool keep[4], I4& m) {
  for (int ch = 0; ch < 4; ++ch) m[ch] = keep[ch] ? -1 : 0;
}

// Room for the first sums (in a) and the second (in b), n entries each, as asked.
bool Reserve(LineScratch& sc, int n, bool first, bool second) {
  try {
    if (first) sc.a.resize(static_cast<std::size_t>(n) * 4);
    if (second) sc.b.resize(static_cast<std::size_t>(n) * 4);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

KELVO_INLINE V4 PrefixAt(const double* t, int n, double pos) {
  if (!(pos > 0)) pos = 0;
  const double last = n - 1;
  if (pos >= last) return Load(t + static_cast<std::ptrdiff_t>(n - 1) * 4);
  const int k = static_cast<int>(pos);
  const double* a = t + static_cast<std::ptrdiff_t>(k) * 4;
  const V4 lo = Load(a), hi = Load(a + 4);
  return lo + (hi - lo) * Splat(pos - k);
}

KELVO_INLINE V4 PrefixAtEdge(const double* t, V4 slope, int n, double pos) {
  if (std::isnan(pos)) pos = 0;
  if (pos <= 0) return Splat(pos + 1) * Load(t);
  const double last = n - 1;
  if (pos >= last) return Load(t + static_cast<std::ptrdiff_t>(n - 1) * 4) + Splat(pos - last) * slope;
  const int k = static_cast<int>(pos);
  const double* a = t + static_cast<std::ptrdiff_t>(k) * 4;
  const V4 lo = Load(a), hi = Load(a + 4);
  return lo + (hi - lo) * Splat(pos - k);
}

// The padded running sum: sample clamp(k - c - 1, 0, count - 1) at index k.
template <class Px>
KELVO_INLINE void PaddedRunningSum(const Px* line, int count, int c, double* s, int n) {
  V4 sum = Splat(0);
  const V4 first = Widen(line[0]), last = Widen(line[count - 1]);
  int k = 0;
  for (; k < n && k <= c + 1; ++k) Store(s + static_cast<std::ptrdiff_t>(k) * 4, sum += first);
  for (; k < n && k - c - 1 < count; ++k) Store(s + static_cast<std::ptrdiff_t>(k) * 4, sum += Widen(line[k - c - 1]));
  for (; k < n; ++k) Store(s + static_cast<std::ptrdiff_t>(k) * 4, sum += last);
}

KELVO_INLINE void RunningSum(const double* s, double* s2, int n) {
  V4 run = Load(s);
  Store(s2, run);
  for (std::ptrdiff_t k = 1; k < n; ++k) {
    run = Load(s + k * 4) + run;
    Store(s2 + k * 4, run);
  }
}

// RunningSum of PaddedRunningSum in one pass, the first sums kept only at both ends.
template <class Px>
KELVO_INLINE void PaddedSecondSum(const Px* line, int count, int c, double* s2, int n, V4& firstSum, V4& lastSum) {
  V4 sum = Splat(0), second = Splat(0);
  const V4 first = Widen(line[0]), last = Widen(line[count - 1]);
  int k = 0;
  auto step = [&](V4 x) {
    sum += x;
    second = sum + second;
    Store(s2 + static_cast<std::ptrdiff_t>(k) * 4, second);
    if (k == 0) firstSum = sum;
  };
  for (; k < n && k <= c + 1; ++k) step(first);
  for (; k < n && k - c - 1 < count; ++k) step(Widen(line[k - c - 1]));
  for (; k < n; ++k) step(last);
  lastSum = sum;
}

// The position read for pixel i is base + i; its index and fraction, when they are the same for
// every pixel of the line and inside the table (so no end check is needed).
struct Tap {
  int k = 0;
  double f = 0;
};
bool MakeTap(double base, int count, int n, Tap& tap) {
  if (!(base >= 0)) return false;  // the first pixel's position is clamped
  tap.k = static_cast<int>(base);
  tap.f = base - tap.k;
  // Every later position is exact in double (a float radius plus an index), so its fraction is
  // the first one's; the last must stay below the table's end.
  return static_cast<double>(tap.k) + (count - 1) + 1 < n && base + (count - 1) - (tap.k + (count - 1)) == tap.f;
}

KELVO_INLINE V4 TapAt(const double* t, const Tap& tap, int i) {
  const double* a = t + static_cast<std::ptrdiff_t>(tap.k + i) * 4;
  const V4 lo = Load(a), hi = Load(a + 4);
  return lo + (hi - lo) * Splat(tap.f);
}

// BlurPixelLine's samples for a radius d shared by the whole line; false (nothing written) when
// a position falls outside the table's inside, where the general loop's clamps apply.
template <class Px>
KELVO_INLINE bool UniformLine(Px* line, unsigned char* mask, unsigned char maskBit, int count, int c, int n, double d,
                              const double* s, const double* s2, KeepField<Px> keepMask) {
  const int e0 = c + 1;
  if (d >= 6) {
    Tap a, b, z;
    if (!MakeTap(e0 + d - 1, count, n, a) || !MakeTap(e0 - 1, count, n, b) || !MakeTap(e0 - d - 1, count, n, z))
      return false;
    const V4 dd = Splat(d * d);
    for (int i = 0; i < count; ++i) {
      PutSamples(line[i], (TapAt(s2, a, i) - Splat(2) * TapAt(s2, b, i) + TapAt(s2, z, i)) / dd, keepMask);
      if (mask) mask[i] |= maskBit;
    }
    return true;
  }
  if (d >= 1) {
    Tap a, b;
    if (!MakeTap(e0 + d / 2 - 0.5, count, n, a) || !MakeTap(e0 - d / 2 - 0.5, count, n, b)) return false;
    const V4 dv = Splat(d);
    for (int i = 0; i < count; ++i) {
      PutSamples(line[i], (TapAt(s, a, i) - TapAt(s, b, i)) / dv, keepMask);
      if (mask) mask[i] |= maskBit;
    }
    return true;
  }
  return true;  // below 1 nothing is written
}

template <class Px>
KELVO_INLINE int BlurPixelLineBody(Px* line, const float* map, unsigned char* mask, unsigned char maskBit, int count,
                                   float radius, int channels, LineScratch& sc) {
  if (count <= 0) return 1;
  const double absRadius = std::fabs(static_cast<double>(radius));
  if (std::isnan(absRadius)) return 1;
  if (!map && !(radius >= 1)) return 1;
  const double cD = std::ceil(absRadius);
  if (count + 2 * cD + 1 > kMaxTable) return 0;
  const int c = static_cast<int>(cD);
  const int n = count + 2 * c + 1;
  // One radius for the whole line (no map, or a map of one value, as the Scene Blur gives): the
  // positions read are then the first pixel's plus i, with the same fractions, so the index
  // arithmetic and its checks are done once.
  double uniform = radius;
  bool isUniform = !map;
  if (map && map[0] > 0) {
    isUniform = true;
    for (int i = 1; i < count && isUniform; ++i) isUniform = map[i] == map[0];
    uniform = map[0] * radius;
  }
  // A tent of one radius reads only the second sums, which are then built without storing the
  // first.
  const bool tentOnly = isUniform && uniform >= 6;
  const bool needS2 = map || radius >= 6;
  if (!Reserve(sc, n, !tentOnly, needS2)) return 0;
  double* s = sc.a.data();
  double* s2 = needS2 ? sc.b.data() : nullptr;
  V4 firstSum = Splat(0), lastSum = Splat(0);
  if (tentOnly) {
    PaddedSecondSum(line, count, c, s2, n, firstSum, lastSum);
  } else {
    PaddedRunningSum(line, count, c, s, n);
    if (needS2) RunningSum(s, s2, n);
    firstSum = Load(s);
    lastSum = Load(s + static_cast<std::ptrdiff_t>(n - 1) * 4);
  }

  // A channel whose line is all zeros is not written (nor is alpha without processAlpha), and a
  // pixel's mask bit comes from the channels that are. Floats may be negative, so their sums
  // tell nothing; a line of float zeros blurs to zeros anyway.
  bool keep[4];
  bool any = false;
  for (int ch = 0; ch < 4; ++ch) {
    if constexpr (std::is_same_v<Px, BMM_Color_64>)
      keep[ch] = !(ch < channels && lastSum[ch] - firstSum[ch] > 0);
    else
      keep[ch] = !(ch < channels);
    any = any || !keep[ch];
  }
  if (!any) return 1;
  KeepField<Px> keepMask;
  KeepMask(keep, keepMask);

  if (isUniform && UniformLine(line, mask, maskBit, count, c, n, uniform, s, s2, keepMask)) return 1;

  for (int i = 0; i < count; ++i) {
    double d = radius;
    if (map) {
      const float m = map[i];
      if (!(m > 0)) continue;
      d = m * radius;
    }
    const int e = i + c + 1;
    V4 v;
    if (d >= 6) {
      const V4 a = PrefixAt(s2, n, e + d - 1), b = PrefixAt(s2, n, e - 1), z = PrefixAt(s2, n, e - d - 1);
      v = (a - Splat(2) * b + z) / Splat(d * d);
    } else if (d >= 1) {
      const V4 a = PrefixAt(s, n, e + d / 2 - 0.5), b = PrefixAt(s, n, e - d / 2 - 0.5);
      v = (a - b) / Splat(d);
    } else {
      continue;
    }
    PutSamples(line[i], v, keepMask);
    if (mask) mask[i] |= maskBit;
  }
  return 1;
}

KELVO_INLINE int TentBlurPixelLineBody(BMM_Color_64* line, int count, float radius, LineScratch& sc) {
  if (count <= 0) return 1;
  if (!(radius >= 1)) return 1;
  const double x = radius;
  const double bD = std::ceil(x);
  if (count + bD > kMaxTable) return 0;
  const int n = count + static_cast<int>(bD);
  if (!Reserve(sc, n, true, true)) return 0;
  double* s = sc.a.data();
  double* s2 = sc.b.data();
  // The line continues with zeros.
  V4 sum = Splat(0);
  for (int k = 0; k < n; ++k) {
    if (k < count) sum += Widen(line[k]);
    Store(s + static_cast<std::ptrdiff_t>(k) * 4, sum);
  }
  RunningSum(s, s2, n);
  bool keep[4], any = false;
  for (int ch = 0; ch < 4; ++ch) {
    keep[ch] = !(s2[static_cast<std::ptrdiff_t>(count - 1) * 4 + ch] - s2[ch] > 0);
    any = any || !keep[ch];
  }
  if (!any) return 1;
  std::uint64_t keepMask;
  KeepMask(keep, keepMask);

  const V4 slope = Widen(line[count - 1]);
  const V4 x2 = Splat(x * x);
  for (int i = 0; i < count; ++i) {
    const V4 a = PrefixAtEdge(s2, slope, n, i + x - 1), b = PrefixAtEdge(s2, slope, n, i - 1.0),
             z = PrefixAtEdge(s2, slope, n, i - x - 1);
    PutSamples(line[i], (a - Splat(2) * b + z) / x2, keepMask);
  }
  return 1;
}

}  // namespace

#if defined(KELVO_CPU_CHECK)
namespace {

__attribute__((target("avx2"))) int BlurPixelLineAvx2(BMM_Color_64* line, const float* map, unsigned char* mask,
                                                      unsigned char maskBit, int count, float radius, int channels,
                                                      LineScratch& sc) {
  return BlurPixelLineBody(line, map, mask, maskBit, count, radius, channels, sc);
}
int BlurPixelLinePlain(BMM_Color_64* line, const float* map, unsigned char* mask, unsigned char maskBit, int count,
                       float radius, int channels, LineScratch& sc) {
  return BlurPixelLineBody(line, map, mask, maskBit, count, radius, channels, sc);
}
__attribute__((target("avx2"))) int TentBlurPixelLineAvx2(BMM_Color_64* line, int count, float radius,
                                                          LineScratch& sc) {
  return TentBlurPixelLineBody(line, count, radius, sc);
}
int TentBlurPixelLinePlain(BMM_Color_64* line, int count, float radius, LineScratch& sc) {
  return TentBlurPixelLineBody(line, count, radius, sc);
}
__attribute__((target("avx2"))) int BlurFloatLineAvx2(BMM_Color_fl* line, const float* map, int count, float radius,
                                                      int channels, LineScratch& sc) {
  return BlurPixelLineBody(line, map, nullptr, 0, count, radius, channels, sc);
}
int BlurFloatLinePlain(BMM_Color_fl* line, const float* map, int count, float radius, int channels, LineScratch& sc) {
  return BlurPixelLineBody(line, map, nullptr, 0, count, radius, channels, sc);
}

}  // namespace

int BlurPixelLine(BMM_Color_64* line, const float* map, unsigned char* mask, unsigned char maskBit, int count,
                  float radius, int channels, LineScratch& sc) {
  return HasAvx2() ? BlurPixelLineAvx2(line, map, mask, maskBit, count, radius, channels, sc)
                   : BlurPixelLinePlain(line, map, mask, maskBit, count, radius, channels, sc);
}
int TentBlurPixelLine(BMM_Color_64* line, int count, float radius, LineScratch& sc) {
  return HasAvx2() ? TentBlurPixelLineAvx2(line, count, radius, sc) : TentBlurPixelLinePlain(line, count, radius, sc);
}
int BlurPixelLine(BMM_Color_fl* line, const float* map, int count, float radius, int channels, LineScratch& sc) {
  return HasAvx2() ? BlurFloatLineAvx2(line, map, count, radius, channels, sc)
                   : BlurFloatLinePlain(line, map, count, radius, channels, sc);
}
#else
#if !defined(KELVO_CLONES)
#define KELVO_CLONES
#endif
KELVO_CLONES
int BlurPixelLine(BMM_Color_64* line, const float* map, unsigned char* mask, unsigned char maskBit, int count,
                  float radius, int channels, LineScratch& sc) {
  return BlurPixelLineBody(line, map, mask, maskBit, count, radius, channels, sc);
}
KELVO_CLONES
int TentBlurPixelLine(BMM_Color_64* line, int count, float radius, LineScratch& sc) {
  return TentBlurPixelLineBody(line, count, radius, sc);
}
KELVO_CLONES
int BlurPixelLine(BMM_Color_fl* line, const float* map, int count, float radius, int channels, LineScratch& sc) {
  return BlurPixelLineBody(line, map, nullptr, 0, count, radius, channels, sc);
}
#endif
