// The hilight filter: its parameter tree, the filter object, and the renderer's stages on small
// frames built in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "effect_fixture.h"
#include "host/bitmap.h"
#include "host/imagefilter.h"
#include "kelvo/hilight/hilight_children.h"
#include "kelvo/hilight/hilight_data.h"
#include "kelvo/hilight/hilight_render.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/read_tree.h"
#include "kelvo/toolkit/source_capture.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"

namespace {

using namespace hilight;
using namespace effect_test;

constexpr BMM_Color_64 kWhitePixel{65535, 65535, 65535, 65535};

struct FilterDeleter {
  void operator()(KVHilight_Filter* f) const {
    if (f) f->DeleteThis();
  }
};

// A hilight filter with its default tree.
class HilightFilterTest : public ::testing::Test {
 public:
  void SetUp() override {
    RegisterKelvoClasses();
    filter.reset(Create_KVHilight_Filter());
    ASSERT_NE(filter, nullptr);
    rend = dynamic_cast<JDataNode*>((*dynamic_cast<JDataNode*>(filter->Data()))(kRend));
    ASSERT_NE(rend, nullptr);
  }
  void Set(int child, float v) { SetFloat(rend, child, v); }
  int Render(Frame& frame, HWND window = nullptr) {
    filter->SetSource(&frame.bm);
    return static_cast<JFilterBase*>(filter.get())->Render(window);
  }
  std::unique_ptr<KVHilight_Filter, FilterDeleter> filter;
  JDataNode* rend = nullptr;
};

// A square of object-1 pixels. Tests that draw from it select with the All filter: under the
// default Edge filter only the square's outline holds source colour, which the grid may miss.
void PaintBlock(Frame& frame, int x0, int y0, int side, BMM_Color_64 c = kWhitePixel) {
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x) frame.Paint(x, y, c);
}

// ---- the parameter tree

const ChildDefault kRendChildren[kChildCount] = {
    {kF, 1, kNone, kNone, ""},
    {kF, 1, kNone, kNone, "Object ID"},
    {kF, 1, kNone, kNone, "Material ID"},
    {kF, 1, kNone, kNone, "Unclamped Color"},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, "Surface Normal"},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, "Mask"},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, "Alpha"},
    {kF, 0, kNone, kNone, ""},
    {kF, 1000, kNone, kNone, "Z Buffer Hi"},
    {kF, 0, kNone, kNone, "Z Buffer Lo"},
    {kF, 1, kNone, kNone, ""},  // filter: Edge
    {kF, 0, kNone, kNone, "Bright"},
    {kF, 0, kNone, kNone, ""},
    {kC, 0, kRed, kNone, "Hue"},
    {kF, 0, kNone, kNone, "Hue Range"},
    {kF, 30, kNone, kNone, "Angle"},
    {kF, 4, kNone, kNone, "Clamp"},
    {kF, 0, kNone, kNone, ""},
    {kF, 50, kNone, kNone, "Alt. Ray Size"},
    {kF, 1, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 1234, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 1, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, "Distance Fade"},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, "Size Fade"},
    {kF, 0, kNone, kNone, ""},
    {kF, 10, kNone, kNone, "Size"},
    {kF, 4, kNone, kNone, "Points"},
    {kF, 1, kNone, kNone, ""},
    {kC, 0, kRed, kNone, "User Color"},
    {kF, 100, kNone, kNone, "Intensity"},
    {kG, 0, kWhite, kBlue, "Radial Color"},
    {kG, 0, kWhite, kBlack, "Radial Transparency"},
    {kG, 0, kBlack, kBlack, "Circular Color"},
    {kG, 0, kBlack, kBlack, "Circular Transparency"},
    {kG, 0, kWhite, kWhite, "Radial Size"},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 7, kNone, kNone, ""},
    {kF, 50, kNone, kNone, ""},
    {kF, 98, kNone, kNone, ""},
};

TEST(HilightTree, DefaultChildrenKindsValuesAndNames) {
  RegisterKelvoClasses();
  std::unique_ptr<KVHilight_Data, RefDeleter> root(Create_KVHilight_Data());
  ExpectEffectRoot<KVHilight_Aux_Data>(root.get(), "Kelvo Hilight Parameters");
  ExpectRendChildren(dynamic_cast<KVHilight_Rend_Data*>(root->Child(kRend)), kRendChildren, kChildCount);
}

TEST(HilightTree, SettingsStreamRestoresEveryChild) {
  RegisterKelvoClasses();
  std::unique_ptr<KVHilight_Data, RefDeleter> root(Create_KVHilight_Data());
  auto* rend = dynamic_cast<JDataNode*>(root->Child(kRend));
  MarkEveryChild(rend, kRendChildren, kChildCount);
  SetFloat(dynamic_cast<JDataNode*>(root->Child(kAux)), 2, 1);

  std::unique_ptr<JMemBlock> block(SaveRefMaker(root.get()));
  ASSERT_NE(block, nullptr);
  std::unique_ptr<ReferenceMaker, RefDeleter> loaded(LoadRefMaker(block.get()));
  auto* back = dynamic_cast<KVHilight_Data*>(loaded.get());
  ASSERT_NE(back, nullptr);
  ExpectSameChildren(rend, dynamic_cast<KVHilight_Rend_Data*>(back->Child(kRend)), kRendChildren, kChildCount);
  EXPECT_EQ(ReadFloat(dynamic_cast<JDataNode*>(back->Child(kAux)), 2, 0), 1.0f);
}

TEST_F(HilightFilterTest, FilterIdentity) {
  EXPECT_STREQ(filter->GetFilterDescription(), "Solvane Hilight");
  EXPECT_EQ(filter->GetFilterVersion(), 200u);
  EXPECT_EQ(filter->GetFilterCapabilities(), 7u);
  EXPECT_EQ(filter->ChannelsRequired(), 55ul);
  EXPECT_STREQ(static_cast<JClassBase*>(filter.get())->GetCD()->ClassName(), "Solvane Hilight Filter");
  EXPECT_STREQ(kHilightSettingsFile.fileType, "Solvane Hilight files (*.kvh)");
  EXPECT_STREQ(kHilightSettingsFile.extension, "kvh");
  EXPECT_STREQ(kHilightSettingsFile.saveTitle, "Save Kelvo Hilight Settings");
  EXPECT_STREQ(kHilightSettingsFile.loadTitle, "Load Kelvo Hilight Settings");
  EXPECT_STREQ(kHilightSettingsFile.folder, "\\zentha\\plugins\\kelvo");
}

// ---- evaluation

TEST_F(HilightFilterTest, EvaluationReadsTheTreeAndSetsUpTheRayContext) {
  Frame frame(40, 20);
  Set(kColourMode, 2.9f);  // User, by truncation
  SetColour(rend, kUserColour, Point3(0, 1, 0.5f));
  HilightRenderState s;
  ASSERT_EQ(EvaluateHilightState(s, rend, &frame.bm, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(s.select.filter, kFilterEdge);
  EXPECT_FLOAT_EQ(s.size, 4.0f);  // 10 % of the width
  EXPECT_EQ(s.points, 4);
  EXPECT_EQ(s.clamp, 4.0f);
  EXPECT_EQ(s.seed, 1234);
  EXPECT_EQ(s.varySize, 1);
  EXPECT_EQ(s.colourMode, 2);
  EXPECT_EQ(s.plain, 1);
  EXPECT_EQ(s.userR, 0);
  EXPECT_EQ(s.userG, 65280);
  EXPECT_EQ(s.userB, 128 * 256);
  EXPECT_EQ(s.intensity, 100.0f);
  EXPECT_EQ(s.mask, s.flags.data());
  EXPECT_EQ(s.maskBit, 0x08);
  EXPECT_EQ(s.stars.size(), 800u);
  EXPECT_EQ(GradientTableValue(&s.gradients.radialColour, kGradientTableSize, 3, 1.0f), 65280);
  EXPECT_EQ(GradientTableValue(&s.gradients.radialTransparency, kGradientTableSize, 4, 1.0f), 0);

  Set(kColourMode, 0);
  HilightRenderState gradient;
  ASSERT_EQ(EvaluateHilightState(gradient, rend, &frame.bm, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(gradient.plain, 0);
}

TEST_F(HilightFilterTest, AGradientThatIsNotOneFailsBeforeTheFrameIsTouched) {
  rend->ReplaceReference(kRadialSize, Create_JFloatData());
  Frame frame(20, 20);
  PaintBlock(frame, 5, 5, 6);
  const auto before = frame.Pixels();
  EXPECT_EQ(Render(frame), 0);
  EXPECT_EQ(frame.Pixels(), before);
}

// ---- sources and centres

TEST_F(HilightFilterTest, SourcesFillTheSourceMapAndGiveTheirMeanPosition) {
  Set(kFilter, kFilterAll);
  Set(kRotateByPosition, 1);
  Set(kRotateByDistance, 1);  // the only setting that asks for depth here
  Frame frame(10, 10);
  frame.Paint(2, 2, kWhitePixel, 1, -4.0f);
  frame.Paint(4, 6, kWhitePixel, 1, -8.0f);
  HilightRenderState s;
  ASSERT_EQ(EvaluateHilightState(s, rend, &frame.bm, nullptr, nullptr, nullptr), 1);
  const EffectFrame f = DescribeSelectionFrame(&frame.bm, nullptr, 1);
  ASSERT_EQ(SelectSourcePixels(&frame.bm, nullptr, s.flags.data(), s.selectionMap.data(), 0, &s.depth, f, s.select), 2);
  ClassifySelection(s.flags.data(), f);
  ASSERT_EQ(FilterHilightSources(&frame.bm, s.flags.data(), s.stars.data(), f, s), 2);
  EXPECT_EQ(s.averageColumn, 3.0f);
  EXPECT_EQ(s.averageRow, 4.0f);
  EXPECT_EQ(s.averageDepth, -6.0f);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool source = (x == 2 && y == 2) || (x == 4 && y == 6);
      EXPECT_EQ(s.sourceMap[At(x, y, 10)], source ? 1.0f : 0.0f) << x << "," << y;
    }
  EXPECT_EQ(s.stars[At(4, 6, 10)], kWhitePixel);  // Pixel mode captures the colour
}

// A 6 x 6 block of sources at 20..25 on a 50 x 50 frame. Clamp 1 spreads it by one pixel up and
// left (the box leaves out its first row and column) and every pixel there is a centre; Clamp 10
// keeps the points of the 10-pixel grid (from 5) whose box reaches the block.
TEST_F(HilightFilterTest, ClampSetsTheGridOfStarCentres) {
  struct Case {
    float clamp;
    int firstCentre, lastCentre, step;
  };
  // A fractional Clamp rounds, for the spread and the grid alike: 3 (grid from 1, spread 3).
  const Case cases[] = {{1, 19, 25, 1}, {10, 15, 25, 10}, {2.5f, 19, 25, 3}, {3.4f, 19, 25, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clamp);
    Set(kClamp, c.clamp);
    Frame frame(50, 50);
    HilightRenderState s;
    ASSERT_EQ(EvaluateHilightState(s, rend, &frame.bm, nullptr, nullptr, nullptr), 1);
    for (int y = 20; y < 26; ++y)
      for (int x = 20; x < 26; ++x) s.sourceMap[At(x, y, 50)] = 1;
    s.stars[At(0, 0, 50)] = {100, 200, 300, 400};
    const EffectFrame f = DescribeSelectionFrame(&frame.bm, nullptr, 1);
    ASSERT_EQ(MarkStarCentres(f, s), 1);
    auto onGrid = [&](int v) { return v >= c.firstCentre && v <= c.lastCentre && (v - c.firstCentre) % c.step == 0; };
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 50; ++x)
        ASSERT_EQ((s.flags[At(x, y, 50)] & kSelStarCentre) != 0, onGrid(x) && onGrid(y)) << x << "," << y;
    EXPECT_EQ(s.stars[At(0, 0, 50)], (BMM_Color_64{0, 0, 0, 400})) << "off the centres only alpha stays";
  }
}

// ---- stars

// Which of the four directions a star at the middle of a 41 x 41 frame lights at distance d.
struct Lit {
  bool up, right, down, left;
  bool operator==(const Lit&) const = default;
};

Lit StarLights(HilightRenderState& s, int d) {
  EffectFrame f = MakeEffectFrame(41, 41, 0, 0);
  s.width = s.height = 41;
  s.flags.assign(41 * 41, 0);
  s.stars.assign(41 * 41, BMM_Color_64{});
  s.mask = s.flags.data();
  s.maskBit = kSelRayPixel;
  s.plain = 1;
  s.centreX = s.centreY = 20;
  DrawHilightStar(20, 20, 10, 65535, kWhitePixel, s.stars.data(), f, s);
  auto lit = [&](int x, int y) { return s.stars[At(x, y, 41)].r > 0; };
  EXPECT_FALSE(lit(20 + d / 2 + 1, 20 - d / 2 - 1)) << "between the rays";
  return {lit(20, 20 - d), lit(20 + d, 20), lit(20, 20 + d), lit(20 - d, 20)};
}

TEST(HilightStars, RaysByPointsAngleAltRaysAndRotation) {
  struct Case {
    const char* name;
    int points;
    float angle;
    bool altRays, byPosition, byDistance;
    int distance;
    Lit expected;
  };
  // width / 4 as mean column and row, or minus it as mean depth, turns a star by a quarter.
  const Case cases[] = {
      {"one ray points up", 1, 0, false, false, false, 6, {true, false, false, false}},
      {"four rays: up, right, down, left", 4, 0, false, false, false, 6, {true, true, true, true}},
      {"angle 90 turns the first ray right", 1, 90, false, false, false, 6, {false, true, false, false}},
      {"alternate rays reach 3", 4, 0, true, false, false, 3, {true, true, true, true}},
      {"but not 7", 4, 0, true, false, false, 7, {true, false, true, false}},
      {"rotated by position", 1, 0, false, true, false, 6, {false, true, false, false}},
      {"rotated by distance", 1, 0, false, false, true, 6, {false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HilightRenderState s;
    s.points = c.points;
    s.angle = c.angle;
    s.altRays = c.altRays;
    s.altRaySize = 50;
    s.rotateByPosition = c.byPosition;
    s.averageColumn = s.averageRow = 41.0f / 4;
    s.rotateByDistance = c.byDistance;
    s.averageDepth = -41.0f / 4;
    EXPECT_EQ(StarLights(s, c.distance), c.expected);
  }
}

// The variations draw from the runtime generator (state x 214013 + 2531011, bits 16..30): the
// angle first, f + r / 32768 x 2pi, then the length, r x L / 32768.
TEST(HilightStars, VaryAngleThenVarySize) {
  struct Case {
    int varyAngle, varySize;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.varyAngle << c.varySize);
    std::uint32_t state = 777;
    auto draw = [&] {
      state = state * 214013u + 2531011u;
      return static_cast<int>((state >> 16) & 0x7FFF);
    };
    const float f0 = 0 * 0.017453292f - 1.5707964f;
    const float angle = c.varyAngle ? f0 + static_cast<float>(draw()) / 32768.0f * 6.2831855f : f0;
    const float length = c.varySize ? static_cast<float>(draw()) * 10.0f / 32768.0f : 10.0f;
    HilightRenderState s;
    s.points = 1;
    s.varyAngle = c.varyAngle;
    s.varySize = c.varySize;
    KVSrand(777);
    StarLights(s, 3);
    EXPECT_EQ(s.rayAngle, angle);
    EXPECT_EQ(s.rayLength, length);
  }
}

// ---- through the filter

// One white source at (10, 10) on a 40 x 40 frame, Angle 0, no variation: Size 10 gives rays of
// 4 pixels. The ray up covers column 10 by 0.75 (width 1.5 from 9.25), so pixel (10, 8) takes
// weight trunc(65535 x 0.75) and the plain fade (4 - d) / 4 at d = 2.
TEST_F(HilightFilterTest, RendersAPlainStarThroughTheFilter) {
  Set(kAngle, 0);
  Set(kVarySize, 0);
  Frame frame(40, 40);
  frame.Paint(10, 10, kWhitePixel);
  RecordingWindow window;
  ASSERT_EQ(Render(frame, &window), 1);
  const auto px = frame.Pixels();
  const float d = static_cast<float>(FastSqrt(4.0));
  const USHORT v = static_cast<USHORT>(65535.0f * (49151 / 65535.0f * (4 - d) / 4));
  EXPECT_NEAR(v, 24575, 1);
  const BMM_Color_64& up = px[At(10, 8, 40)];
  EXPECT_EQ(up.r, v);
  EXPECT_EQ(up.g, v);
  EXPECT_EQ(up.b, v);
  EXPECT_NEAR(up.a, v, 1) << "Affect Alpha adds the lightness";
  for (auto [x, y] : {std::pair{12, 8}, {10, 10}, {16, 10}, {20, 20}})
    EXPECT_EQ(px[At(x, y, 40)], (x == 10 && y == 10 ? kWhitePixel : BMM_Color_64{})) << x << "," << y;
  for (auto [x, y] : {std::pair{12, 10}, {10, 12}, {8, 10}}) EXPECT_GT(px[At(x, y, 40)].r, 0) << x << "," << y;

  // Progress and a stop query for every row of the star pass, then a stop query per composited row.
  std::vector<std::pair<int, int>> rows;
  for (int y = 0; y < 40; ++y) rows.push_back({y, 39});
  EXPECT_EQ(window.progress, rows);
  EXPECT_EQ(window.queries, 80);
}

// A plain ray pixel of weight 49151 (the up ray covers column 10 by 0.75) at distance d on a ray
// of length R takes start x 49151 / 65535 x (R - d) / R of each channel.
int PlainRayValue(int start, float R, float d) {
  const float S = 49151 / 65535.0f * (R - d) / R;
  return static_cast<int>(ClampFloat(start * S, 0, 65535));
}

// Pixel mode starts the rays from the captured pixel colour, User mode from the user colour
// (red, 255 x 256), Gradient mode reads the gradients (white to blue: blue above red).
TEST_F(HilightFilterTest, ColourModes) {
  const float d = static_cast<float>(FastSqrt(4.0));
  struct Case {
    int mode;
    int r, g, b;  // -1: by the gradients
  };
  const Case cases[] = {{kColourPixel, PlainRayValue(30000, 4, d), PlainRayValue(20000, 4, d), PlainRayValue(10000, 4, d)},
                        {kColourUser, PlainRayValue(65280, 4, d), 0, 0},
                        {kColourGradient, -1, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Set(kColourMode, static_cast<float>(c.mode));
    Set(kVarySize, 0);
    Set(kAngle, 0);
    Frame frame(40, 40);
    frame.Paint(10, 10, {30000, 20000, 10000, 65535});
    ASSERT_EQ(Render(frame), 1);
    const BMM_Color_64 p = frame.Pixels()[At(10, 8, 40)];
    if (c.r >= 0) {
      EXPECT_EQ(p.r, c.r);
      EXPECT_EQ(p.g, c.g);
      EXPECT_EQ(p.b, c.b);
    } else {
      EXPECT_GT(p.r, 0);
      EXPECT_EQ(p.g, p.r);
      EXPECT_GT(p.b, p.r);
    }
  }
}

// The size fade shortens the rays by (F + depth) / F before drawing; the brightness fade scales
// the star light by the same factor in the composite. Sources at depth -5, F = 10: half.
TEST_F(HilightFilterTest, SizeAndBrightnessFades) {
  const float d1 = static_cast<float>(FastSqrt(1.0)), d2 = static_cast<float>(FastSqrt(4.0));
  struct Case {
    const char* name;
    int sizeFade, brightFade;
    int at9, at8;  // red at (10, 9) and (10, 8)
  };
  const Case cases[] = {
      {"no fade", 0, 0, PlainRayValue(65535, 4, d1), PlainRayValue(65535, 4, d2)},
      {"size fade: rays of 2", 1, 0, PlainRayValue(65535, 2, d1), 0},
      {"brightness fade", 0, 1, static_cast<int>(PlainRayValue(65535, 4, d1) * 0.5f),
       static_cast<int>(PlainRayValue(65535, 4, d2) * 0.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Set(kVarySize, 0);
    Set(kAngle, 0);
    Set(kSizeFadeOn, static_cast<float>(c.sizeFade));
    Set(kSizeFade, 10);
    Set(kBrightFadeOn, static_cast<float>(c.brightFade));
    Set(kBrightFade, 10);
    Set(kPoints, 1);  // the ray up alone
    Frame frame(40, 40);
    frame.Paint(10, 10, kWhitePixel, 1, -5.0f);
    ASSERT_EQ(Render(frame), 1);
    const auto px = frame.Pixels();
    EXPECT_EQ(px[At(10, 9, 40)].r, c.at9);
    EXPECT_EQ(px[At(10, 8, 40)].r, c.at8);
  }
}

// Under the Perimeter filter the star light is weakened by 1 - the coverage of the widened
// selection; the stars themselves are those of All.
TEST_F(HilightFilterTest, PerimeterFilterTakesTheCoverage) {
  const int w = 40, h = 30;
  auto render = [&](int filterKind) {
    SetUp();
    Set(kColourMode, kColourUser);
    Set(kFilter, static_cast<float>(filterKind));
    Set(kVarySize, 0);
    Frame frame(w, h);
    PaintBlock(frame, 12, 10, 10, {0, 0, 0, 65535});
    EXPECT_EQ(Render(frame), 1);
    return frame.Pixels();
  };
  const auto all = render(kFilterAll), perimeter = render(kFilterPerimeter);
  ExpectPerimeterAttenuation(all, perimeter, w, h, 12, 10, 22, 20, 5);
}

TEST_F(HilightFilterTest, NothingToDrawLeavesTheFrame) {
  struct Case {
    const char* name;
    int child;
    float value;
    int mode;
    bool draws;
  };
  const Case cases[] = {
      {"the control: defaults draw", kSize, 10, kColourPixel, true},
      {"size 0", kSize, 0, kColourPixel, false},
      {"intensity 0 in Pixel mode", kIntensity, 0, kColourPixel, false},
      {"intensity 0 in User mode", kIntensity, 0, kColourUser, false},
      {"no pixel of the object id", kObjectId, 2, kColourPixel, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Set(kFilter, kFilterAll);
    Set(c.child, c.value);
    Set(kColourMode, static_cast<float>(c.mode));
    Frame frame(30, 30);
    PaintBlock(frame, 10, 10, 8, {30000, 30000, 30000, 65535});
    const auto before = frame.Pixels();
    EXPECT_EQ(Render(frame), 1);
    EXPECT_EQ(frame.Pixels() != before, c.draws);
  }
}

// Clamp 10 puts the grid at 5, 15, 25, 35. A lone source at (13, 13) spreads over the grid
// points (5, 5) ... (15, 15), none of which is a source: their captured colour is black, so
// their stars add nothing. A source on the grid point itself lights the frame.
TEST_F(HilightFilterTest, GridPointsOutsideTheSourcesAreBlackInPixelMode) {
  for (int at : {13, 15}) {
    SCOPED_TRACE(at);
    Set(kClamp, 10);
    Frame frame(40, 40);
    frame.Paint(at, at, kWhitePixel);
    const auto before = frame.Pixels();
    ASSERT_EQ(Render(frame), 1);
    EXPECT_EQ(frame.Pixels() == before, at == 13);
  }
}

// A lit centre crossed only by the rays of black stars still adds its captured colour: the
// black stars' rays mark it. Clamp 10 and a lone grey source at (15, 15) make the centres (5, 5),
// (15, 5), (5, 15) and (15, 15), only the last a source; Size 50 gives rays of 20 pixels, so
// the ray right from (5, 15) and the ray down from (15, 5) cross it (its own rays start beside
// it). The frame's 30000 there gains the captured 30000.
TEST_F(HilightFilterTest, BlackStarsMarkTheCentresTheirRaysCross) {
  Set(kClamp, 10);
  Set(kSize, 50);
  Set(kAngle, 0);
  Set(kVarySize, 0);
  Set(kFilter, kFilterAll);
  Frame frame(40, 40);
  frame.Paint(15, 15, {30000, 30000, 30000, 65535});
  ASSERT_EQ(Render(frame), 1);
  const BMM_Color_64 centre = frame.Pixels()[At(15, 15, 40)];
  EXPECT_EQ(centre.r, 60000);
  EXPECT_EQ(centre.g, 60000);
  EXPECT_EQ(centre.b, 60000);
}

TEST_F(HilightFilterTest, TheSeedFixesTheVariation) {
  auto render = [](KVHilight_Filter* f) {
    Frame frame(60, 40);
    PaintBlock(frame, 20, 12, 16);
    f->SetSource(&frame.bm);
    EXPECT_EQ(static_cast<JFilterBase*>(f)->Render(nullptr), 1);
    return frame.Pixels();
  };
  Set(kFilter, kFilterAll);
  const auto first = render(filter.get());
  KVSrand(99);  // whatever the generator held before, the seed decides
  EXPECT_EQ(render(filter.get()), first);
  Set(kSeed, 4321);
  EXPECT_NE(render(filter.get()), first);

  // Renders on two threads at once, each with a filter of its own, draw their seed's sequence.
  std::unique_ptr<KVHilight_Filter, FilterDeleter> own[2] = {
      std::unique_ptr<KVHilight_Filter, FilterDeleter>(Create_KVHilight_Filter()),
      std::unique_ptr<KVHilight_Filter, FilterDeleter>(Create_KVHilight_Filter())};
  int same[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    auto* ownRend = dynamic_cast<JDataNode*>((*dynamic_cast<JDataNode*>(own[t]->Data()))(kRend));
    SetFloat(ownRend, kFilter, kFilterAll);
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) same[t] += render(own[t].get()) == first;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(same[0], 10);
  EXPECT_EQ(same[1], 10);
}

// With fields, Clamp 4 puts every centre on an even row and Clamp 2 on an odd one: the stars
// stay in their field's rows.
TEST_F(HilightFilterTest, FieldsNeverLeak) {
  for (float clamp : {4.0f, 2.0f}) {
    SCOPED_TRACE(clamp);
    Set(kClamp, clamp);
    Set(kFilter, kFilterAll);
    Frame frame(40, 40);
    PaintBlock(frame, 14, 14, 10);
    frame.Fields(1);
    const auto before = frame.Pixels();
    ASSERT_EQ(Render(frame), 1);
    const auto after = frame.Pixels();
    const int untouched = clamp == 4 ? 1 : 0;
    int changed = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool same = after[At(x, y, 40)] == before[At(x, y, 40)];
        if ((y & 1) == untouched) {
          EXPECT_TRUE(same) << x << "," << y;
        }
        changed += !same;
      }
    EXPECT_GT(changed, 0);
  }
}

// Each field's pass starts the seed's sequence afresh, so a star draws the same length whichever
// field comes first. Clamp 1 makes (29..30, 19..20) centres around the lone source at (30, 20);
// only the source holds colour, and it is the second centre its (even) field meets.
TEST_F(HilightFilterTest, EachFieldStartsTheSequenceAfresh) {
  Set(kClamp, 1);
  std::vector<BMM_Color_64> result[2];
  for (int firstOdd : {0, 1}) {
    Frame frame(40, 40);
    frame.Paint(30, 20, kWhitePixel);
    frame.Fields(firstOdd);
    ASSERT_EQ(Render(frame), 1);
    result[firstOdd] = frame.Pixels();
  }
  EXPECT_EQ(result[0], result[1]);
}

TEST_F(HilightFilterTest, StopWhileDrawingLeavesTheFrame) {
  Set(kFilter, kFilterAll);
  Frame frame(30, 30);
  PaintBlock(frame, 10, 10, 8);
  const auto before = frame.Pixels();
  RecordingWindow window;
  window.stopAfter = 20;  // within the star rows, past the first centres
  EXPECT_EQ(Render(frame, &window), 0);
  EXPECT_EQ(window.queries, 21);
  EXPECT_EQ(frame.Pixels(), before);
}

}  // namespace
