// The flare's render state from its parameter tree: every leaf read once at the render time,
// every gradient rendered into its table, one record per secondary set and the render buffers.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/anim_time.h"
#include "host/report.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_render.h"
#include "kelvo/flare/source_names.h"
#include "kelvo/toolkit/read_tree.h"
#include "tavrin/gradient/gradctl.h"

using namespace flare;

namespace {

constexpr float kHueScale = 0.01f;  // hue leaves hold percent

// Turns a percent leaf into a fraction: a stored 25 comes back as 0.25.
float Hue(JDataNode* node, int child, TimeValue t) { return ReadFloat(node, child, t) * kHueScale; }

// The dialog's sharpness 0..10 as the ray shapes take it, 84..100.
float Sharpness(JDataNode* node, int child, TimeValue t) { return ReadFloat(node, child, t) * 16.0f / 10.0f + 84.0f; }

// The result of the rendering is passed straight up, and a 0 ends the whole evaluation. The
// callers pass grey as 0 for the two colour gradients and 1 for tables that carry a plain amount:
// transparency, size, axial fade and density.
int RenderTable(JDataNode* node, int child, GradientTable& table, TimeValue t, int grey) {
  return RenderGradientTable(ReadChild<JGradCtlData>(node, child), &table, t, grey);
}

// Every radial element ends with its five gradients and the two composite modes after them.
int ReadElementGradients(JDataNode* node, int first, ElementGradients& g, TimeValue t) {
  // The reads don't follow the child order: the gradients take offsets 0 to 4 from first, and the
  // two mix leaves come after them at 5 and 6. A change to either group's length in the tree moves
  // these offsets.
  if (!RenderTable(node, first + kRadialColour, g.radialColour, t, 0)) return 0;
  g.colourMix = ReadInt(node, first + 5, t);
  if (!RenderTable(node, first + kRadialTransparency, g.radialTransparency, t, 1)) return 0;
  g.transparencyMix = ReadInt(node, first + 6, t);
  if (!RenderTable(node, first + kCircularColour, g.circularColour, t, 0)) return 0;
  if (!RenderTable(node, first + kCircularTransparency, g.circularTransparency, t, 1)) return 0;
  return RenderTable(node, first + kRadialSize, g.radialSize, t, 1);
}

// Replaces the whole list, so names from an earlier evaluation don't survive. A missing leaf gives
// an empty list, and the frame render then has no source to draw.
void ReadSourceNames(JDataNode* rend, std::vector<std::string>& names) {
  auto* leaf = ReadChild<JBinaryData>(rend, kSourceNames);
  names = leaf ? SplitNameList(leaf->Blob().Data(), leaf->Blob().Size()) : std::vector<std::string>();
}

// Takes plain leaves only, so unlike the readers below it has no failure to report. The two affect
// switches are stored under aux, not under rend like the rest.
void ReadRend(FlareRenderState& s, JDataNode* rend, JDataNode* aux, TimeValue t) {
  ReadSourceNames(rend, s.sourceNames);
  s.hue = Hue(rend, kHue, t);
  s.applyHueGlobally = ReadInt(rend, kApplyHueGlobally, t);
  s.seed = ReadInt(rend, kSeed, t);
  s.size = ReadFloat(rend, kSize, t);
  s.angle = ReadFloat(rend, kAngle, t);
  s.secondariesFollowAngle = ReadInt(rend, kSecondariesFollowAngle, t);
  s.intensity = ReadFloat(rend, kIntensity, t);
  s.squeeze = ReadFloat(rend, kSqueeze, t);
  s.brighten = ReadFloat(rend, kBrighten, t);
  s.distanceFadeOn = ReadInt(rend, kDistanceFadeOn, t);
  s.centerFadeOn = ReadInt(rend, kCenterFadeOn, t);
  s.distanceFade = ReadFloat(rend, kDistanceFade, t);
  s.centerFade = ReadFloat(rend, kCenterFade, t);
  s.distanceBlur = ReadFloat(rend, kDistanceBlur, t);
  s.distanceBlurIntensity = ReadFloat(rend, kDistanceBlurIntensity, t);
  s.soften = ReadFloat(rend, kSoften, t);
  s.hideBehindGeometry = ReadInt(rend, kHideBehindGeometry, t);
  s.affectAlpha = ReadInt(aux, kAffectAlpha, t);
  s.affectDepth = ReadInt(aux, kAffectDepth, t);
}

// Reads the preferences, which hold one row of leaves per element. A row starts with its render
// and off-scene flags; what follows depends on the row, so the offsets below must match the layout
// PrefsRowStart assumes.
int ReadPrefs(FlareRenderState& s, JDataNode* prefs, TimeValue t) {
  s.motionBlur = ReadFloat(prefs, kMotionBlur, t);
  s.occlusionRadius = ReadFloat(prefs, kOcclusionRadius, t);
  if (!RenderTable(prefs, kAxialFade, s.axialFade, t, 1)) return 0;
  for (int row = 0; row < kElementRows; ++row) {
    const int at = PrefsRowStart(row);
    s.renderFlags[row] = ReadInt(prefs, at, t);
    s.offSceneFlags[row] = ReadInt(prefs, at + 1, t);
    // The brighten row has no squeeze or inferno leaf, so its occlusion amount sits at offset 2
    // where the other rows have it at 4.
    if (row == kRowBrighten) {
      s.occlusionAmounts[row] = ReadFloat(prefs, at + 2, t);
      continue;
    }
    // The squeeze and inferno arrays have no entry for brighten and are indexed one lower than the
    // rows: row 1 writes entry 0. This relies on brighten being row 0, since any other element
    // there would write entry -1.
    s.squeezeFlags[row - 1] = ReadInt(prefs, at + 2, t);
    s.infernoFlags[row - 1] = ReadInt(prefs, at + 3, t);
    s.occlusionAmounts[row] = ReadFloat(prefs, at + 4, t);
  }
  return 1;
}

int ReadGlowAndRing(FlareRenderState& s, JDataNode* rend, TimeValue t) {
  JDataNode* glow = ReadChild<JDataNode>(rend, kGlow);
  s.glow.size = ReadFloat(glow, kGlowSize, t);
  s.glow.hue = Hue(glow, kGlowHue, t);
  if (!ReadElementGradients(glow, kGlowGradients, s.glow.gradients, t)) return 0;
  JDataNode* ring = ReadChild<JDataNode>(rend, kRing);
  s.ring.size = ReadFloat(ring, kRingSize, t);
  s.ring.thickness = ReadFloat(ring, kRingThickness, t);
  s.ring.hue = Hue(ring, kRingHue, t);
  return ReadElementGradients(ring, kRingGradients, s.ring.gradients, t);
}

// The count leaf is only what the dialog last wrote; the set children are what exists.
int SetChildren(JDataNode* container, int firstSet, int countChild, int assertLine, TimeValue t) {
  // The sets are the last children of their container, so everything from firstSet on counts as
  // one: 8 children with firstSet 3 make 5 sets. A container with fewer children than firstSet
  // gives 0, which keeps a negative count out of the callers' resize.
  const int children = container ? container->Count() - firstSet : 0;
  const int count = children < 0 ? 0 : children;
  // A stale count leaf is only reported; the evaluation goes on with the number of children found.
  if (ReadInt(container, countChild, t) != count) HostAssert("KVFlare", assertLine);
  return count;
}

int ReadAutoSecondaries(FlareRenderState& s, JDataNode* rend, TimeValue t) {
  JDataNode* base = ReadChild<JDataNode>(rend, kAutoSecondaries);
  const int count = SetChildren(base, kAutoFirstSet, kAutoCount, 5503, t);
  // Clearing before the resize makes each record a fresh one. A resize alone would keep the old
  // records and their tables when the state is evaluated again.
  s.autoSecondaries.clear();
  s.autoSecondaries.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    JDataNode* set = ReadChild<JDataNode>(base, kAutoFirstSet + i);
    // The reference holds through the loop because the vector already has its final size.
    AutoSecondaryRecord& r = s.autoSecondaries[static_cast<std::size_t>(i)];
    r.on = ReadInt(set, kAutoOn, t);
    r.minSize = ReadFloat(set, kAutoMinSize, t);
    r.maxSize = ReadFloat(set, kAutoMaxSize, t);
    r.hue = Hue(set, kAutoHue, t);
    r.axisLength = ReadFloat(set, kAutoAxisLength, t);
    r.quantity = ReadInt(set, kAutoQuantity, t);
    r.shape = ReadInt(set, kAutoShape, t);
    r.fade = ReadInt(set, kAutoFade, t);
    if (!ReadElementGradients(set, kAutoGradients, r.gradients, t)) return 0;
  }
  return 1;
}

int ReadManualSecondaries(FlareRenderState& s, JDataNode* rend, TimeValue t) {
  JDataNode* base = ReadChild<JDataNode>(rend, kManSecondaries);
  const int count = SetChildren(base, kManFirstSet, kManCount, 5563, t);
  // The plane scale belongs to the container and applies to the manual secondaries together, while
  // each set below has its own plane.
  s.planeScale = ReadFloat(base, kPlaneScale, t);
  s.manSecondaries.clear();
  s.manSecondaries.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    JDataNode* set = ReadChild<JDataNode>(base, kManFirstSet + i);
    ManualSecondaryRecord& r = s.manSecondaries[static_cast<std::size_t>(i)];
    r.on = ReadInt(set, kManOn, t);
    r.size = ReadFloat(set, kManSize, t);
    r.plane = ReadFloat(set, kManPlane, t);
    r.hue = Hue(set, kManHue, t);
    r.shape = ReadInt(set, kManShape, t);
    r.fade = ReadInt(set, kManFade, t);
    if (!ReadElementGradients(set, kManGradients, r.gradients, t)) return 0;
  }
  return 1;
}

// Star and streak are built on the same child layout and share the kSpike indices; the rays have
// their own. Moving a kSpike child therefore affects both elements.
int ReadRaysStarStreak(FlareRenderState& s, JDataNode* rend, TimeValue t) {
  JDataNode* rays = ReadChild<JDataNode>(rend, kRays);
  s.rays.size = ReadFloat(rays, kRaysSize, t);
  s.rays.number = ReadInt(rays, kRaysNumber, t);
  s.rays.hue = Hue(rays, kRaysHue, t);
  // A dialog value of 5 becomes 5 * 1.6 + 84 = 92.
  s.rays.sharpness = Sharpness(rays, kRaysSharpness, t);
  s.rays.angle = ReadFloat(rays, kRaysAngle, t);
  s.rays.group = ReadInt(rays, kRaysGroup, t);
  s.rays.autoRotate = ReadInt(rays, kRaysAutoRotate, t);
  if (!ReadElementGradients(rays, kRaysGradients, s.rays.gradients, t)) return 0;

  JDataNode* star = ReadChild<JDataNode>(rend, kStar);
  s.star.size = ReadFloat(star, kSpikeSize, t);
  s.star.quantity = ReadInt(star, kSpikeQuantity, t);
  s.star.hue = Hue(star, kSpikeHue, t);
  s.star.sharpness = Sharpness(star, kSpikeSharpness, t);
  s.star.angle = ReadFloat(star, kSpikeAngle, t);
  // The same child position means random for the star and axial alignment for the streak further
  // down.
  s.star.random = ReadInt(star, kSpikeRandomOrAxialAlign, t);
  s.star.autoRotate = ReadInt(star, kSpikeAutoRotate, t);
  s.star.width = ReadFloat(star, kSpikeWidth, t);
  s.star.taper = ReadFloat(star, kSpikeTaper, t);
  if (!ReadElementGradients(star, kSpikeGradients, s.star.gradients, t)) return 0;

  JDataNode* streak = ReadChild<JDataNode>(rend, kStreak);
  s.streak.size = ReadFloat(streak, kSpikeSize, t);
  s.streak.quantity = ReadInt(streak, kSpikeQuantity, t);
  s.streak.hue = Hue(streak, kSpikeHue, t);
  s.streak.sharpness = Sharpness(streak, kSpikeSharpness, t);
  s.streak.angle = ReadFloat(streak, kSpikeAngle, t);
  s.streak.width = ReadFloat(streak, kSpikeWidth, t);
  s.streak.taper = ReadFloat(streak, kSpikeTaper, t);
  s.streak.axialAlign = ReadInt(streak, kSpikeRandomOrAxialAlign, t);
  s.streak.autoRotate = ReadInt(streak, kSpikeAutoRotate, t);
  return ReadElementGradients(streak, kSpikeGradients, s.streak.gradients, t);
}

// Expects width, height and time to be in the inferno record already, as Evaluate sets them first.
int ReadInferno(FlareRenderState& s, JDataNode* rend, TimeValue t) {
  JDataNode* node = ReadChild<JDataNode>(rend, kInferno);
  InfernoSettings& n = s.inferno;
  const int kind = ReadInt(node, kInfernoKind, t);
  n.kind = kind == 0 ? 3 : kind;  // the noise routines number Gaseous 3
  n.lockEffect = ReadInt(node, kInfernoLockEffect, t);
  n.lockNoise = ReadInt(node, kInfernoLockNoise, t);
  n.motion = ReadFloat(node, kInfernoMotion, t);
  n.direction = ReadFloat(node, kInfernoDirection, t);
  n.quality = ReadInt(node, kInfernoQuality, t);
  n.seed = ReadInt(node, kInfernoSeed, t);
  n.size = ReadFloat(node, kInfernoSize, t);
  n.speed = ReadFloat(node, kInfernoSpeed, t);
  n.base = ReadFloat(node, kInfernoBase, t);
  n.amplitude = ReadFloat(node, kInfernoAmplitude, t);
  n.bias = ReadFloat(node, kInfernoBias, t);
  n.edge = ReadFloat(node, kInfernoEdge, t);
  // Gets the whole record, so it runs after the leaves have been read into it.
  InfernoDrift(n);
  // The level range is fixed here and has no leaf in the tree.
  n.levelLow = 0;
  n.levelHigh = 255;
  return RenderTable(node, kInfernoRadialDensity, s.radialDensity, t, 1);
}

// Reads the tree first and allocates the image afterwards, so a gradient that fails in the earlier
// readers costs no full-size buffer. The first reader to answer 0 ends the work and leaves the
// state partly filled, to be freed by its owner.
int Evaluate(FlareRenderState& s, JDataNode* tree, ImageFilterInfo* info, int width, int height, int explicitTime) {
  JDataNode* rend = ReadChild<JDataNode>(tree, kRootRend);
  // Negative sizes must stop here, because the cast to size_t below would turn -1 into a huge
  // count. A size of 0 passes and gives an empty image.
  if (!rend || width < 0 || height < 0) return 0;
  if (explicitTime != kFlareNoExplicitTime) {
    // With an explicit time both members get the same value, with no half-frame step between them.
    s.renderTime = s.halfFrameTime = explicitTime;
  } else {
    // The queue position is a frame number and becomes ticks here: at 160 ticks per frame, frame
    // 10 gives 1600 and a half-frame time of 1680. Without filter information the time is 0.
    s.renderTime = info ? info->QueueRange.Current() * GetTicksPerFrame() : 0;
    s.halfFrameTime = s.renderTime + GetTicksPerFrame() / 2;
  }
  const TimeValue t = s.renderTime;
  ReadRend(s, rend, ReadChild<JDataNode>(tree, kRootAux), t);
  if (!ReadPrefs(s, ReadChild<JDataNode>(rend, kPrefs), t)) return 0;
  if (!ReadGlowAndRing(s, rend, t)) return 0;
  if (!ReadAutoSecondaries(s, rend, t)) return 0;
  if (!ReadManualSecondaries(s, rend, t)) return 0;
  if (!ReadRaysStarStreak(s, rend, t)) return 0;

  // Both factors are widened before multiplying, so a large frame can't overflow int. assign also
  // overwrites pixels already there, so drawing starts from zero.
  s.accumulation.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), BMM_Color_64{});
  s.inferno.width = width;
  s.inferno.height = height;
  s.inferno.time = t;
  return ReadInferno(s, rend, t);
}

}  // namespace

// The state must be a live object, as its destructor runs first; FlareStateScope meets this
// because its member is built before the constructor body calls here.
void InitFlareRenderState(FlareRenderState& state) {
  // Rebuilt in place: the state holds dozens of gradient tables, too many for a temporary on a
  // preview thread's stack.
  std::destroy_at(&state);
  std::construct_at(&state);
}

int EvaluateFlareSettings(FlareRenderState& state, JDataNode* tree, Bitmap* sourceBitmap, ImageFilterInfo* filterInfo,
                          const RenderInfo* renderInfo, int width, int height, int explicitTime) {
  // The frame and its render information reach the drawing, not the settings: the size comes
  // from the caller, which may be a thumbnail smaller than any frame.
  (void)sourceBitmap;
  (void)renderInfo;
  // The vectors report a refused allocation by throwing, and this turns it into the same 0 as a
  // failed gradient. The frame render answers either one with its out-of-memory message.
  try {
    return Evaluate(state, tree, filterInfo, width, height, explicitTime);
  } catch (...) {
    return 0;  // a refused allocation; nothing may leave the renderer
  }
}

void FreeFlareRenderState(FlareRenderState& state) {
  // Each swap hands the storage to a temporary that frees it at the end of the statement, where a
  // vector's clear() would keep its capacity.
  std::vector<std::string>().swap(state.sourceNames);
  std::vector<AutoSecondaryRecord>().swap(state.autoSecondaries);
  std::vector<ManualSecondaryRecord>().swap(state.manSecondaries);
  state.accumulation.clear();
}
