// The flare's renderer: one source's flare through DrawFlare, and the filter's render of a
// scene (sources by name, colours, field passes, preview, stop, occlusion end to end).
#include "kelvo/flare/flare_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flare_fixture.h"
#include "host/bitmap.h"
#include "host/interface.h"
#include "kelvo/flare/flare_draw.h"
#include "kelvo/flare/flare_elements.h"
#include "kelvo/flare/flare_filter.h"
#include "kelvo/toolkit/blur.h"

namespace {

using namespace flare;
using namespace flare_test;

// A black 64 x 48 frame with depth, seen from the world origin down -z, 90 degrees across: a
// point (x, y, -40) lands at (32 + 0.8x, 24 - 0.8y).
struct Shot {
  // The 90 degree view makes half the width, 32 pixels, span 40 units at depth 40, which is where
  // the 0.8 pixels per unit comes from. The fill leaves alpha at 0, so a test that needs opaque
  // pixels must write them itself. firstOdd matters to the tests that turn fields on.
  explicit Shot(USHORT grey = 0, int fields = 0, int firstOdd = 1) : bm(kW, kH) {
    bm.Fill(grey, grey, grey, 0);
    bm.CreateChannels(BMM_CHAN_Z);
    ri = bm.AllocRenderInfo();
    ri->SetPerspective(kPi / 2, kW, kH);
    ri->fieldRender = fields;
    ri->fieldOdd = firstOdd;
  }
  // Row by row, kW values to a row, so the pixel (x, y) is at y * kW + x.
  float* Depth() { return static_cast<float*>(bm.GetChannel(BMM_CHAN_Z)); }
  Bitmap bm;
  RenderInfo* ri;
};
// Puts a node of the given kind, not necessarily a light, into the global scene under the name
// that the source list looks up. The fixture clears the scene before and after each test, so nodes
// don't leak from one test to the next.
INode* Light(const char* name, Point3 at, NodeKind kind = NodeKind::Light) {
  Matrix3 tm;
  tm.SetTrans(at);
  INode* node = GetCOREInterface()->CreateNode(name, kind);
  node->SetNodeTM(0, tm);
  return node;
}

// ---- one source's flare

TEST_F(FlareRender, OffScreenSourceDrawsOnlyElementsSwitchedOnOffScene) {
  State s = Evaluate();
  // Four elements are switched on, but just two of them get the off-scene switch below; Ring and
  // Rays must be skipped without a caption.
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
  // This sets every render flag, yet seven captions are expected: brightening is done per pixel by
  // BrightenPixel and has no caption here.
  for (int& on : s->renderFlags) on = 1;
  RecordingWindow window;
  Draw(*s, 32, 24, &window);
  EXPECT_EQ(window.texts, (std::vector<std::string>{
                              "Lens Flare Glow", "Lens Flare Star", "Lens Flare Streak", "Lens Flare Rays",
                              "Lens Flare Ring", "Lens Flare Automatic Secondaries", "Lens Flare Manual Secondaries"}));
  std::vector<std::pair<int, int>> expected;
  // Each element reports twice, before and after it is drawn, so the sequence runs 0, 1, 1, 2, 2,
  // 3 and so on up to 7, and each inner value appears twice.
  for (int k = 0; k < 7; ++k) expected.insert(expected.end(), {{k, 7}, {k + 1, 7}});
  EXPECT_EQ(window.progress, expected);
  EXPECT_EQ(window.queries, 7);  // one stop query before each element
}

// With visibility v and amount A the strength is scaled by 1 - A / 100 * (1 - v). At v = 0 an
// amount of 0 leaves the flare whole, 100 removes it and 50 halves it.
TEST_F(FlareRender, OcclusionAmountSetsHowMuchVisibilityCounts) {
  State s = Evaluate();
  Only(*s, {kFlareGlow});
  const Image clear = Draw(*s, 32, 24);
  // Draw puts the source at depth -1000, so a buffer of -1 everywhere lies between it and the
  // camera.
  const std::vector<float> nearer(kW * kH, -1);  // everything in front of the source: visibility 0
  FlareDrawResult result;
  s->occlusionAmounts[kFlareGlow] = 0;
  EXPECT_EQ(Differences(Draw(*s, 32, 24, nullptr, nearer.data(), &result), clear), 0);
  EXPECT_EQ(result.visibility, 0);
  s->occlusionAmounts[kFlareGlow] = 100;
  EXPECT_EQ(CountLit(Draw(*s, 32, 24, nullptr, nearer.data())), 0);
  s->occlusionAmounts[kFlareGlow] = 50;
  const Image half = Draw(*s, 32, 24, nullptr, nearer.data());
  // Halving the intensity must come after the occluded draw, because the state is shared. The
  // comparison draw passes no depth buffer, so the intensity alone accounts for its half strength.
  s->intensity = 50;
  EXPECT_EQ(Differences(Draw(*s, 32, 24), half), 0);
}

// Draws the same rays twice over, through DrawFlare and by calling DrawRays directly with a known
// strength, to find which strength DrawFlare hands on.
TEST_F(FlareRender, RaysTakeHalfTheStrength) {
  State s = Evaluate();
  Only(*s, {kFlareRays});
  const Image flare = Draw(*s, 32, 24);
  EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
  // The full strength is tried as well, to show that the comparison can tell the two apart: the
  // images must match at 32768 and must differ at 65535.
  for (int E : {32768, 65535}) {
    Image direct(kW * kH);
    // The integer product 158400 is divided as a float, giving 15.84; an integer division would
    // cut it to 15 and the images would no longer match.
    DrawRays(32, 24, 48 * 30 * 110 / 10000.0f, E, direct.data(), f, *s);
    EXPECT_EQ(Differences(direct, flare) == 0, E == 32768) << E;
  }
}

// One source's flare at depth z, the frame before at (refX, refY).
Image DrawMoving(FlareRenderState& s, float x, float y, float z, float refX, float refY, FlareDrawResult* result) {
  // Drawing adds to the accumulation, so what an earlier call left there would be counted into
  // this flare.
  std::fill(s.accumulation.begin(), s.accumulation.end(), BMM_Color_64{});
  EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
  f.sourceX = s.sourceX = x;
  f.sourceY = s.sourceY = y;
  // The reference depth equals the source depth, so the movement between the frames is purely
  // across the screen.
  f.sourceDepth = f.referenceDepth = s.sourceDepth = z;
  f.referenceX = refX;
  f.referenceY = refY;
  *result = DrawFlare(s.accumulation.data(), f, s);
  return Image(s.accumulation.begin(), s.accumulation.end());
}

// The distance fade (F - |z|) / F in front of the camera, the centre fade (C - c) / C at c
// pixels from the centre (32, 24), 0 beyond either and for a fade distance of 0; the result's
// fade is their product.
TEST_F(FlareRender, DistanceAndCentreFades) {
  struct Case {
    const char* name;
    int distanceOn;
    float distance;
    int centreOn;
    float centre;
    float z;
    float fade;
  };
  const Case cases[] = {
      {"distance: halfway", 1, 60, 0, 0, -30, 0.5f},   {"distance: beyond", 1, 60, 0, 0, -90, 0},
      {"distance: behind", 1, 60, 0, 0, 5, 0},         {"distance: of 0", 1, 0, 0, 0, -30, 0},
      {"centre: halfway", 0, 0, 1, 60, -30, 0.5f},     {"centre: beyond", 0, 0, 1, 25, -30, 0},
      {"both: a quarter", 1, 60, 1, 60, -30, 0.25f},   {"neither", 0, 60, 0, 60, -30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case, so that nothing set or accumulated for one case reaches the next.
    State s = Evaluate();
    Only(*s, {kFlareGlow});
    s->distanceFadeOn = c.distanceOn;
    s->distanceFade = c.distance;
    s->centerFadeOn = c.centreOn;
    s->centerFade = c.centre;
    FlareDrawResult r;
    // hypot(24, 18) is 30, so a centre fade of 60 gives (60 - 30) / 60 = 0.5 and one of 25 gives
    // 0. The reference point equals the source, which keeps motion out of it.
    DrawMoving(*s, 56, 42, c.z, 56, 42, &r);  // 30 pixels from the centre (24, 18 off)
    EXPECT_NEAR(r.fade, c.fade, 1e-4);
  }
}

// The element layer is blurred by Soften, plus the distance blur (f x its intensity for f =
// -z / Dist Blur inside 0..1), plus the source's movement since the frame before, clamped to
// Motion Blur, across and down: here 2 + 2 + min(5, 3) = 7 across and 2 + 2 + 1 = 5 down.
TEST_F(FlareRender, LayerBlurRadiiAddSoftenDistanceAndMotion) {
  State s = Evaluate();
  Only(*s, {kFlareGlow});
  FlareDrawResult r;
  // Drawn before the blur settings are changed, with the same movement as the later draw, to serve
  // as the unblurred layer that the expected image is built from.
  const Image sharp = DrawMoving(*s, 30, 20, -30, 25, 19, &r);
  s->soften = 2;
  // At z = -30 this gives f = 30 / 60 = 0.5, and 0.5 times the intensity of 4 is the distance part
  // of 2. The source moves from (25, 19) to (30, 20), so 5 across is clamped to 3 and 1 down
  // stays.
  s->distanceBlur = 60;
  s->distanceBlurIntensity = 4;
  s->motionBlur = 3;
  const Image blurred = DrawMoving(*s, 30, 20, -30, 25, 19, &r);
  Image expected = sharp;
  EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
  // Alpha has to be blurred along with the colours, as it is in the flare's own layer, for the two
  // images to agree.
  f.processAlpha = 1;
  // Blurs in place, with source and target the same buffer; the radii 7 and 5 are across and down.
  ASSERT_EQ(BlurImage(expected.data(), expected.data(), nullptr, 0, kW, kH, 7, 5, f), 1);
  // Guards the exact comparison below: if the blur changed next to nothing, that comparison would
  // prove little.
  EXPECT_GT(Differences(expected, sharp), 50);
  EXPECT_EQ(Differences(blurred, expected), 0);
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
    // The pixel lies in row 0 at the case's column and the source in the same row at x, so the
    // distance is 0 for column 32 and 80 * 0.16 = 12.8 for column 0.
    const float x = c.column == 32 ? 32.0f : D * 0.16f;
    EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
    EXPECT_EQ(BrightenPixel(p, c.column, 0, x, 0, f, {c.onScreen, 1, 1, 0}, *s), c.answer);
    // On full scale, 32768 + 32767 / 2 = 49151.5 becomes 49151 and 32768 + 32767 / 6 becomes
    // 38229. Alpha starts at 0 and takes the new value when the pixel is brightened; when the
    // answer is 0 the pixel keeps all four channels.
    EXPECT_EQ(p, (BMM_Color_64{c.value, c.value, c.value, static_cast<USHORT>(c.answer ? c.value : 0)}));
  }
}

// One colour channel of at least 32768 is enough to move the depth, whichever it is. Three
// channels at 32767 are not, even with full alpha, and with Affect Z Buffer off no strength is.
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
    // The accumulation is two pixels wide, so the pixel (1, 1) passed below is index 1 * 2 + 1 =
    // 3.
    acc[3] = c.flare;
    float depth[4] = {-1, -1, -1, -1};
    // Blue starts close to the top so that it can saturate: 65000 + 32767 must stop at 65535 and
    // not wrap round.
    BMM_Color_64 p{100, 200, 65000, 7};
    EXPECT_EQ(CompositeFlarePixel(p, acc.data(), 2, 1, 1, depth, *s), 1);
    EXPECT_EQ(depth[3], c.depth) << c.flare.r << " " << c.flare.g;
    // A neighbouring pixel's depth must stay as it was.
    EXPECT_EQ(depth[0], -1);
    EXPECT_EQ(p.r, std::min(100 + c.flare.r, 65535));
    EXPECT_EQ(p.b, std::min(65000 + c.flare.b, 65535));
    EXPECT_EQ(p.a, std::min(7 + c.flare.a, 65535));  // Affect Alpha is on by default
  }
}

// Runs of pixels are added several channels at a time; every channel must still be its own
// saturated sum, the last odd pixel included, and alpha only when asked.
TEST_F(FlareRender, PixelRunsAddChannelBySaturatingChannel) {
  // The values sit around the limit: 65000 + 534 = 65534 is the largest sum that is still below
  // it, and 65535 + 65535 the furthest beyond it.
  const USHORT values[] = {0, 1, 534, 20000, 32768, 65000, 65534, 65535};
  Image target, add;
  for (USHORT t : values)
    for (USHORT a : values) {
      // The channels of a pixel get different sums, some saturating beside others that don't, so a
      // carry that spilled into the neighbouring channel would show.
      target.push_back({t, a, static_cast<USHORT>(65535 - t), t});
      add.push_back({a, t, a, static_cast<USHORT>(65535 - a)});
    }
  // The 64 pairs plus this one make 65 pixels. Blue and alpha add up to exactly 65535 here, 1 +
  // 65534 and 65000 + 535, while red and green go past it.
  target.push_back({65000, 7, 1, 65000});  // an odd count: the last pixel alone
  add.push_back({600, 65535, 65534, 535});
  for (bool alpha : {true, false}) {
    Image sum = target;
    AddPixelsSaturating(sum.data(), add.data(), sum.size(), alpha);
    for (std::size_t i = 0; i < sum.size(); ++i) {
      auto expect = [](int a, int b) { return a + b > 65534 ? 65535 : a + b; };
      EXPECT_EQ(sum[i].r, expect(target[i].r, add[i].r)) << i;
      EXPECT_EQ(sum[i].g, expect(target[i].g, add[i].g)) << i;
      EXPECT_EQ(sum[i].b, expect(target[i].b, add[i].b)) << i;
      EXPECT_EQ(sum[i].a, alpha ? expect(target[i].a, add[i].a) : target[i].a) << i;
    }
  }
}

// ---- the frame

TEST_F(FlareRender, WithoutASourceToDrawTheFrameStaysAndTheRenderSucceeds) {
  Light("Sun", {0, 0, -40});
  struct Case {
    const char* what;
    // Picks the target: the Shot, which has a camera, or the plain bitmap, for which no node is
    // looked up.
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
    // Writes an empty list first, so the case without names doesn't inherit the name set by the
    // case before it.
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
  // Finding no source counts as success and gives 1, whereas having no bitmap to draw on gives 0.
  EXPECT_EQ(RenderFlare(nullptr, root.get(), nullptr, nullptr, 0), 0);
}

TEST_F(FlareRender, SourceBehindTheCameraFadesOutWholly) {
  Light("Sun", {0, 0, 50});
  Sources({"Sun"});
  RenderOnly({kRowBrighten, kRowGlow, kRowRing, kRowRays, kRowManSec});
  // The light is 50 units away, well inside this distance: in front of the camera it would keep
  // (1000 - 50) / 1000 = 0.95. A black result therefore comes from its being behind.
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
  // The sources land at (16, 24) and (48, 20), so their flares differ and mixing them up would be
  // noticed.
  Light("Left", {-20, 0, -40});
  Light("Right", {20, 5, -40});
  auto render = [&](std::initializer_list<const char*> names, USHORT grey) {
    Sources(names);
    Shot shot(grey);
    EXPECT_EQ(RenderFlare(nullptr, root.get(), &shot.bm, nullptr, 0), 1);
    return FramePixels(shot.bm);
  };
  // A low intensity keeps the sums under 65535; where two flares saturated, the exact addition
  // checked below would fail.
  Set(Rend(), kIntensity, 20);
  const Image left = render({"Left"}, 0), right = render({"Right"}, 0), both = render({"Left", "Right"}, 0);
  ASSERT_GT(CountLit(left), 50);
  for (std::size_t i = 0; i < both.size(); ++i) ASSERT_EQ(both[i].g, left[i].g + right[i].g) << i;

  RenderOnly({kRowBrighten});
  const Image brightened = render({"Left", "Right"}, 20000);
  // Flares add up, but brightening with both sources must equal brightening with the last one
  // alone. The check against Left shows that the two sources do give different pictures.
  EXPECT_EQ(Differences(brightened, render({"Right"}, 20000)), 0);
  EXPECT_GT(Differences(brightened, render({"Left"}, 20000)), 100);
}

TEST_F(FlareRender, ALightsOrAGeometrysColourPullsTheHuesAndAHelperHasNone) {
  RenderOnly({kRowGlow});
  Set(Node({kRootRend, kGlow}), kGlowHue, 100);
  Sources({"Sun"});
  auto render = [&](NodeKind kind) {
    // Each render needs exactly one node called Sun. The source list lives in the tree, so
    // clearing the scene doesn't touch it.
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
    // The shift of -16 units at depth 40 is 12.8 pixels, hence 32 - 12.8 = 19.2. It applies to the
    // second field in time, whichever rows that field holds.
    shot.ri->worldToCam[1].SetTrans({-16, 0, 0});  // the second field sees the light at x 19.2
    RecordingWindow window;
    ASSERT_EQ(RenderFlare(&window, root.get(), &shot.bm, nullptr, 0), 1);
    const Image im = FramePixels(shot.bm);
    const int firstParity = firstOdd ? 1 : 0;
    EXPECT_NEAR(Centroid(im, firstParity).first, 32, 0.3);
    EXPECT_NEAR(Centroid(im, 1 - firstParity).first, 19.2, 0.3);
    std::vector<int> rows, expected;
    // Row messages carry the last row, 47, as their total, while the messages of the single
    // element carry 1, so this picks out the rows in the order they were composed.
    for (const auto& [row, last] : window.progress)
      if (last == kH - 1) rows.push_back(row);
    for (int pass : {firstParity, 1 - firstParity})
      for (int y = pass; y < kH; y += 2) expected.push_back(y);
    EXPECT_EQ(rows, expected);
    // The caption comes twice because the flare is drawn afresh for each field.
    EXPECT_EQ(window.texts, (std::vector<std::string>{"Lens Flare Glow", "Lens Flare Glow"}));
  }
}

TEST_F(FlareRender, DialogPreviewDrawsOneFlareWithoutTheScene) {
  RenderOnly({kRowGlow});
  // Light from secondaries away from the glow would pull the centroid off the flare's centre, so
  // these sets are switched off while their rows in the Prefs grid can still be on.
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
    // Must follow RenderOnly, which has just switched this row on in the cases that use
    // kRowBrighten to mean no secondaries.
    Set(Node({kRootRend, kPrefs}), PrefsRowStart(kRowBrighten), 0);
    Set(Node({kRootAux}), kAuxQueuePreview, c.queue);
    Bitmap bm(kW, kH);
    bm.Fill(0, 0, 0, 0);
    EXPECT_EQ(RenderFlare(nullptr, root.get(), &bm, nullptr, c.previewFlags), 1);
    const Image im = FramePixels(bm);
    // An image without red has no centroid, since the sum would be 0 / 0, so these cases end
    // before it is taken.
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
  // Glow and Ring are the two elements that ask and report. Brighten is on because it changes the
  // pixels that the flare doesn't reach, so a finished row differs from the original in every
  // pixel.
  RenderOnly({kRowBrighten, kRowGlow, kRowRing});
  struct Case {
    const char* what;
    float soften;
    // The number of stop queries that pass before one is answered with a stop. For the sixth row
    // that is two elements and five rows; its progress is 4 element messages and 6 row messages,
    // as a row reports before it asks.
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
    // Checks both sides at once: in the finished rows every pixel must have changed, and from
    // rowsDone on every pixel must be as before. A stop during the elements or the blur leaves the
    // whole frame untouched.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(At(im, x, y) == At(before, x, y), y >= c.rowsDone) << x << "," << y;
  }
}

TEST_F(FlareRender, FilterDrawsTheNamedLightWhereTheCameraSeesItUnlessSomethingNearerHidesIt) {
  // The filter is released through its own DeleteThis, so the pointer carries a function as its
  // deleter.
  std::unique_ptr<KVFlare_Filter, void (*)(KVFlare_Filter*)> filter(Create_KVFlare_Filter(),
                                                                    [](KVFlare_Filter* f) { f->DeleteThis(); });
  ASSERT_NE(filter, nullptr);
  // The filter has its own tree, so the fixture's root and the helpers that write to it, Sources
  // and RenderOnly, have no effect on this render; the settings are made here by hand.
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
    // The caption is expected for the hidden light too: the glow is still run, and its strength of
    // 0 is what leaves the frame black.
    EXPECT_EQ(window.texts, std::vector<std::string>{"Lens Flare Glow"});
    return FramePixels(shot.bm);
  };
  const Image clear = render(false);
  const auto [x, y] = Centroid(clear);
  EXPECT_NEAR(x, 24, 0.3);
  EXPECT_NEAR(y, 20, 0.3);
  EXPECT_EQ(CountLit(render(true)), 0);  // glow occlusion 100, visibility 0
}

}  // namespace
