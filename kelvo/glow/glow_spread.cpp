// The glow's box spread of source colours in Pixel and User modes, and the
// coverage map of the Perimeter filter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/maps.h"
#include "kelvo/toolkit/primitives.h"

namespace {

// Columns summed together down the table: a block of a row is one run of cache lines.
constexpr int kColumnBlock = 64;

}  // namespace

int SpreadGlowColours(HWND window, const EffectFrame& f, GlowRenderState& s, int pass, int passCount, float radius,
                      float bias, int field) {
  const int w = f.width, h = f.height;
  int count, first, step;
  switch (field) {
    case kFieldAll:
      count = h, first = 0, step = 1;
      break;
    case kFieldOdd:
      count = h / 2, first = 1, step = 2;
      break;
    case kFieldEven:
      count = (h + 1) / 2, first = 0, step = 2;
      break;
    default:
      return 0;
  }
  if (!(radius > 0) || count <= 0 || w <= 0) return 1;

  const float o = radius + 0.5f;
  const float ov = field == kFieldAll ? o : o / 2;
  // The box stops at the frame's edges, so a wider half-size changes nothing; capping it keeps
  // an unclamped Size inside an int.
  const int hw = o < static_cast<float>(w) ? static_cast<int>(o) : w;
  const int hv = ov < static_cast<float>(count) ? static_cast<int>(ov) : count;
  const bool report = window && pass == passCount - 1;
  const std::size_t W = static_cast<std::size_t>(w);
  // Every box average is an exact integer sum over the box divided by its area; summed in
  // integers, by rows and then down the columns, it is the same number a summed-area table of
  // doubles gives, without the table. First each run row's sums over its boxes' columns (left + 1
  // .. right), row by row; then, per block of columns, the sums over the box's rows (top + 1 ..
  // bottom) slide down the run. The sums are taken from the glow image before anything is
  // written, and each channel reads only itself.
  const std::size_t rowSums = static_cast<std::size_t>(count) * W * 3;
  try {
    if (s.spreadRows.size() < rowSums) s.spreadRows.allocate(rowSums);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::uint32_t* H = s.spreadRows.data();
  // The second run of a pair posts progress by image row; neither run can be stopped.
  LineReport progress;
  if (report) {
    progress = LineReport{window, h - 1, first, step};
    progress.stopQuery = false;
  }
  ForEachLine(count, progress, [&](int i, LineScratch& scratch) {
    const BMM_Color_64* src = s.glow.data() + static_cast<std::size_t>(first + i * step) * W;
    std::vector<double>& prefix = scratch.a;  // exact: at most 65535 x the width
    prefix.resize(W * 3);
    double r = 0, g = 0, b = 0;
    for (std::size_t j = 0; j < W; ++j) {
      prefix[3 * j] = r += src[j].r;
      prefix[3 * j + 1] = g += src[j].g;
      prefix[3 * j + 2] = b += src[j].b;
    }
    std::uint32_t* row = H + static_cast<std::size_t>(i) * W * 3;
    for (int j = 0; j < w; ++j) {
      const std::size_t left = 3 * static_cast<std::size_t>(std::max(j - hw, 0));
      const std::size_t right = 3 * static_cast<std::size_t>(std::min(j + hw, w - 1));
      for (int c = 0; c < 3; ++c) row[3 * j + c] = static_cast<std::uint32_t>(prefix[right + c] - prefix[left + c]);
    }
  });
  ForEachLineRange(w, kColumnBlock, LineReport{}, [&](int j0, int j1, LineScratch& scratch) {
    // Exact integer sums (a whole 4K frame of 65535 needs 40 bits).
    scratch.sums.assign(static_cast<std::size_t>(j1 - j0) * 3, 0);
    std::int64_t* sums = scratch.sums.data();
    const std::size_t lanes = scratch.sums.size();
    auto add = [&](int row, int sign) {
      const std::uint32_t* hr = H + static_cast<std::size_t>(row) * W * 3 + 3 * static_cast<std::size_t>(j0);
      for (std::size_t k = 0; k < lanes; ++k) sums[k] += sign * static_cast<std::int64_t>(hr[k]);
    };
    // The box of run row i holds rows top + 1 .. bottom.
    int top = 0, bottom = std::min(hv, count - 1);
    for (int r = top + 1; r <= bottom; ++r) add(r, 1);
    for (int i = 0; i < count; ++i) {
      const int newTop = std::max(i - hv, 0), newBottom = std::min(i + hv, count - 1);
      for (; bottom < newBottom; ++bottom) add(bottom + 1, 1);
      for (; top < newTop; ++top) add(top + 1, -1);
      const int y = first + i * step;
      BMM_Color_64* dst = s.glow.data() + static_cast<std::size_t>(y) * W;
      unsigned char* flags = s.flags.data() + static_cast<std::size_t>(y) * W;
      for (int j = j0; j < j1; ++j) {
        const int left = std::max(j - hw, 0), right = std::min(j + hw, w - 1);
        const int area = (right - left) * (bottom - top);
        if (area <= 0) continue;
        USHORT* out[3] = {&dst[j].r, &dst[j].g, &dst[j].b};
        const std::int64_t* sum = sums + 3 * static_cast<std::size_t>(j - j0);
        for (int c = 0; c < 3; ++c) {
          const double A = static_cast<double>(sum[c]) / area;
          if (!(A > 0)) continue;
          *out[c] = static_cast<USHORT>(Bias(static_cast<float>(A / 65535), bias) * 65535.0f);
          flags[j] |= kSelPainted;
        }
      }
    }
  });
  return 1;
}

int PerimeterCoverage(const EffectFrame& f, GlowRenderState& s) { return PerimeterCoverageMap(s.weight.data(), f); }
