// The glow filter: its parameter tree, the filter object, and the renderer's stages on small
// frames built in memory. Expected values are worked out by hand from the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effect_fixture.h"
#include "host/bitmap.h"
#include "host/imagefilter.h"
#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/read_tree.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"
#include "tavrin/filter/colour.h"
#include "tavrin/gradient/flagctl.h"
#include "tavrin/gradient/gradctl.h"

namespace {

using namespace glow;
using namespace effect_test;

struct FilterDeleter {
  void operator()(KVGlow_Filter* f) const {
    if (f) f->DeleteThis();
  }
};

// One run of the box spread on a box average A: trunc(Bias(A / 65535, bias) x 65535).
double BiasOf(double a, double b) { return b / ((1 / a - 2) * (1 - b) + 1); }
int Spreaded(double A, double bias) { return static_cast<int>(BiasOf(A / 65535, bias) * 65535); }

// A glow filter with its default tree.
class GlowFilterTest : public ::testing::Test {
 public:
  void SetUp() override {
    RegisterKelvoClasses();
    filter.reset(Create_KVGlow_Filter());
    ASSERT_NE(filter, nullptr);
    rend = dynamic_cast<JDataNode*>((*dynamic_cast<JDataNode*>(filter->Data()))(kRend));
    ASSERT_NE(rend, nullptr);
  }
  void Set(int child, float v) { SetFloat(rend, child, v); }
  int Render(Frame& frame, HWND window = nullptr) {
    filter->SetSource(&frame.bm);
    return static_cast<JFilterBase*>(filter.get())->Render(window);
  }
  std::unique_ptr<KVGlow_Filter, FilterDeleter> filter;
  JDataNode* rend = nullptr;
};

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
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, "Bright"},
    {kF, 0, kNone, kNone, ""},
    {kC, 0, kRed, kNone, "Hue"},
    {kF, 0, kNone, kNone, "Hue Range"},
    {kF, 1, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, "Distance Fade"},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, "Size Fade"},
    {kF, 0, kNone, kNone, ""},
    {kF, 10, kNone, kNone, "Size"},
    {kF, 0, kNone, kNone, "Softness"},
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
    {kF, 0, kNone, kNone, ""},
    {kF, 10, kNone, kNone, "Inferno Motion"},
    {kF, 0, kNone, kNone, "Inferno Direction"},
    {kF, 3, kNone, kNone, "Inferno Quality"},
    {kF, 12789, kNone, kNone, "Inferno Seed"},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 0, kNone, kNone, ""},
    {kF, 10, kNone, kNone, "Inferno Size"},
    {kF, 1, kNone, kNone, "Inferno Speed"},
    {kF, 50, kNone, kNone, "Inferno Base"},
    {kF, 100, kNone, kNone, "Inferno Amplitude"},
    {kF, 50, kNone, kNone, "Inferno Bias"},
    {kF, 100, kNone, kNone, "Inferno Edge"},
    {kG, 0, kWhite, kWhite, "Inferno Radial Density"},
    {kF, 7, kNone, kNone, ""},
    {kF, 50, kNone, kNone, ""},
    {kF, 98, kNone, kNone, ""},
};

TEST(GlowTree, DefaultChildrenKindsValuesAndNames) {
  RegisterKelvoClasses();
  std::unique_ptr<KVGlow_Data, RefDeleter> root(Create_KVGlow_Data());
  ExpectEffectRoot<KVGlow_Aux_Data>(root.get(), "Kelvo Glow Parameters");
  ExpectRendChildren(dynamic_cast<KVGlow_Rend_Data*>(root->Child(kRend)), kRendChildren, kChildCount);
}

TEST(GlowTree, SettingsStreamRestoresEveryChild) {
  RegisterKelvoClasses();
  std::unique_ptr<KVGlow_Data, RefDeleter> root(Create_KVGlow_Data());
  auto* rend = dynamic_cast<JDataNode*>(root->Child(kRend));
  MarkEveryChild(rend, kRendChildren, kChildCount);
  SetFloat(dynamic_cast<JDataNode*>(root->Child(kAux)), 2, 3);

  std::unique_ptr<JMemBlock> block(SaveRefMaker(root.get()));
  ASSERT_NE(block, nullptr);
  std::unique_ptr<ReferenceMaker, RefDeleter> loaded(LoadRefMaker(block.get()));
  auto* back = dynamic_cast<KVGlow_Data*>(loaded.get());
  ASSERT_NE(back, nullptr);
  ExpectSameChildren(rend, dynamic_cast<KVGlow_Rend_Data*>(back->Child(kRend)), kRendChildren, kChildCount);
  EXPECT_EQ(ReadFloat(dynamic_cast<JDataNode*>(back->Child(kAux)), 2, 0), 3.0f);
  EXPECT_STREQ(dynamic_cast<JBinaryData*>(back->Child(kDescription))->GetText(), "Kelvo Glow Parameters");
}

// ---- evaluation

TEST_F(GlowFilterTest, ChoicesReadByTruncation) {
  struct Case {
    int child;
    float stored;
    int expected;
    int (*read)(const GlowRenderState&);
  };
  auto source = [](const GlowRenderState& s) { return s.select.source; };
  auto filterKind = [](const GlowRenderState& s) { return s.select.filter; };
  auto mode = [](const GlowRenderState& s) { return s.colourMode; };
  auto kind = [](const GlowRenderState& s) { return s.inferno.kind; };
  const Case cases[] = {
      {kSource, 1.0f, 1, source},     {kSource, 2.9f, 2, source},    {kSource, 3, 3, source},
      {kFilter, 2.9f, 2, filterKind}, {kColourMode, 1.9f, 1, mode},  {kColourMode, 0.5f, 0, mode},
      {kInfernoKind, 0, 3, kind},     {kInfernoKind, 0.9f, 3, kind}, {kInfernoKind, 1.0f, 1, kind},
      {kInfernoKind, 2.9f, 2, kind},
  };
  Frame frame(4, 2);
  for (const Case& c : cases) {
    Set(c.child, c.stored);
    GlowRenderState s;
    ASSERT_EQ(EvaluateGlowState(s, rend, &frame.bm, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(c.read(s), c.expected) << c.child << " " << c.stored;
  }
}

TEST_F(GlowFilterTest, EvaluationDerivesPixelsColoursAndDrift) {
  Frame frame(40, 6);
  ImageFilterInfo info;
  info.QueueRange.SetCurrent(3);
  Set(kIntensity, 40);
  SetColour(rend, kUserColour, Point3(0.5f, 1, 0.2f));
  SetColour(rend, kHue, Point3(0.2f, 0.4f, 1));
  Set(kInfernoMotion, 20);
  Set(kInfernoDirection, 90);
  // Animated: 25 % at frame 0, 50 % at frame 3.
  AnimateOn();
  dynamic_cast<JDataLeafBase*>((*rend)(kSize))->SetValue(0, 25.0f);
  dynamic_cast<JDataLeafBase*>((*rend)(kSize))->SetValue(3 * GetTicksPerFrame(), 50.0f);
  AnimateOff();
  GlowRenderState s;
  ASSERT_EQ(EvaluateGlowState(s, rend, &frame.bm, nullptr, &info, nullptr), 1);
  EXPECT_EQ(s.time, 3 * GetTicksPerFrame());
  EXPECT_FLOAT_EQ(s.size, 20.0f);  // 50 % of 40 pixels
  EXPECT_FLOAT_EQ(s.intensityBias, 64.0f);
  EXPECT_EQ(s.userR, 128 * 256);
  EXPECT_EQ(s.userG, 255 * 256);
  EXPECT_EQ(s.userB, 51 * 256);
  EXPECT_EQ(s.select.hueColour, 51u | 102u << 8 | 255u << 16);
  // (20/100)^2 x 0.0135 x 40 pixels per tick, to the right for 90 degrees.
  EXPECT_NEAR(s.inferno.driftX, 0.0216f * 3 * GetTicksPerFrame(), 1e-3);
  EXPECT_NEAR(s.inferno.driftY, 0.0f, 1e-3);
  EXPECT_EQ(s.wantDepth, 0);
  EXPECT_TRUE(s.nearest.empty()) << "Pixel mode has no splat distances";
  Set(kColourMode, kGradient);
  GlowRenderState gradient;
  ASSERT_EQ(EvaluateGlowState(gradient, rend, &frame.bm, nullptr, &info, nullptr), 1);
  EXPECT_EQ(gradient.nearest.size(), 240u);
  EXPECT_EQ(gradient.nearest[0], 1e30f);
  EXPECT_EQ(gradient.amount.size(), 240u);
  Set(kColourMode, kPixel);

  // Any distance fade, Affect Z Buffer or the unedited child asks for the depth channel.
  for (int child : {kAffectZ, kUnedited, kBrightFadeOn, kSizeFadeOn}) {
    Set(child, 1);
    GlowRenderState d;
    ASSERT_EQ(EvaluateGlowState(d, rend, &frame.bm, nullptr, &info, nullptr), 1);
    EXPECT_EQ(d.wantDepth, 1) << child;
    Set(child, 0);
  }
}

const GradientTable& TableOf(const GlowRenderState& s, int child) {
  switch (child) {
    case kRadialColour:
      return s.gradients.radialColour;
    case kCircularColour:
      return s.gradients.circularColour;
    case kRadialTransparency:
      return s.gradients.radialTransparency;
    case kCircularTransparency:
      return s.gradients.circularTransparency;
    case kRadialSize:
      return s.gradients.radialSize;
    default:
      return s.infernoDensity;
  }
}

// Six tables, each from its own child: the colour ones in colour, the rest as the colour's
// luminosity (max + min) / 2.
TEST_F(GlowFilterTest, EvaluationRendersTheSixTables) {
  struct Case {
    int child;
    Point3 colour;
    BMM_Color_24 expected;
  };
  const Case cases[] = {
      {kRadialColour, Point3(1, 0.2f, 0), {255, 51, 0}},
      {kCircularColour, Point3(0, 0.4f, 1), {0, 102, 255}},
      {kRadialTransparency, Point3(0.4f, 0, 0), {51, 51, 51}},
      {kCircularTransparency, Point3(0, 0.6f, 0), {76, 76, 76}},
      {kRadialSize, Point3(0, 0, 0.8f), {102, 102, 102}},
      {kInfernoDensity, Point3(1, 0.2f, 0.2f), {153, 153, 153}},
  };
  for (const Case& c : cases) {
    auto* g = dynamic_cast<JGradCtlData*>(rend->Child(c.child));
    g->GetFlag(0)->SetColor(0, c.colour);
    g->GetFlag(1)->SetColor(0, c.colour);
  }
  Set(kColourMix, kMixLow);
  Set(kTransparencyMix, kMixSubtractive);
  Frame frame(4, 2);
  GlowRenderState s;
  ASSERT_EQ(EvaluateGlowState(s, rend, &frame.bm, nullptr, nullptr, nullptr), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    for (int k : {0, 500, 1000}) {
      const BMM_Color_24& e = TableOf(s, c.child).entry[k];
      EXPECT_NEAR(e.r, c.expected.r, 1);
      EXPECT_NEAR(e.g, c.expected.g, 1);
      EXPECT_NEAR(e.b, c.expected.b, 1);
    }
  }
  EXPECT_EQ(s.gradients.colourMix, kMixLow);
  EXPECT_EQ(s.gradients.transparencyMix, kMixSubtractive);

  // A gradient child of another kind fails the evaluation.
  rend->ReplaceReference(kRadialSize, Create_JFloatData());
  GlowRenderState bad;
  EXPECT_EQ(EvaluateGlowState(bad, rend, &frame.bm, nullptr, nullptr, nullptr), 0);
}

TEST(GlowFrame, DescribesFields) {
  Bitmap bm(8, 6);
  RenderInfo* ri = bm.AllocRenderInfo();
  // Without fields (no render information, or render information without field rendering) the
  // last "even" row is the last row.
  for (const RenderInfo* info : {static_cast<const RenderInfo*>(nullptr), static_cast<const RenderInfo*>(ri)}) {
    EffectFrame plain = DescribeGlowFrame(&bm, info, 1);
    EXPECT_EQ(plain.fieldRender, 0);
    EXPECT_EQ(plain.currentField, kFieldAll);
    EXPECT_EQ(plain.rowStep, 1);
    EXPECT_EQ(plain.firstEvenRow, 0);
    EXPECT_EQ(plain.lastEvenRow, 5);
    EXPECT_EQ(plain.processAlpha, 1);
    EXPECT_EQ(plain.sourceBitmap, &bm);
  }
  ri->fieldRender = 1;
  for (int odd : {0, 1}) {
    ri->fieldOdd = odd;
    EffectFrame f = DescribeGlowFrame(&bm, ri, 0);
    EXPECT_EQ(f.fieldRender, 1);
    EXPECT_EQ(f.fieldOrder, odd ? 1 : 2);
    EXPECT_EQ(f.currentField, f.fieldOrder);
    EXPECT_EQ(f.rowStep, 2);
    EXPECT_EQ(f.lastOddRow, 5);
    EXPECT_EQ(f.lastEvenRow, 4);
    EXPECT_EQ(f.processAlpha, 0);
  }
}

// ---- the filter

TEST_F(GlowFilterTest, FilterIdentity) {
  EXPECT_STREQ(filter->GetFilterDescription(), "Solvane Glow");
  EXPECT_EQ(filter->GetFilterVersion(), 200u);
  EXPECT_EQ(filter->GetFilterCapabilities(), 7u);
  EXPECT_EQ(filter->ChannelsRequired(), 55ul);
  EXPECT_NE(dynamic_cast<KVGlow_Data*>(filter->Data()), nullptr);
  EXPECT_NE(dynamic_cast<KVGlow_Aux_Data*>((*dynamic_cast<JDataNode*>(filter->Data()))(kAux)), nullptr);
  EXPECT_STREQ(kGlowSettingsFile.fileType, "Solvane Glow files (*.kvg)");
  EXPECT_STREQ(kGlowSettingsFile.extension, "kvg");
  EXPECT_STREQ(kGlowSettingsFile.saveTitle, "Save Kelvo Glow Settings");
  EXPECT_STREQ(kGlowSettingsFile.loadTitle, "Load Kelvo Glow Settings");
  EXPECT_STREQ(kGlowSettingsFile.folder, "\\zentha\\plugins\\kelvo");
}

// The defaults on a 20 x 10 frame: Pixel mode, Size 10 (2 pixels, radius 1), Intensity 100
// (bias 0.85), Affect Alpha. One red source at (10, 5): the first run puts
// trunc(Bias(10022 / 65535, 0.85) x 65535) = 33140 on the 2 x 2 boxes that hold it (columns
// j .. j + 1, rows i .. i + 1), the second run spreads that block into a 3 x 3 block.
TEST_F(GlowFilterTest, RendersPixelGlowThroughTheFilter) {
  Frame frame(20, 10);
  frame.Paint(10, 5, {40088, 0, 0, 65535});
  RecordingWindow window;
  ASSERT_EQ(Render(frame, &window), 1);
  const auto px = frame.Pixels();
  const int w = 20;
  struct Expect {
    int x, y, r;
  };
  const Expect glow[] = {{9, 4, 55893}, {8, 4, 43073}, {10, 4, 43073}, {9, 3, 43073},
                         {9, 5, 43073}, {8, 3, 29527}, {10, 3, 29527}, {8, 5, 29527}};
  for (const Expect& e : glow) {
    const BMM_Color_64& p = px[At(e.x, e.y, w)];
    EXPECT_EQ(p.r, e.r) << e.x << "," << e.y;
    EXPECT_EQ(p.g, 0);
    EXPECT_NEAR(p.a, e.r / 2, 1) << e.x << "," << e.y;  // lightness of (r, 0, 0) is r / 2
  }
  EXPECT_EQ(px[At(10, 5, w)], (BMM_Color_64{65535, 0, 0, 65535}));  // 40088 + 29527, saturated
  int changed = 0;
  for (const BMM_Color_64& p : px) changed += p.r != 0;
  EXPECT_EQ(changed, 9);

  // Progress from the second run only, the stop query once per composited row.
  std::vector<std::pair<int, int>> rows;
  for (int y = 0; y < 10; ++y) rows.push_back({y, 9});
  EXPECT_EQ(window.progress, rows);
  EXPECT_EQ(window.queries, 10);
}

TEST_F(GlowFilterTest, NothingToDrawLeavesTheFrame) {
  struct Case {
    const char* name;
    std::function<void(GlowFilterTest&, Frame&)> setup;
    bool draws;
  };
  const Case cases[] = {
      {"no pixel of the object id", [](GlowFilterTest& t, Frame&) { t.Set(kObjectId, 2); }, false},
      {"no object-id channel", [](GlowFilterTest&, Frame& f) { f.bm.DeleteChannels(BMM_CHAN_NODE_ID); }, false},
      {"size 0", [](GlowFilterTest& t, Frame&) { t.Set(kSize, 0); }, false},
      {"size 0 in Gradient mode",
       [](GlowFilterTest& t, Frame&) {
         t.Set(kSize, 0);
         t.Set(kColourMode, kGradient);
       },
       false},
      {"intensity 0, Pixel", [](GlowFilterTest& t, Frame&) { t.Set(kIntensity, 0); }, false},
      {"intensity 0, User",
       [](GlowFilterTest& t, Frame&) {
         t.Set(kIntensity, 0);
         t.Set(kColourMode, kUser);
       },
       false},
      {"intensity 0, Gradient",
       [](GlowFilterTest& t, Frame&) {
         t.Set(kIntensity, 0);
         t.Set(kColourMode, kGradient);
       },
       true},
      // Sources at depth -100 (average -100), faded to nothing at 60.
      {"size fade nearer than the sources",
       [](GlowFilterTest& t, Frame&) {
         t.Set(kSizeFadeOn, 1);
         t.Set(kSizeFade, 60);
       },
       false},
      // At 150 the size becomes (150 - 100) / 150 of 2 pixels: still a glow. The source without
      // depth (-1e30) must not pull the average out to nothing.
      {"size fade beyond the sources",
       [](GlowFilterTest& t, Frame& f) {
         t.Set(kSize, 40);
         t.Set(kSizeFadeOn, 1);
         t.Set(kSizeFade, 150);
         f.Paint(3, 3, {40000, 40000, 40000, 65535});
       },
       true},
      {"size fade on with distance 0", [](GlowFilterTest& t, Frame&) { t.Set(kSizeFadeOn, 1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Frame frame(20, 10);
    for (int x = 9; x <= 11; ++x) frame.Paint(x, 5, {40000, 20000, 10000, 65535}, 1, -100);
    c.setup(*this, frame);
    const auto before = frame.Pixels();
    const std::vector<float> depth(static_cast<float*>(frame.bm.GetChannel(BMM_CHAN_Z)),
                                   static_cast<float*>(frame.bm.GetChannel(BMM_CHAN_Z)) + 200);
    ASSERT_EQ(Render(frame), 1);
    EXPECT_EQ(frame.Pixels() != before, c.draws);
    EXPECT_EQ(std::vector<float>(static_cast<float*>(frame.bm.GetChannel(BMM_CHAN_Z)),
                                 static_cast<float*>(frame.bm.GetChannel(BMM_CHAN_Z)) + 200),
              depth);
  }
}

// The tree does not clamp Size. A glow wider than the frame spreads one box, the whole frame
// but its first row and column, everywhere; a kernel that large cannot be had and fails the
// render before the frame is touched.
TEST_F(GlowFilterTest, SizeFarBeyondTheFrame) {
  for (float size : {1e12f, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(size);
    SetUp();
    Set(kSize, size);
    Frame frame(20, 10);
    frame.Paint(10, 5, {40088, 0, 0, 65535});
    ASSERT_EQ(Render(frame), 1);
    const int v = Spreaded(Spreaded(40088.0 / (19 * 9), 0.85), 0.85);
    const auto px = frame.Pixels();
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(px[static_cast<std::size_t>(i)].r, i == 110 ? 40088 + v : v) << i;  // 110: the source

    Set(kColourMode, kGradient);
    Frame other(20, 10);
    other.Paint(10, 5, {40088, 0, 0, 65535});
    const auto before = other.Pixels();
    EXPECT_EQ(Render(other), 0);
    EXPECT_EQ(other.Pixels(), before);
  }
}

// Source Whole, filter All, Gradient mode: every pixel is interior, so the whole frame gets the
// interior colour, and the blur keeps a flat image flat.
TEST_F(GlowFilterTest, WholeFrameGetsTheInteriorColour) {
  Frame frame(40, 12);
  frame.bm.Fill(1000, 2000, 3000, 30000);
  Set(kSource, kSourceWhole);
  Set(kColourMode, kGradient);
  GlowRenderState s;
  ASSERT_EQ(EvaluateGlowState(s, rend, &frame.bm, nullptr, nullptr, nullptr), 1);
  GlowKernel kernel;
  BuildGlowKernel(kernel, s);
  const BMM_Color_64 in = kernel.interior;
  ASSERT_GT(in.r, 655);

  RecordingWindow window;
  ASSERT_EQ(Render(frame, &window), 1);
  float h = 0, l = 0, sat = 0;
  rgb2hls(in.r / 65535.0f, in.g / 65535.0f, in.b / 65535.0f, &h, &l, &sat);
  const BMM_Color_64 expected{static_cast<USHORT>(1000 + in.r), static_cast<USHORT>(2000 + in.g),
                              static_cast<USHORT>(3000 + in.b), static_cast<USHORT>(30000 + int(l * 65535))};
  for (const BMM_Color_64& p : frame.Pixels()) ASSERT_EQ(p, expected);
  // The splat reports every row and asks to go on; so does the compositing.
  std::vector<std::pair<int, int>> rows;
  for (int y = 0; y < 12; ++y) rows.push_back({y, 11});
  EXPECT_EQ(window.progress, rows);
  EXPECT_EQ(window.queries, 24);
}

// ---- source selection

TEST(GlowSources, SourceTests) {
  struct Case {
    const char* name;
    std::function<void(SourceSettings&)> settings;
    std::function<void(Bitmap&, std::vector<USHORT>&)> frame;  // 6 x 1 pixels
    const char* selected;
  };
  auto alphas = [](std::vector<int> a) {
    return [a](Bitmap& bm, std::vector<USHORT>&) {
      for (int x = 0; x < 6; ++x) {
        BMM_Color_64 p{0, 0, 0, static_cast<USHORT>(a[static_cast<std::size_t>(x)])};
        bm.PutPixels(x, 0, 1, &p);
      }
    };
  };
  auto masks = [](std::vector<int> m) {
    return [m](Bitmap&, std::vector<USHORT>& mask) {
      for (int x = 0; x < 6; ++x)
        mask[static_cast<std::size_t>(x)] = static_cast<USHORT>(m[static_cast<std::size_t>(x)]);
    };
  };
  auto depths = [](std::vector<float> z) {
    return [z](Bitmap& bm, std::vector<USHORT>&) {
      bm.CreateChannels(BMM_CHAN_Z);
      for (int x = 0; x < 6; ++x) static_cast<float*>(bm.GetChannel(BMM_CHAN_Z))[x] = z[static_cast<std::size_t>(x)];
    };
  };
  auto normals = [](std::vector<Point3> n) {
    return [n](Bitmap& bm, std::vector<USHORT>&) {
      bm.CreateChannels(BMM_CHAN_NORMAL);
      for (int x = 0; x < 6; ++x)
        static_cast<std::uint32_t*>(bm.GetChannel(BMM_CHAN_NORMAL))[x] = CompressNormal(n[static_cast<std::size_t>(x)]);
    };
  };
  auto unclamped = [](std::vector<Point3> c) {
    return [c](Bitmap& bm, std::vector<USHORT>&) {
      bm.CreateChannels(BMM_CHAN_REALPIX);
      for (int x = 0; x < 6; ++x) {
        const Point3& v = c[static_cast<std::size_t>(x)];
        static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX))[x] = MakeRealPixel(v.x, v.y, v.z);
      }
    };
  };
  auto ids = [](ULONG channel, std::vector<int> v) {
    return [channel, v](Bitmap& bm, std::vector<USHORT>&) {
      bm.CreateChannels(channel);
      for (int x = 0; x < 6; ++x) {
        if (channel == BMM_CHAN_NODE_ID)
          static_cast<USHORT*>(bm.GetChannel(channel))[x] = static_cast<USHORT>(v[static_cast<std::size_t>(x)]);
        else
          static_cast<unsigned char*>(bm.GetChannel(channel))[x] =
              static_cast<unsigned char>(v[static_cast<std::size_t>(x)]);
      }
    };
  };
  const std::vector<int> levels{0, 1, 254, 255, 256, 65535};
  const Point3 up(0, 0, 1), down(0, 0, -1), side(1, 0, 0), left(-1, 0, 0);
  const Case cases[] = {
      {"alpha 0", [](SourceSettings& s) { s.source = kSourceAlpha; }, alphas(levels), "...xxx"},
      {"alpha 0 inverted",
       [](SourceSettings& s) {
         s.source = kSourceAlpha;
         s.alphaInvert = 1;
       },
       alphas(levels), ".xx..."},
      {"alpha 1",
       [](SourceSettings& s) {
         s.source = kSourceAlpha;
         s.alpha = 1;
       },
       alphas({0, 255, 510, 511, 512, 65535}), "...xxx"},
      {"alpha 1 inverted",
       [](SourceSettings& s) {
         s.source = kSourceAlpha;
         s.alpha = 1;
         s.alphaInvert = 1;
       },
       alphas({0, 255, 510, 511, 512, 65535}), ".xx..."},
      {"mask 0", [](SourceSettings& s) { s.source = kSourceMask; }, masks(levels), "...xxx"},
      {"mask 0 inverted",
       [](SourceSettings& s) {
         s.source = kSourceMask;
         s.maskInvert = 1;
       },
       masks(levels), ".xx..."},
      {"depth 10..20",
       [](SourceSettings& s) {
         s.source = kSourceDepthRange;
         s.zLow = 10;
         s.zHigh = 20;
       },
       depths({-9.9f, -10, -15, -20, -20.1f, BMM_NO_Z}), ".xxx.."},
      {"normal 45",
       [](SourceSettings& s) {
         s.source = kSourceNormal;
         s.normal = 45;
       },
       normals({up, down, side, Point3(0.6f, 0, 0.8f), Point3(0.8f, 0, 0.6f), Point3(0.9f, 0, 0.43f)}), "x..xx."},
      {"normal 45 inverted",
       [](SourceSettings& s) {
         s.source = kSourceNormal;
         s.normal = 45;
         s.normalInvert = 1;
       },
       normals({up, down, side, left, Point3(0.8f, 0, 0.6f), Point3(0.9f, 0, 0.43f)}), "..x..x"},
      {"unclamped 1", [](SourceSettings& s) { s.source = kSourceUnclamped; },
       unclamped({Point3(0.5f, 0.5f, 0.5f), Point3(0.5f, 2, 0.5f), Point3(0, 0, 3), Point3(0.9f, 0.9f, 0.9f),
                  Point3(4, 4, 4), Point3(0, 0, 0)}),
       ".xx.x."},
      {"unclamped 1 inverted",
       [](SourceSettings& s) {
         s.source = kSourceUnclamped;
         s.unclampedInvert = 1;
       },
       unclamped({Point3(2, 2, 2), Point3(2, 0.5f, 2), Point3(0, 0, 3), Point3(0.9f, 0.9f, 0.9f), Point3(4, 4, 4),
                  Point3(3, 3, 0.2f)}),
       ".xxx.x"},
      {"material 3",
       [](SourceSettings& s) {
         s.source = kSourceMaterialId;
         s.materialId = 3;
       },
       ids(BMM_CHAN_MTL_ID, {0, 3, 2, 3, 255, 1}), ".x.x.."},
      {"object 65535", [](SourceSettings& s) { s.objectId = 65535; },
       ids(BMM_CHAN_NODE_ID, {65535, 1, 0, 65535, 65534, 0}), "x..x.."},
      {"object id without its channel", [](SourceSettings&) {}, [](Bitmap&, std::vector<USHORT>&) {}, "......"},
      {"whole", [](SourceSettings& s) { s.source = kSourceWhole; }, [](Bitmap&, std::vector<USHORT>&) {}, "xxxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bm(6, 1);
    std::vector<USHORT> mask(6, 0);
    SourceSettings s;
    c.settings(s);
    c.frame(bm, mask);
    std::vector<unsigned char> flags(6, 0);
    std::vector<float> weights(6, 0);
    const EffectFrame f = DescribeGlowFrame(&bm, nullptr, 0);
    const int n = SelectSourcePixels(&bm, mask.data(), flags.data(), weights.data(), 0, nullptr, f, s);
    std::string got;
    for (int x = 0; x < 6; ++x) {
      const bool on = flags[static_cast<std::size_t>(x)] == kSelSelected;
      EXPECT_EQ(weights[static_cast<std::size_t>(x)], on ? 1.0f : 0.0f);
      got += on ? 'x' : '.';
    }
    EXPECT_EQ(got, c.selected);
    EXPECT_EQ(n, static_cast<int>(std::count(got.begin(), got.end(), 'x')));
  }
}

// A 5 x 5 frame with a 3 x 3 object: its centre is interior, the ring around it perimeter.
struct BlockFrame {
  BlockFrame() : frame(5, 5) {
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 3; ++x) frame.Paint(x, y, {0, 0, 0, 65535});
    frame.Paint(1, 1, {32996, 32996, 32996, 65535});  // lightness x 255 = 128.4
    frame.Paint(2, 1, {32796, 32796, 32796, 65535});  // 127.6
    frame.Paint(3, 1, {0, 65535, 0, 65535});          // hue 120: 85 on the 0..255 scale
    frame.Paint(1, 2, {65535, 0, 0, 30000}, 1, -40);
    frame.Paint(3, 3, {0, 0, 0, 65535}, 1, -80);
  }
  // Selection, classification and the filter on state s; answers the number of sources.
  int Run(GlowRenderState& s) {
    s.width = s.height = 5;
    s.flags.assign(25, 0);
    s.weight.assign(25, 0);
    s.glow.assign(25, BMM_Color_64{});
    f = DescribeGlowFrame(&frame.bm, nullptr, 0);
    if (SelectSourcePixels(&frame.bm, nullptr, s.flags.data(), s.weight.data(), 1, &s.depth, f, s.select) <= 0)
      return 0;
    ClassifySelection(s.flags.data(), f);
    return FilterGlowSources(&frame.bm, s.flags.data(), s.glow.data(), f, s);
  }
  Frame frame;
  EffectFrame f;
};

TEST(GlowSources, Filters) {
  struct Case {
    const char* name;
    std::function<void(SourceSettings&)> settings;
    int sources;
  };
  const Case cases[] = {
      {"all", [](SourceSettings&) {}, 9},
      {"edge", [](SourceSettings& s) { s.filter = kFilterEdge; }, 8},
      {"perimeter", [](SourceSettings& s) { s.filter = kFilterPerimeter; }, 9},
      {"perimeter alpha", [](SourceSettings& s) { s.filter = kFilterPerimeterAlpha; }, 9},
      {"bright 128",
       [](SourceSettings& s) {
         s.filter = kFilterBright;
         s.bright = 128;
       },
       1},
      {"bright 128 inverted",
       [](SourceSettings& s) {
         s.filter = kFilterBright;
         s.bright = 128;
         s.brightInvert = 1;
       },
       8},
      // Greys read hue 0, so a red target takes them too.
      {"hue red", [](SourceSettings& s) { s.filter = kFilterHue; }, 8},
      {"hue green",
       [](SourceSettings& s) {
         s.filter = kFilterHue;
         s.hueColour = 0xFF00;
       },
       1},
      {"hue red, range 84",
       [](SourceSettings& s) {
         s.filter = kFilterHue;
         s.hueRange = 84;
       },
       8},
      {"hue red, range 85",
       [](SourceSettings& s) {
         s.filter = kFilterHue;
         s.hueRange = 85;
       },
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFrame block;
    GlowRenderState s;
    c.settings(s.select);
    EXPECT_EQ(block.Run(s), c.sources);
    const bool perimeter = s.select.filter == kFilterPerimeter || s.select.filter == kFilterPerimeterAlpha;
    EXPECT_EQ(s.flags[At(2, 2, 5)] & kSelInteriorSource, perimeter ? kSelInteriorSource : 0);
    EXPECT_EQ(s.flags[At(1, 1, 5)] & kSelInteriorSource, 0);
  }
}

TEST(GlowSources, SourcesCarryColourAndDepth) {
  {
    BlockFrame block;
    GlowRenderState s;
    s.colourMode = kPixel;
    ASSERT_EQ(block.Run(s), 9);
    EXPECT_EQ(s.glow[At(1, 2, 5)], (BMM_Color_64{65535, 0, 0, 30000}));
    EXPECT_EQ(s.glow[At(0, 0, 5)], BMM_Color_64{});
    EXPECT_EQ(s.flags[At(1, 2, 5)], kSelSelected | kSelPerimeter | kSelSource);
    EXPECT_EQ(s.flags[At(2, 2, 5)], kSelSelected | kSelInterior | kSelSource);
    // Only the two sources with a depth count: the others carry -1e30.
    EXPECT_FLOAT_EQ(s.averageDepth, -60.0f);
  }
  {
    BlockFrame block;
    GlowRenderState s;
    s.colourMode = kUser;
    s.userR = 100, s.userG = 200, s.userB = 300;
    ASSERT_EQ(block.Run(s), 9);
    EXPECT_EQ(s.glow[At(1, 2, 5)], (BMM_Color_64{100, 200, 300, 0}));
  }
  {
    BlockFrame block;
    GlowRenderState s;
    s.colourMode = kGradient;
    ASSERT_EQ(block.Run(s), 9);
    EXPECT_EQ(s.glow[At(1, 2, 5)], BMM_Color_64{});
  }
}

// ---- Gradient mode: kernel and splat

// Grey tables hold the level in r, g and b.
void FillTable(GradientTable& t, const std::function<BMM_Color_24(int)>& entry) {
  for (int k = 0; k < kGradientTableSize; ++k) t.entry[k] = entry(k);
}
BMM_Color_24 Grey(int v) {
  const auto c = static_cast<unsigned char>(v);
  return {c, c, c};
}

// r = 4 (c = 4, 9 x 9). Radial transparency 255 - k/4 and radial blue k/4 at entry k show the
// radial position m, circular red k/4 shows the circular position l, green is a flat 200; circular
// transparency 0 and mix High leave T the radial transparency. Radial size is a quarter for
// l >= 0.9 (just left of straight up), else 255/256.
TEST(GlowKernel, PremultipliedEntriesByPosition) {
  GlowRenderState s;
  s.size = 4;
  ElementGradients& g = s.gradients;
  g.colourMix = kMixHigh;
  g.transparencyMix = kMixHigh;
  FillTable(g.radialTransparency, [](int k) { return Grey(255 - k / 4); });
  FillTable(g.circularTransparency, [](int) { return Grey(0); });
  FillTable(g.radialColour, [](int k) { return BMM_Color_24{0, 200, static_cast<unsigned char>(k / 4)}; });
  FillTable(g.circularColour, [](int k) { return BMM_Color_24{static_cast<unsigned char>(k / 4), 0, 0}; });
  FillTable(g.radialSize, [](int k) { return Grey(k >= 900 ? 64 : 255); });
  GlowKernel kernel;
  ASSERT_EQ(BuildGlowKernel(kernel, s), 1);
  ASSERT_EQ(kernel.c, 4);
  ASSERT_EQ(kernel.n, 9);
  auto entry = [&](int dy, int dx) { return kernel.entry[At(dx + 4, dy + 4, 9)]; };

  // h = sqrt(5): m = 2.236 / (4 x 0.99611) = 0.561, T = 115 x 256 = 29440, u = 0.44922.
  // Alpha trunc(T u) = 13225 (the opacity squared), green trunc(u x 51200) = 23000, blue
  // trunc(u x 140 x 256) = 16100; red follows l clockwise from straight up.
  struct Offset {
    int dy, dx, r;
  };
  const Offset ring[] = {{-2, 1, 2070},     // l = 0.074, red 18
                         {1, 2, 9200},      // l = 0.324, red 80
                         {2, -1, 16445},    // l = 0.574, red 143
                         {-1, -2, 23575}};  // l = 0.824, red 205
  for (const Offset& o : ring) {
    EXPECT_EQ(entry(o.dy, o.dx), (BMM_Color_64{static_cast<USHORT>(o.r), 23000, 16100, 13225})) << o.dy << "," << o.dx;
  }
  // l = 0.926: a quarter of the size, m = 2.24 > 1.
  EXPECT_EQ(entry(-2, -1), BMM_Color_64{});
  // h = 4: m = 1.004 > 1.
  EXPECT_EQ(entry(0, 4), BMM_Color_64{});
  // The centre: m = 0, T = 65280, u = 0.99611; l = 0.25 (red 62).
  EXPECT_EQ(entry(0, 0), (BMM_Color_64{15810, 51000, 0, 65025}));
  // Interior: the entry at (+1, +1): m = 0.355 (T = 167 x 256, blue 88), l = 0.375 (red 93).
  EXPECT_EQ(entry(1, 1), (BMM_Color_64{15531, 33400, 14696, 27889}));
  EXPECT_EQ(kernel.interior.r, 15531);
  EXPECT_EQ(kernel.interior.g, 33400);
  EXPECT_EQ(kernel.interior.b, 14696);
}

// A kernel of radius 3 whose entries name their offset: r = row x 7 + column + 1, a = r + 100.
GlowKernel NumberedKernel() {
  GlowKernel k;
  k.c = 3;
  k.n = 7;
  k.entry.resize(49);
  for (int i = 0; i < 49; ++i)
    k.entry[static_cast<std::size_t>(i)] = {static_cast<USHORT>(i + 1), 0, 0, static_cast<USHORT>(i + 101)};
  k.interior = {9000, 8000, 7000, 6000};
  return k;
}
USHORT Numbered(int dy, int dx) { return static_cast<USHORT>((dy + 3) * 7 + dx + 3 + 1); }

struct Splat {
  Splat(int w, int h, int fieldRender = 0) : w(w), h(h) {
    s.width = w;
    s.height = h;
    s.flags.assign(static_cast<std::size_t>(w * h), 0);
    s.glow.assign(static_cast<std::size_t>(w * h), BMM_Color_64{});
    s.nearest.assign(static_cast<std::size_t>(w * h), 1e30f);
    f = MakeEffectFrame(w, h, fieldRender, 0);
  }
  void Source(int x, int y, unsigned char kind = kSelPerimeter) {
    s.flags[At(x, y, w)] = kSelSelected | kind | kSelSource;
  }
  void Run(const GlowKernel& k) {
    for (int y = 0; y < h; ++y) SplatGlowRow(k, s.flags.data(), s.glow.data(), y, f, s);
  }
  bool Painted(int x, int y) const { return (s.flags[At(x, y, w)] & kSelPainted) != 0; }
  int w, h;
  GlowRenderState s;
  EffectFrame f;
};

TEST(GlowSplat, OpenDiscAroundOneSource) {
  Splat sp(9, 7);
  sp.Source(4, 3);
  sp.Run(NumberedKernel());
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const int dx = x - 4, dy = y - 3;
      const bool inside = dx * dx + dy * dy < 9;
      ASSERT_EQ(sp.Painted(x, y), inside) << x << "," << y;
      if (!inside) continue;
      EXPECT_EQ(sp.s.glow[At(x, y, 9)].r, Numbered(dy, dx));
      EXPECT_EQ(sp.s.glow[At(x, y, 9)].a, Numbered(dy, dx) + 100);
      EXPECT_EQ(sp.s.nearest[At(x, y, 9)], static_cast<float>(dx * dx + dy * dy));
    }
}

TEST(GlowSplat, NearestSourceWinsTiesGoToTheFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> sources;
    int dy, dx;  // the kernel offset pixel (3, 2) must show
  };
  const Case cases[] = {
      {"same row", {{1, 2}, {5, 2}}, 0, 2},
      {"same column", {{3, 4}, {3, 0}}, 2, 0},
      {"four around", {{1, 2}, {5, 2}, {3, 0}, {3, 4}}, 2, 0},
      {"a later source nearer", {{1, 2}, {5, 2}, {3, 3}}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Splat sp(7, 5);
    for (auto [x, y] : c.sources) sp.Source(x, y);
    sp.Run(NumberedKernel());
    EXPECT_EQ(sp.s.glow[At(3, 2, 7)].r, Numbered(c.dy, c.dx));
    EXPECT_EQ(sp.s.nearest[At(3, 2, 7)], static_cast<float>(c.dy * c.dy + c.dx * c.dx));
  }
}

// An interior source takes the interior colour and keeps the alpha splatted before it; distance 0
// is never replaced.
TEST(GlowSplat, InteriorSourcesTakeTheInteriorColour) {
  Splat sp(7, 5);
  sp.Source(1, 2);
  sp.Source(2, 2, kSelInterior);
  sp.Source(3, 2);
  sp.Run(NumberedKernel());
  EXPECT_EQ(sp.s.glow[At(2, 2, 7)], (BMM_Color_64{9000, 8000, 7000, static_cast<USHORT>(Numbered(0, 1) + 100)}));
  EXPECT_EQ(sp.s.nearest[At(2, 2, 7)], 0.0f);
  EXPECT_TRUE(sp.Painted(2, 2));
  // Its neighbour to the right is a source of its own.
  EXPECT_EQ(sp.s.glow[At(3, 2, 7)].r, Numbered(0, 0));
  // Interior sources splat nothing around them: (2, 4) is two rows below the interior source,
  // but takes (1, 2)'s value.
  EXPECT_EQ(sp.s.glow[At(2, 4, 7)].r, Numbered(2, 1));
}

// The per-pixel transform against the source-by-source splat on random frames: dense and sparse
// sources, interior ones among them (keeping earlier alphas), ties, disc edges, frame borders,
// both field settings. Flags, glow (all four channels, from a non-zero start) and distances
// must agree everywhere.
TEST(GlowSplat, NearestTransformMatchesTheSplatBitForBit) {
  std::mt19937 rng(20261226);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 400; ++round) {
    const bool large = round % 20 == 0;
    const int w = uniform(1, large ? 90 : 24), h = uniform(1, large ? 70 : 20), c = uniform(1, large ? 14 : 6);
    GlowKernel k;
    k.c = c;
    k.n = 2 * c + 1;
    k.entry.resize(static_cast<std::size_t>(k.n) * k.n);
    for (std::size_t i = 0; i < k.entry.size(); ++i)
      k.entry[i] = {static_cast<USHORT>(i + 1), static_cast<USHORT>(uniform(0, 65535)), 0,
                    static_cast<USHORT>(i + 30001)};
    k.interior = {9000, 8000, 7000, 6000};
    const int fieldRender = uniform(0, 1), sourceShare = uniform(1, 60), interiorShare = uniform(0, 90);
    Splat reference(w, h, fieldRender), nearest(w, h, fieldRender);
    for (Splat* sp : {&reference, &nearest}) sp->s.flags.assign(static_cast<std::size_t>(w * h), 0);
    for (int i = 0; i < w * h; ++i) {
      unsigned char fl = 0;
      if (uniform(0, 99) < sourceShare)
        fl = kSelSelected | kSelSource | (uniform(0, 99) < interiorShare ? kSelInterior : kSelPerimeter);
      else if (uniform(0, 3) == 0)
        fl = kSelSelected | kSelInterior;  // selected but not a source: splats nothing
      const BMM_Color_64 start = {1, 2, 3, static_cast<USHORT>(uniform(0, 500))};
      for (Splat* sp : {&reference, &nearest}) {
        sp->s.flags[static_cast<std::size_t>(i)] = fl;
        sp->s.glow[static_cast<std::size_t>(i)] = start;
      }
    }
    reference.Run(k);
    ASSERT_EQ(SplatGlowNearest(nullptr, k, nearest.f, nearest.s), 1);
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << w << "x" << h << " c " << c);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w * h); ++i) {
      ASSERT_EQ(nearest.s.flags[i], reference.s.flags[i]) << "pixel " << i;
      ASSERT_EQ(nearest.s.glow[i], reference.s.glow[i]) << "pixel " << i;
      ASSERT_EQ(nearest.s.nearest[i], reference.s.nearest[i]) << "pixel " << i;
    }
  }
}

// ---- Pixel and User modes: the box spread

struct Spread {
  Spread(int w, int h, int fieldRender = 0) {
    s.width = w;
    s.height = h;
    s.flags.assign(static_cast<std::size_t>(w) * h, 0);
    s.glow.assign(static_cast<std::size_t>(w) * h, BMM_Color_64{});
    f = MakeEffectFrame(w, h, fieldRender, 0);
  }
  GlowRenderState s;
  EffectFrame f;
};

// Radius 1: half-width 1, and the box of pixel (j, i) holds columns j .. j + 1 and rows i .. i + 1
// (left and top are outside it), area 4.
TEST(GlowSpread, BoxAverageWithBias) {
  Spread sp(9, 9);
  sp.s.glow[At(4, 4, 9)] = {20000, 0, 40000, 777};
  sp.s.glow[At(8, 8, 9)] = {0, 1000, 0, 0};
  ASSERT_EQ(SpreadGlowColours(nullptr, sp.f, sp.s, 0, 2, 1.0f, 0.7f, kFieldAll), 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const BMM_Color_64& p = sp.s.glow[At(x, y, 9)];
      const bool box = (x == 3 || x == 4) && (y == 3 || y == 4);
      EXPECT_EQ(p.r, box ? Spreaded(5000, 0.7) : 0);
      EXPECT_EQ(p.b, box ? Spreaded(10000, 0.7) : 0);
      EXPECT_EQ((sp.s.flags[At(x, y, 9)] & kSelPainted) != 0, box || (x >= 7 && y >= 7));
    }
  EXPECT_EQ(sp.s.glow[At(4, 4, 9)].a, 777);  // alpha is not spread
  // In the last column and row the box shrinks to what is left: area 2, then 1.
  EXPECT_EQ(sp.s.glow[At(7, 7, 9)].g, Spreaded(250, 0.7));
  EXPECT_EQ(sp.s.glow[At(8, 7, 9)].g, Spreaded(500, 0.7));
  EXPECT_EQ(sp.s.glow[At(8, 8, 9)].g, Spreaded(1000, 0.7));

  // Field values other than 1, 2 and 4 fail, whatever the radius.
  EXPECT_EQ(SpreadGlowColours(nullptr, sp.f, sp.s, 0, 2, 1.0f, 0.7f, 3), 0);
  EXPECT_EQ(SpreadGlowColours(nullptr, sp.f, sp.s, 0, 2, 0.0f, 0.7f, 5), 0);
}

// Sums over a 3840-wide frame need more digits than a float has: a flat region must spread to
// exactly the biased value everywhere, twice.
TEST(GlowSpread, FlatRegionStaysFlatOnALargeFrame) {
  const int w = 3840, h = 64;
  Spread sp(w, h);
  for (BMM_Color_64& p : sp.s.glow) p = {30001, 12345, 0, 0};
  for (int pass = 0; pass < 2; ++pass)
    ASSERT_EQ(SpreadGlowColours(nullptr, sp.f, sp.s, pass, 2, 19.2f, 0.85f, kFieldAll), 1);
  const BMM_Color_64 expected{static_cast<USHORT>(Spreaded(Spreaded(30001, 0.85), 0.85)),
                              static_cast<USHORT>(Spreaded(Spreaded(12345, 0.85), 0.85)), 0, 0};
  EXPECT_EQ(expected.r, 63203);
  EXPECT_EQ(expected.g, 57781);
  int off = 0;
  for (const BMM_Color_64& p : sp.s.glow) off += !(p == expected);
  EXPECT_EQ(off, 0);
}

// ---- fields

// With field rendering, a source on an even row reaches no odd row, in any mode.
TEST_F(GlowFilterTest, FieldsKeepToTheirRows) {
  struct Case {
    int mode, filterKind;
  };
  const Case cases[] = {
      {kGradient, kFilterAll}, {kPixel, kFilterAll}, {kUser, kFilterPerimeter}, {kGradient, kFilterPerimeter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.filterKind));
    SetUp();
    Set(kColourMode, static_cast<float>(c.mode));
    Set(kFilter, static_cast<float>(c.filterKind));
    Set(kSize, 30);
    Frame frame(24, 16);
    frame.Fields(0);
    for (int x = 10; x <= 13; ++x) frame.Paint(x, 8, {50000, 30000, 10000, 65535});
    const auto before = frame.Pixels();
    ASSERT_EQ(Render(frame), 1);
    const auto after = frame.Pixels();
    int evenChanged = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        if (y & 1) {
          ASSERT_EQ(after[At(x, y, 24)], before[At(x, y, 24)]) << x << "," << y;
        } else {
          evenChanged += after[At(x, y, 24)] != before[At(x, y, 24)];
        }
      }
    EXPECT_GT(evenChanged, 8);
  }
}

TEST(GlowFields, SplatSpreadAndCoverageKeepToTheField) {
  const int w = 16, h = 12;
  {
    Splat sp(w, h, 1);
    sp.Source(8, 6);
    sp.Run(NumberedKernel());
    // The open disc of radius 3 on the source's own rows (those of its parity) only.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int dx = x - 8, dy = y - 6;
        const bool inside = dy % 2 == 0 && dx * dx + dy * dy < 9;
        ASSERT_EQ(sp.Painted(x, y), inside) << x << "," << y;
        if (inside) {
          EXPECT_EQ(sp.s.glow[At(x, y, w)].r, Numbered(dy, dx)) << x << "," << y;
        }
      }
  }
  {
    Spread sp(w, h, 1);
    sp.s.glow[At(8, 6, w)] = {40000, 40000, 40000, 0};
    // Radius 4: three field rows (two frame rows apart) above and below.
    for (int field : {kFieldOdd, kFieldEven})
      for (int pass = 0; pass < 2; ++pass)
        ASSERT_EQ(SpreadGlowColours(nullptr, sp.f, sp.s, pass, 2, 4.0f, 0.85f, field), 1);
    for (int y = 1; y < h; y += 2)
      for (int x = 0; x < w; ++x) ASSERT_EQ(sp.s.glow[At(x, y, w)], BMM_Color_64{}) << x << "," << y;
    EXPECT_GT(sp.s.glow[At(8, 4, w)].r, 0);
  }
  {
    Spread sp(w, h, 1);
    sp.s.weight.assign(static_cast<std::size_t>(w * h), 0.0f);
    for (int y = 2; y <= 8; y += 2)
      for (int x = 3; x <= 12; ++x) sp.s.weight[At(x, y, w)] = 1;
    ASSERT_EQ(PerimeterCoverage(sp.f, sp.s), 1);
    for (int y = 1; y < h; y += 2)
      for (int x = 0; x < w; ++x) ASSERT_EQ(sp.s.weight[At(x, y, w)], 0.0f) << x << "," << y;
    EXPECT_GT(sp.s.weight[At(8, 6, w)], 0.0f);
  }
}

// The Pixel glow with fields: two runs of the box spread over each field by itself, from
// radius Size / 2 (here 30 % of 24 pixels / 2 = 3.6) at bias 0.85; every pixel but the source
// then shows the spread (channels below 655 dropped).
TEST_F(GlowFilterTest, PixelGlowWithFieldsRunsTwiceOverEachField) {
  const int w = 24, h = 16;
  Set(kSize, 30);
  const BMM_Color_64 colour{50000, 30000, 10000, 65535};
  Frame frame(w, h);
  frame.Fields(0);
  frame.Paint(10, 9, colour);
  ASSERT_EQ(Render(frame), 1);
  const auto px = frame.Pixels();

  Spread sp(w, h, 1);
  sp.s.glow[At(10, 9, w)] = colour;
  for (int field : {kFieldOdd, kFieldEven})
    for (int pass = 0; pass < 2; ++pass)
      ASSERT_EQ(SpreadGlowColours(nullptr, sp.f, sp.s, pass, 2, 3.6f, 0.85f, field), 1);
  auto kept = [](USHORT v) { return v < 655 ? 0 : v; };
  int lit = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x == 10 && y == 9) continue;
      const BMM_Color_64& g = sp.s.glow[At(x, y, w)];
      const BMM_Color_64& p = px[At(x, y, w)];
      ASSERT_EQ(p.r, kept(g.r)) << x << "," << y;
      ASSERT_EQ(p.g, kept(g.g)) << x << "," << y;
      ASSERT_EQ(p.b, kept(g.b)) << x << "," << y;
      lit += p.r > 0;
    }
  EXPECT_GT(lit, 20);
}

// One run over a field: radius 3 gives o = 3.5, a half-width of 3 and a half-height of
// trunc(o / 2) = 1 field row. The box of field row i holds rows i and i + 1, columns j - 2 ..
// j + 3: a lone 36000 on field row 3 (frame row 7) reaches field rows 2 and 3 (frame rows 5 and
// 7), columns 5 .. 10, each at 36000 / 12.
TEST(GlowSpread, AFieldRunHalvesTheBoxHeight) {
  const int w = 16, h = 12;
  Spread sp(w, h, 1);
  sp.s.glow[At(8, 7, w)] = {36000, 0, 0, 0};
  ASSERT_EQ(SpreadGlowColours(nullptr, sp.f, sp.s, 0, 2, 3.0f, 0.85f, kFieldOdd), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool box = (y == 5 || y == 7) && x >= 5 && x <= 10;
      EXPECT_EQ(sp.s.glow[At(x, y, w)].r, box ? Spreaded(3000, 0.85) : 0) << x << "," << y;
    }
}

// The Gradient glow's softening: a blur of radius Softness, but never below 10, over the
// painted glow (mask bit 0x08), each field by itself.
TEST(GlowSoften, RadiusAtLeastTenEachField) {
  const int w = 40, h = 30;
  struct Case {
    float softness, radius;
    int fields;
  };
  const Case cases[] = {{0, 10, 0}, {8, 10, 0}, {10, 10, 1}, {25.5f, 25.5f, 1}, {300, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.softness << " " << c.fields);
    Spread sp(w, h, c.fields);
    sp.s.softness = c.softness;
    sp.s.amount.assign(static_cast<std::size_t>(w) * h, 0.0f);
    for (int y = 12; y < 18; ++y)
      for (int x = 15; x < 25; ++x) sp.s.glow[At(x, y, w)] = {static_cast<USHORT>(1000 * x), 40000, 20000, 30000};
    std::vector<BMM_Color_64> expected(sp.s.glow.begin(), sp.s.glow.end());
    std::vector<unsigned char> expectedFlags(static_cast<std::size_t>(w) * h, 0);
    EffectFrame f = sp.f;
    ASSERT_EQ(BlurImage(expected.data(), expected.data(), expectedFlags.data(), kSelPainted, w, h, c.radius, c.radius,
                        f),
              1);
    if (c.fields) {
      f.currentField = f.currentField == kFieldOdd ? kFieldEven : kFieldOdd;
      ASSERT_EQ(BlurImage(expected.data(), expected.data(), expectedFlags.data(), kSelPainted, w, h, c.radius, c.radius,
                          f),
                1);
    }
    ASSERT_EQ(SoftenGlow(sp.f, sp.s), 1);
    EXPECT_EQ(std::vector<BMM_Color_64>(sp.s.glow.begin(), sp.s.glow.end()), expected);
    EXPECT_EQ(std::vector<unsigned char>(sp.s.flags.begin(), sp.s.flags.end()), expectedFlags);
  }
}

// The Gradient glow is softened after the splat: light reaches beyond the splat's disc.
TEST_F(GlowFilterTest, GradientGlowIsSoftenedPastTheSplat) {
  Set(kColourMode, kGradient);
  Frame frame(40, 40);
  frame.Paint(20, 20, {30000, 30000, 30000, 65535});
  ASSERT_EQ(Render(frame), 1);
  // Size 10 % of 40: a disc of radius 4; 8 pixels off only the blur can light.
  EXPECT_GT(frame.Pixels()[At(28, 20, 40)].r, 0);
}

// Under the Perimeter filter each glow channel is weakened by 1 - the coverage of the widened
// selection (its own function, tested with the selection); the glow itself is that of All.
TEST_F(GlowFilterTest, PerimeterFilterTakesTheCoverage) {
  const int w = 40, h = 30;
  auto render = [&](int filterKind) {
    SetUp();
    Set(kColourMode, kUser);
    Set(kFilter, static_cast<float>(filterKind));
    Set(kSize, 60);
    Frame frame(w, h);
    for (int y = 10; y < 20; ++y)
      for (int x = 12; x < 24; ++x) frame.Paint(x, y, {0, 0, 0, 65535});
    EXPECT_EQ(Render(frame), 1);
    return frame.Pixels();
  };
  const auto all = render(kFilterAll), perimeter = render(kFilterPerimeter);
  ExpectPerimeterAttenuation(all, perimeter, w, h, 12, 10, 24, 20, 10);
}

// ---- compositing

struct CompositeCase {
  const char* name;
  BMM_Color_64 glow;
  BMM_Color_64 frame;
  std::function<void(GlowRenderState&)> settings;
  BMM_Color_64 expected;
  float depthAfter = -7;  // the pixel's depth before is -7
};

TEST(GlowComposite, OnePixel) {
  auto none = [](GlowRenderState&) {};
  auto alpha = [](GlowRenderState& s) { s.affectAlpha = 1; };
  const CompositeCase cases[] = {
      {"654 counts as nothing", {654, 654, 654, 0}, {100, 200, 300, 400}, alpha, {100, 200, 300, 400}},
      {"655 adds 655", {655, 654, 0, 0}, {100, 200, 300, 400}, none, {755, 200, 300, 400}},
      {"saturates", {40000, 0, 0, 0}, {30000, 0, 0, 0}, none, {65535, 0, 0, 0}},
      {"lightness 0.5 adds 32767", {65535, 0, 0, 0}, {0, 0, 0, 1000}, alpha, {65535, 0, 0, 33767}},
      {"alpha saturates", {65535, 65535, 65535, 0}, {0, 0, 0, 1000}, alpha, {65535, 65535, 65535, 65535}},
      {"perimeter alpha, source",
       {40000, 20000, 0, 0},
       {0, 0, 0, 49152},  // keeps 0.249989
       [](GlowRenderState& s) {
         s.select.filter = kFilterPerimeterAlpha;
         s.flags[0] |= kSelSource;
       },
       {9999, 4999, 0, 49152}},
      {"perimeter alpha, not a source",
       {40000, 20000, 0, 0},
       {0, 0, 0, 49152},
       [](GlowRenderState& s) { s.select.filter = kFilterPerimeterAlpha; },
       {40000, 20000, 0, 49152}},
      {"perimeter coverage",
       {40000, 20000, 0, 0},
       {0, 0, 0, 0},
       [](GlowRenderState& s) {
         s.select.filter = kFilterPerimeter;
         s.weight[0] = 0.25f;
       },
       {30000, 15000, 0, 0}},
      {"brightness fade halfway",
       {40000, 20000, 0, 0},
       {0, 0, 0, 0},
       [](GlowRenderState& s) {
         s.brightFadeOn = 1;
         s.brightFade = 100;
         s.averageDepth = -50;
       },
       {20000, 10000, 0, 0}},
      {"brightness fade beyond",
       {40000, 20000, 0, 0},
       {0, 0, 0, 0},
       [](GlowRenderState& s) {
         s.brightFadeOn = 1;
         s.brightFade = 100;
         s.averageDepth = -150;
         s.affectAlpha = 1;
       },
       {0, 0, 0, 0}},
      {"brightness fade off at distance 0",
       {40000, 20000, 0, 0},
       {0, 0, 0, 0},
       [](GlowRenderState& s) {
         s.brightFadeOn = 1;
         s.averageDepth = -150;
       },
       {40000, 20000, 0, 0}},
      {"affect z, bright glow",
       {21900, 21900, 21900, 0},
       {0, 0, 0, 0},
       [](GlowRenderState& s) {
         s.affectZ = 1;
         s.averageDepth = -50;
       },
       {21900, 21900, 21900, 0},
       -50},
      {"affect z, dim glow",
       {21800, 21800, 21800, 0},
       {0, 0, 0, 0},
       [](GlowRenderState& s) {
         s.affectZ = 1;
         s.averageDepth = -50;
       },
       {21800, 21800, 21800, 0}},
      {"affect z, sources behind the camera",
       {40000, 40000, 40000, 0},
       {0, 0, 0, 0},
       [](GlowRenderState& s) {
         s.affectZ = 1;
         s.averageDepth = 5;
       },
       {40000, 40000, 40000, 0}},
      // Gradient mode, no recorded distance: the exponent reads 0, so the noise has no effect.
      {"inferno far from any source",
       {40000, 20000, 1000, 0},
       {0, 0, 0, 0},
       [](GlowRenderState& s) {
         s.colourMode = kGradient;
         s.infernoRed = s.infernoBlue = 1;
       },
       {40000, 20000, 1000, 0}},
  };
  for (const CompositeCase& c : cases) {
    SCOPED_TRACE(c.name);
    GlowRenderState s;
    s.width = s.height = 1;
    s.size = 4;
    s.flags.assign(1, kSelPainted);
    s.weight.assign(1, 0.0f);
    s.nearest.assign(1, 1e30f);
    float depth = -7;
    s.depth = &depth;
    c.settings(s);
    const EffectFrame f = MakeEffectFrame(1, 1, 0, 0);
    BMM_Color_64 px = c.frame;
    ASSERT_EQ(CompositeGlowRow(&c.glow, &px, 0, f, s), 1);
    EXPECT_EQ(px, c.expected);
    EXPECT_EQ(depth, c.depthAfter);
  }
}

TEST(GlowComposite, OnlyPaintedPixelsAndInferno) {
  GlowRenderState s;
  s.width = 2;
  s.height = 1;
  s.size = 4;
  s.flags.assign(2, 0);
  s.flags[1] = kSelPainted;
  s.weight.assign(2, 0.0f);
  s.nearest.assign(2, 1e30f);
  s.colourMode = kPixel;
  s.infernoRed = 1;
  s.inferno.width = 2;
  s.inferno.height = 1;
  s.inferno.quality = 3;
  s.inferno.seed = 12789;
  s.inferno.size = 10;
  s.inferno.speed = 1;
  s.inferno.base = 50;
  s.inferno.amplitude = 100;
  s.inferno.edge = 100;
  const EffectFrame f = MakeEffectFrame(2, 1, 0, 0);
  const BMM_Color_64 glow[2] = {{40000, 40000, 40000, 0}, {40000, 40000, 40000, 0}};
  BMM_Color_64 row[2] = {};
  ASSERT_EQ(CompositeGlowRow(glow, row, 0, f, s), 1);
  EXPECT_EQ(row[0], BMM_Color_64{});
  // Pixel mode: red times v / 32767.5, the others as they are.
  const int v = InfernoValue(1, 0, 1, s.inferno.driftX, s.inferno.driftY, s.inferno.seed, s.inferno.kind, s.inferno);
  const double p = v / 32767.5;
  ASSERT_GT(std::fabs(p - 1), 0.1);
  EXPECT_NEAR(row[1].r, 40000 * p, 1);
  EXPECT_EQ(row[1].g, 40000);
  EXPECT_EQ(row[1].b, 40000);

  // Gradient mode: p is raised to the density at (distance / size)^2 = 4 / 16, which reads 128.
  s.colourMode = kGradient;
  s.nearest[1] = 4;
  FillTable(s.infernoDensity, [](int k) { return Grey(k < 400 ? 128 : 255); });
  row[1] = {};
  ASSERT_EQ(CompositeGlowRow(glow, row, 0, f, s), 1);
  EXPECT_NEAR(row[1].r, 40000 * std::pow(p, 32768 / 65535.0), 1);
  EXPECT_EQ(row[1].g, 40000);
}

// ---- stop requests

TEST_F(GlowFilterTest, StopDuringTheSplatLeavesTheFrame) {
  Set(kColourMode, kGradient);
  Frame frame(20, 8);
  for (int x = 8; x <= 11; ++x) frame.Paint(x, 3, {40000, 20000, 10000, 65535});
  const auto before = frame.Pixels();
  RecordingWindow window;
  window.stopAfter = 2;
  EXPECT_EQ(Render(frame, &window), 0);
  EXPECT_EQ(window.queries, 3);
  EXPECT_EQ(frame.Pixels(), before);
}

// Rows are composited in order, with fields every row of the first field before the other's; a
// stop keeps the rows already written and leaves the rest.
TEST_F(GlowFilterTest, StopDuringCompositingKeepsTheRowsWritten) {
  struct Case {
    const char* name;
    int fields, firstOdd, stopAfter;
    bool (*written)(int row);
  };
  const Case cases[] = {
      {"frame", 0, 0, 2, [](int y) { return y < 2; }},
      {"odd field first", 1, 1, 4, [](int y) { return (y & 1) == 1; }},
      {"even field first", 1, 0, 4, [](int y) { return (y & 1) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Set(kSize, 30);  // 6 pixels: a field's box still spans a field row
    auto paint = [&](Frame& f) {
      if (c.fields) f.Fields(c.firstOdd);
      for (int y = 1; y <= 4; ++y)
        for (int x = 8; x <= 11; ++x) f.Paint(x, y, {40000, 20000, 10000, 65535});
    };
    Frame full(20, 8), stopped(20, 8);
    paint(full);
    paint(stopped);
    const auto before = stopped.Pixels();
    ASSERT_EQ(Render(full), 1);
    const auto done = full.Pixels();
    RecordingWindow window;
    window.stopAfter = c.stopAfter;
    EXPECT_EQ(Render(stopped, &window), 0);
    const auto after = stopped.Pixels();
    int glow[2] = {0, 0};  // glowing pixels in rows not written and written
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 20; ++x) {
        const std::size_t i = At(x, y, 20);
        ASSERT_EQ(after[i], c.written(y) ? done[i] : before[i]) << x << "," << y;
        glow[c.written(y)] += done[i] != before[i];
      }
    EXPECT_GT(glow[0], 0);
    EXPECT_GT(glow[1], 0);
  }
}

// The Mask source reads the host's mask bitmap as 16-bit grey; without one it selects nothing.
TEST_F(GlowFilterTest, MaskSourceReadsTheMaskBitmap) {
  Set(kSource, kSourceMask);
  Set(kMask, 100);  // 16-bit level 25855
  Bitmap mask(20, 10);
  const BMM_Color_64 on{30000, 30000, 30000, 0}, off{25000, 25000, 25000, 65535};
  mask.PutPixels(10, 5, 1, &on);
  mask.PutPixels(3, 3, 1, &off);
  Frame frame(20, 10);
  frame.bm.Fill(20000, 20000, 20000, 65535);
  GlowRenderState s;
  ASSERT_EQ(EvaluateGlowState(s, rend, &frame.bm, &mask, nullptr, nullptr), 1);
  ASSERT_EQ(s.maskValues.size(), 200u);
  EXPECT_EQ(s.maskValues[At(10, 5, 20)], 30000);
  EXPECT_EQ(s.maskValues[At(3, 3, 20)], 25000);

  const auto before = frame.Pixels();
  ASSERT_EQ(Render(frame), 1);  // no mask yet
  EXPECT_EQ(frame.Pixels(), before);
  filter->SetMask(&mask);
  ASSERT_EQ(Render(frame), 1);
  const auto after = frame.Pixels();
  EXPECT_NE(after[At(9, 4, 20)], before[At(9, 4, 20)]);
  EXPECT_EQ(after[At(2, 2, 20)], before[At(2, 2, 20)]);
  filter->SetMask(nullptr);
}

}  // namespace
