#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kelvo/toolkit/composite.h"
#include "kelvo/toolkit/maps.h"

namespace {

// A map 0 above edgeRow and 1 from it on.
std::vector<float> HorizontalEdge(int width, int height, int edgeRow) {
  std::vector<float> m(width * height, 0.0f);
  std::fill(m.begin() + edgeRow * width, m.end(), 1.0f);
  return m;
}

}  // namespace

TEST(FillAmountMap, SetsEveryEntryAndRejectsMissingMap) {
  std::vector<float> m(12, 0.25f);
  EXPECT_EQ(FillAmountMap(m.data(), 4, 3), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), 1.0f), 12);
  EXPECT_EQ(FillAmountMap(nullptr, 4, 3), 0);
}

TEST(RadialAmountMap, NoRampBetweenRangeAndLimitLeavesMapUnwritten) {
  std::vector<float> m(20, 7.0f);
  EXPECT_EQ(RadialAmountMap(m.data(), 5, 4, 100, 100), 0);
  EXPECT_EQ(RadialAmountMap(m.data(), 5, 4, 60, 40), 0);
  EXPECT_EQ(std::count(m.begin(), m.end(), 7.0f), 20);
  EXPECT_EQ(RadialAmountMap(nullptr, 5, 4, 0, 100), 0);
}

TEST(RadialAmountMap, CentreSharpCornerFull) {
  const int n = 101;
  std::vector<float> m(n * n, 7.0f);
  ASSERT_EQ(RadialAmountMap(m.data(), n, n, 0, 100), 1);
  // The centre sits half a pixel off pixel 50 in both directions: m = 0.5 of outer 2500.
  EXPECT_NEAR(m[50 * n + 50], 0.0f, 1e-6);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[n * n - 1], 1.0f);
}

TEST(RadialAmountMap, SmoothRampOnSquaredDistanceFromUnroundedCentre) {
  // half = 11 / 2 = 5, e = 25, range 25 -> inner 6.25, limit 100 -> outer 25.
  struct Case {
    int width, height, x, y;
    float expected;
  } cases[] = {
      {11, 6, 5, 3, 0.0f},        // m = 0.25 < inner
      {11, 6, 8, 3, 0.0f},        // m = inner exactly
      {11, 6, 9, 3, 0.241664f},   // m = 12.25, t = 0.32 (an integer centre would give 0.53)
      {11, 6, 0, 0, 1.0f},        // m = 39.25 > outer
      {6, 11, 3, 9, 0.241664f},   // the larger side sets the half-size
  };
  for (const Case& c : cases) {
    std::vector<float> m(c.width * c.height);
    ASSERT_EQ(RadialAmountMap(m.data(), c.width, c.height, 25, 100), 1);
    EXPECT_NEAR(m[c.y * c.width + c.x], c.expected, 1e-5) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
  }
}

TEST(DepthAmountMap, SharpZoneAndRampsAroundFocalPlane) {
  // Focal 100, range 20 (sharp 90..110), limit 60 (full from 70 and 130).
  const std::vector<float> depth = {-105, -120, -131, -80, -85, -60, -100, 110, -1e30f};
  const std::vector<float> expected = {0, 0.5f, 1, 0.5f, 0.25f, 1, 0, 0, 1};
  std::vector<float> m(depth.size(), 7.0f);
  ASSERT_EQ(DepthAmountMap(m.data(), static_cast<int>(depth.size()), 1, 20, 60, depth.data(), 100), 1);
  for (size_t i = 0; i < depth.size(); ++i) EXPECT_NEAR(m[i], expected[i], 1e-6) << "depth " << depth[i];

  EXPECT_EQ(DepthAmountMap(m.data(), 3, 1, 20, 60, nullptr, 100), 0);
  EXPECT_EQ(DepthAmountMap(nullptr, 3, 1, 20, 60, depth.data(), 100), 0);
}

TEST(EdgeCoverageMap, VerticalBorderInPlace) {
  const int w = 8, h = 3;
  std::vector<float> m(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m[y * w + x] = x < w / 2 ? 1.0f : 0.0f;
  EffectFrame frame = MakeEffectFrame(w, h, 0, 1);
  ASSERT_EQ(EdgeCoverageMap(m.data(), m.data(), w, h, 0.97f, frame), 1);
  const float expected[w] = {1, 1, 1, 0.56f, 0, 0, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_NEAR(m[y * w + x], expected[x], 1e-5) << x << "," << y;
}

TEST(EdgeCoverageMap, VerticalNeighboursAndTheirRowBounds) {
  // The upper difference needs y >= 2 (3 with fields), so an edge just below row 0 (row 1 with
  // fields) goes unseen from the 1 side.
  struct Case {
    int fieldRender, height, edgeRow;
    std::vector<float> expected;
  } cases[] = {
      {0, 6, 1, {0, 1, 1, 1, 1, 1}},
      {0, 6, 2, {0, 0, 0.56f, 1, 1, 1}},
      {0, 6, 4, {0, 0, 0, 0, 0.56f, 1}},
      {1, 8, 2, {0, 0, 1, 0.56f, 1, 1, 1, 1}},
      {1, 8, 4, {0, 0, 0, 0, 0.56f, 0.56f, 1, 1}},  // neighbours two rows away
  };
  const int w = 3;
  for (const Case& c : cases) {
    std::vector<float> src = HorizontalEdge(w, c.height, c.edgeRow);
    std::vector<float> dst(src.size(), 7.0f);
    EffectFrame frame = MakeEffectFrame(w, c.height, c.fieldRender, 1);
    ASSERT_EQ(EdgeCoverageMap(src.data(), dst.data(), w, c.height, 0.97f, frame), 1);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_NEAR(dst[y * w + x], c.expected[y], 1e-5)
            << "fields " << c.fieldRender << " edge " << c.edgeRow << " at " << x << "," << y;
  }
}

TEST(SpreadMap, ConstantMapsBecomeBiasedMean) {
  struct Case {
    float value, expected;
  } cases[] = {{0.5f, 0.96f}, {1.0f, 1.0f}, {0.1f, 0.727273f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    std::vector<float> m(20 * 15, c.value);
    ASSERT_EQ(SpreadMap(m.data(), 20, 15, 5, 0.96f, kFieldAll), 1);
    for (float v : m) ASSERT_NEAR(v, c.expected, 1e-5) << "mean " << c.value;
  }
}

TEST(SpreadMap, BoxLeavesOutFirstRowAndColumnAndReadsTheOriginal) {
  // A single 1 at (2, 2), radius 1: a cell's box covers x..x+1, y..y+1 inside, so only the 2x2
  // cells up and left of it see it, each with mean 1/4.
  const int n = 5;
  std::vector<float> m(n * n, 0.0f);
  m[2 * n + 2] = 1;
  ASSERT_EQ(SpreadMap(m.data(), n, n, 1, 0.96f, kFieldAll), 1);
  const float b = 0.96f / 1.08f;  // Bias(0.25, 0.96)
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      bool seen = (x == 1 || x == 2) && (y == 1 || y == 2);
      // (0, 0) would see an already written (1, 1) if the writing did not wait for the table.
      EXPECT_NEAR(m[y * n + x], seen ? b : 0.0f, 1e-6) << x << "," << y;
    }
}

TEST(SpreadMap, FieldsProcessOnlyTheirRows) {
  for (int rows : {kFieldOdd, kFieldEven}) {
    for (int h : {9, 10}) {
      const int w = 12;
      std::vector<float> m(w * h, 0.5f);
      ASSERT_EQ(SpreadMap(m.data(), w, h, 5, 0.96f, rows), 1);
      for (int y = 0; y < h; ++y) {
        bool selected = rows == kFieldOdd ? (y & 1) : !(y & 1);
        for (int x = 0; x < w; ++x)
          ASSERT_NEAR(m[y * w + x], selected ? 0.96f : 0.5f, 1e-5) << "rows " << rows << " h " << h << " y " << y;
      }
    }
  }
}

TEST(SpreadMap, NoBoxNoChangeAndBadArguments) {
  std::vector<float> m(6 * 4, 0.5f);
  EXPECT_EQ(SpreadMap(m.data(), 6, 4, 0, 0.96f, kFieldAll), 1);
  EXPECT_EQ(SpreadMap(m.data(), 6, 4, -2, 0.96f, kFieldAll), 1);
  // Fields with radius 1 have no vertical extent (L = 0): every box has area 0.
  EXPECT_EQ(SpreadMap(m.data(), 6, 4, 1, 0.96f, kFieldOdd), 1);
  // One column: every box has area 0.
  EXPECT_EQ(SpreadMap(m.data(), 1, 24, 5, 0.96f, kFieldAll), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), 0.5f), 24);

  EXPECT_EQ(SpreadMap(m.data(), 6, 4, 5, 0.96f, 3), 0);
  EXPECT_EQ(SpreadMap(m.data(), 6, 4, 5, 0.96f, 0), 0);
  EXPECT_EQ(SpreadMap(nullptr, 6, 4, 5, 0.96f, kFieldAll), 0);
}

TEST(SpreadMap, FlatFullFrameStaysFlat) {
  // 0.5 sums exactly even in single precision; 0.1 does not.
  struct Case {
    float value, expected;
  } cases[] = {{0.5f, 0.96f}, {0.1f, 0.727273f}};
  const int w = 3840, h = 2160;
  for (const Case& c : cases) {
    std::vector<float> m(static_cast<size_t>(w) * h, c.value);
    ASSERT_EQ(SpreadMap(m.data(), w, h, 5, 0.96f, kFieldAll), 1);
    auto [lo, hi] = std::minmax_element(m.begin(), m.end());
    EXPECT_NEAR(*lo, c.expected, 1e-5) << "mean " << c.value;
    EXPECT_NEAR(*hi, c.expected, 1e-5) << "mean " << c.value;
  }
}

TEST(SpreadMap, EmptyRegionStaysEmptyBesideNoisyValues) {
  // Uneven values on the left half, zeros on the right: sums over the frame must not leak
  // rounding residue into boxes that hold no value at all.
  const int w = 3840, h = 2160;
  std::vector<float> m(static_cast<size_t>(w) * h, 0.0f);
  unsigned state = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) {
      state = state * 1664525u + 1013904223u;
      float u = static_cast<float>(state >> 8) / 16777216.0f;
      m[static_cast<size_t>(y) * w + x] = u * u * u / 3;  // mantissas at many exponents
    }
  ASSERT_EQ(SpreadMap(m.data(), w, h, 5, 0.96f, kFieldAll), 1);
  size_t leaked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = w / 2 + 6; x < w; ++x) leaked += m[static_cast<size_t>(y) * w + x] != 0;
  EXPECT_EQ(leaked, 0u);
}

TEST(MarkSparseGrid, MarksPositiveGridPixelsOnly) {
  const int w = 10, h = 7;
  std::vector<float> m(w * h, 1.0f);
  m[2 * w + 6] = 0;   // grid pixel not marked
  m[6 * w + 2] = -1;  // neither
  std::vector<unsigned char> mask(w * h, 0);
  mask[6 * w + 6] = 1;  // existing bits stay
  ASSERT_EQ(MarkSparseGrid(m.data(), mask.data(), 32, w, h, 4), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int expected = (x == 2 && y == 2) ? 32 : (x == 6 && y == 6) ? 33 : 0;
      EXPECT_EQ(mask[y * w + x], expected) << x << "," << y;
    }

  std::vector<unsigned char> all(w * h, 0);
  ASSERT_EQ(MarkSparseGrid(m.data(), all.data(), 32, w, h, 1), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), 32), w * h - 2);

  EXPECT_EQ(MarkSparseGrid(m.data(), mask.data(), 32, w, h, 0), 0);
  EXPECT_EQ(MarkSparseGrid(m.data(), mask.data(), 32, w, h, -4), 0);
}

TEST(CompositeBehind, SplitsSharpForegroundFromBlurredBackground) {
  // Two rows of three; pixel 1 and 4 are blurred, the others sharp.
  const int w = 3, h = 2;
  const float amount[] = {0, 0.5f, 0, 0, 0.3f, 0};
  const unsigned char coverage[] = {255, 9, 128, 0, 9, 0};
  const BMM_Color_24 bgColour[] = {{1, 2, 3}, {9, 9, 9}, {100, 0, 50}, {10, 20, 30}, {9, 9, 9}, {200, 0, 0}};
  const BMM_Color_64 image[] = {{40000, 30000, 20000, 5}, {1111, 2222, 3333, 5}, {40000, 100, 65535, 5},
                                {60000, 60000, 60000, 5}, {4444, 5555, 6666, 5}, {1000, 1000, 1000, 5}};
  BMM_Color_64 sentinel{7, 7, 7, 7};
  std::vector<BMM_Color_64> fg(6, sentinel), bg(6, sentinel);
  std::vector<float> bgAmount(6, -1);
  ASSERT_EQ(CompositeBehind(fg.data(), bg.data(), image, amount, bgAmount.data(), coverage, bgColour, w, h), 1);

  // A sharp pixel's background is blurred like the last blurred pixel before it, across rows.
  EXPECT_EQ(bgAmount, (std::vector<float>{0, 0.5f, 0.5f, 0.5f, 0.3f, 0.3f}));

  const BMM_Color_64 expectedFg[] = {
      {40000, 30000, 20000, 7},  // fully covered: the image itself
      {0, 0, 0, 7},              // blurred: no foreground
      {27250, 100, 59160, 7},    // image - (127/255) * background colour * 256
      {57440, 54880, 52320, 7},  // coverage 0: image minus the whole background
      {0, 0, 0, 7},
      {0, 1000, 1000, 7},        // would go negative: 0
  };
  const BMM_Color_64 expectedBg[] = {
      {256, 512, 768, 7},    {1111, 2222, 3333, 7}, {25600, 0, 12800, 7},
      {2560, 5120, 7680, 7}, {4444, 5555, 6666, 7}, {51200, 0, 0, 7},
  };
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(fg[i], expectedFg[i]) << "foreground " << i;
    EXPECT_EQ(bg[i], expectedBg[i]) << "background " << i;
  }
}

TEST(BlendByAlpha, CoverageMixesForegroundOverBlurredBackground) {
  const float amount[] = {0, 0, 0, 0.4f};
  const unsigned char coverage[] = {255, 0, 51, 255};
  const BMM_Color_64 fg[] = {{60000, 50000, 40000, 1}, {60000, 50000, 40000, 1}, {60003, 0, 65535, 1}, {9, 9, 9, 1}};
  const BMM_Color_64 blurred[] = {{100, 200, 300, 2}, {100, 200, 300, 2}, {10001, 65535, 65535, 2}, {700, 800, 900, 2}};
  std::vector<BMM_Color_64> image(4, BMM_Color_64{3, 3, 3, 99});
  ASSERT_EQ(BlendByAlpha(image.data(), fg, blurred, amount, coverage, 4, 1), 1);
  EXPECT_EQ(image[0], (BMM_Color_64{60000, 50000, 40000, 99}));  // sharp and covered: own colour
  EXPECT_EQ(image[1], (BMM_Color_64{100, 200, 300, 99}));        // uncovered: the background
  EXPECT_EQ(image[2], (BMM_Color_64{20001, 52428, 65535, 99}));  // 0.8 background + 0.2 foreground
  EXPECT_EQ(image[3], (BMM_Color_64{700, 800, 900, 99}));        // blurred: background regardless
}
