// The line filters and image blurs, checked against hand-computed values.
#include "kelvo/toolkit/blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

std::vector<USHORT> Ramp(int count) {
  std::vector<USHORT> v(count);
  for (int i = 0; i < count; ++i) v[i] = static_cast<USHORT>((i * 7919) % 60000);
  return v;
}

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

USHORT* Chan(std::vector<BMM_Color_64>& img, int pixel, int channel) {
  return reinterpret_cast<USHORT*>(img.data() + pixel) + channel;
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

}  // namespace

TEST(BlurLine, RadiusOneLeavesLineAndSetsEveryMaskBit) {
  const std::vector<USHORT> src = Ramp(30);
  std::vector<USHORT> dst(30, 1);
  std::vector<unsigned char> mask(30, 0x01);
  ASSERT_EQ(BlurLine(dst.data(), src.data(), mask.data(), 0x08, 30, 1, 1, 1.0f), 1);
  EXPECT_EQ(dst, src);
  for (unsigned char m : mask) EXPECT_EQ(m, 0x09);
}

TEST(BlurLine, RadiusHalfWritesNothing) {
  const std::vector<USHORT> src = Ramp(30);
  std::vector<USHORT> dst(30, 7777);
  std::vector<unsigned char> mask(30, 0);
  EXPECT_EQ(BlurLine(dst.data(), src.data(), mask.data(), 0x08, 30, 1, 1, 0.5f), 1);
  EXPECT_EQ(dst, std::vector<USHORT>(30, 7777));
  EXPECT_EQ(mask, std::vector<unsigned char>(30, 0));
}

TEST(BlurLine, ZeroLineUntouchedFirstSampleLineBlurred) {
  const std::vector<USHORT> zeros(20, 0);
  for (float radius : {3.0f, 10.0f}) {
    std::vector<USHORT> dst(20, 123);
    std::vector<unsigned char> mask(20, 0);
    EXPECT_EQ(BlurLine(dst.data(), zeros.data(), mask.data(), 1, 20, 1, 1, radius), 1);
    EXPECT_EQ(dst, std::vector<USHORT>(20, 123));
    EXPECT_EQ(mask, std::vector<unsigned char>(20, 0));
  }
  std::vector<USHORT> line(20, 0);
  line[0] = 30000;
  ASSERT_EQ(BlurLine(line.data(), line.data(), nullptr, 0, 20, 1, 1, 3.0f), 1);
  EXPECT_EQ(line[0], 20000);  // the padding repeats the first sample: (2 x 30000) / 3
  EXPECT_EQ(line[1], 10000);
  EXPECT_EQ(line[2], 0);
}

TEST(BlurLine, ConstantLineStaysConstant) {
  // A fractional tent radius reads the quadratic second sum linearly and gains f(1 - f) / d^2
  // (17.3: 1000.7, truncated back to 1000); whole radii and boxes are exact.
  for (float radius : {1.0f, 2.5f, 5.9f, 6.0f, 17.3f, 100.0f}) {
    std::vector<USHORT> line(40, 1000);
    ASSERT_EQ(BlurLine(line.data(), line.data(), nullptr, 0, 40, 1, 1, radius), 1);
    EXPECT_EQ(line, std::vector<USHORT>(40, 1000)) << "radius " << radius;
  }
}

TEST(BlurLine, BrightSampleAtRadiusSixGivesTriangle) {
  std::vector<USHORT> line(41, 0);
  line[20] = 60000;
  ASSERT_EQ(BlurLine(line.data(), line.data(), nullptr, 0, 41, 1, 1, 6.0f), 1);
  EXPECT_EQ(line[20], 10000);  // 1/6 of the sample
  long sum = 0;
  for (int i = 0; i < 41; ++i) {
    const int k = std::abs(i - 20);
    EXPECT_EQ(line[i], k < 6 ? 60000 * (6 - k) / 36 : 0) << i;
    sum += line[i];
  }
  EXPECT_LE(60000 - sum, 11);  // at most one lost by truncation per written sample
}

TEST(BlurLine, WorksAlongAStrideAndWithScratch) {
  // Every fourth value, as along a row of pixels; the others stay untouched.
  std::vector<USHORT> values(4 * 25, 5);
  for (int i = 0; i < 25; ++i) values[4 * i] = static_cast<USHORT>(i * 1000);
  std::vector<USHORT> single(25);
  for (int i = 0; i < 25; ++i) single[i] = static_cast<USHORT>(i * 1000);
  LineScratch scratch;
  ASSERT_EQ(BlurLine(values.data(), values.data(), nullptr, 0, 25, 4, 1, 7.5f, &scratch), 1);
  ASSERT_EQ(BlurLine(single.data(), single.data(), nullptr, 0, 25, 1, 1, 7.5f), 1);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(values[4 * i], single[i]);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(values[4 * i + k], 5);
  }
}

TEST(PrefixSumAt, EndsFractionAndNaN) {
  const double t[] = {1, 3, 6, 10};
  EXPECT_EQ(PrefixSumAt(t, 4, -1), 1);
  EXPECT_EQ(PrefixSumAt(t, 4, std::numeric_limits<double>::quiet_NaN()), 1);
  EXPECT_EQ(PrefixSumAt(t, 4, 0), 1);
  EXPECT_EQ(PrefixSumAt(t, 4, 1.25), 3.75);
  EXPECT_EQ(PrefixSumAt(t, 4, 3), 10);
  EXPECT_EQ(PrefixSumAt(t, 4, 7.5), 10);

  EXPECT_EQ(PrefixSumAtEdge(t, 2, 4, -2), -1);  // (pos + 1) x table[0]
  EXPECT_EQ(PrefixSumAtEdge(t, 2, 4, 0.5), 2);
  EXPECT_EQ(PrefixSumAtEdge(t, 2, 4, 4.5), 13);  // 10 + 1.5 x slope
}

TEST(BlurLineScaled, SkipsSamplesWithoutRadius) {
  const int n = 30;
  const std::vector<USHORT> src = Ramp(n);
  std::vector<float> map(n, 1.0f);
  for (int i = 0; i < n; i += 3) map[i] = 0;
  map[4] = -1;
  std::vector<USHORT> dst(n, 9);
  std::vector<unsigned char> mask(n, 0);
  ASSERT_EQ(BlurLineScaled(dst.data(), src.data(), map.data(), mask.data(), 0x08, n, 1, 1, 6.5f), 1);
  std::vector<USHORT> fixed(n);
  ASSERT_EQ(BlurLine(fixed.data(), src.data(), nullptr, 0, n, 1, 1, 6.5f), 1);
  for (int i = 0; i < n; ++i) {
    if (map[i] > 0) {
      EXPECT_EQ(dst[i], fixed[i]) << i;
      EXPECT_EQ(mask[i], 0x08) << i;
    } else {
      EXPECT_EQ(dst[i], 9) << i;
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
  for (int row = 1; row < h; row += 2)
    for (int ch = 0; ch < 3; ++ch)
      BlurLine(Chan(expected, row * w, ch), Chan(expected, row * w, ch), nullptr, 0, w, 4, 1, 2.5f);
  const int samples = (frame.lastOddRow - 1) / 2 + 1;
  ASSERT_EQ(samples, 10);
  for (int col = 0; col < w; ++col)
    for (int ch = 0; ch < 3; ++ch)
      BlurLine(Chan(expected, w + col, ch), Chan(expected, w + col, ch), nullptr, 0, samples, 8 * w, 2 * w, 4.0f);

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
// untouched value must equal what the one-channel line filters give line by line. The frame is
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
      for (int ch = 0; ch < channels; ++ch) {
        USHORT* v = Chan(expected, start, ch);
        if (c.kind == kSoften)
          TentBlurLine(v, v, count, 4 * step, radius);
        else if (c.kind == kScaled)
          BlurLineScaled(v, v, radii.data() + start, expectedMask.data() + start, 0x02, count, 4 * step, step, radius);
        else
          BlurLine(v, v, expectedMask.data() + start, 0x02, count, 4 * step, step, radius);
      }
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
