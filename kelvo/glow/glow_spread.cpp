// The glow's box spread of source colours in Pixel and User modes, and the
// coverage map of the Perimeter filter.
#include <algorithm>
#include <cstddef>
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
  // Summed-area table in double: sums of 16-bit values over a 4K frame need more digits than a
  // float has, and a flat region must spread to a flat result. One channel at a time, so the
  // table costs one frame of doubles; each channel reads only itself, so the order is free.
  std::vector<double> table;
  try {
    table.resize(static_cast<std::size_t>(count) * W);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  USHORT BMM_Color_64::*const channels[3] = {&BMM_Color_64::r, &BMM_Color_64::g, &BMM_Color_64::b};
  for (int c = 0; c < 3; ++c) {
    USHORT BMM_Color_64::*const ch = channels[c];
    // Each row's running sum by itself, then each column adds the entry above it in row order:
    // every entry is the same sum of the same terms, whatever the threads.
    ForEachLine(count, [&](int i, LineScratch&) {
      const BMM_Color_64* src = s.glow.data() + static_cast<std::size_t>(first + i * step) * W;
      double* row = table.data() + static_cast<std::size_t>(i) * W;
      double run = 0;
      for (std::size_t j = 0; j < W; ++j) {
        run += src[j].*ch;
        row[j] = run;
      }
    });
    ForEachLineRange(w, kColumnBlock, LineReport{}, [&](int j0, int j1, LineScratch&) {
      for (int i = 1; i < count; ++i) {
        double* row = table.data() + static_cast<std::size_t>(i) * W;
        const double* above = row - W;
        for (int j = j0; j < j1; ++j) row[j] += above[j];
      }
    });
    auto S = [&](int i, int j) { return table[static_cast<std::size_t>(i) * W + static_cast<std::size_t>(j)]; };
    // The second run of a pair posts progress by image row (with the first channel); neither
    // run can be stopped.
    LineReport progress;
    if (report && c == 0) {
      progress = LineReport{window, h - 1, first, step};
      progress.stopQuery = false;
    }
    ForEachLine(count, progress, [&](int i, LineScratch&) {
      const int y = first + i * step;
      BMM_Color_64* dst = s.glow.data() + static_cast<std::size_t>(y) * W;
      unsigned char* flags = s.flags.data() + static_cast<std::size_t>(y) * W;
      const int top = std::max(i - hv, 0), bottom = std::min(i + hv, count - 1);
      for (int j = 0; j < w; ++j) {
        const int left = std::max(j - hw, 0), right = std::min(j + hw, w - 1);
        // The box holds columns left + 1 .. right and rows top + 1 .. bottom.
        const int area = (right - left) * (bottom - top);
        if (area <= 0) continue;
        const double A = (S(top, left) + S(bottom, right) - S(top, right) - S(bottom, left)) / area;
        if (!(A > 0)) continue;
        dst[j].*ch = static_cast<USHORT>(Bias(static_cast<float>(A / 65535), bias) * 65535.0f);
        flags[j] |= kSelPainted;
      }
    });
  }
  return 1;
}

int PerimeterCoverage(const EffectFrame& f, GlowRenderState& s) { return PerimeterCoverageMap(s.weight.data(), f); }
