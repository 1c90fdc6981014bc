// The line filters of the blurs: padded running sums read at fractional positions.
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "kelvo/toolkit/blur.h"

namespace {

// The longest scratch table a line filter asks for; a longer one counts as missing memory
// (it could not be indexed by int, and no real radius comes near it).
constexpr double kMaxTable = static_cast<double>(std::numeric_limits<int>::max() / 2);

// A filtered value into a sample: clamped to 0 .. 65535, then truncated.
USHORT ToSample(double v) {
  if (!(v > 0)) return 0;  // negative, zero or NaN
  if (v >= 65535) return 65535;
  return static_cast<USHORT>(v);
}

// Fills s[0 .. n - 1] with the running sum of the padded line: sample clamp(k - c - 1, 0,
// count - 1) at index k, so sample i sits at i + c + 1 and the end samples repeat outwards.
void PaddedRunningSum(const USHORT* src, int count, std::ptrdiff_t step, int c, double* s, int n) {
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    int i = k - c - 1;
    if (i < 0) i = 0;
    if (i > count - 1) i = count - 1;
    sum += src[i * step];
    s[k] = sum;
  }
}

// Turns a running sum into its own running sum, in place.
void RunningSumInPlace(double* s, int n) {
  for (int k = 1; k < n; ++k) s[k] += s[k - 1];
}

// The three cases of BlurLine for one sample at padded index e with radius d; false when the
// sample is not written (d below 1, d not positive or NaN).
bool FilterSample(const double* s, const double* s2, int n, int e, double d, double* value) {
  if (d >= 6) {  // tent of half-width d, unit weight
    *value = (PrefixSumAt(s2, n, e + d - 1) - 2 * PrefixSumAt(s2, n, e - 1) + PrefixSumAt(s2, n, e - d - 1)) / (d * d);
    return true;
  }
  if (d >= 1) {  // box d samples wide, centred on the sample
    *value = (PrefixSumAt(s, n, e + d / 2 - 0.5) - PrefixSumAt(s, n, e - d / 2 - 0.5)) / d;
    return true;
  }
  return false;
}

// The shared body of BlurLine and BlurLineScaled. radiusMap null: fixed radius, and the second
// running sum is built only for a tent.
int BlurLineImpl(USHORT* dst, const USHORT* src, const float* radiusMap, unsigned char* mask, unsigned char maskBit,
                 int count, int step, int maskStep, float radius, LineScratch* scratch) {
  if (count <= 0) return 1;
  const double absRadius = std::fabs(static_cast<double>(radius));
  if (std::isnan(absRadius)) return 1;  // every d is NaN: nothing is written
  // A fixed radius below 1 writes nothing (step 5), so the sums are not needed.
  if (!radiusMap && !(radius >= 1)) return 1;
  const double cD = std::ceil(absRadius);
  if (count + 2 * cD + 1 > kMaxTable) return 0;  // treated as missing scratch memory
  const int c = static_cast<int>(cD);
  const int n = count + 2 * c + 1;
  const bool needS2 = radiusMap || radius >= 6;

  LineScratch local;
  LineScratch& sc = scratch ? *scratch : local;
  try {
    sc.a.resize(static_cast<std::size_t>(n));
    if (needS2) sc.b.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
  double* s = sc.a.data();
  double* s2 = needS2 ? sc.b.data() : nullptr;
  // The whole line is read into the sums before anything is written, so dst may equal src.
  PaddedRunningSum(src, count, step, c, s, n);
  if (needS2) {
    for (int k = 0; k < n; ++k) s2[k] = s[k];
    RunningSumInPlace(s2, n);
  }
  if (!(s[n - 1] - s[0] > 0)) return 1;  // a line of zeros: nothing written

  for (int i = 0; i < count; ++i) {
    double d = radius;
    if (radiusMap) {
      const float m = radiusMap[static_cast<std::ptrdiff_t>(i) * maskStep];
      if (!(m > 0)) continue;
      d = m * radius;
    }
    double value;
    if (!FilterSample(s, s2, n, i + c + 1, d, &value)) continue;
    dst[static_cast<std::ptrdiff_t>(i) * step] = ToSample(value);
    if (mask) mask[static_cast<std::ptrdiff_t>(i) * maskStep] |= maskBit;
  }
  return 1;
}

}  // namespace

int BlurLine(USHORT* dst, const USHORT* src, unsigned char* mask, unsigned char maskBit, int count, int step,
             int maskStep, float radius, LineScratch* scratch) {
  return BlurLineImpl(dst, src, nullptr, mask, maskBit, count, step, maskStep, radius, scratch);
}

int BlurLineScaled(USHORT* dst, const USHORT* src, const float* radiusMap, unsigned char* mask, unsigned char maskBit,
                   int count, int step, int mapStep, float radius, LineScratch* scratch) {
  if (!radiusMap) return 1;  // no radii: no sample has a radius above 0
  return BlurLineImpl(dst, src, radiusMap, mask, maskBit, count, step, mapStep, radius, scratch);
}

double PrefixSumAt(const double* table, int n, double pos) {
  if (!table || n <= 0) return 0;
  if (!(pos > 0)) pos = 0;  // below 0, or NaN
  const double last = n - 1;
  if (pos >= last) return table[n - 1];
  const int k = static_cast<int>(pos);
  return table[k] + (table[k + 1] - table[k]) * (pos - k);
}

double PrefixSumAtEdge(const double* table, double slope, int n, double pos) {
  if (!table || n <= 0) return 0;
  if (std::isnan(pos)) pos = 0;  // as PrefixSumAt: NaN reads as position 0
  if (pos <= 0) return (pos + 1) * table[0];
  const double last = n - 1;
  if (pos >= last) return table[n - 1] + (pos - last) * slope;
  const int k = static_cast<int>(pos);
  return table[k] + (table[k + 1] - table[k]) * (pos - k);
}

int TentBlurLine(USHORT* dst, const USHORT* src, int count, int step, float radius, LineScratch* scratch) {
  if (count <= 0) return 1;
  if (!(radius >= 1)) return 1;  // x below 1 (or NaN): nothing written
  const double x = radius;
  const double bD = std::ceil(x);
  if (count + bD > kMaxTable) return 0;  // treated as missing scratch memory
  const int n = count + static_cast<int>(bD);

  LineScratch local;
  LineScratch& sc = scratch ? *scratch : local;
  try {
    sc.a.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
  double* s = sc.a.data();
  // S over count + b entries: the line continues with zeros; then S2 in place.
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    if (k < count) sum += src[static_cast<std::ptrdiff_t>(k) * step];
    s[k] = sum;
  }
  RunningSumInPlace(s, n);
  if (!(s[count - 1] - s[0] > 0)) return 1;  // a line of zeros

  const double slope = src[static_cast<std::ptrdiff_t>(count - 1) * step];  // the line's last sample
  const double x2 = x * x;
  for (int i = 0; i < count; ++i) {
    const double value = (PrefixSumAtEdge(s, slope, n, i + x - 1) - 2 * PrefixSumAtEdge(s, slope, n, i - 1.0) +
                          PrefixSumAtEdge(s, slope, n, i - x - 1)) /
                         x2;
    dst[static_cast<std::ptrdiff_t>(i) * step] = ToSample(value);
  }
  return 1;
}
