#include "tavrin/filter/blur.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace {

// The running sum of the line at a real position, extended past both ends by the end values.
double PrefixAt(const double* p, std::size_t n, double last, double t) {
  if (t <= 0) return (t + 1) * p[0];
  if (t >= static_cast<double>(n - 1)) return (t - static_cast<double>(n - 1)) * last + p[n - 1];
  auto i = static_cast<std::size_t>(t);
  return p[i] + (t - static_cast<double>(i)) * (p[i + 1] - p[i]);
}

// One line of n values at a stride; out may be the line itself.
void BlurLine(float* out, const float* in, std::size_t n, std::size_t stride, float radius, double* p) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) p[i] = sum += in[i * stride];
  // Read before the line is overwritten in place.
  const double last = in[(n - 1) * stride];
  const double b = static_cast<double>(radius) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i);
    double v = (PrefixAt(p, n, last, t + b / 2 - 0.5) - PrefixAt(p, n, last, t - b / 2 - 0.5)) / b;
    out[i * stride] = static_cast<float>(std::clamp(v, 0.0, 1.0));
  }
}

}  // namespace

int JBlur(float* dst, float* src, unsigned int width, unsigned int height, float radiusX, float radiusY) {
  const bool rows = radiusX > 0, columns = radiusY > 0;
  if (!rows && !columns) return 1;
  if (!dst || (rows && !src)) return 0;
  if (width == 0 || height == 0) return 1;
  std::unique_ptr<double[]> prefix(new (std::nothrow) double[std::max(width, height)]);
  if (!prefix) return 0;
  if (rows)
    for (std::size_t y = 0; y < height; ++y)
      BlurLine(dst + y * width, src + y * width, width, 1, radiusX, prefix.get());
  if (columns)
    for (std::size_t x = 0; x < width; ++x) BlurLine(dst + x, dst + x, height, width, radiusY, prefix.get());
  return 1;
}
