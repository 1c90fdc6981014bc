// Choosing source pixels: every source test on a small frame, the perimeter/interior
// classification and the per-pixel filter tests.
#include "kelvo/toolkit/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/toolkit/maps.h"

namespace {

// Twelve pixels in all, so the expected strings below have twelve digits and read as three rows of
// four, top row first; pixel i sits at column i % 4, row i / 4.
constexpr int kW = 4, kH = 3;

// The bitmap, effect frame and per-pixel buffers that one selection call needs, kept together so a
// test can select several times over the same pixels.
struct Frame {
  Frame() : bm(kW, kH), flags(kW * kH, 0), weights(kW * kH, 0.0f) {
    f = MakeEffectFrame(kW, kH, 0, 0);
    // The channels have to exist before a test asks Channel() for them, since the tests write
    // through the returned pointer without a null check.
    bm.CreateChannels(BMM_CHAN_Z | BMM_CHAN_MTL_ID | BMM_CHAN_NODE_ID | BMM_CHAN_NORMAL | BMM_CHAN_REALPIX);
  }
  // The cast is unchecked: T must be the element type of the channel named by the bit, for example
  // USHORT for node ids and float for depth.
  template <class T>
  T* Channel(ULONG bit) {
    return static_cast<T*>(bm.GetChannel(bit));
  }
  // The selected pixels as a string of 0/1, row after row.
  std::string Selected() const {
    std::string s;
    for (unsigned char fl : flags) s += (fl & kSelSelected) ? '1' : '0';
    return s;
  }
  // Flags are cleared before the call but weights are not, so a weight set by one selection is
  // still there after the next. The return value is the selected-pixel count that
  // SelectSourcePixels reports.
  int Select(const SourceSettings& s, const USHORT* mask = nullptr) {
    std::fill(flags.begin(), flags.end(), 0);
    return SelectSourcePixels(&bm, mask, flags.data(), weights.data(), 0, nullptr, f, s);
  }
  Bitmap bm;
  EffectFrame f;
  std::vector<unsigned char> flags;
  std::vector<float> weights;
};

TEST(SelectSourcePixels, EverySourceTest) {
  Frame fr;
  auto* ids = fr.Channel<USHORT>(BMM_CHAN_NODE_ID);
  auto* mtl = fr.Channel<unsigned char>(BMM_CHAN_MTL_ID);
  auto* z = fr.Channel<float>(BMM_CHAN_Z);
  auto* normals = fr.Channel<std::uint32_t>(BMM_CHAN_NORMAL);
  auto* real = fr.Channel<RealPixel>(BMM_CHAN_REALPIX);
  // The patterns have different periods, so a test that reads the wrong channel gives a different
  // string: ids repeat every 3 pixels, materials every 2, normals every 4. Depth is missing in the
  // top row, and pixel 5 alone has a component above 1.
  for (int i = 0; i < kW * kH; ++i) {
    ids[i] = static_cast<USHORT>(i % 3);
    mtl[i] = static_cast<unsigned char>(i % 2 ? 5 : 0);
    z[i] = i < 4 ? BMM_NO_Z : -10.0f * static_cast<float>(i);  // 40 .. 110 in front
    normals[i] = CompressNormal(i % 4 == 0   ? Point3(0, 0, 1)
                                : i % 4 == 1 ? Point3(0, 0.8f, 0.6f)
                                : i % 4 == 2 ? Point3(1, 0, 0)
                                             : Point3(0, -1, 0));
    real[i] = MakeRealPixel(i == 5 ? 2.0f : 0.5f, 0.25f, 0.25f);
  }
  // The four alphas straddle the threshold: 254 is just below 255, 255 is on it, and 0 is outside
  // both the plain and the inverted range. Each row gets the same four, so the alpha cases repeat
  // one pattern of four digits.
  std::vector<BMM_Color_64> alphaRow = {{0, 0, 0, 254}, {0, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 65535}};
  for (int y = 0; y < kH; ++y) fr.bm.PutPixels(0, y, kW, alphaRow.data());

  struct Case {
    const char* what;
    SourceSettings s;
    const char* expected;
  };
  // Starts from default settings and applies one edit, so a case names just what differs. "object
  // 1" sets no source and so relies on object id being the default one.
  auto with = [](auto edit) {
    SourceSettings s;
    edit(s);
    return s;
  };
  // In "unclamped below 0.3" pixel 5 passes too, although its first component is 2, because the
  // other two are 0.25. In "depth 50..80" both ends count: pixels 5 to 8 lie at 50, 60, 70 and 80.
  const Case cases[] = {
      {"whole", with([](SourceSettings& s) { s.source = kSourceWhole; }), "111111111111"},
      {"object 1", with([](SourceSettings& s) { s.objectId = 1; }), "010010010010"},
      {"material 5", with([](SourceSettings& s) { s.source = kSourceMaterialId, s.materialId = 5; }), "010101010101"},
      {"unclamped above 1", with([](SourceSettings& s) { s.source = kSourceUnclamped; }), "000001000000"},
      {"unclamped below 0.3",
       with([](SourceSettings& s) { s.source = kSourceUnclamped, s.unclamped = 0.3f, s.unclampedInvert = 1; }),
       "111111111111"},
      // 45 degrees asks |z| >= 0.5 (a straight share of 90, not a cosine); a normal with an
      // exact -1 fails both ways.
      {"normal", with([](SourceSettings& s) { s.source = kSourceNormal, s.normal = 45; }), "110011001100"},
      {"normal inverted", with([](SourceSettings& s) { s.source = kSourceNormal, s.normal = 45, s.normalInvert = 1; }),
       "001000100010"},
      // Threshold 0 takes 255 and up; inverted, 1..254.
      {"alpha 0", with([](SourceSettings& s) { s.source = kSourceAlpha; }), "010101010101"},
      {"alpha 0 inverted", with([](SourceSettings& s) { s.source = kSourceAlpha, s.alphaInvert = 1; }), "100010001000"},
      {"depth 50..80", with([](SourceSettings& s) { s.source = kSourceDepthRange, s.zLow = 50, s.zHigh = 80; }),
       "000001111000"},
      {"unknown source", with([](SourceSettings& s) { s.source = 8; }), "000000000000"},
  };
  for (const Case& c : cases) {
    // The returned count is checked against the flags themselves, so a count that drifts from the
    // marked pixels fails even when the pattern is right.
    int n = fr.Select(c.s);
    const std::string selected = fr.Selected();
    EXPECT_EQ(selected, c.expected) << c.what;
    EXPECT_EQ(n, static_cast<int>(std::count(selected.begin(), selected.end(), '1'))) << c.what;
  }
  EXPECT_EQ(fr.weights[1], 1.0f);
  EXPECT_EQ(fr.weights[0], 1.0f);  // weights of earlier selections stay; the caller starts from zero
}

// A mask threshold of 1 starts at 511, which is 1 x 256 + 255, so pixels 5 to 8 (511, 512, 767,
// 65535) pass. Inverted it takes 1 to 510, and a mask value of 0 is selected by neither. A null
// mask selects nothing.
TEST(SelectSourcePixels, MaskThresholdsAndMissingChannels) {
  Frame fr;
  std::vector<USHORT> mask = {0, 1, 254, 255, 256, 511, 512, 767, 65535, 0, 0, 0};
  SourceSettings s;
  s.source = kSourceMask;
  s.mask = 1;  // 511 and up
  fr.Select(s, mask.data());
  EXPECT_EQ(fr.Selected(), "000001111000");
  s.maskInvert = 1;  // 1 .. 510
  fr.Select(s, mask.data());
  EXPECT_EQ(fr.Selected(), "011110000000");
  EXPECT_EQ(fr.Select(s, nullptr), 0);

  // This bitmap gets no channels, so a source that reads one must select nothing and return 0
  // rather than read through a null pointer.
  Bitmap bare(kW, kH);
  std::vector<unsigned char> flags(kW * kH, 0);
  std::vector<float> weights(kW * kH, 0);
  for (int source : {kSourceObjectId, kSourceMaterialId, kSourceUnclamped, kSourceNormal, kSourceDepthRange}) {
    s.source = source;
    EXPECT_EQ(SelectSourcePixels(&bare, nullptr, flags.data(), weights.data(), 0, nullptr, fr.f, s), 0) << source;
  }
  // A non-null starting value that is not meant to be read: finding null afterwards proves that
  // the call wrote the pointer for the absent depth channel and did not just leave it alone.
  float* depth = reinterpret_cast<float*>(&flags);
  s.source = kSourceWhole;
  SelectSourcePixels(&bare, nullptr, flags.data(), weights.data(), 1, &depth, fr.f, s);
  EXPECT_EQ(depth, nullptr);
  SelectSourcePixels(&fr.bm, nullptr, flags.data(), weights.data(), 1, &depth, fr.f, s);
  EXPECT_EQ(depth, fr.bm.GetChannel(BMM_CHAN_Z));
}

// Flags of a 5 x 4 selection after classification: P perimeter, I interior, . unselected.
std::string Classified(const char* selection, int fieldRender) {
  // The selection text must hold at least these 20 characters, row after row.
  const int w = 5, h = 4;
  std::vector<unsigned char> flags(w * h);
  for (int i = 0; i < w * h; ++i) flags[i] = selection[i] == '#' ? kSelSelected : 0;
  ClassifySelection(flags.data(), MakeEffectFrame(w, h, fieldRender, 0));
  std::string out;
  // Perimeter is looked at first, so a pixel carrying both bits would show as P; one with neither
  // shows as a dot.
  for (unsigned char fl : flags) out += fl & kSelPerimeter ? 'P' : fl & kSelInterior ? 'I' : '.';
  return out;
}

// The hole is at column 2, row 2. Its four direct neighbours become perimeter while the diagonal
// ones stay interior. With fields the vertical neighbours are rows 0 and 4; row 4 lies outside the
// image, so just row 0 changes.
TEST(ClassifySelection, NeighboursInsideTheImageOnly) {
  // The border does not make a pixel perimeter; a hole does.
  EXPECT_EQ(Classified("#####"
                       "#####"
                       "##.##"
                       "#####",
                       0),
            "IIIII"
            "IIPII"
            "IP.PI"
            "IIPII");
  // With fields the neighbours above and below are two rows away.
  EXPECT_EQ(Classified("#####"
                       "#####"
                       "##.##"
                       "#####",
                       1),
            "IIPII"
            "IIIII"
            "IP.PI"
            "IIIII");
}

TEST(PassesSourceFilter, FiltersOfSelectedPixels) {
  // Components run to 65535, so 13107 is exactly a fifth of full scale, and 0.2 x 255 gives the 51
  // used in the brightness cases.
  const BMM_Color_64 red{65535, 0, 0, 65535}, dim{13107, 13107, 13107, 65535}, green{0, 65535, 0, 65535};
  const BMM_Color_64 magenta{65535, 0, 65535, 65535};
  SourceSettings s;
  struct Case {
    int filter, bright, brightInvert;
    std::uint32_t hue;
    int hueRange;
    unsigned char flags;
    BMM_Color_64 px;
    bool expected;
  };
  // The limits are inclusive: brightness 51 passes at 51 and fails at 52, and inverting 52 lets it
  // in again. Hue colours keep red in the low byte, so 0x0000FF is red; green at 120 x 255 / 359 =
  // 85.2 becomes 85 and needs a range of 85. Filter 6 is unknown and rejects the pixel.
  const Case cases[] = {
      {kFilterAll, 0, 0, 0, 0, kSelInterior, red, true},
      {kFilterAll, 0, 0, 0, 0, kSelSelected, red, false},  // not classified: not selected there
      {kFilterEdge, 0, 0, 0, 0, kSelInterior, red, false},
      {kFilterEdge, 0, 0, 0, 0, kSelPerimeter, red, true},
      {kFilterPerimeter, 0, 0, 0, 0, kSelInterior, red, true},
      {kFilterPerimeterAlpha, 0, 0, 0, 0, kSelPerimeter, red, true},
      // Lightness 0.2 is byte 51.
      {kFilterBright, 51, 0, 0, 0, kSelInterior, dim, true},
      {kFilterBright, 52, 0, 0, 0, kSelInterior, dim, false},
      {kFilterBright, 52, 1, 0, 0, kSelInterior, dim, true},
      // Red is hue 0, green 120 degrees: byte 85.
      {kFilterHue, 0, 0, 0x0000FF, 0, kSelInterior, red, true},
      {kFilterHue, 0, 0, 0x0000FF, 84, kSelInterior, green, false},
      {kFilterHue, 0, 0, 0x0000FF, 85, kSelInterior, green, true},
      // Magenta is hue 300 degrees: trunc(300 x 255 / 359) = 213 (over 360 it would be 212).
      {kFilterHue, 0, 0, 0x0000FF, 212, kSelInterior, magenta, false},
      {kFilterHue, 0, 0, 0x0000FF, 213, kSelInterior, magenta, true},
      {6, 0, 0, 0, 0, kSelInterior, red, false},
  };
  for (const Case& c : cases) {
    s.filter = c.filter;
    s.bright = c.bright;
    s.brightInvert = c.brightInvert;
    s.hueColour = c.hue;
    s.hueRange = c.hueRange;
    EXPECT_EQ(PassesSourceFilter(s, c.flags, c.px), c.expected) << c.filter << " " << c.bright << " " << c.hueRange;
  }
}

// Surface Normal selects |z| at or above threshold / 90: a normal straight at the camera with
// threshold 90 sits exactly on the level.
TEST(SelectSourcePixels, SurfaceNormalLevelIsInclusive) {
  Frame fr;
  auto* normals = fr.Channel<std::uint32_t>(BMM_CHAN_NORMAL);
  // Pixel 5 is the one with |z| = 1, which equals 90 / 90; the others have z = 0. Inverted, the
  // pixel on the level drops out and the remaining 11 pass, so plain and inverted share no pixel
  // here.
  for (int i = 0; i < kW * kH; ++i) normals[i] = CompressNormal(i == 5 ? Point3(0, 0, 1) : Point3(1, 0, 0));
  SourceSettings s;
  s.source = kSourceNormal;
  s.normal = 90;
  EXPECT_EQ(fr.Select(s), 1);
  EXPECT_EQ(fr.Selected(), "000001000000");
  s.normalInvert = 1;
  EXPECT_EQ(fr.Select(s), kW * kH - 1);
}

// The Perimeter filter's coverage is the selection spread by radius 5 and strength 0.96 (each
// field by itself), then its edge coverage at level 0.97.
TEST(PerimeterCoverageMap, SpreadThenEdgeCoverageOfEachField) {
  const int w = 23, h = 17;
  std::vector<float> selection(w * h, 0.0f);
  // A 10 x 8 block plus one lone pixel at column 3, row 14, so the spread is exercised around both
  // a solid area and an isolated point.
  for (int y = 4; y <= 11; ++y)
    for (int x = 6; x <= 15; ++x) selection[y * w + x] = 1;
  selection[14 * w + 3] = 1;
  for (int fields : {0, 1}) {
    SCOPED_TRACE(fields);
    const EffectFrame f = MakeEffectFrame(w, h, fields, 1);
    std::vector<float> expected = selection, map = selection;
    // With fields the spread runs in place twice, mode 1 and then mode 2, one field each; without
    // them a single run in mode 4 covers the whole map.
    if (fields) {
      ASSERT_EQ(SpreadMap(expected.data(), w, h, 5.0f, 0.96f, 1), 1);
      ASSERT_EQ(SpreadMap(expected.data(), w, h, 5.0f, 0.96f, 2), 1);
    } else {
      ASSERT_EQ(SpreadMap(expected.data(), w, h, 5.0f, 0.96f, 4), 1);
    }
    ASSERT_EQ(EdgeCoverageMap(expected.data(), expected.data(), w, h, 0.97f, f), 1);
    ASSERT_EQ(PerimeterCoverageMap(map.data(), f), 1);
    // Exact float equality is intended: the function must perform the same steps in the same order
    // as above. The check after it rules out a match where nothing was changed.
    EXPECT_EQ(map, expected);
    EXPECT_NE(map, selection);
  }
}

}  // namespace
