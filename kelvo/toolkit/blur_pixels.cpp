#include "kelvo/toolkit/blur_pixels.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

#include "kelvo/toolkit/blur.h"

namespace {

constexpr double kMaxTable = static_cast<double>(std::numeric_limits<int>::max() / 2);

USHORT ToSample(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535) return 65535;
  return static_cast<USHORT>(v);
}

USHORT& Channel(BMM_Color_64& p, int ch) { return reinterpret_cast<USHORT*>(&p)[ch]; }

// Four lanes per table entry, one per channel.
struct Lanes {
  double v[4];
};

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

// PrefixSumAt for all lanes: the position's index and fraction are the same for every channel.
Lanes PrefixAt(const double* t, int n, double pos) {
  Lanes out;
  if (!(pos > 0)) pos = 0;
  const double last = n - 1;
  if (pos >= last) {
    for (int ch = 0; ch < 4; ++ch) out.v[ch] = t[static_cast<std::ptrdiff_t>(n - 1) * 4 + ch];
    return out;
  }
  const int k = static_cast<int>(pos);
  const double f = pos - k;
  const double* a = t + static_cast<std::ptrdiff_t>(k) * 4;
  for (int ch = 0; ch < 4; ++ch) out.v[ch] = a[ch] + (a[ch + 4] - a[ch]) * f;
  return out;
}

// PrefixSumAtEdge for all lanes; slope holds each channel's last sample.
Lanes PrefixAtEdge(const double* t, const double* slope, int n, double pos) {
  Lanes out;
  if (std::isnan(pos)) pos = 0;
  if (pos <= 0) {
    for (int ch = 0; ch < 4; ++ch) out.v[ch] = (pos + 1) * t[ch];
    return out;
  }
  const double last = n - 1;
  if (pos >= last) {
    for (int ch = 0; ch < 4; ++ch)
      out.v[ch] = t[static_cast<std::ptrdiff_t>(n - 1) * 4 + ch] + (pos - last) * slope[ch];
    return out;
  }
  const int k = static_cast<int>(pos);
  const double f = pos - k;
  const double* a = t + static_cast<std::ptrdiff_t>(k) * 4;
  for (int ch = 0; ch < 4; ++ch) out.v[ch] = a[ch] + (a[ch + 4] - a[ch]) * f;
  return out;
}

// The padded running sum of the line: sample clamp(k - c - 1, 0, count - 1) at index k.
void PaddedRunningSum(const BMM_Color_64* line, int count, int c, double* s, int n) {
  double sum[4] = {0, 0, 0, 0};
  for (int k = 0; k < n; ++k) {
    int i = k - c - 1;
    if (i < 0) i = 0;
    if (i > count - 1) i = count - 1;
    const USHORT* p = reinterpret_cast<const USHORT*>(line + i);
    double* e = s + static_cast<std::ptrdiff_t>(k) * 4;
    for (int ch = 0; ch < 4; ++ch) e[ch] = sum[ch] += p[ch];
  }
}

void RunningSum(const double* s, double* s2, int n) {
  for (int ch = 0; ch < 4; ++ch) s2[ch] = s[ch];
  for (std::ptrdiff_t k = 1; k < n; ++k)
    for (int ch = 0; ch < 4; ++ch) s2[k * 4 + ch] = s[k * 4 + ch] + s2[(k - 1) * 4 + ch];
}

}  // namespace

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

  // A channel whose line is all zeros is not written, and a pixel's mask bit comes from the
  // channels that are.
  bool live[4] = {false, false, false, false};
  bool any = false;
  for (int ch = 0; ch < channels; ++ch) {
    live[ch] = s[static_cast<std::ptrdiff_t>(n - 1) * 4 + ch] - s[ch] > 0;
    any = any || live[ch];
  }
  if (!any) return 1;

  for (int i = 0; i < count; ++i) {
    double d = radius;
    if (map) {
      const float m = map[i];
      if (!(m > 0)) continue;
      d = m * radius;
    }
    const int e = i + c + 1;
    Lanes v;
    if (d >= 6) {
      const Lanes a = PrefixAt(s2, n, e + d - 1), b = PrefixAt(s2, n, e - 1), z = PrefixAt(s2, n, e - d - 1);
      for (int ch = 0; ch < 4; ++ch) v.v[ch] = (a.v[ch] - 2 * b.v[ch] + z.v[ch]) / (d * d);
    } else if (d >= 1) {
      const Lanes a = PrefixAt(s, n, e + d / 2 - 0.5), b = PrefixAt(s, n, e - d / 2 - 0.5);
      for (int ch = 0; ch < 4; ++ch) v.v[ch] = (a.v[ch] - b.v[ch]) / d;
    } else {
      continue;
    }
    for (int ch = 0; ch < channels; ++ch)
      if (live[ch]) Channel(line[i], ch) = ToSample(v.v[ch]);
    if (mask) mask[i] |= maskBit;
  }
  return 1;
}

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
  double sum[4] = {0, 0, 0, 0};
  for (int k = 0; k < n; ++k) {
    double* e = s + static_cast<std::ptrdiff_t>(k) * 4;
    if (k < count) {
      const USHORT* p = reinterpret_cast<const USHORT*>(line + k);
      for (int ch = 0; ch < 4; ++ch) sum[ch] += p[ch];
    }
    for (int ch = 0; ch < 4; ++ch) e[ch] = sum[ch];
  }
  RunningSum(s, s2, n);
  bool live[4], any = false;
  for (int ch = 0; ch < 4; ++ch) {
    live[ch] = s2[static_cast<std::ptrdiff_t>(count - 1) * 4 + ch] - s2[ch] > 0;
    any = any || live[ch];
  }
  if (!any) return 1;

  const USHORT* lastSample = reinterpret_cast<const USHORT*>(line + (count - 1));
  const double slope[4] = {static_cast<double>(lastSample[0]), static_cast<double>(lastSample[1]),
                           static_cast<double>(lastSample[2]), static_cast<double>(lastSample[3])};
  const double x2 = x * x;
  for (int i = 0; i < count; ++i) {
    const Lanes a = PrefixAtEdge(s2, slope, n, i + x - 1), b = PrefixAtEdge(s2, slope, n, i - 1.0),
                z = PrefixAtEdge(s2, slope, n, i - x - 1);
    for (int ch = 0; ch < 4; ++ch)
      if (live[ch]) Channel(line[i], ch) = ToSample((a.v[ch] - 2 * b.v[ch] + z.v[ch]) / x2);
  }
  return 1;
}
