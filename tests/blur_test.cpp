// The line filter and image blurs, checked against hand-computed values.
#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/blur_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// An image whose channels all differ from pixel to pixel and from channel to channel.
std::vector<BMM_Color_64> Pattern(int width, int height) {
  std::vector<BMM_Color_64> img(width * height);
  for (int i = 0; i < width * height; ++i) {
    img[i].r = static_cast<USHORT>((i * 7919) % 65536);
    img[i].g = static_cast<USHORT>((i * 104729 + 3) % 65536);
    img[i].b = static_cast<USHORT>((i * i * 31 + 11) % 65536);
    img[i].a = static_cast<USHORT>((i * 4099 + 5) % 65536);
  }
  return img;
}

// Records the progress messages; answers the stop query with 1 on query number stopAt.
class RecordingWindow : public HostWindow {
 public:
  std::vector<std::pair<WPARAM, LPARAM>> progress;
  int queries = 0;
  int stopAt = -1;
  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == FLT_PROGRESS) progress.emplace_back(wParam, lParam);
    if (msg == FLT_CHECKABORT && queries++ == stopAt) *reinterpret_cast<int*>(lParam) = 1;
    return 0;
  }
};

// A line of pixels whose red channel holds values; the other channels are zero.
std::vector<BMM_Color_64> RedLine(const std::vector<USHORT>& values) {
  std::vector<BMM_Color_64> line(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) line[i].r = values[i];
  return line;
}
std::vector<USHORT> Reds(const std::vector<BMM_Color_64>& line) {
  std::vector<USHORT> out;
  for (const BMM_Color_64& p : line) out.push_back(p.r);
  return out;
}

// The pixel-line filter on pixels `stride` apart from start (a row or a column of an image),
// with the map and mask read the same way: the line is gathered, filtered and put back.
void FilterStrided(BMM_Color_64* start, const float* map, unsigned char* mask, unsigned char maskBit, int count,
                   std::ptrdiff_t stride, float radius, int channels, bool tent) {
  std::vector<BMM_Color_64> line(count);
  std::vector<float> radii(count);
  std::vector<unsigned char> bits(count);
  for (int i = 0; i < count; ++i) {
    line[i] = start[i * stride];
    if (map) radii[i] = map[i * stride];
    if (mask) bits[i] = mask[i * stride];
  }
  LineScratch scratch;
  if (tent)
    TentBlurPixelLine(line.data(), count, radius, scratch);
  else
    BlurPixelLine(line.data(), map ? radii.data() : nullptr, mask ? bits.data() : nullptr, maskBit, count, radius,
                  channels, scratch);
  for (int i = 0; i < count; ++i) {
    start[i * stride] = line[i];
    if (mask) mask[i * stride] = bits[i];
  }
}

}  // namespace

TEST(BlurPixelLine, RadiusOneLeavesLineAndSetsEveryMaskBit) {
  const std::vector<BMM_Color_64> original = Pattern(30, 1);
  std::vector<BMM_Color_64> line = original;
  std::vector<unsigned char> mask(30, 0x01);
  LineScratch scratch;
  ASSERT_EQ(BlurPixelLine(line.data(), nullptr, mask.data(), 0x08, 30, 1.0f, 4, scratch), 1);
  EXPECT_EQ(line, original);
  for (unsigned char m : mask) EXPECT_EQ(m, 0x09);
}

TEST(BlurPixelLine, RadiusHalfWritesNothing) {
  const std::vector<BMM_Color_64> original = Pattern(30, 1);
  std::vector<BMM_Color_64> line = original;
  std::vector<unsigned char> mask(30, 0);
  LineScratch scratch;
  EXPECT_EQ(BlurPixelLine(line.data(), nullptr, mask.data(), 0x08, 30, 0.5f, 4, scratch), 1);
  EXPECT_EQ(line, original);
  EXPECT_EQ(mask, std::vector<unsigned char>(30, 0));
}

TEST(BlurPixelLine, ZeroLineUntouchedFirstSampleLineBlurred) {
  LineScratch scratch;
  for (float radius : {3.0f, 10.0f}) {
    std::vector<BMM_Color_64> line(20, BMM_Color_64{0, 0, 0, 123});
    std::vector<unsigned char> mask(20, 0);
    EXPECT_EQ(BlurPixelLine(line.data(), nullptr, mask.data(), 1, 20, radius, 3, scratch), 1);
    EXPECT_EQ(line, std::vector<BMM_Color_64>(20, BMM_Color_64{0, 0, 0, 123}));
    EXPECT_EQ(mask, std::vector<unsigned char>(20, 0));
  }
  std::vector<USHORT> values(20, 0);
  values[0] = 30000;
  std::vector<BMM_Color_64> line = RedLine(values);
  ASSERT_EQ(BlurPixelLine(line.data(), nullptr, nullptr, 0, 20, 3.0f, 3, scratch), 1);
  EXPECT_EQ(line[0].r, 20000);  // the padding repeats the first sample: (2 x 30000) / 3
  EXPECT_EQ(line[1].r, 10000);
  EXPECT_EQ(line[2].r, 0);
}

TEST(BlurPixelLine, ConstantLineStaysConstant) {
  // A fractional tent radius reads the quadratic second sum linearly and gains f(1 - f) / d^2
  // (17.3: 1000.7, truncated back to 1000); whole radii and boxes are exact.
  LineScratch scratch;
  for (float radius : {1.0f, 2.5f, 5.9f, 6.0f, 17.3f, 100.0f}) {
    std::vector<BMM_Color_64> line(40, BMM_Color_64{1000, 1000, 1000, 1000});
    ASSERT_EQ(BlurPixelLine(line.data(), nullptr, nullptr, 0, 40, radius, 4, scratch), 1);
    EXPECT_EQ(line, std::vector<BMM_Color_64>(40, BMM_Color_64{1000, 1000, 1000, 1000})) << "radius " << radius;
  }
}

// From a radius of exactly 6 the filter is the tent: a bright sample spreads into a triangle
// whose peak is 1/6 of it (a box 6 wide would give 10000 beside the peak too). The same radius
// comes from a fixed 6, from a flat map of 0.5 x 12 and from a map of 0.5 x 12 that varies far
// away, which take the line's three ways through the filter.
TEST(BlurPixelLine, BrightSampleAtRadiusSixGivesTriangle) {
  struct Case {
    const char* name;
    float radius;
    bool map, varied;
  };
  const Case cases[] = {{"fixed radius", 6, false, false},
                        {"flat map", 12, true, false},
                        {"varied map", 12, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<USHORT> values(41, 0);
    values[20] = 60000;
    std::vector<BMM_Color_64> line = RedLine(values);
    std::vector<float> map(41, 0.5f);
    if (c.varied) map[0] = 0.25f;
    LineScratch scratch;
    ASSERT_EQ(BlurPixelLine(line.data(), c.map ? map.data() : nullptr, nullptr, 0, 41, c.radius, 3, scratch), 1);
    EXPECT_EQ(line[20].r, 10000);
    long sum = 0;
    for (int i = 1; i < 41; ++i) {
      const int k = std::abs(i - 20);
      EXPECT_EQ(line[i].r, k < 6 ? 60000 * (6 - k) / 36 : 0) << i;
      sum += line[i].r;
    }
    EXPECT_LE(60000 - sum, 11);  // at most one lost by truncation per written sample
  }
}

// A box of a fractional width takes the share of the end samples it covers: 2.5 wide over a
// single 1000, the sample itself gets 1000 / 2.5 and each neighbour 0.75 of it / 2.5.
TEST(BlurPixelLine, FractionalBoxTakesPartsOfItsEndSamples) {
  std::vector<USHORT> values(9, 0);
  values[4] = 1000;
  std::vector<BMM_Color_64> line = RedLine(values);
  LineScratch scratch;
  ASSERT_EQ(BlurPixelLine(line.data(), nullptr, nullptr, 0, 9, 2.5f, 3, scratch), 1);
  EXPECT_EQ(Reds(line), (std::vector<USHORT>{0, 0, 0, 300, 400, 300, 0, 0, 0}));
}

// The four channels are four independent lines; channels from `channels` on are left alone.
TEST(BlurPixelLine, ChannelsAreIndependentLines) {
  const int n = 25;
  const std::vector<BMM_Color_64> original = Pattern(n, 1);
  LineScratch scratch;
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    std::vector<BMM_Color_64> line = original;
    ASSERT_EQ(BlurPixelLine(line.data(), nullptr, nullptr, 0, n, 7.5f, channels, scratch), 1);
    for (int ch = 0; ch < 4; ++ch) {
      std::vector<USHORT> alone(n);
      for (int i = 0; i < n; ++i) alone[i] = reinterpret_cast<const USHORT*>(&original[i])[ch];
      std::vector<BMM_Color_64> single = RedLine(alone);
      if (ch < channels) {
        ASSERT_EQ(BlurPixelLine(single.data(), nullptr, nullptr, 0, n, 7.5f, 1, scratch), 1);
      }
      for (int i = 0; i < n; ++i) EXPECT_EQ(reinterpret_cast<const USHORT*>(&line[i])[ch], single[i].r) << ch << " " << i;
    }
  }
}

TEST(BlurPixelLine, SamplesWithoutRadiusAreSkipped) {
  const int n = 30;
  const std::vector<BMM_Color_64> src = Pattern(n, 1);
  std::vector<float> map(n, 1.0f);
  for (int i = 0; i < n; i += 3) map[i] = 0;
  map[4] = -1;
  std::vector<BMM_Color_64> scaled = src, fixed = src;
  std::vector<unsigned char> mask(n, 0);
  LineScratch scratch;
  ASSERT_EQ(BlurPixelLine(scaled.data(), map.data(), mask.data(), 0x08, n, 6.5f, 3, scratch), 1);
  ASSERT_EQ(BlurPixelLine(fixed.data(), nullptr, nullptr, 0, n, 6.5f, 3, scratch), 1);
  for (int i = 0; i < n; ++i) {
    if (map[i] > 0) {
      EXPECT_EQ(scaled[i], fixed[i]) << i;
      EXPECT_EQ(mask[i], 0x08) << i;
    } else {
      EXPECT_EQ(scaled[i], src[i]) << i;
      EXPECT_EQ(mask[i], 0) << i;
    }
  }
}

TEST(BlurImage, FieldOneLeavesEvenRowsAndHalvesVerticalRadius) {
  const int w = 7, h = 21;
  EffectFrame frame = MakeEffectFrame(w, h, 1, 1);
  ASSERT_EQ(frame.currentField, kFieldOdd);
  const std::vector<BMM_Color_64> original = Pattern(w, h);
  std::vector<BMM_Color_64> img = original;
  std::vector<unsigned char> mask(w * h, 0);
  ASSERT_EQ(BlurImage(img.data(), img.data(), mask.data(), 0x02, w, h, 2.5f, 8.0f, frame), 1);

  // Expected: each odd row with radius 2.5, then each column of the field (rows 1, 3 .. 19,
  // stride 8 x width) with radius 4, channels r, g, b only.
  std::vector<BMM_Color_64> expected = original;
  for (int row = 1; row < h; row += 2) FilterStrided(&expected[row * w], nullptr, nullptr, 0, w, 1, 2.5f, 3, false);
  const int samples = (frame.lastOddRow - 1) / 2 + 1;
  ASSERT_EQ(samples, 10);
  for (int col = 0; col < w; ++col)
    FilterStrided(&expected[w + col], nullptr, nullptr, 0, samples, 2 * w, 4.0f, 3, false);

  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const int i = row * w + col;
      if (row % 2 == 0) {
        EXPECT_EQ(img[i], original[i]) << row << "," << col;
        EXPECT_EQ(mask[i], 0);
      } else {
        EXPECT_EQ(img[i], expected[i]) << row << "," << col;
        EXPECT_EQ(img[i].a, original[i].a);
        EXPECT_EQ(mask[i], 0x02);
      }
    }
}

TEST(BlurImage, ProgressCounts) {
  const int w = 6, h = 4;
  std::vector<BMM_Color_64> img = Pattern(w, h);
  EffectFrame frame = MakeEffectFrame(w, h, 0, 1);
  RecordingWindow only;
  frame.progressWindow = &only;
  ASSERT_EQ(BlurImage(img.data(), img.data(), nullptr, 0, w, h, 0, 5, frame), 1);
  ASSERT_EQ(only.progress.size(), static_cast<size_t>(w));
  for (int i = 0; i < w; ++i) EXPECT_EQ(only.progress[i], std::make_pair(WPARAM(i), LPARAM(w)));

  RecordingWindow both;
  frame.progressWindow = &both;
  ASSERT_EQ(BlurImage(img.data(), img.data(), nullptr, 0, w, h, 2, 3, frame), 1);
  ASSERT_EQ(both.progress.size(), static_cast<size_t>(w + h));
  for (int i = 0; i < w + h; ++i) EXPECT_EQ(both.progress[i], std::make_pair(WPARAM(i), LPARAM(w + h)));
  EXPECT_EQ(both.queries, w + h);

  // With fields the rows are reported by their row index.
  EffectFrame field = MakeEffectFrame(w, 5, 1, 1);
  std::vector<BMM_Color_64> tall = Pattern(w, 5);
  RecordingWindow rows;
  field.progressWindow = &rows;
  ASSERT_EQ(BlurImage(tall.data(), tall.data(), nullptr, 0, w, 5, 2, 0, field), 1);
  ASSERT_EQ(rows.progress.size(), 2u);
  EXPECT_EQ(rows.progress[0], std::make_pair(WPARAM(1), LPARAM(5)));
  EXPECT_EQ(rows.progress[1], std::make_pair(WPARAM(3), LPARAM(5)));
}

TEST(BlurImage, StopOnFirstLineLeavesImage) {
  const int w = 6, h = 4;
  const std::vector<BMM_Color_64> original = Pattern(w, h);
  std::vector<BMM_Color_64> img = original;
  std::vector<BMM_Color_64> out(w * h);
  EffectFrame frame = MakeEffectFrame(w, h, 0, 1);
  RecordingWindow window;
  window.stopAt = 0;
  frame.progressWindow = &window;
  EXPECT_EQ(BlurImage(img.data(), img.data(), nullptr, 0, w, h, 3, 3, frame), 0);
  EXPECT_EQ(img, original);
  EXPECT_EQ(window.progress.size(), 1u);

  std::vector<float> map(w * h, 1.0f);
  window.queries = 0;
  EXPECT_EQ(BlurImageScaled(out.data(), img.data(), map.data(), nullptr, 0, w, h, 0, 3, frame), 0);
  EXPECT_EQ(out, std::vector<BMM_Color_64>(w * h));
}

TEST(BlurImage, SeparateDestinationWithoutHorizontalPass) {
  // hRadius 0: dst receives src's channels and is blurred down the columns; alpha (not
  // processed) is left as dst had it.
  const int w = 3, h = 12;
  const std::vector<BMM_Color_64> src = Pattern(w, h);
  std::vector<BMM_Color_64> dst(w * h, BMM_Color_64{1, 2, 3, 4});
  const EffectFrame frame = MakeEffectFrame(w, h, 0, 1);
  ASSERT_EQ(BlurImage(dst.data(), src.data(), nullptr, 0, w, h, 0, 4.5f, frame), 1);
  std::vector<BMM_Color_64> expected = src;
  ASSERT_EQ(BlurImage(expected.data(), expected.data(), nullptr, 0, w, h, 0, 4.5f, frame), 1);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(dst[i].r, expected[i].r);
    EXPECT_EQ(dst[i].g, expected[i].g);
    EXPECT_EQ(dst[i].b, expected[i].b);
    EXPECT_EQ(dst[i].a, 4);
  }
}

TEST(SoftenImage, TentContinuesWithZerosAndEdgeSlope) {
  // One row of 10 pixels at 1000, radius 2: the right end sees zeros beyond the line, the
  // left end reads PrefixSumAtEdge's (pos + 1) x table[0].
  const int w = 10, h = 1;
  std::vector<BMM_Color_64> img(w, BMM_Color_64{1000, 1000, 1000, 1000});
  const EffectFrame frame = MakeEffectFrame(w, h, 0, 1);
  ASSERT_EQ(SoftenImage(img.data(), img.data(), w, h, 2, 0, frame), 1);
  const USHORT expected[w] = {250, 750, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 750};
  for (int i = 0; i < w; ++i)
    EXPECT_EQ(img[i], (BMM_Color_64{expected[i], expected[i], expected[i], expected[i]})) << i;
}

// The image blurs filter whole pixels and blocks of columns; every sample, mask bit and
// untouched value must equal what the pixel-line filter gives line by line. The frame is
// not a multiple of the column block, some channel lines are all zeros (left unwritten), and
// the radius map holds zeros, negatives and fractions.
TEST(BlurImage, WholePixelPassesMatchTheLineFilters) {
  const int w = 37, h = 23;
  std::vector<BMM_Color_64> original = Pattern(w, h);
  for (int x = 0; x < w; ++x) original[3 * w + x].g = 0;
  for (int y = 0; y < h; ++y) original[y * w + 5].b = 0;
  std::vector<float> map(w * h);
  for (int i = 0; i < w * h; ++i) map[i] = static_cast<float>((i * 37) % 23 - 3) / 7.0f;
  enum Kind { kFixed, kScaled, kSoften };
  struct Case {
    Kind kind;
    float hRadius, vRadius;
    int processAlpha, field;  // field 0: no fields
    float flatMap = 0;        // scaled by a map of this one value (a whole-frame blur); 0: the varied map
  };
  const Case cases[] = {
      {kFixed, 3, 3, 0, 0},       {kFixed, 0.5f, 30, 1, 0},        {kFixed, 6, 0, 0, 0},
      {kFixed, 0, 12.5f, 1, 0},   {kFixed, 9, 40, 0, 1},           {kFixed, 18, 18, 1, 0},
      {kScaled, 8, 8, 1, 0},      {kScaled, 100, 2.5f, 0, 2},      {kScaled, 1, 1, 0, 0},
      {kScaled, 30, 30, 1, 0, 1}, {kScaled, 7.3f, 11, 0, 1, 0.5f}, {kScaled, 3, 4, 0, 0, 1},
      {kSoften, 10, 10, 0, 0},    {kSoften, 3.5f, 25, 0, 1},       {kSoften, 0, 7, 0, 0},
  };
  std::vector<float> flat(w * h);
  for (const Case& c : cases) {
    if (c.flatMap > 0) std::fill(flat.begin(), flat.end(), c.flatMap);
    const std::vector<float>& radii = c.flatMap > 0 ? flat : map;
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.hRadius << " " << c.vRadius << " " << c.field);
    EffectFrame frame = MakeEffectFrame(w, h, c.field != 0, c.field == 1);
    frame.processAlpha = c.processAlpha;
    const int channels = c.kind == kSoften ? 4 : (c.processAlpha ? 4 : 3);
    const RowSpan rows = c.field ? (c.field == 1 ? RowSpan{1, h - 2, 2} : RowSpan{0, h - 1, 2}) : RowSpan{0, h - 1, 1};
    const float vLine = c.field && c.kind != kSoften ? c.vRadius / 2 : c.vRadius;

    std::vector<BMM_Color_64> expected = original;
    std::vector<unsigned char> expectedMask(w * h, 0x40);
    auto line = [&](int start, int count, int step, float radius) {
      FilterStrided(&expected[start], c.kind == kScaled ? radii.data() + start : nullptr,
                    c.kind == kSoften ? nullptr : expectedMask.data() + start, 0x02, count, step, radius, channels,
                    c.kind == kSoften);
    };
    if (c.hRadius > 0)
      for (int y = rows.first; y <= rows.last; y += rows.step) line(y * w, w, 1, c.hRadius);
    if (c.vRadius > 0)
      for (int x = 0; x < w; ++x) line(rows.first * w + x, rows.Count(), rows.step * w, vLine);

    std::vector<BMM_Color_64> img = original;
    std::vector<unsigned char> mask(w * h, 0x40);
    int r = 0;
    if (c.kind == kSoften)
      r = SoftenImage(img.data(), img.data(), w, h, c.hRadius, c.vRadius, frame);
    else if (c.kind == kScaled)
      r = BlurImageScaled(img.data(), img.data(), radii.data(), mask.data(), 0x02, w, h, c.hRadius, c.vRadius, frame);
    else
      r = BlurImage(img.data(), img.data(), mask.data(), 0x02, w, h, c.hRadius, c.vRadius, frame);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(img, expected);
    if (c.kind != kSoften) {
      EXPECT_EQ(mask, expectedMask);
    }
  }
}

// The whole-frame blur of the focus runs without a map: a map of ones must give the same
// samples and mask bits as the fixed radius.
TEST(BlurImage, AMapOfOnesIsTheFixedRadius) {
  const int w = 29, h = 17;
  const std::vector<float> ones(w * h, 1.0f);
  for (float radius : {0.5f, 3.0f, 6.0f, 30.5f}) {
    for (int fields : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << radius << " " << fields);
      EffectFrame frame = MakeEffectFrame(w, h, fields, 1);
      frame.processAlpha = 1;
      std::vector<BMM_Color_64> fixed = Pattern(w, h), scaled = fixed;
      std::vector<unsigned char> fixedMask(w * h, 0), scaledMask(w * h, 0);
      ASSERT_EQ(BlurImage(fixed.data(), fixed.data(), fixedMask.data(), 4, w, h, radius, radius, frame), 1);
      ASSERT_EQ(
          BlurImageScaled(scaled.data(), scaled.data(), ones.data(), scaledMask.data(), 4, w, h, radius, radius, frame),
          1);
      EXPECT_EQ(fixed, scaled);
      EXPECT_EQ(fixedMask, scaledMask);
    }
  }
}

// Without a radius map no sample has a radius: a separate destination still becomes the source.
TEST(BlurImage, ScaledWithoutAMapCopiesOnly) {
  const int w = 9, h = 5;
  const std::vector<BMM_Color_64> src = Pattern(w, h);
  std::vector<BMM_Color_64> dst(w * h);
  EffectFrame frame = MakeEffectFrame(w, h, 0, 1);
  frame.processAlpha = 1;
  for (float hRadius : {0.0f, 4.0f}) {
    std::fill(dst.begin(), dst.end(), BMM_Color_64{});
    EXPECT_EQ(BlurImageScaled(dst.data(), src.data(), nullptr, nullptr, 0, w, h, hRadius, 4, frame), 1);
    EXPECT_EQ(dst, src) << hRadius;
  }
}

// Without a mask a whole-number radius is filtered in integers; every sample must still be the
// line filter's, also at the frame's edges, on odd widths, single rows, lines shorter than the
// window, fields (whose vertical radius is halved) and untouched alpha. Saturated and zero
// runs check the ends of the division.
TEST(BlurImage, WholeRadiiWithoutAMaskMatchTheLineFilters) {
  struct Case {
    int w, h;
    float hRadius, vRadius;
    int processAlpha, field;
  };
  const Case cases[] = {
      {37, 23, 1, 2, 0, 0},   {37, 23, 3, 4, 1, 0},     {37, 23, 5, 6, 0, 1},   {37, 23, 30, 30, 1, 0},
      {64, 41, 100, 100, 0, 0}, {33, 1, 7, 7, 1, 0},    {1, 19, 9, 12, 0, 2},   {70, 31, 181, 30, 1, 0},
      {37, 23, 30, 3, 0, 2},  {37, 23, 2.5f, 30, 1, 0}, {37, 23, 0, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.hRadius << " " << c.vRadius << " " << c.field);
    const int w = c.w, h = c.h;
    std::vector<BMM_Color_64> original = Pattern(w, h);
    for (int x = 0; x < w; ++x) original[(h / 2) * w + x] = BMM_Color_64{65535, 65535, 65535, 65535};
    for (int y = 0; y < h; ++y) original[y * w + w / 3] = BMM_Color_64{};
    EffectFrame frame = MakeEffectFrame(w, h, c.field != 0, c.field == 1);
    frame.processAlpha = c.processAlpha;
    const int channels = c.processAlpha ? 4 : 3;
    const RowSpan rows = c.field ? (c.field == 1 ? RowSpan{1, h - 2, 2} : RowSpan{0, h - 1, 2}) : RowSpan{0, h - 1, 1};

    std::vector<BMM_Color_64> expected = original;
    if (c.hRadius > 0)
      for (int y = rows.first; y <= rows.last; y += rows.step)
        FilterStrided(&expected[y * w], nullptr, nullptr, 0, w, 1, c.hRadius, channels, false);
    if (c.vRadius > 0)
      for (int x = 0; x < w; ++x)
        FilterStrided(&expected[rows.first * w + x], nullptr, nullptr, 0, rows.Count(), rows.step * w,
                      c.field ? c.vRadius / 2 : c.vRadius, channels, false);

    std::vector<BMM_Color_64> img = original, dst(w * h);
    ASSERT_EQ(BlurImage(img.data(), img.data(), nullptr, 0, w, h, c.hRadius, c.vRadius, frame), 1);
    EXPECT_EQ(img, expected);
    // Into a separate image: the rows of the other field stay as dst had them.
    ASSERT_EQ(BlurImage(dst.data(), original.data(), nullptr, 0, w, h, c.hRadius, c.vRadius, frame), 1);
    for (int y = rows.first; y <= rows.last; y += rows.step)
      for (int x = 0; x < w; ++x) {
        BMM_Color_64 want = expected[y * w + x];
        if (!c.processAlpha) want.a = 0;
        ASSERT_EQ(dst[y * w + x], want) << x << "," << y;
      }
  }
}
