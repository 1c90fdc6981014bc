// The flare's render state: what EvaluateFlareSettings takes from every leaf and how it
// converts it, the render times, gradient tables, count checks, buffers and source names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flare_fixture.h"
#include "host/anim_time.h"
#include "host/imagefilter.h"
#include "host/report.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_data.h"
#include "kelvo/flare/flare_render.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/memblock.h"
#include "tavrin/gradient/flagctl.h"
#include "tavrin/gradient/gradctl.h"

namespace {

using namespace flare;
using namespace flare_test;

// Every state the tests evaluate comes from here, so InitFlareRenderState has run before the first
// EvaluateFlareSettings on it. The buffer test shows that a state emptied by FreeFlareRenderState
// can be evaluated again without a second init.
State NewState() {
  State s(new FlareRenderState);
  InitFlareRenderState(*s);
  return s;
}

// The assertion reports of its lifetime, as "source:line".
class AssertLog {
 public:
  // The list is emptied before the handler is installed, so a test sees the reports of this
  // object's lifetime alone. The list is shared by all instances: a second AssertLog made inside
  // the scope of the first would wipe what the first has gathered.
  AssertLog() {
    Reports().clear();
    prev_ = SetHostReportHandler(&Record);
  }
  // Puts back the handler that was there before, so logs must end in the reverse order of their
  // creation, as nested scopes do. The list keeps its entries until the next log clears it.
  ~AssertLog() { SetHostReportHandler(prev_); }
  // The handler is a plain function with no object to work on, so the list has to be static. Being
  // local to a function, it is built on the first call, which the constructor makes before any
  // report can arrive.
  static std::vector<std::string>& Reports() {
    static std::vector<std::string> r;
    return r;
  }

 private:
  static void Record(const HostReport& r) {
    if (r.kind == HostReport::Assertion) Reports().push_back(std::string(r.source) + ":" + std::to_string(r.line));
  }
  HostReportHandler prev_;
};

// Node addresses as plain values, so that the static tables can name a node before any tree
// exists; NodeOf turns one into a pointer for a given tree. Failure messages print the
// enumerator's number, so an entry inserted in the middle changes what those numbers mean.
enum NodeId {
  kRend,
  kAux,
  kPrefsNode,
  kGlowNode,
  kRingNode,
  kAutoBase,
  kAuto0,
  kAuto1,
  kManBase,
  kMan0,
  kMan5,
  kRaysNode,
  kStarNode,
  kStreakNode,
  kInfernoNode
};
// Follows child indices down from the root. The set containers keep their own leaves ahead of the
// sets, so set i is at kAutoFirstSet + i or kManFirstSet + i and not at i itself: kMan5 is the
// sixth manual secondary.
JDataNode* NodeOf(JDataNode* root, NodeId id) {
  switch (id) {
    case kRend:
      return At(root, {kRootRend});
    case kAux:
      return At(root, {kRootAux});
    case kPrefsNode:
      return At(root, {kRootRend, kPrefs});
    case kGlowNode:
      return At(root, {kRootRend, kGlow});
    case kRingNode:
      return At(root, {kRootRend, kRing});
    case kAutoBase:
      return At(root, {kRootRend, kAutoSecondaries});
    case kAuto0:
      return At(root, {kRootRend, kAutoSecondaries, kAutoFirstSet});
    case kAuto1:
      return At(root, {kRootRend, kAutoSecondaries, kAutoFirstSet + 1});
    case kManBase:
      return At(root, {kRootRend, kManSecondaries});
    case kMan0:
      return At(root, {kRootRend, kManSecondaries, kManFirstSet});
    case kMan5:
      return At(root, {kRootRend, kManSecondaries, kManFirstSet + 5});
    case kRaysNode:
      return At(root, {kRootRend, kRays});
    case kStarNode:
      return At(root, {kRootRend, kStar});
    case kStreakNode:
      return At(root, {kRootRend, kStreak});
    case kInfernoNode:
      return At(root, {kRootRend, kInferno});
  }
  // Reached for a value outside the switch. The callers use the result without a null check, so a
  // new NodeId needs its own case above.
  return nullptr;
}

using Getter = double (*)(const FlareRenderState&);
// A lambda that captures nothing converts to the function pointer Getter, which lets a constant
// table hold it. The double return type brings members of different arithmetic types to one
// comparison. The argument is pasted after "s.", so it can be a path with indices, such as
// autoSecondaries[0].hue.
#define M(expr) [](const FlareRenderState& s) -> double { return s.expr; }

// Ties one leaf to the state member it ends up in: stored is written to the leaf, and after an
// evaluation get must return expected. The two differ where the evaluation converts: hue 37
// becomes 0.37, and a rays sharpness of 5 becomes 92.
struct Member {
  NodeId node;
  // The preferences rows use bare indices. Children 4 to 6 are the brighten element's render flag,
  // off-scene flag and occlusion amount. From 7 on each element takes five leaves: render, off
  // scene, squeeze, inferno, occlusion. Glow's occlusion is therefore 7 + 4 = 11, and streak, the
  // seventh element, starts at 7 + 6 x 5 = 37.
  int child;
  // A fraction stored for a whole-number member shows that it is cut and not rounded: a quantity
  // of 12.9 must arrive as 12, where rounding would give 13.
  float stored;
  double expected;
  Getter get;
};

// Every value off its default, so a member read from the wrong leaf shows.
const Member kMembers[] = {
    {kRend, kHue, 37, 0.37, M(hue)},
    {kRend, kApplyHueGlobally, 1.9f, 1, M(applyHueGlobally)},
    {kRend, kSeed, 123.7f, 123, M(seed)},
    {kRend, kSize, 41.5f, 41.5, M(size)},
    {kRend, kAngle, -33.5f, -33.5, M(angle)},
    {kRend, kSecondariesFollowAngle, 1, 1, M(secondariesFollowAngle)},
    {kRend, kIntensity, 77, 77, M(intensity)},
    {kRend, kSqueeze, 12, 12, M(squeeze)},
    {kRend, kBrighten, 150, 150, M(brighten)},
    {kRend, kDistanceFadeOn, 1, 1, M(distanceFadeOn)},
    {kRend, kDistanceFade, 500, 500, M(distanceFade)},
    {kRend, kCenterFadeOn, 1, 1, M(centerFadeOn)},
    {kRend, kCenterFade, 80, 80, M(centerFade)},
    {kRend, kDistanceBlur, 300, 300, M(distanceBlur)},
    {kRend, kDistanceBlurIntensity, 7, 7, M(distanceBlurIntensity)},
    {kRend, kSoften, 2.5f, 2.5, M(soften)},
    {kRend, kHideBehindGeometry, 1, 1, M(hideBehindGeometry)},
    {kAux, kAffectAlpha, 0, 0, M(affectAlpha)},
    {kAux, kAffectDepth, 1, 1, M(affectDepth)},
    {kPrefsNode, kMotionBlur, 6, 6, M(motionBlur)},
    {kPrefsNode, kOcclusionRadius, 25, 25, M(occlusionRadius)},
    {kPrefsNode, 4, 1, 1, M(renderFlags[kFlareBrighten])},
    {kPrefsNode, 5, 1, 1, M(offSceneFlags[kFlareBrighten])},
    {kPrefsNode, 6, 60, 60, M(occlusionAmounts[kFlareBrighten])},
    {kPrefsNode, 7, 0, 0, M(renderFlags[kFlareGlow])},
    {kPrefsNode, 9, 1, 1, M(squeezeFlags[SwitchIndex(kFlareGlow)])},
    {kPrefsNode, 10, 1, 1, M(infernoFlags[SwitchIndex(kFlareGlow)])},
    {kPrefsNode, 11, 40, 40, M(occlusionAmounts[kFlareGlow])},
    {kPrefsNode, 17, 1, 1, M(renderFlags[kFlareAutoSec])},
    {kPrefsNode, 23, 0, 0, M(offSceneFlags[kFlareManSec])},
    {kPrefsNode, 29, 1, 1, M(squeezeFlags[SwitchIndex(kFlareRays)])},
    {kPrefsNode, 31, 55, 55, M(occlusionAmounts[kFlareRays])},
    {kPrefsNode, 37, 1, 1, M(renderFlags[kFlareStreak])},
    {kPrefsNode, 38, 1, 1, M(offSceneFlags[kFlareStreak])},
    {kPrefsNode, 39, 1, 1, M(squeezeFlags[SwitchIndex(kFlareStreak)])},
    {kPrefsNode, 40, 1, 1, M(infernoFlags[SwitchIndex(kFlareStreak)])},
    {kPrefsNode, 41, 30, 30, M(occlusionAmounts[kFlareStreak])},
    {kGlowNode, kGlowSize, 60, 60, M(glow.size)},
    {kGlowNode, kGlowHue, 25, 0.25, M(glow.hue)},
    {kGlowNode, kGlowColourMix, 3, 3, M(glow.gradients.colourMix)},
    {kGlowNode, kGlowTransparencyMix, 4, 4, M(glow.gradients.transparencyMix)},
    {kRingNode, kRingSize, 20, 20, M(ring.size)},
    {kRingNode, kRingThickness, 4.5f, 4.5, M(ring.thickness)},
    {kRingNode, kRingHue, 50, 0.5, M(ring.hue)},
    {kRingNode, kRingTransparencyMix, 1, 1, M(ring.gradients.transparencyMix)},
    {kAuto0, kAutoOn, 0, 0, M(autoSecondaries[0].on)},
    {kAuto0, kAutoMinSize, 5, 5, M(autoSecondaries[0].minSize)},
    {kAuto0, kAutoMaxSize, 44, 44, M(autoSecondaries[0].maxSize)},
    {kAuto0, kAutoAxisLength, 2.5f, 2.5, M(autoSecondaries[0].axisLength)},
    {kAuto0, kAutoHue, 10, 0.1, M(autoSecondaries[0].hue)},
    {kAuto0, kAutoQuantity, 12.9f, 12, M(autoSecondaries[0].quantity)},
    {kAuto0, kAutoShape, 4.2f, 4, M(autoSecondaries[0].shape)},
    {kAuto0, kAutoFade, 1, 1, M(autoSecondaries[0].fade)},
    {kAuto0, kAutoColourMix, 2, 2, M(autoSecondaries[0].gradients.colourMix)},
    {kAuto1, kAutoQuantity, 7, 7, M(autoSecondaries[1].quantity)},
    {kManBase, kPlaneScale, 4.5f, 4.5, M(planeScale)},
    {kMan0, kManOn, 0, 0, M(manSecondaries[0].on)},
    {kMan0, kManSize, 33, 33, M(manSecondaries[0].size)},
    {kMan0, kManPlane, -50, -50, M(manSecondaries[0].plane)},
    {kMan0, kManHue, 20, 0.2, M(manSecondaries[0].hue)},
    {kMan0, kManShape, 6, 6, M(manSecondaries[0].shape)},
    {kMan0, kManFade, 1, 1, M(manSecondaries[0].fade)},
    {kMan0, kManTransparencyMix, 3, 3, M(manSecondaries[0].gradients.transparencyMix)},
    {kMan5, kManPlane, 777, 777, M(manSecondaries[5].plane)},
    {kRaysNode, kRaysSize, 90, 90, M(rays.size)},
    {kRaysNode, kRaysNumber, 60.7f, 60, M(rays.number)},
    {kRaysNode, kRaysHue, 5, 0.05, M(rays.hue)},
    {kRaysNode, kRaysSharpness, 5, 92, M(rays.sharpness)},
    {kRaysNode, kRaysAngle, 12, 12, M(rays.angle)},
    {kRaysNode, kRaysGroup, 1, 1, M(rays.group)},
    {kRaysNode, kRaysAutoRotate, 1, 1, M(rays.autoRotate)},
    {kRaysNode, kRaysColourMix, 1, 1, M(rays.gradients.colourMix)},
    {kStarNode, kSpikeSize, 100, 100, M(star.size)},
    {kStarNode, kSpikeQuantity, 6.9f, 6, M(star.quantity)},
    {kStarNode, kSpikeHue, 15, 0.15, M(star.hue)},
    {kStarNode, kSpikeSharpness, 2.5f, 88, M(star.sharpness)},
    {kStarNode, kSpikeAngle, 22, 22, M(star.angle)},
    {kStarNode, kSpikeWidth, 7, 7, M(star.width)},
    {kStarNode, kSpikeTaper, -1.5f, -1.5, M(star.taper)},
    {kStarNode, kSpikeRandomOrAxialAlign, 1, 1, M(star.random)},
    {kStarNode, kSpikeAutoRotate, 1, 1, M(star.autoRotate)},
    {kStarNode, kSpikeTransparencyMix, 3, 3, M(star.gradients.transparencyMix)},
    {kStreakNode, kSpikeSize, 200, 200, M(streak.size)},
    {kStreakNode, kSpikeQuantity, 3, 3, M(streak.quantity)},
    {kStreakNode, kSpikeHue, 30, 0.3, M(streak.hue)},
    {kStreakNode, kSpikeSharpness, 7.5f, 96, M(streak.sharpness)},
    {kStreakNode, kSpikeAngle, 45, 45, M(streak.angle)},
    {kStreakNode, kSpikeWidth, 8, 8, M(streak.width)},
    {kStreakNode, kSpikeTaper, 2, 2, M(streak.taper)},
    {kStreakNode, kSpikeRandomOrAxialAlign, 1, 1, M(streak.axialAlign)},
    {kStreakNode, kSpikeAutoRotate, 1, 1, M(streak.autoRotate)},
    {kInfernoNode, kInfernoKind, 2, 2, M(inferno.kind)},
    {kInfernoNode, kInfernoLockEffect, 1, 1, M(inferno.lockEffect)},
    {kInfernoNode, kInfernoLockNoise, 1, 1, M(inferno.lockNoise)},
    {kInfernoNode, kInfernoMotion, 20, 20, M(inferno.motion)},
    {kInfernoNode, kInfernoDirection, 90, 90, M(inferno.direction)},
    {kInfernoNode, kInfernoQuality, 5, 5, M(inferno.quality)},
    {kInfernoNode, kInfernoSeed, 4321.9f, 4321, M(inferno.seed)},
    {kInfernoNode, kInfernoSize, 15, 15, M(inferno.size)},
    {kInfernoNode, kInfernoSpeed, 2, 2, M(inferno.speed)},
    {kInfernoNode, kInfernoBase, 40, 40, M(inferno.base)},
    {kInfernoNode, kInfernoAmplitude, 90, 90, M(inferno.amplitude)},
    {kInfernoNode, kInfernoBias, 60, 60, M(inferno.bias)},
    {kInfernoNode, kInfernoEdge, 70, 70, M(inferno.edge)},
};

// Conversions that need a tree of their own each.
const Member kConversions[] = {
    {kRaysNode, kRaysSharpness, 10, 100, M(rays.sharpness)},
    {kRaysNode, kRaysSharpness, 0, 84, M(rays.sharpness)},
    {kStarNode, kSpikeSharpness, 10, 100, M(star.sharpness)},
    {kStreakNode, kSpikeSharpness, 0, 84, M(streak.sharpness)},
    {kRaysNode, kRaysSharpness, 9.9f, 99.84, M(rays.sharpness)},  // the default
    {kInfernoNode, kInfernoKind, 0, 3, M(inferno.kind)},          // Gaseous is the noise's kind 3
    {kInfernoNode, kInfernoKind, 0.9f, 3, M(inferno.kind)},
    {kInfernoNode, kInfernoKind, 1, 1, M(inferno.kind)},
    {kInfernoNode, kInfernoKind, 2.9f, 2, M(inferno.kind)},
};
#undef M

// One tree and one evaluation serve the whole table, so two rows must not name the same leaf: the
// later store would win and the earlier row would fail. Further values for a leaf belong in
// kConversions.
TEST(FlareState, MembersComeFromTheirLeaves) {
  Root root = NewTree();
  for (const Member& m : kMembers) SetLeaf(NodeOf(root.get(), m.node), m.child, m.stored);
  ImageFilterInfo info;
  // With no explicit time passed below, this frame decides the render time: frame 3 gives 3 x
  // GetTicksPerFrame(), which the inferno checks at the end rely on.
  info.QueueRange.SetCurrent(3);
  State s = NewState();
  ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, &info, nullptr, 40, 6, kFlareNoExplicitTime), 1);
  // The tolerance covers values such as 0.37 that neither float nor double holds exactly. It is
  // still far smaller than any gap between a right and a rounded or unconverted value in the
  // table.
  for (const Member& m : kMembers) EXPECT_NEAR(m.get(*s), m.expected, 1e-4) << m.node << " " << m.child;

  // Inferno: the frame, levels and a drift worked out by hand. Direction 90 drifts along +x by
  // (motion / 100)^2 x 0.0135 x width x time.
  const int t = 3 * GetTicksPerFrame();
  EXPECT_EQ(s->inferno.width, 40);
  EXPECT_EQ(s->inferno.height, 6);
  EXPECT_EQ(s->inferno.time, t);
  EXPECT_EQ(s->inferno.levelLow, 0);
  EXPECT_EQ(s->inferno.levelHigh, 255);
  // With the stored motion of 20 and the width of 40 this is 0.04 x 0.0135 x 40 = 0.0216 per tick.
  // Changing the motion row in kMembers, the width or the frame means changing this line too.
  EXPECT_NEAR(s->inferno.driftX, 0.2 * 0.2 * 0.0135 * 40 * t, 1e-3);
  EXPECT_NEAR(s->inferno.driftY, 0, 1e-3);
}

// The table gives several values for the same leaf, so each row gets a fresh tree and state. The
// expected sharpness values lie on 84 + 1.6 x stored: 9.9 gives 99.84. The inferno kind is cut to
// a whole number first and then 0 is replaced by 3, which is why 0.9 also gives 3.
TEST(FlareState, ConversionsOfSharpnessAndInfernoKind) {
  for (const Member& m : kConversions) {
    Root root = NewTree();
    SetLeaf(NodeOf(root.get(), m.node), m.child, m.stored);
    State s = NewState();
    ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 4, 4, kFlareNoExplicitTime), 1);
    EXPECT_NEAR(m.get(*s), m.expected, 1e-4) << m.node << " " << m.stored;
  }
}

TEST(FlareState, TimesFromTheFrameOrTheExplicitTime) {
  const int tpf = GetTicksPerFrame();
  Root root = NewTree();
  // Size keyed 10 at frame 0 and 50 at frame 4: the leaves are read at the render time.
  auto* size = dynamic_cast<JDataLeafBase*>(At(root.get(), {kRootRend})->Child(kSize));
  // While animation is on, a value set at a time becomes a key there. Both keys must survive for
  // the leaf to read 10 at frame 0 and 50 at frame 4.
  AnimateOn();
  size->SetValue(0, 10.0f);
  size->SetValue(4 * tpf, 50.0f);
  // The switch takes no argument and so is not tied to this leaf or tree; it has to be off again
  // before other code sets values.
  AnimateOff();
  struct Case {
    bool withInfo;
    int frame, explicitTime;
    // Without an explicit time the second value lies half a frame after the first. With one, both
    // are that same time: 4 * tpf and 4 * tpf, with no half frame added.
    int renderTime, halfFrameTime;
    float size;
  };
  const Case cases[] = {
      {true, 4, kFlareNoExplicitTime, 4 * tpf, 4 * tpf + tpf / 2, 50},
      {false, 0, kFlareNoExplicitTime, 0, tpf / 2, 10},
      {true, 4, 0, 0, 0, 10},  // the explicit time wins over the frame
      {false, 0, 4 * tpf, 4 * tpf, 4 * tpf, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explicitTime);
    ImageFilterInfo info;
    info.QueueRange.SetCurrent(c.frame);
    State s = NewState();
    ASSERT_EQ(
        EvaluateFlareSettings(*s, root.get(), nullptr, c.withInfo ? &info : nullptr, nullptr, 2, 2, c.explicitTime), 1);
    EXPECT_EQ(s->renderTime, c.renderTime);
    EXPECT_EQ(s->halfFrameTime, c.halfFrameTime);
    EXPECT_EQ(s->inferno.time, c.renderTime);
    EXPECT_FLOAT_EQ(s->size, c.size);
  }
}

TEST(FlareState, GradientTablesInColourOrGrey) {
  Root root = NewTree();
  // A red end on a transparency: its grey table holds the luminosity, not red.
  auto* rt =
      dynamic_cast<JGradCtlData*>(At(root.get(), {kRootRend, kGlow})->Child(int{kGlowGradients} + kRadialTransparency));
  // Flag 1 is the end at position 1, since the gradients list their two ends first. The change has
  // to come before the evaluation, which is what fills the tables.
  rt->GetFlag(1)->SetColor(0, Point3(1, 0, 0));
  State s = NewState();
  ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 2, 2, kFlareNoExplicitTime), 1);
  struct Case {
    const char* what;
    const GradientTable& table;
    // The entry is the gradient position times 1000. Entry 250 of the star's circular colour is
    // its flag at 0.25, and entry 500 of the ring's transparency lies between the flags at 0.24
    // and 0.78, both (80,80,80), so it reads 80.
    int at;
    int r, g, b;
  };
  const Case cases[] = {
      {"glow radial colour", s->glow.gradients.radialColour, 1000, 174, 0, 12},
      {"ring radial transparency", s->ring.gradients.radialTransparency, 500, 80, 80, 80},
      {"star circular colour", s->star.gradients.circularColour, 250, 255, 90, 0},
      {"set 1 radial colour", s->autoSecondaries[0].gradients.radialColour, 1000, 255, 0, 0},
      {"man sec 6 radial colour", s->manSecondaries[5].gradients.radialColour, 0, 9, 0, 191},
      {"axial fade", s->axialFade, 500, 255, 255, 255},
      {"radial density", s->radialDensity, 0, 255, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BMM_Color_24& e = c.table.entry[c.at];
    EXPECT_NEAR(e.r, c.r, 1);
    EXPECT_NEAR(e.g, c.g, 1);
    EXPECT_NEAR(e.b, c.b, 1);
  }
  // Pure red would leave 255, 0, 0 here. Equal channels strictly between 0 and 200 prove a
  // weighted grey without fixing the exact weights.
  const BMM_Color_24& grey = s->glow.gradients.radialTransparency.entry[1000];
  EXPECT_EQ(grey.r, grey.g);
  EXPECT_EQ(grey.g, grey.b);
  EXPECT_GT(grey.r, 0);
  EXPECT_LT(grey.r, 200);
}

// Each row puts a float leaf where the evaluation expects a gradient, and a single such child
// anywhere in the tree must make the whole evaluation return 0. The rows touch each kind of node
// that holds gradients and vary which of an element's gradients is hit.
TEST(FlareState, AGradientThatCannotBeRenderedFailsTheEvaluation) {
  struct Case {
    NodeId node;
    int child;
  };
  const Case cases[] = {
      {kPrefsNode, kAxialFade},
      {kGlowNode, kGlowGradients},
      {kRingNode, int{kRingGradients} + kRadialSize},
      {kAuto1, int{kAutoGradients} + kCircularTransparency},
      {kMan5, int{kManGradients} + kRadialTransparency},
      {kRaysNode, int{kRaysGradients} + kCircularColour},
      {kStarNode, kSpikeGradients},
      {kStreakNode, int{kSpikeGradients} + kRadialSize},
      {kInfernoNode, kInfernoRadialDensity},
  };
  for (const Case& c : cases) {
    Root root = NewTree();
    JDataNode* node = NodeOf(root.get(), c.node);
    // Checked first, because a refused replacement would leave the gradient in place and the
    // evaluation would then rightly succeed.
    ASSERT_EQ(node->ReplaceReference(c.child, new JFloatData(0)), REF_SUCCEED);
    State s = NewState();
    EXPECT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 2, 2, kFlareNoExplicitTime), 0)
        << c.node << " " << c.child;
  }
  State s = NewState();
  EXPECT_EQ(EvaluateFlareSettings(*s, nullptr, nullptr, nullptr, nullptr, 2, 2, kFlareNoExplicitTime), 0);
  Root root = NewTree();
  // A negative width is a failure, unlike the frame of 0 by 0 pixels, which the buffer test
  // expects to succeed.
  EXPECT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, -1, 2, kFlareNoExplicitTime), 0);
}

TEST(FlareState, ACountLeafThatDisagreesIsReportedAndTheSetsAreUsed) {
  struct Case {
    const char* what;
    float autoCount, manCount;  // < 0: left as the containers wrote them
    int addAuto, deleteMan;
    // The expected texts hold the reported line numbers, so those numbers are part of what is
    // tested. When both counts disagree, the automatic one is reported first.
    std::vector<std::string> reports;
    // The number of records follows the set nodes present, whatever the leaf says: a stored count
    // of 5 with two sets still gives 2 records.
    std::size_t autoRecords, manRecords;
  };
  const Case cases[] = {
      {"defaults", -1, -1, 0, 0, {}, 2, 6},
      {"containers' own edits", -1, -1, 1, 2, {}, 3, 4},
      {"automatic count too high", 5, -1, 0, 0, {"KVFlare:5503"}, 2, 6},
      {"automatic count behind an added set", 2, -1, 1, 0, {"KVFlare:5503"}, 3, 6},
      {"manual count too low", -1, 1, 0, 0, {"KVFlare:5563"}, 2, 6},
      {"both", 0, 9, 0, 0, {"KVFlare:5503", "KVFlare:5563"}, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Containers t;
    for (int i = 0; i < c.addAuto; ++i) t.autoSecs->AddSet();
    for (int i = 0; i < c.deleteMan; ++i) t.manSecs->DeleteSet();
    // Written after the edits because AddSet and DeleteSet store the count themselves. In the
    // "behind an added set" row the leaf goes from 3 back to 2 while three sets exist, so it is
    // reported and 3 records are built.
    if (c.autoCount >= 0) SetLeaf(t.autoSecs, kAutoCount, c.autoCount);
    if (c.manCount >= 0) SetLeaf(t.manSecs, kManCount, c.manCount);
    AssertLog log;
    State s = NewState();
    ASSERT_EQ(EvaluateFlareSettings(*s, t.root.get(), nullptr, nullptr, nullptr, 2, 2, kFlareNoExplicitTime), 1);
    EXPECT_EQ(AssertLog::Reports(), c.reports);
    EXPECT_EQ(s->autoSecondaries.size(), c.autoRecords);
    EXPECT_EQ(s->manSecondaries.size(), c.manRecords);
  }
}

// Follows one state through a first evaluation over leftover data, a free, and a second
// evaluation. The lists must be rebuilt from nothing each time: 7 x 5 gives 35 zeroed pixels, not
// 3 old ones plus new ones, and the stale name must be gone.
TEST(FlareState, BuffersAreSizedAndZeroAndFreedWithTheLists) {
  Root root = NewTree();
  JSZList names;
  names.Append("Sun");
  names.Append("Lamp");
  Interval valid = FOREVER;
  dynamic_cast<JBinaryData*>(At(root.get(), {kRootRend})->Child(kSourceNames))
      ->SetValue(&names, 0, valid, CTRL_ABSOLUTE);
  State s = NewState();
  EXPECT_TRUE(s->accumulation.empty() && s->sourceNames.empty());
  // Left over from an earlier render: the evaluation starts from nothing.
  s->accumulation.assign(3, BMM_Color_64{1, 2, 3, 4});
  s->sourceNames.push_back("stale");
  ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 7, 5, kFlareNoExplicitTime), 1);
  ASSERT_EQ(s->accumulation.size(), 35u);
  for (const BMM_Color_64& p : s->accumulation) EXPECT_EQ(p, BMM_Color_64{});
  EXPECT_EQ(s->sourceNames, (std::vector<std::string>{"Sun", "Lamp"}));

  // Empties the two buffers and also both lists of secondaries, and leaves the state fit for the
  // evaluation that follows.
  FreeFlareRenderState(*s);
  EXPECT_TRUE(s->accumulation.empty() && s->sourceNames.empty());
  EXPECT_TRUE(s->autoSecondaries.empty() && s->manSecondaries.empty());
  // A frame of no pixels is no failure.
  ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 0, 0, kFlareNoExplicitTime), 1);
  EXPECT_TRUE(s->accumulation.empty());
}

TEST(FlareState, SourceNamesAreReadInsideTheirBlob) {
  struct Case {
    // Built with an explicit length where there are zeros inside, since the plain constructor
    // would stop at the first one. "Sun\0Lamp\0\0" is 3 + 1 + 4 + 1 + 1 = 10 bytes.
    std::string bytes;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {}},
      {std::string("Sun\0Lamp\0\0", 10), {"Sun", "Lamp"}},
      {std::string("Sun\0Lam", 7), {"Sun", "Lam"}},  // no closing zero
      {std::string("\0Sun\0\0", 6), {}},             // an empty first name ends the list
  };
  for (const Case& c : cases) {
    Root root = NewTree();
    JMemBlock blob;
    // The size given here is the sole limit for a blob with no closing zero: with 7 bytes the last
    // name must end at "Lam" and reading must not run on past it.
    blob.Copy(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    Interval valid = FOREVER;
    dynamic_cast<JBinaryData*>(At(root.get(), {kRootRend})->Child(kSourceNames))
        ->SetValue(&blob, 0, valid, CTRL_ABSOLUTE);
    State s = NewState();
    ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 1, 1, kFlareNoExplicitTime), 1);
    EXPECT_EQ(s->sourceNames, c.names) << c.bytes.size();
  }
}

}  // namespace
