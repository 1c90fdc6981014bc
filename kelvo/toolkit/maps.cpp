#include "kelvo/toolkit/maps.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/primitives.h"

namespace {

// Columns summed together down a table: a block of a row is one run of cache lines.
constexpr int kColumnBlock = 256;

inline std::size_t Offset(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

}  // namespace

int FillAmountMap(float* map, int width, int height) {
  if (!map) return 0;
  if (width <= 0 || height <= 0) return 1;
  return ForEachLine(height, [&](int y, LineScratch&) {
    float* row = map + Offset(0, y, width);
    std::fill(row, row + width, 1.0f);
  });
}

int RadialAmountMap(float* map, int width, int height, float range, float limit) {
  if (!map) return 0;
  int half = std::max(width, height) / 2;
  float e = static_cast<float>(half) * static_cast<float>(half);
  float inner = range * e / 100;
  float outer = limit * e / 100;
  if (!(outer - inner > 0)) return 0;
  if (width <= 0 || height <= 0) return 1;
  // Not rounded: on an odd side the centre falls between two pixel indices.
  float cx = width / 2.0f, cy = height / 2.0f;
  return ForEachLine(height, [&](int y, LineScratch&) {
    float* row = map + Offset(0, y, width);
    float dy = static_cast<float>(y) - cy;
    for (int x = 0; x < width; ++x) {
      float dx = static_cast<float>(x) - cx;
      float m = dx * dx + dy * dy;
      row[x] = m < inner ? 0.0f : m > outer ? 1.0f : SmoothRampUp(inner, outer, m);
    }
  });
}

int DepthAmountMap(float* map, int width, int height, float range, float limit, const float* depth,
                   float focalDistance) {
  if (!map || !depth) return 0;
  if (width <= 0 || height <= 0) return 1;
  float f = focalDistance, h = range / 2, l = limit / 2;
  return ForEachLine(height, [&](int y, LineScratch&) {
    float* row = map + Offset(0, y, width);
    const float* z = depth + Offset(0, y, width);
    for (int x = 0; x < width; ++x) {
      float d = z[x] < 0 ? -z[x] : z[x];
      float a;
      if (d >= f) {
        a = d < f + h ? 0.0f : d > f + l ? 1.0f : RampUp(f + h, f + l, d);
      } else {
        a = d > f - h ? 0.0f : d >= f - l ? RampDown(f - l, f - h, d) : 1.0f;
      }
      row[x] = a;
    }
  });
}

int EdgeCoverageMap(const float* src, float* dst, int width, int height, float level, const EffectFrame& frame) {
  if (!src || !dst) return 0;
  if (width <= 0 || height <= 0) return 1;
  FrameBuffer<float> copy;
  try {
    copy.allocate(Offset(0, height, width));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  ForEachLine(height, [&](int y, LineScratch&) {
    std::copy(src + Offset(0, y, width), src + Offset(0, y + 1, width), copy.data() + Offset(0, y, width));
  });
  const float* s = copy.data();
  // The upper difference starts one row after the lower one stops (y >= 2, or 3 with fields);
  // the effects' borders are tuned to that.
  int step = frame.fieldRender ? frame.rowStep : 1;
  int upFrom = frame.fieldRender ? 3 : 2;
  int downBelow = frame.fieldRender ? height - 2 : height - 1;
  return ForEachLine(height, [&](int y, LineScratch&) {
    const float* row = s + Offset(0, y, width);
    bool up = y >= upFrom && y - step >= 0;
    bool down = y < downBelow && y + step < height;
    const float* above = up ? row - static_cast<std::ptrdiff_t>(step) * width : nullptr;
    const float* below = down ? row + static_cast<std::ptrdiff_t>(step) * width : nullptr;
    float* out = dst + Offset(0, y, width);
    for (int x = 0; x < width; ++x) {
      float c = row[x];
      float gx = 0, gy = 0;
      if (x >= 1) gx += c - row[x - 1];
      if (x < width - 1) gx += row[x + 1] - c;
      if (above) gy += c - above[x];
      if (below) gy += below[x] - c;
      float e = static_cast<float>(FastSqrt(static_cast<double>(gx * gx + gy * gy)) / 2);
      out[x] = e != 0 ? ClampFloat((c - level) / e + 0.5f, 0, 1) : (c > level ? 1.0f : 0.0f);
    }
  });
}

int SpreadMap(float* map, int width, int height, float radius, float strength, int rows) {
  if (!map) return 0;
  int first, stride, n;
  switch (rows) {
    case kFieldAll:
      first = 0, stride = 1, n = height;
      break;
    case kFieldOdd:
      first = 1, stride = 2, n = height / 2;
      break;
    case kFieldEven:
      first = 0, stride = 2, n = (height + 1) / 2;
      break;
    default:
      return 0;
  }
  if (!(radius > 0)) return 1;
  if (width <= 0 || n <= 0) return 1;

  // Double: float sums over a whole frame lose the very values they add up.
  // Even in double a box of zeros far into a frame can come out a few 1e-12 above 0, which would
  // spread into empty areas (and plant hilight stars there); a table of positive-cell counts,
  // exact in integers, tells such boxes apart.
  FrameBuffer<double> table;
  FrameBuffer<std::int32_t> positives;
  try {
    table.allocate(Offset(0, n, width));
    positives.allocate(Offset(0, n, width));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Each row's running sums by themselves, then each column adds the entry above it in row
  // order: every entry is the same sum of the same terms as one pass down the rows gives.
  ForEachLine(n, [&](int y, LineScratch&) {
    const float* src = map + Offset(0, first + y * stride, width);
    double* t = table.data() + Offset(0, y, width);
    std::int32_t* p = positives.data() + Offset(0, y, width);
    double run = 0;
    std::int32_t count = 0;
    for (int x = 0; x < width; ++x) {
      run += src[x];
      count += src[x] > 0;
      t[x] = run;
      p[x] = count;
    }
  });
  ForEachLineRange(width, kColumnBlock, LineReport{}, [&](int x0, int x1, LineScratch&) {
    for (int y = 1; y < n; ++y) {
      double* t = table.data() + Offset(0, y, width);
      std::int32_t* p = positives.data() + Offset(0, y, width);
      for (int x = x0; x < x1; ++x) {
        t[x] += t[x - width];
        p[x] += p[x - width];
      }
    }
  });

  int rx = static_cast<int>(radius + 0.5f);
  int ry = rows == kFieldAll ? rx : static_cast<int>((radius + 0.5f) / 2);
  const double* T = table.data();
  return ForEachLine(n, [&](int y, LineScratch&) {
    int y0 = std::max(0, y - ry), y1 = std::min(n - 1, y + ry);
    const double* t0 = T + Offset(0, y0, width);
    const double* t1 = T + Offset(0, y1, width);
    const std::int32_t* p0 = positives.data() + Offset(0, y0, width);
    const std::int32_t* p1 = positives.data() + Offset(0, y1, width);
    float* out = map + Offset(0, first + y * stride, width);
    for (int x = 0; x < width; ++x) {
      int x0 = std::max(0, x - rx), x1 = std::min(width - 1, x + rx);
      int area = (x1 - x0) * (y1 - y0);
      if (area == 0 || p0[x0] + p1[x1] - p0[x1] - p1[x0] == 0) continue;
      // The box leaves out its first row and column: the corners are inclusive sums.
      float b = static_cast<float>((t0[x0] + t1[x1] - t0[x1] - t1[x0]) / area);
      if (b > 0) out[x] = Bias(b, strength);
    }
  });
}

int MarkSparseGrid(const float* map, unsigned char* mask, unsigned char bit, int width, int height, int spacing) {
  if (spacing <= 0 || !map || !mask) return 0;
  int start = spacing / 2;
  if (start >= width || start >= height) return 1;
  int count = (height - 1 - start) / spacing + 1;
  return ForEachLine(count, [&](int i, LineScratch&) {
    std::size_t row = Offset(0, start + i * spacing, width);
    for (int x = start; x < width; x += spacing) {
      if (map[row + x] > 0) mask[row + x] |= bit;
    }
  });
}
