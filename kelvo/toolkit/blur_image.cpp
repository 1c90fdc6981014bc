// The image blurs: a horizontal pass from src into dst, then a vertical pass on dst
// in place, each line filtered channel by channel.
//
// dst and src may be the same image (every caller blurs in place). When they differ, every
// processed line is first copied from src into dst and then filtered in place: the filtered
// samples are exactly those of filtering src into dst, and the samples a line filter leaves
// unwritten (radius below 1, a line of zeros, a map value of 0, or the whole vertical pass when
// hRadius is not above 0) carry src's value instead of whatever dst held before. Only the
// channels a routine processes, and only rows of the current field, are copied; a stop answer
// comes before a line's copy, so lines not reached stay untouched.
#include <cstddef>
#include <type_traits>

#include "kelvo/toolkit/blur.h"

namespace {

static_assert(std::is_standard_layout_v<BMM_Color_64> && sizeof(BMM_Color_64) == 4 * sizeof(USHORT),
              "the line filters address a pixel's channels as four consecutive 16-bit values");

USHORT* ChannelOf(BMM_Color_64* pixel, int channel) { return reinterpret_cast<USHORT*>(pixel) + channel; }

// The rows of the frame's current field, kept inside the image.
RowSpan FieldRows(const EffectFrame& frame, int height) {
  RowSpan rows = CurrentFieldRows(frame);
  while (rows.first < 0) rows.first += rows.step;
  if (rows.last > height - 1) rows.last = height - 1;
  return rows;
}

// Copies `count` pixels' channels 0 .. channels - 1 from src to dst, `stride` pixels apart.
void CopyLine(BMM_Color_64* dst, const BMM_Color_64* src, int count, std::ptrdiff_t stride, int channels) {
  for (int i = 0; i < count; ++i) {
    const USHORT* s = reinterpret_cast<const USHORT*>(src + i * stride);
    USHORT* d = reinterpret_cast<USHORT*>(dst + i * stride);
    for (int ch = 0; ch < channels; ++ch) d[ch] = s[ch];
  }
}

// One image blur: which line filter, which channels, how the vertical pass treats fields.
struct ImagePass {
  BMM_Color_64* dst;
  const BMM_Color_64* src;
  bool scaled;             // BlurImageScaled: BlurLineScaled with radiusMap
  const float* radiusMap;  // null for BlurImage and SoftenImage
  unsigned char* mask;     // may be null; never with SoftenImage
  unsigned char maskBit;
  int width, height;
  float hRadius, vRadius;
  int channels;       // 3 (r, g, b) or 4
  bool tent;          // SoftenImage: TentBlurLine
  RowSpan vRows;      // the rows of the vertical pass
  float vLineRadius;  // the vertical pass's radius
  bool report;        // BlurImage*: progress and the stop query
};

// Filters every processed channel of one line of dst in place.
int FilterLine(const ImagePass& p, BMM_Color_64* line, const float* map, unsigned char* mask, int count,
               std::ptrdiff_t pixelStride, float radius, LineScratch& scratch) {
  const int step = static_cast<int>(4 * pixelStride);
  const int maskStep = static_cast<int>(pixelStride);
  int ok = 1;
  for (int ch = 0; ch < p.channels; ++ch) {
    USHORT* values = ChannelOf(line, ch);
    int r;
    if (p.tent)
      r = TentBlurLine(values, values, count, step, radius, &scratch);
    else if (p.scaled)
      r = BlurLineScaled(values, values, map, mask, p.maskBit, count, step, maskStep, radius, &scratch);
    else
      r = BlurLine(values, values, mask, p.maskBit, count, step, maskStep, radius, &scratch);
    if (!r) ok = 0;
  }
  return ok;
}

int RunImagePass(const ImagePass& p, const EffectFrame& frame) {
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
  const LineReport hReport = window ? LineReport{window, total, hRows.first, hRows.step} : LineReport{};
  const LineReport vReport = window ? LineReport{window, total, horizontal ? height : 0} : LineReport{};

  int result = 1;
  if (horizontal) {
    const int count = hRows.Count();
    int last = 1;  // written by the last row only
    if (!ForEachLine(count, hReport, [&](int i, LineScratch& scratch) {
          const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(hRows.Row(i)) * width;
          BMM_Color_64* line = p.dst + offset;
          if (copy) CopyLine(line, p.src + offset, width, 1, p.channels);
          const int r = FilterLine(p, line, p.radiusMap ? p.radiusMap + offset : nullptr,
                                   p.mask ? p.mask + offset : nullptr, width, 1, p.hRadius, scratch);
          if (i == count - 1) last = r;
        }))
      return 0;
    if (count > 0) result = last;
  }

  if (vertical) {
    const RowSpan& rows = p.vRows;
    const int count = rows.Count();
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(rows.first) * width;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(rows.step) * width;
    int last = 1;  // written by the last column only
    if (!ForEachLine(width, vReport, [&](int column, LineScratch& scratch) {
          const std::ptrdiff_t offset = first + column;
          BMM_Color_64* line = p.dst + offset;
          // Without the horizontal pass dst has not been filled yet.
          if (copy && !horizontal) CopyLine(line, p.src + offset, count, stride, p.channels);
          const int r = FilterLine(p, line, p.radiusMap ? p.radiusMap + offset : nullptr,
                                   p.mask ? p.mask + offset : nullptr, count, stride, p.vLineRadius, scratch);
          if (column == width - 1) last = r;
        }))
      return 0;
    if (count > 0) result = last;
  } else if (copy && !horizontal) {
    // Neither pass runs: dst still becomes the (unfiltered) rows of src.
    ForEachLine(hRows.Count(), [&](int i, LineScratch&) {
      const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(hRows.Row(i)) * width;
      CopyLine(p.dst + offset, p.src + offset, width, 1, p.channels);
    });
  }
  return result;
}

int BlurImageImpl(BMM_Color_64* dst, const BMM_Color_64* src, bool scaled, const float* radiusMap, unsigned char* mask,
                  unsigned char maskBit, int width, int height, float hRadius, float vRadius,
                  const EffectFrame& frame) {
  // The vertical pass covers the same rows as the horizontal one; with fields the radius is
  // halved, since adjacent rows of one field lie two rows apart.
  const RowSpan rows = FieldRows(frame, height);
  const bool fields = rows.step != 1;
  const ImagePass p{.dst = dst,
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
                    .report = true};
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

int SoftenImage(BMM_Color_64* dst, const BMM_Color_64* src, int width, int height, float hRadius, float vRadius,
                const EffectFrame& frame) {
  // The vertical pass counts its field rows from the image height, not from the frame's last
  // odd or even row, and keeps the full radius.
  RowSpan vRows{0, height - 1, 1};
  if (frame.fieldRender && frame.currentField == kFieldOdd)
    vRows = {1, 1 + 2 * ((height - (height & 1) - 2) / 2), 2};
  else if (frame.fieldRender && frame.currentField == kFieldEven)
    vRows = {0, 2 * ((height + (height & 1) - 2) / 2), 2};
  const ImagePass p{.dst = dst,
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
                    .report = false};
  return RunImagePass(p, frame);
}
