// The image blurs: a horizontal pass from src into dst, then a vertical pass on dst
// in place, each line filtered channel by channel.
//
// dst and src may be the same image (every caller blurs in place). When they differ, every
// processed line is first copied from src into dst and then filtered in place: the filtered
// samples are exactly those of filtering src into dst, and the samples a line filter leaves
// unwritten (radius below 1, a line of zeros, a map value of 0, or the whole vertical pass when
// hRadius is not above 0) carry src's value instead of whatever dst held before. Only the
// channels a routine processes, and only rows of the current field, are copied; a stop answer
// comes before a line's copy, so lines not reached stay untouched. Float images take the same
// passes through the float line filter.
#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/blur_pixels.h"
#include "kelvo/toolkit/blur_whole.h"

namespace {

static_assert(std::is_standard_layout_v<BMM_Color_64> && sizeof(BMM_Color_64) == 4 * sizeof(USHORT),
              "the line filters address a pixel's channels as four consecutive 16-bit values");

// The rows of the frame's current field, kept inside the image.
RowSpan FieldRows(const EffectFrame& frame, int height) {
  RowSpan rows = CurrentFieldRows(frame);
  while (rows.first < 0) rows.first += rows.step;
  if (rows.last > height - 1) rows.last = height - 1;
  return rows;
}

static_assert(std::is_standard_layout_v<BMM_Color_fl> && sizeof(BMM_Color_fl) == 4 * sizeof(float),
              "the float line filter addresses a pixel's channels as four consecutive floats");

template <class Px>
constexpr bool kFloat = std::is_same_v<Px, BMM_Color_fl>;
template <class Px>
using Sample = std::conditional_t<kFloat<Px>, float, USHORT>;

// Copies `count` pixels' channels 0 .. channels - 1 from src to dst, `stride` pixels apart.
template <class Px>
void CopyLine(Px* dst, const Px* src, int count, std::ptrdiff_t stride, int channels) {
  for (int i = 0; i < count; ++i) {
    const Sample<Px>* s = reinterpret_cast<const Sample<Px>*>(src + i * stride);
    Sample<Px>* d = reinterpret_cast<Sample<Px>*>(dst + i * stride);
    for (int ch = 0; ch < channels; ++ch) d[ch] = s[ch];
  }
}

// One image blur: which line filter, which channels, how the vertical pass treats fields.
template <class Px>
struct ImagePass {
  Px* dst;
  const Px* src;
  bool scaled;             // BlurImageScaled: radii from radiusMap
  const float* radiusMap;  // null for BlurImage and SoftenImage
  unsigned char* mask;     // may be null; never with SoftenImage
  unsigned char maskBit;
  int width, height;
  float hRadius, vRadius;
  int channels;       // 3 (r, g, b) or 4
  bool tent;          // SoftenImage: the softening tent
  RowSpan vRows;      // the rows of the vertical pass
  float vLineRadius;  // the vertical pass's radius
  bool report;        // BlurImage*: progress and the stop query
  bool progress;      // false: the stop query alone
};

// Filters the processed channels of a line of contiguous pixels in place.
int FilterPixels(const ImagePass<BMM_Color_64>& p, BMM_Color_64* line, const float* map, unsigned char* mask, int count,
                 float radius, LineScratch& scratch) {
  if (p.tent) return TentBlurPixelLine(line, count, radius, scratch);
  if (p.scaled && !map) return 1;  // no radii: no sample has a radius above 0
  return BlurPixelLine(line, p.scaled ? map : nullptr, mask, p.maskBit, count, radius, p.channels, scratch);
}
int FilterPixels(const ImagePass<BMM_Color_fl>& p, BMM_Color_fl* line, const float* map, unsigned char*, int count,
                 float radius, LineScratch& scratch) {
  if (p.scaled && !map) return 1;
  return BlurPixelLine(line, p.scaled ? map : nullptr, count, radius, p.channels, scratch);
}

// The scratch a block of columns is gathered into.
std::vector<BMM_Color_64>& ColumnPixels(LineScratch& scratch, const BMM_Color_64*) { return scratch.pixels; }
std::vector<BMM_Color_fl>& ColumnPixels(LineScratch& scratch, const BMM_Color_fl*) { return scratch.floatPixels; }

// Column k of a block (columns c0 .. c0 + columns - 1, rows first + r x stride) to and from
// contiguous runs of n entries.
template <class T>
void Gather(T* out, const T* image, std::ptrdiff_t first, std::ptrdiff_t stride, int c0, int columns, int count,
            std::size_t n) {
  for (int r = 0; r < count; ++r) {
    const T* row = image + first + r * stride + c0;
    for (int k = 0; k < columns; ++k) out[k * n + r] = row[k];
  }
}
template <class T>
void Scatter(T* image, const T* in, std::ptrdiff_t first, std::ptrdiff_t stride, int c0, int columns, int count,
             std::size_t n) {
  for (int r = 0; r < count; ++r) {
    T* row = image + first + r * stride + c0;
    for (int k = 0; k < columns; ++k) row[k] = in[k * n + r];
  }
}

// Columns filtered together: each is gathered into contiguous scratch row by row (one short run
// of cache lines per row for the whole block), filtered there and put back. A wider block reads
// more of each row it visits, which matters most on tall frames whose rows lie pages apart; a
// narrower one leaves enough blocks for every thread. Columns are independent, so the width
// changes no result.
int ColumnBlock(int width) { return std::clamp(width / (4 * LineThreads()), 16, 64); }

template <class Px>
int RunImagePass(const ImagePass<Px>& p, const EffectFrame& frame) {
  if (p.width <= 0 || p.height <= 0) return 1;
  if (!p.dst || !p.src) return 0;
  const int width = p.width, height = p.height;
  const bool copy = p.dst != p.src;
  const bool horizontal = p.hRadius > 0;
  const bool vertical = p.vRadius > 0;
  const RowSpan hRows = FieldRows(frame, height);

  // Progress: total and the number of the first line of each pass.
  HWND window = p.report ? frame.progressWindow : nullptr;
  const int total = p.hRadius == 0 ? width : (p.vRadius != 0 ? width + height : height);
  // Rows of the horizontal pass report their row index, also when only one field runs.
  LineReport hReport = window ? LineReport{window, total, hRows.first, hRows.step} : LineReport{};
  LineReport vReport = window ? LineReport{window, total, horizontal ? height : 0} : LineReport{};
  hReport.progress = vReport.progress = p.progress;

  // A fixed whole-number radius without a mask is filtered in integers, lines side by side
  // (blur_whole.h): the same samples; its scratch is a few rows of sums, and its lines report 1.
  const bool whole = !kFloat<Px> && !p.tent && !p.scaled && !p.mask;
  WholeKernel hKernel, vKernel;
  const bool wholeRows = whole && horizontal && WholeKernelFor(p.hRadius, width, hKernel);
  const bool wholeColumns = whole && vertical && WholeKernelFor(p.vLineRadius, p.vRows.Count(), vKernel);

  int result = 1;
  if constexpr (kFloat<Px>) {
    // No whole-number path: floats are not sums of integers.
  } else if (wholeRows) {
    if (!ForEachLineRange(hRows.Count(), kWholeRows, hReport, [&](int i0, int i1, LineScratch& scratch) {
          BMM_Color_64* rows[kWholeRows] = {};
          for (int i = i0; i < i1; ++i) {
            const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(hRows.Row(i)) * width;
            rows[i - i0] = p.dst + offset;
            if (copy) CopyLine(rows[i - i0], p.src + offset, width, 1, p.channels);
          }
          WholeBlurRows(rows, i1 - i0, width, hKernel, p.channels, scratch);
        }))
      return 0;
  }
  if (horizontal && !wholeRows) {
    const int count = hRows.Count();
    int last = 1;  // written by the last row only
    if (!ForEachLine(count, hReport, [&](int i, LineScratch& scratch) {
          const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(hRows.Row(i)) * width;
          Px* line = p.dst + offset;
          if (copy) CopyLine(line, p.src + offset, width, 1, p.channels);
          const int r = FilterPixels(p, line, p.radiusMap ? p.radiusMap + offset : nullptr,
                                     p.mask ? p.mask + offset : nullptr, width, p.hRadius, scratch);
          if (i == count - 1) last = r;
        }))
      return 0;
    if (count > 0) result = last;
  }

  if constexpr (kFloat<Px>) {
  } else if (wholeColumns) {
    const RowSpan& rows = p.vRows;
    const int count = rows.Count();
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(rows.first) * width;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(rows.step) * width;
    if (!ForEachLineRange(width, ColumnBlock(width), vReport, [&](int c0, int c1, LineScratch& scratch) {
          // Without the horizontal pass dst has not been filled yet.
          if (copy && !horizontal)
            for (int r = 0; r < count; ++r)
              CopyLine(p.dst + first + r * stride + c0, p.src + first + r * stride + c0, c1 - c0, 1, p.channels);
          WholeBlurColumns(p.dst + first + c0, stride, c1 - c0, count, vKernel, p.channels, scratch);
        }))
      return 0;
    result = 1;
  }
  if (vertical && !wholeColumns) {
    const RowSpan& rows = p.vRows;
    const int count = rows.Count();
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(rows.first) * width;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(rows.step) * width;
    const std::size_t n = static_cast<std::size_t>(count > 0 ? count : 0);
    int last = 1;  // written by the block of the last column only
    if (!ForEachLineRange(width, ColumnBlock(width), vReport, [&](int c0, int c1, LineScratch& scratch) {
          const int columns = c1 - c0;
          auto& pixels = ColumnPixels(scratch, p.dst);
          std::vector<float>& map = scratch.f;
          std::vector<unsigned char>& mask = scratch.bytes;
          const bool radii = p.scaled && p.radiusMap;
          pixels.resize(n * columns);
          if (radii) map.resize(n * columns);
          if (p.mask) mask.resize(n * columns);
          // Without the horizontal pass dst has not been filled yet.
          const bool fromSrc = copy && !horizontal;
          Gather(pixels.data(), p.dst, first, stride, c0, columns, count, n);
          if (fromSrc)
            for (int k = 0; k < columns; ++k)
              for (int r = 0; r < count; ++r)
                CopyLine(&pixels[k * n + r], p.src + first + r * stride + c0 + k, 1, 1, p.channels);
          if (radii) Gather(map.data(), p.radiusMap, first, stride, c0, columns, count, n);
          if (p.mask) Gather(mask.data(), p.mask, first, stride, c0, columns, count, n);
          int r = 1;
          for (int k = 0; k < columns; ++k)
            r = FilterPixels(p, pixels.data() + k * n, radii ? map.data() + k * n : nullptr,
                             p.mask ? mask.data() + k * n : nullptr, count, p.vLineRadius, scratch);
          Scatter(p.dst, pixels.data(), first, stride, c0, columns, count, n);
          if (p.mask) Scatter(p.mask, mask.data(), first, stride, c0, columns, count, n);
          if (c1 == width) last = r;
        }))
      return 0;
    if (count > 0) result = last;
  } else if (!vertical && copy && !horizontal) {
    // Neither pass runs: dst still becomes the (unfiltered) rows of src.
    ForEachLine(hRows.Count(), [&](int i, LineScratch&) {
      const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(hRows.Row(i)) * width;
      CopyLine(p.dst + offset, p.src + offset, width, 1, p.channels);
    });
  }
  return result;
}

template <class Px>
int BlurImageImpl(Px* dst, const Px* src, bool scaled, const float* radiusMap, unsigned char* mask,
                  unsigned char maskBit, int width, int height, float hRadius, float vRadius,
                  const EffectFrame& frame) {
  // The vertical pass covers the same rows as the horizontal one; with fields the radius is
  // halved, since adjacent rows of one field lie two rows apart.
  const RowSpan rows = FieldRows(frame, height);
  const bool fields = rows.step != 1;
  const ImagePass<Px> p{.dst = dst,
                        .src = src,
                        .scaled = scaled,
                        .radiusMap = radiusMap,
                        .mask = mask,
                        .maskBit = maskBit,
                        .width = width,
                        .height = height,
                        .hRadius = hRadius,
                        .vRadius = vRadius,
                        .channels = frame.processAlpha ? 4 : 3,
                        .tent = false,
                        .vRows = rows,
                        .vLineRadius = fields ? vRadius / 2 : vRadius,
                        .report = true,
                        // The 16-bit blur of the same frame reports the progress.
                        .progress = !kFloat<Px>};
  return RunImagePass(p, frame);
}

}  // namespace

int BlurImage(BMM_Color_64* dst, const BMM_Color_64* src, unsigned char* mask, unsigned char maskBit, int width,
              int height, float hRadius, float vRadius, const EffectFrame& frame) {
  return BlurImageImpl(dst, src, false, nullptr, mask, maskBit, width, height, hRadius, vRadius, frame);
}

int BlurImageScaled(BMM_Color_64* dst, const BMM_Color_64* src, const float* radiusMap, unsigned char* mask,
                    unsigned char maskBit, int width, int height, float hRadius, float vRadius,
                    const EffectFrame& frame) {
  return BlurImageImpl(dst, src, true, radiusMap, mask, maskBit, width, height, hRadius, vRadius, frame);
}

int BlurImage(BMM_Color_fl* dst, const BMM_Color_fl* src, int width, int height, float hRadius, float vRadius,
              const EffectFrame& frame) {
  return BlurImageImpl(dst, src, false, nullptr, nullptr, 0, width, height, hRadius, vRadius, frame);
}

int BlurImageScaled(BMM_Color_fl* dst, const BMM_Color_fl* src, const float* radiusMap, int width, int height,
                    float hRadius, float vRadius, const EffectFrame& frame) {
  return BlurImageImpl(dst, src, true, radiusMap, nullptr, 0, width, height, hRadius, vRadius, frame);
}

int SoftenImage(BMM_Color_64* dst, const BMM_Color_64* src, int width, int height, float hRadius, float vRadius,
                const EffectFrame& frame) {
  // The vertical pass counts its field rows from the image height, not from the frame's last
  // odd or even row, and keeps the full radius.
  RowSpan vRows{0, height - 1, 1};
  if (frame.fieldRender && frame.currentField == kFieldOdd)
    vRows = {1, 1 + 2 * ((height - (height & 1) - 2) / 2), 2};
  else if (frame.fieldRender && frame.currentField == kFieldEven)
    vRows = {0, 2 * ((height + (height & 1) - 2) / 2), 2};
  const ImagePass<BMM_Color_64> p{.dst = dst,
                                  .src = src,
                                  .scaled = false,
                                  .radiusMap = nullptr,
                                  .mask = nullptr,
                                  .maskBit = 0,
                                  .width = width,
                                  .height = height,
                                  .hRadius = hRadius,
                                  .vRadius = vRadius,
                                  .channels = 4,
                                  .tent = true,
                                  .vRows = vRows,
                                  .vLineRadius = vRadius,
                                  .report = false,
                                  .progress = false};
  return RunImagePass(p, frame);
}
