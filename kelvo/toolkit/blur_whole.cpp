// Sliding sums over lanes of 32-bit integers, eight to a vector: the four channels of two
// pixels, which are two rows side by side in the horizontal pass (two such vectors at a time)
// and two neighbouring columns in the vertical one.
#include "kelvo/toolkit/blur_whole.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kelvo/toolkit/blur_simd.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef std::int32_t V8 __attribute__((vector_size(32)));
typedef std::uint16_t U8 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));

// A sum of w1 x w2 samples of 65535 must stay below 2^31.
constexpr int kMaxWidth = 181;
// The line filter's second sums grow with the square of the line: up to this length they stay
// exact in doubles.
constexpr int kMaxCount = 100000;

KELVO_INLINE V8 LoadV(const std::int32_t* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
KELVO_INLINE void StoreV(std::int32_t* p, V8 v) { std::memcpy(p, &v, sizeof v); }
KELVO_INLINE U8 LoadU(const std::uint16_t* p) {
  U8 u;
  std::memcpy(&u, p, sizeof u);
  return u;
}
KELVO_INLINE void StoreU(std::uint16_t* p, U8 u) { std::memcpy(p, &u, sizeof u); }
typedef std::uint16_t U16 __attribute__((vector_size(32)));
// Each sample with a zero above it: the lanes as 32-bit values (one instruction, where the
// conversion builtin takes four).
KELVO_INLINE V8 Widen(U8 u) {
  return reinterpret_cast<V8>(__builtin_shufflevector(u, U8{}, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
}

// floor(n / divisor) for 0 <= n <= 65535 x divisor: the float estimate is within 0.02 of the
// quotient, so its truncation is off by at most one, which the remainder corrects.
struct Divider {
  V8 d;
  F8 inv;
};
Divider MakeDivider(int divisor) {
  const float inv = 1.0f / static_cast<float>(divisor);
  return {V8{} + divisor, F8{} + inv};
}
KELVO_INLINE V8 Divide(V8 n, const Divider& dv) {
  V8 q = __builtin_convertvector(__builtin_convertvector(n, F8) * dv.inv, V8);
  const V8 r = n - q * dv.d;
  q -= r >= dv.d;  // a true comparison is -1
  q += r < 0;
  return q;
}

// Two pixels as one vector of eight lanes.
KELVO_INLINE U8 LoadPair(const BMM_Color_64* p0, const BMM_Color_64* p1) {
  std::uint16_t lanes[8];
  std::memcpy(lanes, p0, 8);
  std::memcpy(lanes + 4, p1, 8);
  return LoadU(lanes);
}
// The quotients of a pair of pixels, as 16-bit samples; without alpha the fourth channel of each
// keeps the original sample's value.
template <bool Alpha>
KELVO_INLINE U8 Samples(V8 q, const std::int32_t* original) {
  if constexpr (!Alpha) q = __builtin_shufflevector(q, LoadV(original), 0, 1, 2, 11, 4, 5, 6, 15);
  return __builtin_convertvector(q, U8);
}

// The sliding sums of `groups` vectors of lanes along count samples. load(s, g) gives vector g
// of sample s (0 .. count - 1), widened; put(i, g, t, x) takes vector g of the window sums of
// sample i and of the sample itself as loaded. Vector g of sample i + half is loaded before
// vector g of sample i is put, and no sample is loaded again after that, so lines whose vectors
// do not share pixels may be filtered in place. ringX keeps the last w1 samples (groups x 8
// lanes each), ringB the last w2 first-box sums; b and t hold groups x 8 lanes.
template <class Load, class Put>
KELVO_INLINE void Slide(const WholeKernel& k, int count, int groups, Load load, Put put, std::int32_t* ringX,
                        std::int32_t* ringB, std::int32_t* b, std::int32_t* t) {
  const int w1 = k.w1, w2 = k.w2, h = k.half;
  const std::ptrdiff_t lanes = static_cast<std::ptrdiff_t>(groups) * 8;
  // Padded index x reads sample x - half, the ends repeated.
  auto sample = [&](int x, int g) KELVO_LAMBDA { return load(std::clamp(x - h, 0, count - 1), g); };
  for (int g = 0; g < groups; ++g) StoreV(b + g * 8, V8{});
  for (int x = 0; x < w1; ++x)
    for (int g = 0; g < groups; ++g) {
      const V8 s = sample(x, g);
      StoreV(ringX + x * lanes + g * 8, s);
      StoreV(b + g * 8, LoadV(b + g * 8) + s);
    }
  // The slots of X[m - 1] when B[m] is formed and of B[i - 1] when output i is: rings of w1
  // and w2 slots.
  std::int32_t* const xEnd = ringX + w1 * lanes;
  std::int32_t* const bEnd = ringB + w2 * lanes;
  std::int32_t* xSlot = ringX;
  std::int32_t* bSlot = ringB;
  // B[m] = B[m - 1] + X[m + w1 - 1] - X[m - 1]; the new sample takes the old one's slot.
  auto nextBox = [&](V8 s, int g) KELVO_LAMBDA {
    std::int32_t* slot = xSlot + g * 8;
    const V8 box = LoadV(b + g * 8) + (s - LoadV(slot));
    StoreV(slot, s);
    StoreV(b + g * 8, box);
    return box;
  };
  for (int g = 0; g < groups; ++g) {
    StoreV(ringB + g * 8, LoadV(b + g * 8));
    StoreV(t + g * 8, LoadV(b + g * 8));
  }
  for (int m = 1; m < w2; ++m) {
    for (int g = 0; g < groups; ++g) {
      const V8 box = nextBox(sample(m + w1 - 1, g), g);
      StoreV(ringB + m * lanes + g * 8, box);
      StoreV(t + g * 8, LoadV(t + g * 8) + box);
    }
    if ((xSlot += lanes) == xEnd) xSlot = ringX;
  }
  // Sample i is X[i + half], kept this many slots after X[i + w2 - 1], the oldest, which is
  // where X[m - 1] was.
  const std::ptrdiff_t own = (h - w2 + 1) * lanes;
  auto original = [&]() KELVO_LAMBDA {
    std::int32_t* p = xSlot + own;
    return p >= xEnd ? p - w1 * lanes : p;
  };
  for (int g = 0; g < groups; ++g) put(0, g, LoadV(t + g * 8), original() + g * 8);
  // Output i reads sample i + half: inside the line up to count - 1 - half, the last one after.
  auto advance = [&](int i, auto&& fresh) KELVO_LAMBDA {
    std::int32_t* x = xSlot + lanes == xEnd ? ringX : xSlot + lanes;
    x = x + own >= xEnd ? x + own - w1 * lanes : x + own;
    for (int g = 0; g < groups; ++g) {
      const V8 box = nextBox(fresh(g), g);
      std::int32_t* old = bSlot + g * 8;
      const V8 sums = LoadV(t + g * 8) + (box - LoadV(old));
      StoreV(t + g * 8, sums);
      StoreV(old, box);
      put(i, g, sums, x + g * 8);
    }
    if ((xSlot += lanes) == xEnd) xSlot = ringX;
    if ((bSlot += lanes) == bEnd) bSlot = ringB;
  };
  const int inside = std::max(1, count - h);
  for (int i = 1; i < inside; ++i) advance(i, [&](int g) KELVO_LAMBDA { return load(i + h, g); });
  for (int i = inside; i < count; ++i) advance(i, [&](int g) KELVO_LAMBDA { return load(count - 1, g); });
}

template <bool Alpha>
KELVO_INLINE void RowsBody(BMM_Color_64* const* rows, int n, int count, const WholeKernel& k,
                           std::vector<BMM_Color_64>& spare) {
  constexpr int kGroups = kWholeRows / 2;
  alignas(32) std::int32_t ringX[kMaxWidth * 8 * kGroups];
  alignas(32) std::int32_t ringB[kMaxWidth * 8 * kGroups];
  alignas(32) std::int32_t b[8 * kGroups], t[8 * kGroups];
  const Divider dv = MakeDivider(k.divisor);
  // Fewer rows than a bundle fill it with a copy of the last, filtered and dropped: a row met
  // twice would be read after it was written.
  BMM_Color_64* row[kWholeRows];
  for (int r = 0; r < kWholeRows; ++r) row[r] = rows[std::min(r, n - 1)];
  if (n < kWholeRows) {
    spare.assign(rows[n - 1], rows[n - 1] + count);
    for (int r = n; r < kWholeRows; ++r) row[r] = spare.data();
  }
  auto load = [&](int s, int g) KELVO_LAMBDA { return Widen(LoadPair(&row[2 * g][s], &row[2 * g + 1][s])); };
  auto put = [&](int i, int g, V8 sums, const std::int32_t* x) KELVO_LAMBDA {
    const U8 q = Samples<Alpha>(Divide(sums, dv), x);
    std::memcpy(static_cast<void*>(&row[2 * g][i]), &q, 8);
    std::memcpy(static_cast<void*>(&row[2 * g + 1][i]), reinterpret_cast<const char*>(&q) + 8, 8);
  };
  Slide(k, count, kGroups, load, put, ringX, ringB, b, t);
}

// How far ahead down a column block its rows are fetched: far enough to hide a trip to memory
// at any block width, near enough that the rows are still in the core's cache when loaded.
constexpr int kPrefetchRows = 8;

// Room for n entries of T at a 32-byte boundary inside a scratch vector of doubles.
template <class T>
T* Room(std::vector<double>& v, std::size_t n) {
  v.resize((n * sizeof(T) + 32) / sizeof(double) + 1);
  auto p = reinterpret_cast<std::uintptr_t>(v.data());
  return reinterpret_cast<T*>((p + 31) & ~std::uintptr_t{31});
}

template <bool Alpha>
KELVO_INLINE void ColumnsBody(BMM_Color_64* start, std::ptrdiff_t stride, int columns, int count, const WholeKernel& k,
                              LineScratch& sc) {
  const int groups = (columns + 1) / 2;
  const std::size_t lanes = static_cast<std::size_t>(groups) * 8;
  std::int32_t* ringX = Room<std::int32_t>(sc.b, lanes * k.w1);
  std::int32_t* ints = Room<std::int32_t>(sc.a, lanes * (k.w2 + 2));
  std::int32_t* ringB = ints + 2 * lanes;
  const Divider dv = MakeDivider(k.divisor);
  const int pairs = columns / 2;  // an odd last column is a pair of itself
  const std::size_t blockBytes = static_cast<std::size_t>(columns) * sizeof(BMM_Color_64);
  auto load = [&](int s, int g) KELVO_LAMBDA {
    const BMM_Color_64* px = start + s * stride + 2 * g;
    // The block's stretch of a row some rows ahead is fetched (to be written, as it will be):
    // rows lie a row's length apart, where the processor does not look ahead by itself.
    if (g == 0 && s + kPrefetchRows < count) {
      const char* next = reinterpret_cast<const char*>(start + (s + kPrefetchRows) * stride);
      for (std::size_t b = 0; b < blockBytes; b += 64) __builtin_prefetch(next + b, 1);
    }
    return Widen(g < pairs ? LoadU(reinterpret_cast<const std::uint16_t*>(px)) : LoadPair(px, px));
  };
  auto put = [&](int i, int g, V8 sums, const std::int32_t* x) KELVO_LAMBDA {
    BMM_Color_64* px = start + i * stride + 2 * g;
    const U8 q = Samples<Alpha>(Divide(sums, dv), x);
    std::memcpy(static_cast<void*>(px), &q, g < pairs ? 16 : 8);
  };
  Slide(k, count, groups, load, put, ringX, ringB, ints, ints + lanes);
}

}  // namespace

bool WholeKernelFor(float radius, int count, WholeKernel& k) {
  if (!(radius >= 1) || radius > kMaxWidth || radius != std::floor(radius) || count < 1 || count > kMaxCount)
    return false;
  const int d = static_cast<int>(radius);
  if (d >= 6)
    k = {d, d, d - 1, d * d};
  else if (d % 2 != 0)
    k = {d, 1, (d - 1) / 2, d};
  else
    k = {d, 2, d / 2, 2 * d};
  return true;
}

namespace {

KELVO_INLINE void RowsOf(BMM_Color_64* const* rows, int n, int count, const WholeKernel& k, int channels,
                         LineScratch& sc) {
  channels >= 4 ? RowsBody<true>(rows, n, count, k, sc.pixels) : RowsBody<false>(rows, n, count, k, sc.pixels);
}
KELVO_INLINE void ColumnsOf(BMM_Color_64* start, std::ptrdiff_t stride, int columns, int count, const WholeKernel& k,
                            int channels, LineScratch& sc) {
  channels >= 4 ? ColumnsBody<true>(start, stride, columns, count, k, sc)
                : ColumnsBody<false>(start, stride, columns, count, k, sc);
}

}  // namespace

#if defined(KELVO_CPU_CHECK)
namespace {

__attribute__((target("avx2"))) void RowsAvx2(BMM_Color_64* const* rows, int n, int count,
                                              const WholeKernel& k, int channels, LineScratch& sc) {
  RowsOf(rows, n, count, k, channels, sc);
}
void RowsPlain(BMM_Color_64* const* rows, int n, int count, const WholeKernel& k, int channels, LineScratch& sc) {
  RowsOf(rows, n, count, k, channels, sc);
}
__attribute__((target("avx2"))) void ColumnsAvx2(BMM_Color_64* start, std::ptrdiff_t stride, int columns, int count,
                                                 const WholeKernel& k, int channels, LineScratch& sc) {
  ColumnsOf(start, stride, columns, count, k, channels, sc);
}
void ColumnsPlain(BMM_Color_64* start, std::ptrdiff_t stride, int columns, int count, const WholeKernel& k,
                  int channels, LineScratch& sc) {
  ColumnsOf(start, stride, columns, count, k, channels, sc);
}

}  // namespace

void WholeBlurRows(BMM_Color_64* const* rows, int n, int count, const WholeKernel& k, int channels,
                   LineScratch& sc) {
  HasAvx2() ? RowsAvx2(rows, n, count, k, channels, sc) : RowsPlain(rows, n, count, k, channels, sc);
}
void WholeBlurColumns(BMM_Color_64* start, std::ptrdiff_t stride, int columns, int count, const WholeKernel& k,
                      int channels, LineScratch& sc) {
  HasAvx2() ? ColumnsAvx2(start, stride, columns, count, k, channels, sc)
            : ColumnsPlain(start, stride, columns, count, k, channels, sc);
}
#else
#if !defined(KELVO_CLONES)
#define KELVO_CLONES
#endif
KELVO_CLONES
void WholeBlurRows(BMM_Color_64* const* rows, int n, int count, const WholeKernel& k, int channels,
                   LineScratch& sc) {
  RowsOf(rows, n, count, k, channels, sc);
}
KELVO_CLONES
void WholeBlurColumns(BMM_Color_64* start, std::ptrdiff_t stride, int columns, int count, const WholeKernel& k,
                      int channels, LineScratch& sc) {
  ColumnsOf(start, stride, columns, count, k, channels, sc);
}
#endif
