/*
 * Checks the image helpers and the entry cache used by filters against results worked out by hand.
 * The image tests build small sources whose pixels reveal their position, run one helper, and
 * compare the target element by element; several preset the target with a marker so that an
 * untouched pixel differs from a written one. A return of 1 does not mean that pixels changed: a
 * blur with zero radii and an overlay lying outside the target also give 1. The cache tests use an
 * entry and a cache class that count builds, releases and destructions in a CacheWorld, which has
 * to outlive both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "host/bitmap.h"
#include "host/report.h"
#include "tavrin/filter/bitmap_util.h"
#include "tavrin/filter/blur.h"
#include "tavrin/filter/cache.h"
#include "tavrin/filter/colour.h"
#include "tavrin/filter/overlay.h"

namespace {

// ---- Colour conversions ----

struct HlsCase {
  // Hue is in degrees; the other five values run from 0 to 1.
  float r, g, b, h, l, s;
};

TEST(Colour, Rgb2HlsPinsHueLightnessAndBothSaturationBranches) {
  // The last two cases reach a saturation of 1/3 by different divisors: 0.2 / 0.6 when max + min
  // is 0.6, and 0.1 / (2 - 1.7) when it is 1.7.
  const HlsCase cases[] = {
      {1, 0, 0, 0, 0.5f, 1},
      {0, 1, 0, 120, 0.5f, 1},
      {0, 0, 1, 240, 0.5f, 1},
      {1, 0, 1, 300, 0.5f, 1},
      {0.2f, 0.4f, 0.2f, 120, 0.3f, 1.0f / 3},   // max + min <= 1
      {0.8f, 0.9f, 0.8f, 120, 0.85f, 1.0f / 3},  // max + min > 1
  };
  for (const HlsCase& c : cases) {
    float h, l, s;
    rgb2hls(c.r, c.g, c.b, &h, &l, &s);
    EXPECT_NEAR(h, c.h, 1e-3) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(l, c.l, 1e-6) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(s, c.s, 1e-5) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(Colour, GreyHasNoHueAndComesBackGrey) {
  float h, l, s;
  rgb2hls(0.3f, 0.3f, 0.3f, &h, &l, &s);
  // -1 stands for "no hue" and is compared exactly. It goes straight into hls2rgb below, which has
  // to ignore it when saturation is 0.
  EXPECT_EQ(h, -1);
  EXPECT_FLOAT_EQ(l, 0.3f);
  EXPECT_EQ(s, 0);
  float r, g, b;
  hls2rgb(h, l, s, &r, &g, &b);
  EXPECT_FLOAT_EQ(r, 0.3f);
  EXPECT_FLOAT_EQ(g, 0.3f);
  EXPECT_FLOAT_EQ(b, 0.3f);
  // The midpoint of the largest and smallest channel, (0.9 + 0.2) / 2 = 0.55; the middle channel,
  // 0.5, has no part in it.
  EXPECT_FLOAT_EQ(luminosity(0.2f, 0.9f, 0.5f), 0.55f);
}

TEST(Colour, Hls2RgbRedAndRoundTrips) {
  float r, g, b;
  hls2rgb(0, 0.5f, 1, &r, &g, &b);
  EXPECT_FLOAT_EQ(r, 1);
  EXPECT_FLOAT_EQ(g, 0);
  EXPECT_FLOAT_EQ(b, 0);
  // The three channels differ within each colour, so two of them swapped on the way back would
  // show.
  const float colours[][3] = {{0.2f, 0.4f, 0.6f}, {0.9f, 0.1f, 0.3f}, {0.5f, 0.25f, 0.75f}, {0.7f, 0.6f, 0.1f}};
  for (const auto& c : colours) {
    float h, l, s;
    rgb2hls(c[0], c[1], c[2], &h, &l, &s);
    hls2rgb(h, l, s, &r, &g, &b);
    EXPECT_NEAR(r, c[0], 1e-5);
    EXPECT_NEAR(g, c[1], 1e-5);
    EXPECT_NEAR(b, c[2], 1e-5);
  }
}

// ---- Nearest-neighbour resampling ----

// Element (x, y) of a w-wide array: every byte names its pixel and its place in the element.
std::vector<unsigned char> Pattern(int w, int h, int size) {
  // Byte k of pixel (x, y) is (y * 16 + x) ^ (k * 37): byte 1 of pixel (2, 1) is 18 ^ 37 = 55. The
  // width has to stay at 16 or less, or the end of one row would repeat the start of the next.
  std::vector<unsigned char> v(static_cast<size_t>(w) * h * size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < size; ++k) v[(static_cast<size_t>(y) * w + x) * size + k] = (y * 16 + x) ^ (k * 37);
  return v;
}

TEST(CopyFitArray, MapsRowsAndColumnsByTheIntegerRule) {
  struct Case {
    int sw, sh, dw, dh;
    std::vector<int> cols, rows;  // source column of each target column, source row of each target row
  };
  // The expected columns follow j * (sw - 1) / (dw - 1) in integers, so the first and last
  // elements map to each other: 5 to 3 gives 0, 2, 4 and 3 to 5 gives 0, 0, 1, 1, 2. Rows work
  // alike. A target of one element has no such divisor and takes element 0.
  const Case cases[] = {
      {5, 4, 1, 1, {0}, {0}},
      {5, 4, 5, 4, {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
      {5, 4, 3, 2, {0, 2, 4}, {0, 3}},
      {3, 2, 5, 4, {0, 0, 1, 1, 2}, {0, 0, 0, 1}},
  };
  // Sizes of a one-byte channel, a 24-bit pixel and a 64-bit pixel.
  for (int size : {1, 3, 8}) {
    for (const Case& c : cases) {
      std::vector<unsigned char> src = Pattern(c.sw, c.sh, size);
      // Preset to non-zero because the pattern's first byte is 0, and a zeroed target would hide a
      // missing write there.
      std::vector<unsigned char> dst(static_cast<size_t>(c.dw) * c.dh * size, 0xEE);
      JCopyFit(dst.data(), c.dw, c.dh, src.data(), c.sw, c.sh, size);
      for (int i = 0; i < c.dh; ++i)
        for (int j = 0; j < c.dw; ++j)
          ASSERT_EQ(0, std::memcmp(&dst[(static_cast<size_t>(i) * c.dw + j) * size],
                                   &src[(static_cast<size_t>(c.rows[i]) * c.sw + c.cols[j]) * size], size))
              << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " size " << size << " at " << j << "," << i;
    }
  }
}

// ---- Bitmaps into 24-bit images ----

BMM_Color_64 Px(int r, int g, int b, int a = 65535) {
  // The casts keep the low 16 bits, so arguments have to stay within 0 to 65535 to come through
  // unchanged.
  return {static_cast<USHORT>(r), static_cast<USHORT>(g), static_cast<USHORT>(b), static_cast<USHORT>(a)};
}

// Every pixel distinct and none black once the low byte is dropped.
void FillPattern(Bitmap& bm) {
  // The low bytes 0xFF and 0x80 tell dropping from rounding: red at x = 0 is 0x01FF, which has to
  // become 1, where rounding would give 2. The high byte of red is x + 1, so widths up to 255 fit.
  for (int y = 0; y < bm.Height(); ++y)
    for (int x = 0; x < bm.Width(); ++x)
      bm.Pixels()[y * bm.Width() + x] = Px((x + 1) << 8 | 0xFF, (y + 1) << 8, 0xFF80);
}

BMM_Color_24 Expect24(Bitmap& bm, int x, int y) {
  const BMM_Color_64& p = bm.Pixels()[y * bm.Width() + x];
  return {static_cast<unsigned char>(p.r >> 8), static_cast<unsigned char>(p.g >> 8),
          static_cast<unsigned char>(p.b >> 8)};
}

TEST(Copy24, SmallerBitmapSitsCentredOnBlack) {
  Bitmap bm(100, 50);
  FillPattern(bm);
  // The 9s let the test tell a border painted black from one left alone.
  std::vector<BMM_Color_24> out(120 * 90, BMM_Color_24{9, 9, 9});
  ASSERT_EQ(1, JCopy(out.data(), 120, 90, &bm));
  const BMM_Color_24 black{};
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      // The margins are half the difference in size: (120 - 100) / 2 = 10 columns and (90 - 50) /
      // 2 = 20 rows.
      const bool inside = x >= 10 && x < 110 && y >= 20 && y < 70;
      ASSERT_EQ(out[y * 120 + x], inside ? Expect24(bm, x - 10, y - 20) : black) << x << "," << y;
    }
}

TEST(Copy24, LargerBitmapShowsItsMiddle) {
  Bitmap bm(200, 100);
  FillPattern(bm);
  std::vector<BMM_Color_24> out(120 * 90);
  ASSERT_EQ(1, JCopy(out.data(), 120, 90, &bm));
  // Offsets (120 - 200) / 2 = -40 and (90 - 100) / 2 = -5.
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_EQ(out[y * 120 + x], Expect24(bm, x + 40, y + 5)) << x << "," << y;
}

TEST(CopyFit24, OnePixelTargetSameSizeAndEmptyTarget) {
  Bitmap bm(7, 5);
  FillPattern(bm);
  BMM_Color_24 one;
  ASSERT_EQ(1, JCopyFit(&one, 1, 1, &bm));
  // With a single target pixel the fit takes the source's first pixel, not its middle or an
  // average.
  EXPECT_EQ(one, Expect24(bm, 0, 0));
  std::vector<BMM_Color_24> out(7 * 5);
  ASSERT_EQ(1, JCopyFit(out.data(), 7, 5, &bm));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(out[y * 7 + x], Expect24(bm, x, y));
  EXPECT_EQ(0, JCopyFit(out.data(), 0, 5, &bm));
  EXPECT_EQ(0, JCopyFit(out.data(), 7, 0, &bm));
}

// ---- Default preview background ----

const BMM_Color_24 kBand24[6] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 255, 255}, {0, 0, 255}, {255, 0, 255}};

TEST(FillDefault, TwentyFourBitBandsOverRamp) {
  std::vector<BMM_Color_24> img(120 * 90);
  ASSERT_EQ(1, JFillDefault(img.data(), 120, 90));
  // Six bands of 120 / 6 = 20 columns fill the upper 2 * 90 / 3 = 60 rows; the grey ramp takes the
  // other 30.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_EQ(img[y * 120 + x], kBand24[x / 20]) << x << "," << y;
  for (int y = 60; y < 90; ++y) {
    EXPECT_EQ(img[y * 120], (BMM_Color_24{0, 0, 0}));
    EXPECT_EQ(img[y * 120 + 1], (BMM_Color_24{2, 2, 2}));  // 255 / 119
    EXPECT_EQ(img[y * 120 + 119], (BMM_Color_24{255, 255, 255}));
  }
}

TEST(FillDefault, BandBoundsAreKTimesWidthOverSix) {
  // 125 wide: bounds 0, 20, 41, 62, 83, 104, 125 (not multiples of 125 / 6).
  std::vector<BMM_Color_24> img(125 * 3);
  ASSERT_EQ(1, JFillDefault(img.data(), 125, 3));
  const int bounds[] = {0, 20, 41, 62, 83, 104, 125};
  // Checks both end columns of each band. Column 40 tells the rule from a fixed width of 125 / 6 =
  // 20: it still belongs to band 1, while 40 / 20 would put it in band 2.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(img[bounds[k]], kBand24[k]) << k;
    EXPECT_EQ(img[bounds[k + 1] - 1], kBand24[k]) << k;
  }
  // One band row even for the smallest heights: rows 0 .. max(1, 2h/3) - 1.
  std::vector<BMM_Color_24> two(8 * 2);
  ASSERT_EQ(1, JFillDefault(two.data(), 8, 2));
  EXPECT_EQ(two[0], kBand24[0]);
  // Element 8 starts the second row, already ramp: 2 * 2 / 3 = 1 band row.
  EXPECT_EQ(two[8], (BMM_Color_24{0, 0, 0}));
  // A width of 1 is refused; the ramp's step divides by width - 1, which would be 0.
  EXPECT_EQ(0, JFillDefault(two.data(), 1, 2));
}

TEST(FillDefault, SixtyFourBitForm) {
  Bitmap bm(120, 90);
  ASSERT_EQ(1, JFillDefault(&bm));
  const BMM_Color_64* p = bm.Pixels();
  EXPECT_EQ(p[0], Px(65535, 0, 0));
  // Row 59 is the last band row, and column 40 opens band 40 / 20 = 2, green.
  EXPECT_EQ(p[59 * 120 + 40], Px(0, 65535, 0));
  EXPECT_EQ(p[59 * 120 + 119], Px(65535, 0, 65535));
  EXPECT_EQ(p[60 * 120 + 0], Px(0, 0, 0));
  EXPECT_EQ(p[60 * 120 + 1], Px(550, 550, 550));  // 65535 / 119
  EXPECT_EQ(p[89 * 120 + 119], Px(65535, 65535, 65535));

  // 2h/3 rows with no minimum: a one-row bitmap is all ramp.
  Bitmap row(8, 1);
  ASSERT_EQ(1, JFillDefault(&row));
  EXPECT_EQ(row.Pixels()[0], Px(0, 0, 0));
  EXPECT_EQ(0, JFillDefault(static_cast<Bitmap*>(nullptr)));
}

// ---- Bitmap copies with channels and render information ----

struct AssertLog {
  // Static because the handler is a plain function with no context argument. Each report
  // overwrites the last, and source keeps the pointer, not a copy of the text.
  static inline const char* source = nullptr;
  static inline int line = 0;
  static void Handler(const HostReport& r) {
    source = r.source;
    line = r.line;
  }
};

// The channel has to exist already. As 7 is odd, the byte runs through all 256 values before
// repeating, and adding the bit shifts the sequence between channels.
void FillChannel(Bitmap& bm, ULONG bit) {
  auto* p = static_cast<unsigned char*>(bm.GetChannel(bit));
  const size_t n = static_cast<size_t>(bm.Width()) * bm.Height() * GBufferChannelSize(bit);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7 + bit);
}

TEST(CopyBitmap, CopiesImageChannelsTheSourceHasAndRenderInfoOnBit31) {
  Bitmap src(4, 3);
  FillPattern(src);
  src.CreateChannels(BMM_CHAN_Z | BMM_CHAN_MTL_ID | BMM_CHAN_BG);
  for (ULONG bit : {BMM_CHAN_Z, BMM_CHAN_MTL_ID, BMM_CHAN_BG}) FillChannel(src, bit);
  src.AllocRenderInfo()->fieldRender = 1;
  src.GetRenderInfo()->xscale = 321;

  Bitmap plain(4, 3);
  // Z is the one channel both asked for and present: the source has no NODE_ID, and its MTL_ID and
  // BG are not requested. Without JCOPY_RENDER_INFO the target does not even get an empty render
  // info.
  ASSERT_EQ(1, JCopyBitmap(&plain, &src, BMM_CHAN_Z | BMM_CHAN_NODE_ID));
  EXPECT_EQ(plain.ChannelsPresent(), BMM_CHAN_Z);  // narrowed to the source's
  EXPECT_EQ(0, std::memcmp(plain.GetChannel(BMM_CHAN_Z), src.GetChannel(BMM_CHAN_Z), 4 * 3 * 4));
  EXPECT_EQ(plain.GetRenderInfo(), nullptr);
  EXPECT_EQ(0, std::memcmp(plain.Pixels(), src.Pixels(), 4 * 3 * sizeof(BMM_Color_64)));

  Bitmap full(4, 3);
  ASSERT_EQ(1, JCopyBitmap(&full, &src, BMM_CHAN_ALL | JCOPY_RENDER_INFO));
  EXPECT_EQ(full.ChannelsPresent(), BMM_CHAN_Z | BMM_CHAN_MTL_ID | BMM_CHAN_BG);
  EXPECT_EQ(0, std::memcmp(full.GetChannel(BMM_CHAN_BG), src.GetChannel(BMM_CHAN_BG), 4 * 3 * 3));
  ASSERT_NE(full.GetRenderInfo(), nullptr);
  EXPECT_EQ(full.GetRenderInfo()->fieldRender, 1);
  EXPECT_EQ(full.GetRenderInfo()->xscale, 321);

  EXPECT_EQ(0, JCopyBitmap(nullptr, &src, 0));
  EXPECT_EQ(0, JCopyBitmap(&full, nullptr, 0));
}

TEST(CopyBitmap, UnequalSizesCopyTheOverlapWithoutReadingPastTheSource) {
  Bitmap src(3, 2);
  src.CreateChannels(BMM_CHAN_NODE_ID);
  FillChannel(src, BMM_CHAN_NODE_ID);
  Bitmap dst(5, 4);
  ASSERT_EQ(1, JCopyBitmap(&dst, &src, BMM_CHAN_NODE_ID));
  // The two arrays have different strides, 5 and 3 elements, so a block copy would shift rows.
  // Target elements outside the 3 x 2 overlap have to read 0.
  auto* d = static_cast<USHORT*>(dst.GetChannel(BMM_CHAN_NODE_ID));
  auto* s = static_cast<USHORT*>(src.GetChannel(BMM_CHAN_NODE_ID));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d[y * 5 + x], x < 3 && y < 2 ? s[y * 3 + x] : 0) << x << "," << y;
}

TEST(CopyBitmap, CopyFitResamplesChannelsAndAssertsOnNullSource) {
  Bitmap src(5, 4);
  FillPattern(src);
  src.CreateChannels(BMM_CHAN_MTL_ID | BMM_CHAN_UV);
  FillChannel(src, BMM_CHAN_MTL_ID);
  FillChannel(src, BMM_CHAN_UV);
  src.AllocRenderInfo()->devWidth = 77;

  Bitmap dst(3, 2);
  ASSERT_EQ(1, JCopyFit(&dst, &src, BMM_CHAN_MTL_ID | BMM_CHAN_UV | JCOPY_RENDER_INFO));
  ASSERT_NE(dst.GetRenderInfo(), nullptr);
  EXPECT_EQ(dst.GetRenderInfo()->devWidth, 77);
  // Columns 0, 2, 4 and rows 0, 3 of the source.
  auto* m = static_cast<unsigned char*>(dst.GetChannel(BMM_CHAN_MTL_ID));
  auto* sm = static_cast<unsigned char*>(src.GetChannel(BMM_CHAN_MTL_ID));
  auto* uv = static_cast<Point2*>(dst.GetChannel(BMM_CHAN_UV));
  auto* suv = static_cast<Point2*>(src.GetChannel(BMM_CHAN_UV));
  const int cols[] = {0, 2, 4}, rows[] = {0, 3};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(m[i * 3 + j], sm[rows[i] * 5 + cols[j]]);
      EXPECT_EQ(0, std::memcmp(&uv[i * 3 + j], &suv[rows[i] * 5 + cols[j]], sizeof(Point2)));
      EXPECT_EQ(dst.Pixels()[i * 3 + j], src.Pixels()[rows[i] * 5 + cols[j]]);
    }

  // The handler is swapped for this one call and put back before the checks, so a failing check
  // cannot leave it installed for later tests.
  HostReportHandler prev = SetHostReportHandler(&AssertLog::Handler);
  EXPECT_EQ(0, JCopyFit(&dst, static_cast<Bitmap*>(nullptr), 0));
  SetHostReportHandler(prev);
  EXPECT_STREQ(AssertLog::source, "JBITMAP");
  // Source name and line number are both pinned as values, so a change in what the assertion
  // reports fails here.
  EXPECT_EQ(AssertLog::line, 162);
}

TEST(CopyBitmap, CreateReplacesAndDeleteClears) {
  Bitmap* bm = nullptr;
  // The pointer is passed by reference and may start as null. A second create replaces the bitmap
  // it finds, so other copies of the old pointer must not be used afterwards.
  ASSERT_EQ(1, JCreateBitmap(bm, 8, 6, 1.5f));
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->Width(), 8);
  EXPECT_EQ(bm->Height(), 6);
  EXPECT_FLOAT_EQ(bm->Aspect(), 1.5f);
  ASSERT_EQ(1, JCreateBitmap(bm, 3, 2, 1));
  EXPECT_EQ(bm->Width(), 3);
  // Deleting also nulls the caller's pointer, which makes the second delete below a call on null
  // that does nothing.
  JDeleteBitmap(bm);
  EXPECT_EQ(bm, nullptr);
  JDeleteBitmap(bm);
}

// ---- Float-map blur ----

TEST(Blur, ZeroRadiiLeaveDestinationAlone) {
  // With both radii 0 neither pass runs, yet the result is 1. The source is not copied over, so a
  // caller wanting a plain copy has to make it itself.
  std::vector<float> src(12, 0.5f), dst(12, 7.0f);
  EXPECT_EQ(1, JBlur(dst.data(), src.data(), 4, 3, 0, 0));
  for (float v : dst) EXPECT_EQ(v, 7.0f);
}

TEST(Blur, FlatMapStaysFlatUpToTheEdges) {
  std::vector<float> src(9 * 7, 0.4f), dst(9 * 7);
  ASSERT_EQ(1, JBlur(dst.data(), src.data(), 9, 7, 3.5f, 2));
  // Near the border part of the kernel falls outside the map. Counting that part as 0 would pull
  // edge values below 0.4.
  for (float v : dst) EXPECT_NEAR(v, 0.4f, 1e-6);
}

double Total(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(Blur, SpikeSpreadsSymmetricallyAndKeepsItsTotal) {
  const int w = 21, h = 21, c = 10;
  std::vector<float> src(w * h, 0), dst(w * h, 0);
  // The spike sits 10 pixels from every edge, so nothing spills over the border and the total has
  // to stay 0.9.
  src[c * w + c] = 0.9f;
  // Width 3: a 3 x 3 box of 0.1.
  ASSERT_EQ(1, JBlur(dst.data(), src.data(), w, h, 2, 2));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_NEAR(dst[y * w + x], std::abs(x - c) <= 1 && std::abs(y - c) <= 1 ? 0.1f : 0, 1e-6) << x << "," << y;

  // Width 2: weights 1/4, 1/2, 1/4 along the row only.
  std::fill(dst.begin(), dst.end(), 0);
  ASSERT_EQ(1, JBlur(dst.data(), src.data(), w, h, 1, 0));
  // 0.9 / 4 = 0.225 on either side and 0.9 / 2 = 0.45 in the middle.
  EXPECT_NEAR(dst[c * w + c - 1], 0.225f, 1e-6);
  EXPECT_NEAR(dst[c * w + c], 0.45f, 1e-6);
  EXPECT_NEAR(dst[c * w + c + 1], 0.225f, 1e-6);
  EXPECT_NEAR(Total(dst), 0.9, 1e-6);

  // A fractional width in both directions.
  ASSERT_EQ(1, JBlur(dst.data(), src.data(), w, h, 2.7f, 3.3f));
  EXPECT_NEAR(Total(dst), 0.9, 1e-5);
  // Mirrored pixels are compared with each other, not with fixed numbers: a fractional width has
  // to add equal end weights on both sides, in rows and in columns.
  for (int d = 1; d <= 4; ++d) {
    EXPECT_NEAR(dst[c * w + c - d], dst[c * w + c + d], 1e-7);
    EXPECT_NEAR(dst[(c - d) * w + c], dst[(c + d) * w + c], 1e-7);
  }
}

TEST(Blur, ColumnPassAloneWorksOnDestination) {
  std::vector<float> dst(3 * 5, 0);
  dst[2 * 3 + 1] = 0.6f;
  // A row radius of 0 skips the pass that reads the source, so null is accepted and the columns
  // are blurred in place: 0.6 / 3 = 0.2 over three rows. The last call asks for the row pass and
  // is refused for want of a source.
  ASSERT_EQ(1, JBlur(dst.data(), nullptr, 3, 5, 0, 2));
  for (int y = 0; y < 5; ++y) EXPECT_NEAR(dst[y * 3 + 1], y >= 1 && y <= 3 ? 0.2f : 0, 1e-6) << y;
  EXPECT_EQ(dst[2 * 3 + 0], 0);
  EXPECT_EQ(0, JBlur(dst.data(), nullptr, 3, 5, 1, 0));
}

// ---- Overlay ----

struct Image {
  int w, h;
  std::vector<BMM_Color_64> px;
  Image(int w_, int h_, BMM_Color_64 fill = {}) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, fill) {}
  // Row by row with no bounds check: x has to stay below w and y below h.
  BMM_Color_64& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
};

// Opaque, every pixel distinct.
Image OpaqueSource(int w, int h) {
  Image s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.at(x, y) = Px(100 + x, 200 + y, 300 + x * y);
  return s;
}

TEST(Overlay, IntegerPositionCopiesAllButTheSourceBorder) {
  struct Case {
    int x, y;
  };
  // Wholly inside, cut at the top left, flush with the corner, and cut at the bottom right.
  for (Case c : {Case{2, 3}, Case{-1, -1}, Case{0, 0}, Case{7, 5}}) {
    Image src = OpaqueSource(5, 4);
    const BMM_Color_64 mark = Px(1, 2, 3, 4);
    Image dst(10, 8, mark);
    ASSERT_EQ(1, Overlay(dst.px.data(), 10, 8, src.px.data(), 5, 4, c.x, c.y, nullptr, 0, 0));
    for (int Y = 0; Y < 8; ++Y)
      for (int X = 0; X < 10; ++X) {
        const int sx = X - c.x, sy = Y - c.y;
        // The outermost source pixels are not drawn. Of a 5 x 4 source, columns 1..3 and rows 1..2
        // remain, so at (2, 3) the target changes in columns 3..5 and rows 4..5.
        const bool inner = sx >= 1 && sx <= 3 && sy >= 1 && sy <= 2;
        ASSERT_EQ(dst.at(X, Y), inner ? src.at(sx, sy) : mark) << c.x << "," << c.y << " at " << X << "," << Y;
      }
  }
}

TEST(Overlay, FractionalPositionTruncatesEachWeightedTerm) {
  Image src(3, 3, Px(0, 0, 0, 65535));
  src.at(0, 0).r = 1000;
  src.at(1, 0).r = 2001;
  src.at(0, 1).r = 3003;
  src.at(1, 1).r = 4005;
  // Target pixel (1, 1) falls on source position (0.75, 0.5), between the four pixels set above.
  // Starting from zero keeps the blend from adding anything, so the truncated sums can be read
  // directly.
  Image dst(4, 4);
  ASSERT_EQ(1, Overlay(dst.px.data(), 4, 4, src.px.data(), 3, 3, 0.25f, 0.5f, nullptr, 0, 0));
  // Weights 1/8, 3/8, 1/8, 3/8: 125 + 750 + 375 + 1501 (2752.625 untruncated).
  EXPECT_EQ(dst.at(1, 1).r, 2751);
  // 8191 + 24575 + 8191 + 24575: not quite opaque, so blended over the black.
  EXPECT_EQ(dst.at(1, 1).a, 65532);
  // Columns 1..2 and rows 1..2 only.
  EXPECT_EQ(dst.at(0, 1), BMM_Color_64{});
  EXPECT_EQ(dst.at(3, 1), BMM_Color_64{});
  EXPECT_EQ(dst.at(1, 3), BMM_Color_64{});
  EXPECT_NE(dst.at(2, 2).a, 0);
}

TEST(Overlay, AlphaLeavesReplacesOrBlends) {
  struct Case {
    // The sample's colour counts as already weighted by its alpha: it is added whole, and only the
    // old pixel is scaled by k. In the third case blue would reach 65535 + 19999 and is held at
    // 65535.
    BMM_Color_64 sample, old, want;
  };
  const Case cases[] = {
      {Px(5000, 5000, 5000, 0), Px(40000, 1, 2, 50000), Px(40000, 1, 2, 50000)},
      {Px(10, 20, 30, 65535), Px(40000, 1, 2, 50000), Px(10, 20, 30, 65535)},
      // k = 32767 / 65535: 10000 + 19999 and 32768 + 24999.
      {Px(10000, 0, 65535, 32768), Px(40000, 40000, 40000, 50000), Px(29999, 19999, 65535, 57767)},
  };
  for (const Case& c : cases) {
    // A 3 x 3 source is the smallest with a pixel inside its border, so only the centre one is
    // drawn.
    Image src(3, 3, Px(0, 0, 0, 0));
    src.at(1, 1) = c.sample;
    Image dst(3, 3, c.old);
    ASSERT_EQ(1, Overlay(dst.px.data(), 3, 3, src.px.data(), 3, 3, 0, 0, nullptr, 0, 0));
    EXPECT_EQ(dst.at(1, 1), c.want) << c.sample.a;
  }
}

TEST(Overlay, PositionsOutsideDoNothing) {
  // Comparisons with NaN are false, so a test written as "skip if outside" would let it through to
  // the conversion to integers.
  const float nan = std::nanf("");
  // Besides positions well outside, 10 and -5 only touch the target: the source starts right after
  // the last column or ends right before the first.
  const float positions[][2] = {{10.5f, 0}, {-5.5f, 0}, {0, 8.5f}, {0, -4.5f}, {10, 0}, {-5, 0}, {nan, 0}, {0, nan}};
  Image src = OpaqueSource(5, 4);
  for (const auto& p : positions) {
    Image dst(10, 8, Px(1, 2, 3, 4));
    EXPECT_EQ(1, Overlay(dst.px.data(), 10, 8, src.px.data(), 5, 4, p[0], p[1], nullptr, 0, 0));
    for (const BMM_Color_64& q : dst.px) ASSERT_EQ(q, Px(1, 2, 3, 4)) << p[0] << "," << p[1];
  }
}

// Partly transparent, colours within alpha.
Image MixedSource(int w, int h) {
  Image s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The multipliers scatter alpha over its range, with 0 at (0, 0). The products stay within
      // int even at the 1200 x 1200 used further down.
      const int a = (x * 7919 + y * 104729) % 65536;
      s.at(x, y) = Px(a * 3 / 4, a / 2, a / 5, a);
    }
  return s;
}

TEST(Overlay, ThreadSplitGivesTheSameRowsAsOneRowAtATime) {
  const int w = 37, h = 53;
  const float x = -1.75f, y = -2.5f;  // exact in binary, so y - Y keeps the same fraction
  // At this offset the source covers the whole target, 38.25 columns over 37 and 57.5 rows over
  // 53, so every row has blended pixels to compare.
  Image src = MixedSource(40, 60);
  Image base(w, h);
  for (int i = 0; i < w * h; ++i) base.px[i] = Px(i * 13 % 65536, i * 29 % 65536, i * 31 % 65536, i * 17 % 65536);
  Image dst = base;
  ASSERT_EQ(1, Overlay(dst.px.data(), w, h, src.px.data(), 40, 60, x, y, nullptr, 0, 0));
  for (int Y = 0; Y < h; ++Y) {
    // A target of one row leaves nothing to divide between threads. It starts from the same base
    // row because blending reads the old pixels, and y - Y moves the source up to match.
    Image row(w, 1);
    std::copy_n(&base.at(0, Y), w, row.px.begin());
    ASSERT_EQ(1, Overlay(row.px.data(), w, 1, src.px.data(), 40, 60, x, y - Y, nullptr, 0, 0));
    for (int X = 0; X < w; ++X) ASSERT_EQ(dst.at(X, Y), row.at(X, 0)) << X << "," << Y;
  }
}

class RecordingWindow : public HostWindow {
 public:
  explicit RecordingWindow(int answer) : answer_(answer) {}
  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override {
    messages.push_back({msg, wParam, lParam});
    // For this message lParam carries the address of the sender's int. It is also recorded, but
    // has no use once the call has returned.
    if (msg == FLT_CHECKABORT) *reinterpret_cast<int*>(lParam) = answer_;
    return 0;
  }
  struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<Message> messages;

 private:
  int answer_;
};

TEST(Overlay, WindowAnsweringStopStillReturnsOne) {
  const int n = 1200;
  Image src = MixedSource(n, n);
  for (int answer : {0, 1}) {
    Image dst(n, n);
    RecordingWindow wnd(answer);
    // The result is 1 even when the window answers stop, so a caller cannot learn from it whether
    // the image is complete.
    ASSERT_EQ(1, Overlay(dst.px.data(), n, n, src.px.data(), n, n, 0.5f, 0.5f, &wnd, 0, 0));
    // Whether a 500 ms step ends by time-out depends on the machine; what is sent must pair up.
    ASSERT_EQ(wnd.messages.size() % 2, 0u);
    // No messages at all also passes, as a fast machine may finish within the first step. When
    // there are some, each stop query is followed by a progress report, even after a stop answer.
    for (size_t i = 0; i < wnd.messages.size(); i += 2) {
      EXPECT_EQ(wnd.messages[i].msg, FLT_CHECKABORT);
      EXPECT_EQ(wnd.messages[i + 1].msg, FLT_PROGRESS);
      EXPECT_EQ(wnd.messages[i + 1].lParam, static_cast<LPARAM>((n - 1) * 1024));  // an end of 0 counts as rows
    }
    // Only the run without a stop has to be complete; after a stop the target may be partly drawn.
    if (answer == 0) {
      Image ref(n, n);
      Overlay(ref.px.data(), n, n, src.px.data(), n, n, 0.5f, 0.5f, nullptr, 0, 0);
      EXPECT_TRUE(dst.px == ref.px);
    }
  }
}

// ---- Evaluation cache ----

struct CacheWorld {
  // Kept outside the entries, which delete themselves. Every destructor adds to destroyed, but
  // only Release adds to released, so the two differ when an entry is deleted directly.
  int builds = 0, released = 0, destroyed = 0;
  int failBuilds = 0;  // builds to fail before one succeeds
  // The size an entry states when its build fails: non-zero asks the cache to make room and try
  // again, 0 gives up.
  int sizeOnFail = 0;
  bool noEntry = false;
};

class TestEntry : public JCacheEntry {
 public:
  explicit TestEntry(CacheWorld* world) : world_(world) {}
  ~TestEntry() override { ++world_->destroyed; }
  int SetUp(void* key1, void*) override {
    // A null or negative key is refused, which lets a test fail Get before anything is built.
    if (!key1 || *static_cast<int*>(key1) < 0) return 0;
    key = *static_cast<int*>(key1);
    return 1;
  }
  int Build(JCache*) override {
    if (world_->failBuilds > 0) {
      --world_->failBuilds;
      size = world_->sizeOnFail;
      return 0;
    }
    ++world_->builds;
    // The key is part of the size, so TotalSize() shows which entries remain: 204 can be 101 +
    // 103.
    size = 100 + key;
    return 1;
  }
  void Release() override {
    // Counted before the delete, since world_ belongs to the object and is gone after it.
    ++world_->released;
    delete this;
  }
  // The cast is unchecked: a TestCache creates nothing but TestEntry objects.
  int Equals(JCacheEntry* other) override { return static_cast<TestEntry*>(other)->key == key; }

  int key = 0;

 private:
  CacheWorld* world_;
};

class TestCache : public JCache {
 public:
  explicit TestCache(CacheWorld* world) : world_(world) {}
  JCacheEntry* NewEntry() override { return world_->noEntry ? nullptr : new TestEntry(world_); }

 private:
  CacheWorld* world_;
};

TEST(Cache, GetBuildsOnceThenReusesAndPutCountsDown) {
  CacheWorld world;
  TestCache cache(&world);
  cache.BeginEval();
  cache.BeginEval();
  int k1 = 1, k2 = 2;
  JCacheEntry* a = cache.Get(&k1, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Users(), 1);
  // Two evaluations have begun by now, and lastUse takes their running number. A later hit renews
  // it to 3.
  EXPECT_EQ(a->lastUse, 2);
  cache.BeginEval();
  // A hit still creates and sets up a second entry to compare with; it is released once the match
  // is found, so builds stays at 1.
  EXPECT_EQ(cache.Get(&k1, nullptr), a);
  EXPECT_EQ(a->Users(), 2);
  EXPECT_EQ(a->lastUse, 3);
  EXPECT_EQ(world.builds, 1);
  EXPECT_EQ(world.released, 1);  // the probe of the second Get
  JCacheEntry* b = cache.Get(&k2, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_EQ(cache.TotalSize(), 101 + 102);

  EXPECT_EQ(1, cache.Put(a));
  EXPECT_EQ(a->Users(), 1);
  EXPECT_EQ(1, cache.Put(a));
  EXPECT_EQ(1, cache.Put(a));  // surplus: stays at 0, flag untouched
  EXPECT_EQ(a->use, 0u);
  // Never handed out by this cache, so Put has to answer 0 without releasing it; a delete on this
  // stack object would be fatal.
  TestEntry stranger(&world);
  EXPECT_EQ(0, cache.Put(&stranger));
}

TEST(Cache, FlaggedEntryIsNotReused) {
  CacheWorld world;
  TestCache cache(&world);
  int k = 5;
  JCacheEntry* a = cache.Get(&k, nullptr);
  a->use |= JCacheEntry::kFlag;
  // The key matches, but a flagged entry is passed over, so a second one is built beside it while
  // the first keeps its user.
  JCacheEntry* b = cache.Get(&k, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(world.builds, 2);
}

TEST(Cache, ShrinkReleasesUnusedEntriesOnly) {
  CacheWorld world;
  TestCache cache(&world);
  int k1 = 1, k2 = 2, k3 = 3;
  JCacheEntry* used = cache.Get(&k1, nullptr);
  // Returning the entry at once leaves it cached without users, the state in which Shrink may
  // release it.
  cache.Put(cache.Get(&k2, nullptr));
  cache.Put(cache.Get(&k3, nullptr));
  used->use |= JCacheEntry::kFlag;
  const int releasedBefore = world.released;

  EXPECT_EQ(1, cache.Shrink(0, 100));  // memory ample, few entries: nothing to do
  EXPECT_EQ(cache.Count(), 3);

  EXPECT_EQ(1, cache.Shrink(0, 0));
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_EQ(world.released - releasedBefore, 2);
  EXPECT_EQ(cache.TotalSize(), 101);
  // use holds the user count and the flag together, so exactly 1 means one user and no flag.
  EXPECT_EQ(used->use, 1u);          // flag cleared, user kept
  // The earlier call gave 1 because nothing had to go; here room is wanted and the only entry has
  // a user, so the answer is 0.
  EXPECT_EQ(0, cache.Shrink(0, 0));  // nothing unused left

  EXPECT_EQ(1, cache.Put(used));
  EXPECT_EQ(1, cache.Shrink(0, 0));
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.TotalSize(), 0);
}

TEST(Cache, FailuresGiveNull) {
  CacheWorld world;
  TestCache cache(&world);
  int k = 1, bad = -1;

  EXPECT_EQ(cache.Get(&bad, nullptr), nullptr);  // key refused: the probe is deleted, not released
  EXPECT_EQ(world.destroyed, 1);
  EXPECT_EQ(world.released, 0);

  world.failBuilds = 1;
  world.sizeOnFail = 0;
  // failBuilds is 1, so a second Build would have succeeded: null shows that none was tried.
  EXPECT_EQ(cache.Get(&k, nullptr), nullptr);
  EXPECT_EQ(world.released, 1);

  world.failBuilds = 1;
  world.sizeOnFail = 500;  // asks for room, but there is nothing to free
  EXPECT_EQ(cache.Get(&k, nullptr), nullptr);

  world.noEntry = true;
  EXPECT_EQ(cache.Get(&k, nullptr), nullptr);
  EXPECT_EQ(cache.Count(), 0);
}

TEST(Cache, FailedBuildShrinksUnderTheLockAndRetries) {
  CacheWorld world;
  TestCache cache(&world);
  int k1 = 1, k2 = 2;
  JCacheEntry* held = cache.Get(&k1, nullptr);
  cache.Put(cache.Get(&k2, nullptr));
  int k3 = 3;
  // The first build of key 3 fails asking for 500, the cache releases the unused key 2, and the
  // second build succeeds with size 103. Key 1 is held and has to survive.
  world.failBuilds = 1;
  world.sizeOnFail = 500;
  JCacheEntry* e = cache.Get(&k3, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(static_cast<TestEntry*>(e)->key, 3);
  EXPECT_EQ(cache.Count(), 2);  // the unused entry went, the held one stayed
  EXPECT_EQ(cache.TotalSize(), 101 + 103);
  EXPECT_EQ(cache.Get(&k1, nullptr), held);
}

TEST(Cache, EnumStopsWhenTheCallbackSaysSo) {
  CacheWorld world;
  TestCache cache(&world);
  int keys[] = {1, 2, 3};
  for (int& k : keys) cache.Get(&k, nullptr);
  struct Visit {
    int seen = 0, stopAt;
  };
  // Without captures the lambda converts to a function pointer, so its state travels through the
  // void pointer.
  auto fn = [](JCacheEntry*, void* p) {
    auto* v = static_cast<Visit*>(p);
    return ++v->seen == v->stopAt ? 0 : 1;
  };
  Visit stop{0, 2};
  // The result counts the entries after which the callback said to go on: it stops on the second,
  // so two are seen but 1 is returned.
  EXPECT_EQ(cache.Enum(fn, &stop), 1);
  EXPECT_EQ(stop.seen, 2);
  Visit all{0, 99};
  EXPECT_EQ(cache.Enum(fn, &all), 3);
  EXPECT_EQ(all.seen, 3);
}

TEST(Cache, DestructorReleasesEverything) {
  CacheWorld world;
  {
    TestCache cache(&world);
    int keys[] = {1, 2};
    // The entries are never put back, so both still have a user when the cache is destroyed at the
    // end of the block; they have to be released all the same.
    for (int& k : keys) cache.Get(&k, nullptr);
  }
  EXPECT_EQ(world.released, 2);
  EXPECT_EQ(world.destroyed, 2);
}

}  // namespace
