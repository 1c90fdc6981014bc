// The flare's renderer: the element routines and one source's flare on a 64 x 48 frame, the
// filter's render of a scene (sources by name, field passes, preview, compositing, stop) and the
// dialog's element thumbnails.
#include "kelvo/flare/flare_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/control.h"
#include "host/interface.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_data.h"
#include "kelvo/flare/flare_draw.h"
#include "kelvo/flare/flare_elements.h"
#include "kelvo/flare/flare_filter.h"
#include "kelvo/flare/flare_thumbnails.h"
#include "kelvo/toolkit/noise.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/memblock.h"

namespace {

using namespace flare;
using Image = std::vector<BMM_Color_64>;

constexpr int kW = 64, kH = 48;
constexpr float kPi = std::numbers::pi_v<float>;

struct RefDeleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
struct StateDeleter {
  void operator()(FlareRenderState* s) const {
    FreeFlareRenderState(*s);
    delete s;
  }
};
using State = std::unique_ptr<FlareRenderState, StateDeleter>;

bool Lit(const BMM_Color_64& p) { return p.r || p.g || p.b; }
const BMM_Color_64& At(const Image& im, int x, int y) { return im[static_cast<std::size_t>(y) * kW + x]; }
int CountLit(const Image& im) { return static_cast<int>(std::count_if(im.begin(), im.end(), Lit)); }
int Differences(const Image& a, const Image& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += !(a[i] == b[i]);
  return n;
}
// The farthest lit pixel centre from (x, y).
double Reach(const Image& im, float x, float y) {
  double far = 0;
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i)
      if (Lit(At(im, i, j))) far = std::max(far, std::hypot(i + 0.5 - x, j + 0.5 - y));
  return far;
}
// The red-weighted centre of the pixels (their centres at i + 0.5) of rows parity, or all rows.
std::pair<double, double> Centroid(const Image& im, int parity = -1) {
  double sx = 0, sy = 0, sum = 0;
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i) {
      if (parity >= 0 && j % 2 != parity) continue;
      const double r = At(im, i, j).r;
      sx += r * (i + 0.5);
      sy += r * (j + 0.5);
      sum += r;
    }
  return {sx / sum, sy / sum};
}

class FlareRender : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterKelvoClasses();
    GetCOREInterface()->ClearScene();
    root.reset(Create_KVFlare_Data());
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override { GetCOREInterface()->ClearScene(); }

  JDataNode* Node(std::initializer_list<int> path) {
    JDataNode* node = root.get();
    for (int i : path) node = node ? dynamic_cast<JDataNode*>(node->Child(i)) : nullptr;
    return node;
  }
  JDataNode* Rend() { return Node({kRootRend}); }
  void Set(JDataNode* node, int child, float v) { dynamic_cast<JDataLeafBase*>(node->Child(child))->SetValue(0, v); }
  // The Prefs grid's Render column: only the listed rows are on.
  void RenderOnly(std::initializer_list<ElementRow> rows) {
    for (int r = 0; r < kElementRows; ++r)
      Set(Node({kRootRend, kPrefs}), PrefsRowStart(r), std::find(rows.begin(), rows.end(), r) != rows.end());
  }
  void Sources(std::initializer_list<const char*> names) {
    std::string list;
    for (const char* n : names) list.append(n).push_back('\0');
    list.push_back('\0');
    JMemBlock block;
    block.Copy(list.data(), static_cast<unsigned>(list.size()));
    Interval valid;
    dynamic_cast<JBinaryData*>(Rend()->Child(kSourceNames))->SetValue(&block, 0, valid, CTRL_ABSOLUTE);
  }
  State Evaluate() {
    State s(new FlareRenderState);
    InitFlareRenderState(*s);
    EXPECT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, kW, kH, 0), 1);
    return s;
  }
  static void Only(FlareRenderState& s, std::initializer_list<FlareElement> elements) {
    for (int& on : s.renderFlags) on = 0;
    for (FlareElement e : elements) s.renderFlags[e] = 1;
  }
  // One source's flare on a 64 x 48 frame without fields, from an empty accumulation.
  static Image Draw(FlareRenderState& s, float x, float y, HWND window = nullptr, const float* depth = nullptr,
                    FlareDrawResult* result = nullptr) {
    std::fill(s.accumulation.begin(), s.accumulation.end(), BMM_Color_64{});
    EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
    f.progressWindow = window;
    f.depth = depth;
    f.sourceX = f.referenceX = s.sourceX = x;
    f.sourceY = f.referenceY = s.sourceY = y;
    f.sourceDepth = f.referenceDepth = s.sourceDepth = -1000;
    const FlareDrawResult r = DrawFlare(s.accumulation.data(), f, s);
    if (result) *result = r;
    return s.accumulation;
  }

  Image Thumbnail(FlareThumbnail which) {
    Bitmap bm(kW, kH);
    bm.Fill(1, 2, 3, 4);
    EXPECT_EQ(RenderFlareThumbnail(which, &bm, root.get(), nullptr, 0, kW, kH, 1, nullptr), 1);
    return FramePixels(bm);
  }

  std::unique_ptr<KVFlare_Data, RefDeleter> root;
};

// A black 64 x 48 frame with depth, seen from the world origin down -z, 90 degrees across: a
// point (x, y, -40) lands at (32 + 0.8x, 24 - 0.8y).
struct Shot {
  explicit Shot(USHORT grey = 0, int fields = 0, int firstOdd = 1) : bm(kW, kH) {
    bm.Fill(grey, grey, grey, 0);
    bm.CreateChannels(BMM_CHAN_Z);
    ri = bm.AllocRenderInfo();
    ri->SetPerspective(kPi / 2, kW, kH);
    ri->fieldRender = fields;
    ri->fieldOdd = firstOdd;
  }
  float* Depth() { return static_cast<float*>(bm.GetChannel(BMM_CHAN_Z)); }
  Bitmap bm;
  RenderInfo* ri;
};
INode* Light(const char* name, Point3 at, NodeKind kind = NodeKind::Light) {
  Matrix3 tm;
  tm.SetTrans(at);
  INode* node = GetCOREInterface()->CreateNode(name, kind);
  node->SetNodeTM(0, tm);
  return node;
}

// ---- the elements

TEST_F(FlareRender, SeededElementsRepeatWhateverCameBeforeAndFollowTheSeed) {
  struct Case {
    const char* what;
    FlareElement element;
  };
  for (const Case& c :
       {Case{"rays", kFlareRays}, Case{"random star", kFlareStar}, Case{"auto secondaries", kFlareAutoSec}}) {
    SCOPED_TRACE(c.what);
    State s = Evaluate();
    Only(*s, {c.element});
    s->star.random = 1;
    const Image first = Draw(*s, 20, 14);
    KVSrand(4711);  // another render's generator state must not matter
    KVRand();
    EXPECT_EQ(Differences(Draw(*s, 20, 14), first), 0);
    EXPECT_GT(CountLit(first), 20);
    s->seed = 77;
    EXPECT_GT(Differences(Draw(*s, 20, 14), first), 20);
  }
}

TEST_F(FlareRender, SwitchingAnAutomaticSetOffKeepsTheLaterSetsPattern) {
  State s = Evaluate();
  Only(*s, {kFlareAutoSec});
  s->intensity = 5;  // no sum saturates, so the sets' images add exactly
  ASSERT_EQ(s->autoSecondaries.size(), 2u);
  s->autoSecondaries[1].on = 0;
  const Image firstSet = Draw(*s, 20, 14);
  s->autoSecondaries[1].on = 1;
  const Image both = Draw(*s, 20, 14);
  s->autoSecondaries[0].on = 0;
  const Image secondSet = Draw(*s, 20, 14);
  ASSERT_GT(CountLit(secondSet), 20);
  for (std::size_t i = 0; i < both.size(); ++i) {
    ASSERT_EQ(both[i].r, firstSet[i].r + secondSet[i].r) << i;
    ASSERT_EQ(both[i].b, firstSet[i].b + secondSet[i].b) << i;
  }
}

TEST_F(FlareRender, SourceAtTheCentrePutsEveryAutomaticSecondaryOnIt) {
  State s = Evaluate();
  Only(*s, {kFlareAutoSec});
  // The largest secondary: 30 % of the flare size 48 x 30 %, 4.32 pixels.
  EXPECT_LT(Reach(Draw(*s, 32, 24), 32, 24), 5.5);
  EXPECT_GT(Reach(Draw(*s, 12, 10), 12, 10), 15);  // elsewhere they spread along the axis
}

TEST_F(FlareRender, GroupedRaysNeedEightAndSpreadEvenlyInEightGroups) {
  State s = Evaluate();
  Only(*s, {kFlareRays});
  s->rays.group = 1;
  s->rays.sharpness = 100;
  s->rays.number = 7;
  EXPECT_EQ(CountLit(Draw(*s, 32, 24)), 0);
  s->rays.number = 16;
  const Image im = Draw(*s, 32, 24);
  // Two rays per group: at the group centre and 0.17455 after it; nothing halfway to the next.
  auto pixelAt = [&](float angle) {
    return At(im, static_cast<int>(std::floor(32 + 7 * std::cos(angle))),
              static_cast<int>(std::floor(24 + 7 * std::sin(angle))));
  };
  for (int g = 0; g < 8; ++g) {
    SCOPED_TRACE(g);
    EXPECT_TRUE(Lit(pixelAt(g * kPi / 4)));
    EXPECT_TRUE(Lit(pixelAt(g * kPi / 4 + 0.17455f)));
    EXPECT_FALSE(Lit(pixelAt(g * kPi / 4 + 0.48f)));
  }
}

TEST_F(FlareRender, StarOfNoSpikeIsSkippedAndOneSpikeTakesAQuarterTurnWedge) {
  State s = Evaluate();
  Only(*s, {kFlareStar});
  s->star.width = 25;  // 3.6 pixels; the spike is 18 long
  RecordingWindow none;
  s->star.quantity = 0;
  EXPECT_EQ(CountLit(Draw(*s, 32, 40, &none)), 0);
  EXPECT_TRUE(none.texts.empty());
  s->star.quantity = 1;
  const Image im = Draw(*s, 32, 40);
  EXPECT_GT(CountLit(im), 20);
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i)
      if (Lit(At(im, i, j))) {
        // One spike straight up: from just behind the source to its tip, no wider than its base.
        EXPECT_TRUE(j >= 20 && j <= 41 && std::abs(i + 0.5 - 32) < 4) << i << "," << j;
      }
}

TEST_F(FlareRender, RingCoversFromItsSizeToSizePlusThickness) {
  State s = Evaluate();
  Only(*s, {kFlareRing});
  s->ring.size = 50;
  s->ring.thickness = 25;  // of the flare size 14.4: from 7.2 to 10.8 pixels
  const Image im = Draw(*s, 32, 24);
  double inner = 1e9;
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i)
      if (Lit(At(im, i, j))) inner = std::min(inner, std::hypot(i + 0.5 - 32, j + 0.5 - 24));
  EXPECT_NEAR(inner, 7.2, 0.75);
  EXPECT_NEAR(Reach(im, 32, 24), 10.8, 0.75);
}

TEST_F(FlareRender, TaperOfZeroOrLessStillDrawsTheTipAtAHundredthOfAPixel) {
  for (FlareElement e : {kFlareStar, kFlareStreak}) {
    SCOPED_TRACE(e);
    State s = Evaluate();
    Only(*s, {e});
    s->star.quantity = 4;
    s->star.taper = s->streak.taper = 0;
    const Image zero = Draw(*s, 32, 24);
    // The star's right spike and the streak's right half reach 18 and 36 pixels: near the tip.
    EXPECT_TRUE(Lit(At(zero, e == kFlareStar ? 46 : 60, 24)));
    s->star.taper = s->streak.taper = -2;
    EXPECT_EQ(Differences(Draw(*s, 32, 24), zero), 0);
  }
}

TEST_F(FlareRender, TopSharpnessDrawsUnsoftenedAndTheLowestSoftensBySixteen) {
  for (FlareElement e : {kFlareRays, kFlareStar, kFlareStreak}) {
    SCOPED_TRACE(e);
    State s = Evaluate();
    Only(*s, {e});
    s->rays.sharpness = s->star.sharpness = s->streak.sharpness = 100;  // the dialog's 10
    s->star.quantity = 4;
    const Image sharp = Draw(*s, 32, 24);
    if (e == kFlareStreak) {
      for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i)
          if (Lit(At(sharp, i, j))) {
            EXPECT_TRUE(j == 23 || j == 24) << i << "," << j;
          }
    }
    float& sharpness = e == kFlareRays ? s->rays.sharpness : e == kFlareStar ? s->star.sharpness : s->streak.sharpness;
    sharpness = 84;  // the dialog's 0
    const Image soft = Draw(*s, 32, 24);
    // Every softened pixel lies within 16 of a sharp one, and some lie 8 or more away.
    int farthest = 0;
    for (int j = 0; j < kH; ++j)
      for (int i = 0; i < kW; ++i) {
        if (!Lit(At(soft, i, j))) continue;
        int nearest = 1 << 20;
        for (int b = 0; b < kH; ++b)
          for (int a = 0; a < kW; ++a)
            if (Lit(At(sharp, a, b))) nearest = std::min(nearest, std::max(std::abs(a - i), std::abs(b - j)));
        farthest = std::max(farthest, nearest);
      }
    EXPECT_GE(farthest, 8);
    EXPECT_LE(farthest, 16);
  }
}

// ---- one source's flare

TEST_F(FlareRender, OffScreenSourceDrawsOnlyElementsSwitchedOnOffScene) {
  State s = Evaluate();
  Only(*s, {kFlareGlow, kFlareRing, kFlareRays, kFlareStreak});
  for (int& off : s->offSceneFlags) off = 0;
  s->offSceneFlags[kFlareGlow] = s->offSceneFlags[kFlareStreak] = 1;
  RecordingWindow window;
  FlareDrawResult result;
  EXPECT_GT(CountLit(Draw(*s, -4, 24, &window, nullptr, &result)), 0);
  EXPECT_EQ(result.onScreen, 0);
  EXPECT_EQ(window.texts, (std::vector<std::string>{"Lens Flare Glow", "Lens Flare Streak"}));
  // Progress still counts every element whose Render switch is on.
  EXPECT_EQ(window.progress, (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {1, 4}, {2, 4}}));
}

TEST_F(FlareRender, DrawFlareRunsTheElementsInOrderWithCaptionsAndProgress) {
  State s = Evaluate();
  for (int& on : s->renderFlags) on = 1;
  RecordingWindow window;
  Draw(*s, 32, 24, &window);
  EXPECT_EQ(window.texts, (std::vector<std::string>{
                              "Lens Flare Glow", "Lens Flare Star", "Lens Flare Streak", "Lens Flare Rays",
                              "Lens Flare Ring", "Lens Flare Automatic Secondaries", "Lens Flare Manual Secondaries"}));
  std::vector<std::pair<int, int>> expected;
  for (int k = 0; k < 7; ++k) expected.insert(expected.end(), {{k, 7}, {k + 1, 7}});
  EXPECT_EQ(window.progress, expected);
  EXPECT_EQ(window.queries, 7);  // one stop query before each element
}

TEST_F(FlareRender, OcclusionAmountSetsHowMuchVisibilityCounts) {
  State s = Evaluate();
  Only(*s, {kFlareGlow});
  const Image clear = Draw(*s, 32, 24);
  const std::vector<float> nearer(kW * kH, -1);  // everything in front of the source: visibility 0
  FlareDrawResult result;
  s->occlusionAmounts[kFlareGlow] = 0;
  EXPECT_EQ(Differences(Draw(*s, 32, 24, nullptr, nearer.data(), &result), clear), 0);
  EXPECT_EQ(result.visibility, 0);
  s->occlusionAmounts[kFlareGlow] = 100;
  EXPECT_EQ(CountLit(Draw(*s, 32, 24, nullptr, nearer.data())), 0);
  s->occlusionAmounts[kFlareGlow] = 50;
  const Image half = Draw(*s, 32, 24, nullptr, nearer.data());
  s->intensity = 50;
  EXPECT_EQ(Differences(Draw(*s, 32, 24), half), 0);
}

TEST_F(FlareRender, RaysTakeHalfTheStrength) {
  State s = Evaluate();
  Only(*s, {kFlareRays});
  const Image flare = Draw(*s, 32, 24);
  EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
  for (int E : {32768, 65535}) {
    Image direct(kW * kH);
    DrawRays(32, 24, 48 * 30 * 110 / 10000.0f, E, direct.data(), f, *s);
    EXPECT_EQ(Differences(direct, flare) == 0, E == 32768) << E;
  }
}

TEST_F(FlareRender, BrightenPixelLiftsTheLightnessTowardsWhite) {
  State s = Evaluate();
  s->brighten = 50;
  const int D = 80;  // the diagonal of 64 x 48
  struct Case {
    const char* what;
    int column, onScreen, offScene, answer;
    USHORT value;
  };
  const Case cases[] = {
      {"at the source: A = 0.5, L 0.5 -> 0.75", 32, 1, 0, 1, 49151},
      // d x 100 / D = 16: A = 0.5 / 3, L 0.5 -> 0.5833.
      {"12.8 pixels away", 0, 1, 0, 1, 38229},
      {"off screen without its switch", 32, 0, 0, 0, 32768},
      {"off screen with its switch", 32, 0, 1, 1, 49151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s->offSceneFlags[kFlareBrighten] = c.offScene;
    BMM_Color_64 p{32768, 32768, 32768, 0};
    const float x = c.column == 32 ? 32.0f : D * 0.16f;
    EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
    EXPECT_EQ(BrightenPixel(p, c.column, 0, x, 0, f, {c.onScreen, 1, 1, 0}, *s), c.answer);
    EXPECT_EQ(p, (BMM_Color_64{c.value, c.value, c.value, static_cast<USHORT>(c.answer ? c.value : 0)}));
  }
}

TEST_F(FlareRender, AffectZBufferTakesTheSourceDepthWhereTheFlareAddsHalfStrength) {
  State s = Evaluate();
  s->sourceDepth = -250;
  struct Case {
    BMM_Color_64 flare;
    int affectDepth;
    float depth;
  };
  const Case cases[] = {
      {{32767, 32767, 32767, 65535}, 1, -1}, {{32768, 0, 0, 0}, 1, -250},       {{0, 40000, 0, 0}, 1, -250},
      {{0, 0, 32768, 0}, 1, -250},           {{65535, 65535, 65535, 0}, 0, -1},
  };
  for (const Case& c : cases) {
    s->affectDepth = c.affectDepth;
    Image acc(4, BMM_Color_64{});
    acc[3] = c.flare;
    float depth[4] = {-1, -1, -1, -1};
    BMM_Color_64 p{100, 200, 65000, 7};
    EXPECT_EQ(CompositeFlarePixel(p, acc.data(), 2, 1, 1, depth, *s), 1);
    EXPECT_EQ(depth[3], c.depth) << c.flare.r << " " << c.flare.g;
    EXPECT_EQ(depth[0], -1);
    EXPECT_EQ(p.r, std::min(100 + c.flare.r, 65535));
    EXPECT_EQ(p.b, std::min(65000 + c.flare.b, 65535));
    EXPECT_EQ(p.a, std::min(7 + c.flare.a, 65535));  // Affect Alpha is on by default
  }
}

// ---- the frame

TEST_F(FlareRender, WithoutASourceToDrawTheFrameStaysAndTheRenderSucceeds) {
  Light("Sun", {0, 0, -40});
  struct Case {
    const char* what;
    bool renderInfo;
    std::vector<const char*> names;
    bool changed;
  };
  const Case cases[] = {
      {"no names", true, {}, false},
      {"no such node", true, {"Nobody"}, false},
      {"a plain image: nothing looked up", false, {"Sun"}, false},
      {"the light", true, {"Sun"}, true},
  };
  RenderOnly({kRowBrighten, kRowGlow});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sources({});
    if (!c.names.empty()) Sources({c.names[0]});
    Bitmap plain(kW, kH);
    plain.Fill(9000, 9000, 9000, 9000);
    Shot shot(9000);
    Bitmap& bm = c.renderInfo ? shot.bm : plain;
    const Image before = FramePixels(bm);
    EXPECT_EQ(RenderFlare(nullptr, root.get(), &bm, nullptr, 0), 1);
    EXPECT_EQ(Differences(FramePixels(bm), before) > 0, c.changed);
  }
  EXPECT_EQ(RenderFlare(nullptr, root.get(), nullptr, nullptr, 0), 0);
}

TEST_F(FlareRender, SourceBehindTheCameraFadesOutWholly) {
  Light("Sun", {0, 0, 50});
  Sources({"Sun"});
  RenderOnly({kRowBrighten, kRowGlow, kRowRing, kRowRays, kRowManSec});
  Set(Rend(), kDistanceFade, 1000);
  for (int fade : {1, 0}) {
    SCOPED_TRACE(fade);
    Set(Rend(), kDistanceFadeOn, fade);
    Shot shot;
    EXPECT_EQ(RenderFlare(nullptr, root.get(), &shot.bm, nullptr, 0), 1);
    EXPECT_EQ(CountLit(FramePixels(shot.bm)) > 0, fade == 0);  // without the fade it draws
  }
}

TEST_F(FlareRender, TwoSourcesAddAndTheLastOneBrightens) {
  Light("Left", {-20, 0, -40});
  Light("Right", {20, 5, -40});
  auto render = [&](std::initializer_list<const char*> names, USHORT grey) {
    Sources(names);
    Shot shot(grey);
    EXPECT_EQ(RenderFlare(nullptr, root.get(), &shot.bm, nullptr, 0), 1);
    return FramePixels(shot.bm);
  };
  Set(Rend(), kIntensity, 20);
  const Image left = render({"Left"}, 0), right = render({"Right"}, 0), both = render({"Left", "Right"}, 0);
  ASSERT_GT(CountLit(left), 50);
  for (std::size_t i = 0; i < both.size(); ++i) ASSERT_EQ(both[i].g, left[i].g + right[i].g) << i;

  RenderOnly({kRowBrighten});
  const Image brightened = render({"Left", "Right"}, 20000);
  EXPECT_EQ(Differences(brightened, render({"Right"}, 20000)), 0);
  EXPECT_GT(Differences(brightened, render({"Left"}, 20000)), 100);
}

TEST_F(FlareRender, ALightsOrAGeometrysColourPullsTheHuesAndAHelperHasNone) {
  RenderOnly({kRowGlow});
  Set(Node({kRootRend, kGlow}), kGlowHue, 100);
  Sources({"Sun"});
  auto render = [&](NodeKind kind) {
    GetCOREInterface()->ClearScene();
    Light("Sun", {0, 0, -40}, kind)->SetColor({0, 1, 0});
    Shot shot;
    EXPECT_EQ(RenderFlare(nullptr, root.get(), &shot.bm, nullptr, 0), 1);
    return FramePixels(shot.bm);
  };
  const Image helper = render(NodeKind::Helper), light = render(NodeKind::Light);
  // Five pixels out the glow's own colour is red; a green source turns it green.
  EXPECT_GT(At(helper, 37, 24).r, 2 * At(helper, 37, 24).g);
  EXPECT_GT(At(light, 37, 24).g, 2 * At(light, 37, 24).r);
  EXPECT_EQ(Differences(render(NodeKind::Geometry), light), 0);
}

TEST_F(FlareRender, FieldPassesDrawIntoTheirOwnRowsAndTheFirstFieldComposesFirst) {
  Light("Sun", {0, 0, -40});
  Sources({"Sun"});
  RenderOnly({kRowGlow});
  for (int firstOdd : {1, 0}) {
    SCOPED_TRACE(firstOdd);
    Shot shot(0, 1, firstOdd);
    shot.ri->worldToCam[1].SetTrans({-16, 0, 0});  // the second field sees the light at x 19.2
    RecordingWindow window;
    ASSERT_EQ(RenderFlare(&window, root.get(), &shot.bm, nullptr, 0), 1);
    const Image im = FramePixels(shot.bm);
    const int firstParity = firstOdd ? 1 : 0;
    EXPECT_NEAR(Centroid(im, firstParity).first, 32, 0.3);
    EXPECT_NEAR(Centroid(im, 1 - firstParity).first, 19.2, 0.3);
    std::vector<int> rows, expected;
    for (const auto& [row, last] : window.progress)
      if (last == kH - 1) rows.push_back(row);
    for (int pass : {firstParity, 1 - firstParity})
      for (int y = pass; y < kH; y += 2) expected.push_back(y);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(window.texts, (std::vector<std::string>{"Lens Flare Glow", "Lens Flare Glow"}));
  }
}

TEST_F(FlareRender, DialogPreviewDrawsOneFlareWithoutTheScene) {
  RenderOnly({kRowGlow});
  for (int child : {3, 4}) Set(Node({kRootRend, kAutoSecondaries, child}), kAutoOn, 0);
  for (int i = 0; i < 6; ++i) Set(Node({kRootRend, kManSecondaries, kManFirstSet + i}), kManOn, 0);
  Set(Node({kRootAux}), kAuxPreview, 1);
  struct Case {
    const char* what;
    ElementRow secondaries;  // kRowBrighten: none (and no brightening either)
    int previewFlags, queue;
    float x, y;  // the flare's centre, or -1: nothing drawn
  };
  const Case cases[] = {
      {"no secondaries: the centre", kRowBrighten, 1, 0, 32, 24},
      {"automatic secondaries", kRowAutoSec, 1, 0, 12.8f, 12},
      {"manual secondaries", kRowManSec, 1, 0, 12.8f, 12},
      {"RQ Queue: the scene, of which a plain image has none", kRowBrighten, 1, 1, -1, -1},
      {"no preview flags", kRowBrighten, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderOnly({kRowGlow, c.secondaries});
    Set(Node({kRootRend, kPrefs}), PrefsRowStart(kRowBrighten), 0);
    Set(Node({kRootAux}), kAuxQueuePreview, c.queue);
    Bitmap bm(kW, kH);
    bm.Fill(0, 0, 0, 0);
    EXPECT_EQ(RenderFlare(nullptr, root.get(), &bm, nullptr, c.previewFlags), 1);
    const Image im = FramePixels(bm);
    if (c.x < 0) {
      EXPECT_EQ(CountLit(im), 0);
      continue;
    }
    const auto [x, y] = Centroid(im);
    EXPECT_NEAR(x, c.x, 0.3);
    EXPECT_NEAR(y, c.y, 0.3);
  }
}

TEST_F(FlareRender, StopRequestsEndTheRenderWithRowsDoneLeftDone) {
  Light("Sun", {0, 0, -40});
  Sources({"Sun"});
  RenderOnly({kRowBrighten, kRowGlow, kRowRing});
  struct Case {
    const char* what;
    float soften;
    int stopAfter;
    int rowsDone;
    std::size_t progress;  // messages sent before the stop
  };
  const Case cases[] = {
      {"before the first element", 0, 0, 0, 0},
      {"before the blur", 3, 2, 0, 4},
      {"in the blur: its second line", 3, 4, 0, 4 + 2},
      {"at the sixth row", 0, 2 + 5, 5, 4 + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(Rend(), kSoften, c.soften);
    Shot shot(20000);
    const Image before = FramePixels(shot.bm);
    RecordingWindow window;
    window.stopAfter = c.stopAfter;
    EXPECT_EQ(RenderFlare(&window, root.get(), &shot.bm, nullptr, 0), 0);
    EXPECT_EQ(window.progress.size(), c.progress);
    const Image im = FramePixels(shot.bm);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(At(im, x, y) == At(before, x, y), y >= c.rowsDone) << x << "," << y;
  }
}

TEST_F(FlareRender, FilterDrawsTheNamedLightWhereTheCameraSeesItUnlessSomethingNearerHidesIt) {
  std::unique_ptr<KVFlare_Filter, void (*)(KVFlare_Filter*)> filter(Create_KVFlare_Filter(),
                                                                    [](KVFlare_Filter* f) { f->DeleteThis(); });
  ASSERT_NE(filter, nullptr);
  auto* tree = dynamic_cast<JDataNode*>(filter->Data());
  ASSERT_NE(tree, nullptr);
  dynamic_cast<JBinaryData*>((*dynamic_cast<JDataNode*>((*tree)(kRootRend)))(kSourceNames))->SetText("Sun");
  auto* prefs = dynamic_cast<JDataNode*>((*dynamic_cast<JDataNode*>((*tree)(kRootRend)))(kPrefs));
  for (int r = 0; r < kElementRows; ++r) Set(prefs, PrefsRowStart(r), r == kRowGlow);
  Light("Sun", {-10, 5, -40});  // on screen at (24, 20)
  auto render = [&](bool hidden) {
    Shot shot;
    if (hidden)
      for (int y = 17; y < 24; ++y)
        for (int x = 21; x < 28; ++x) {
          shot.Depth()[y * kW + x] = -10;
          const BMM_Color_64 opaque{0, 0, 0, 65535};
          shot.bm.PutPixels(x, y, 1, &opaque);
        }
    filter->SetSource(&shot.bm);
    RecordingWindow window;
    EXPECT_EQ(static_cast<JFilterBase*>(filter.get())->Render(&window), 1);
    EXPECT_EQ(window.texts, std::vector<std::string>{"Lens Flare Glow"});
    return FramePixels(shot.bm);
  };
  const Image clear = render(false);
  const auto [x, y] = Centroid(clear);
  EXPECT_NEAR(x, 24, 0.3);
  EXPECT_NEAR(y, 20, 0.3);
  EXPECT_EQ(CountLit(render(true)), 0);  // glow occlusion 100, visibility 0
}

// ---- the dialog's thumbnails

TEST_F(FlareRender, EachThumbnailShowsItsElementAloneEnlargedToTheThumbnail) {
  const FlareThumbnail elements[] = {
      FlareThumbnail::Glow, FlareThumbnail::Ring, FlareThumbnail::AutoSecondaries, FlareThumbnail::ManSecondaries,
      FlareThumbnail::Rays, FlareThumbnail::Star, FlareThumbnail::Streak};
  RenderOnly({});
  std::vector<Image> alone;
  for (FlareThumbnail t : elements) alone.push_back(Thumbnail(t));
  RenderOnly({kRowBrighten, kRowGlow, kRowRing, kRowAutoSec, kRowManSec, kRowRays, kRowStar, kRowStreak});
  for (std::size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(CountLit(alone[i]), 20);
    EXPECT_EQ(Differences(Thumbnail(elements[i]), alone[i]), 0);  // the others stay out
    for (std::size_t j = 0; j < i; ++j) EXPECT_GT(Differences(alone[i], alone[j]), 20) << j;
  }
  // Flare size 0.85 x 48 and glow size 65: a glow radius of 48 x 40.8 x 0.65 %, 12.7 pixels; the
  // one automatic and the one manual secondary are as large and sit on the centre.
  for (int k : {0, 2, 3}) {
    SCOPED_TRACE(k);
    EXPECT_GT(Reach(alone[k], 32, 24), 11);
    EXPECT_LT(Reach(alone[k], 32, 24), 13.5);
  }
  // The ring spans 48.25 % to 51.75 % of the flare size: 9.45 to 10.1 pixels.
  EXPECT_FALSE(Lit(At(alone[1], 32, 24)));
  EXPECT_LT(Reach(alone[1], 32, 24), 11);
}

TEST_F(FlareRender, SecondaryThumbnailsShowTheCurrentSetOrTheFirstWhenNoneIsNamed) {
  struct Case {
    FlareThumbnail which;
    int container, firstSet;
  };
  for (const Case& c : {Case{FlareThumbnail::AutoSecondaries, kAutoSecondaries, kAutoFirstSet},
                        Case{FlareThumbnail::ManSecondaries, kManSecondaries, kManFirstSet}}) {
    SCOPED_TRACE(c.container);
    JDataNode* container = Node({kRootRend, c.container});
    Set(container, 1, c.firstSet);
    const Image first = Thumbnail(c.which);
    Set(container, 1, c.firstSet + 1);
    EXPECT_GT(Differences(Thumbnail(c.which), first), 20);
    Set(container, 1, 99);
    EXPECT_EQ(Differences(Thumbnail(c.which), first), 0);
  }
}

TEST_F(FlareRender, InfernoThumbnailWritesTheNoiseShapedByTheRadialDensity) {
  Bitmap bm(kW, kH);
  bm.Fill(1, 2, 3, 4);
  ASSERT_EQ(RenderFlareThumbnail(FlareThumbnail::Inferno, &bm, root.get(), nullptr, 0, kW, kH, 1, nullptr), 1);
  const Image im = FramePixels(bm);
  State s = Evaluate();
  // A white density table: the exponent 65280 / 65535 everywhere.
  for (auto [x, y] : {std::pair{0, 0}, {32, 24}, {50, 7}, {63, 47}}) {
    const double n = InfernoValue(x, y, 1, s->inferno.driftX, s->inferno.driftY, 12789, 3, s->inferno) / 32767.5;
    const auto grey = static_cast<USHORT>(32767 * std::pow(n, 65280 / 65535.0));
    EXPECT_NEAR(At(im, x, y).r, grey, 1) << x << "," << y;
  }
  int distinct = 0;
  for (const BMM_Color_64& p : im) {
    ASSERT_TRUE(p.r == p.g && p.g == p.b && p.a == 0);
    distinct += p.r != im[0].r;
  }
  EXPECT_GT(distinct, 100);
}

}  // namespace
