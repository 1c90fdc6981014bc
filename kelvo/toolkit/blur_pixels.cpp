// The four channels of a pixel are four lanes of one vector: every lane does exactly the
// double arithmetic of the one-channel filter (no fused operations, no reordering), so results
// match it bit for bit while the positions, map and mask are handled once per pixel. Built for
// AVX2 and for plain x86-64, picked when the module loads.
#include "kelvo/toolkit/blur_pixels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

// The helpers pass vectors by value; they are always inlined into the clones that use them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr double kMaxTable = static_cast<double>(std::numeric_limits<int>::max() / 2);

typedef double V4 __attribute__((vector_size(32)));
typedef std::int64_t M4 __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KELVO_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KELVO_CLONES
#endif
#define KELVO_INLINE inline __attribute__((always_inline))

KELVO_INLINE V4 Load(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
KELVO_INLINE void Store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }
KELVO_INLINE V4 Splat(double d) { return V4{d, d, d, d}; }
KELVO_INLINE V4 Widen(const BMM_Color_64& p) {
  return V4{static_cast<double>(p.r), static_cast<double>(p.g), static_cast<double>(p.b), static_cast<double>(p.a)};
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
  const I4 t = __builtin_convertvector(v, I4);
  const std::uint64_t samples = static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[0])) |
                                static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[1])) << 16 |
                                static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[2])) << 32 |
                                static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[3])) << 48;
  std::uint64_t old;
  std::memcpy(&old, &px, sizeof old);
  const std::uint64_t out = (old & keep) | (samples & ~keep);
  std::memcpy(&px, &out, sizeof out);
}

// The keep field of PutSamples from per-channel flags.
std::uint64_t KeepMask(const bool keep[4]) {
  std::uint64_t m = 0;
  for (int ch = 0; ch < 4; ++ch)
    if (keep[ch]) m |= std::uint64_t{0xFFFF} << (16 * ch);
  return m;
}

bool Reserve(LineScratch& sc, int n, bool second) {
  try {
    sc.a.resize(static_cast<std::size_t>(n) * 4);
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
KELVO_INLINE void PaddedRunningSum(const BMM_Color_64* line, int count, int c, double* s, int n) {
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

}  // namespace

KELVO_CLONES
int BlurPixelLine(BMM_Color_64* line, const float* map, unsigned char* mask, unsigned char maskBit, int count,
                  float radius, int channels, LineScratch& sc) {
  if (count <= 0) return 1;
  const double absRadius = std::fabs(static_cast<double>(radius));
  if (std::isnan(absRadius)) return 1;
  if (!map && !(radius >= 1)) return 1;
  const double cD = std::ceil(absRadius);
  if (count + 2 * cD + 1 > kMaxTable) return 0;
  const int c = static_cast<int>(cD);
  const int n = count + 2 * c + 1;
  const bool needS2 = map || radius >= 6;
  if (!Reserve(sc, n, needS2)) return 0;
  double* s = sc.a.data();
  double* s2 = needS2 ? sc.b.data() : nullptr;
  PaddedRunningSum(line, count, c, s, n);
  if (needS2) RunningSum(s, s2, n);

  // A channel whose line is all zeros is not written (nor is alpha without processAlpha), and a
  // pixel's mask bit comes from the channels that are.
  bool keep[4];
  bool any = false;
  for (int ch = 0; ch < 4; ++ch) {
    keep[ch] = !(ch < channels && s[static_cast<std::ptrdiff_t>(n - 1) * 4 + ch] - s[ch] > 0);
    any = any || !keep[ch];
  }
  if (!any) return 1;
  const std::uint64_t keepMask = KeepMask(keep);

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

KELVO_CLONES
int TentBlurPixelLine(BMM_Color_64* line, int count, float radius, LineScratch& sc) {
  if (count <= 0) return 1;
  if (!(radius >= 1)) return 1;
  const double x = radius;
  const double bD = std::ceil(x);
  if (count + bD > kMaxTable) return 0;
  const int n = count + static_cast<int>(bD);
  if (!Reserve(sc, n, true)) return 0;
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
  const std::uint64_t keepMask = KeepMask(keep);

  const V4 slope = Widen(line[count - 1]);
  const V4 x2 = Splat(x * x);
  for (int i = 0; i < count; ++i) {
    const V4 a = PrefixAtEdge(s2, slope, n, i + x - 1), b = PrefixAtEdge(s2, slope, n, i - 1.0),
             z = PrefixAtEdge(s2, slope, n, i - x - 1);
    PutSamples(line[i], (a - Splat(2) * b + z) / x2, keepMask);
  }
  return 1;
}
