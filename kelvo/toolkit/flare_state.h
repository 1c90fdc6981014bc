#pragma once
// The flare's render state: its parameter tree evaluated once at the render time into flat
// values and 1001-entry tables, plus the buffers of one render. The element rasterisers and
// shaders read only this while they work on pixels (their element context); the hilight's rays
// read a HilightRayContext instead. Both start with the accumulation context.
#include <string>
#include <vector>

#include "host/pixel.h"
#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/toolkit/gradient_table.h"
#include "kelvo/toolkit/noise.h"

// Indices of the render, off-scene and occlusion arrays (the Prefs grid's rows).
enum FlareElement : int {
  kFlareBrighten = 0,
  kFlareGlow,
  kFlareRing,
  kFlareAutoSec,
  kFlareManSec,
  kFlareRays,
  kFlareStar,
  kFlareStreak,
  kFlareElementCount
};
// The squeeze and inferno arrays have no Brighten entry: element e sits at e - 1.
constexpr int kFlareSwitchCount = kFlareElementCount - 1;
constexpr int SwitchIndex(FlareElement e) { return static_cast<int>(e) - 1; }

struct AutoSecondaryRecord {
  int on = 0;
  float minSize = 0, maxSize = 0;  // percent of the flare size
  float hue = 0;                   // amount 0..1
  float axisLength = 0;
  int quantity = 0;
  int shape = 0;  // 0 circle, 1..6: 3..8 sides
  int fade = 0;   // takes the axial fade
  ElementGradients gradients;
};

struct ManualSecondaryRecord {
  int on = 0;
  float size = 0;  // percent of the flare size
  float plane = 0;
  float hue = 0;
  int shape = 0;
  int fade = 0;
  ElementGradients gradients;
};

struct FlareGlowSettings {
  float size = 0, hue = 0;
  ElementGradients gradients;
};
struct FlareRingSettings {
  float size = 0, thickness = 0, hue = 0;
  ElementGradients gradients;
};
struct FlareRaysSettings {
  float size = 0;
  int number = 0;
  float hue = 0;
  float sharpness = 100;  // mapped: the dialog's 0..10 stored as 84..100
  float angle = 0;        // degrees
  int group = 0, autoRotate = 0;
  ElementGradients gradients;
};
struct FlareStarSettings {
  float size = 0;
  int quantity = 0;
  float hue = 0, sharpness = 100, angle = 0;
  int random = 0, autoRotate = 0;
  float width = 0, taper = 0;
  ElementGradients gradients;
};
struct FlareStreakSettings {
  float size = 0;
  int quantity = 0;
  float hue = 0, sharpness = 100, angle = 0, width = 0, taper = 0;
  int axialAlign = 0, autoRotate = 0;
  ElementGradients gradients;
};

// Members in the order the tree is read. "hue" members hold the leaf value x 0.01; switches,
// counts and choices are the leaf value truncated toward zero. The accumulation context's
// affectAlpha is the flare's Affect Alpha.
struct FlareRenderState : ElementContext {
  int renderTime = 0;     // ticks
  int halfFrameTime = 0;  // renderTime + half a frame, or the explicit time
  std::vector<std::string> sourceNames;
  // The source being drawn; the renderer changes these per source and field pass.
  float sourceX = 0, sourceY = 0, sourceDepth = 0;
  int hasSourceColor = 0;
  float sourceHue = 0;

  float hue = 0;
  int applyHueGlobally = 0;
  int seed = 0;
  float size = 0;   // percent of the image height
  float angle = 0;  // degrees
  int secondariesFollowAngle = 0;
  float intensity = 0, squeeze = 0, brighten = 0;
  int distanceFadeOn = 0, centerFadeOn = 0;
  float distanceFade = 0, centerFade = 0, distanceBlur = 0, distanceBlurIntensity = 0, soften = 0;
  int hideBehindGeometry = 0;
  int affectDepth = 0;
  float motionBlur = 0, occlusionRadius = 0;
  GradientTable axialFade;

  int renderFlags[kFlareElementCount] = {};
  int offSceneFlags[kFlareElementCount] = {};
  int squeezeFlags[kFlareSwitchCount] = {};
  int infernoFlags[kFlareSwitchCount] = {};
  float occlusionAmounts[kFlareElementCount] = {};  // percent

  FlareGlowSettings glow;
  FlareRingSettings ring;
  std::vector<AutoSecondaryRecord> autoSecondaries;
  float planeScale = 0;
  std::vector<ManualSecondaryRecord> manSecondaries;
  FlareRaysSettings rays;
  FlareStarSettings star;
  FlareStreakSettings streak;
  GradientTable radialDensity;

  FrameBuffer<BMM_Color_64> accumulation;  // width x height, zero-filled
  InfernoSettings inferno;
};

// What the hilight's rays (kind 20) read.
struct HilightRayContext : ElementContext {
  float centreX = 0, centreY = 0;
  float rayLength = 0;
  float rayAngle = 0;  // degrees
  int plain = 0;       // non-zero: the start colour fading out along the ray, no gradients
  // A visit that adds no colour (weight 0, or a plain ray from black) only marks its pixel. When
  // this bit is set, such marks are made only where the mask already holds it: the renderer
  // reads the marks of those pixels alone. 0: marks are made everywhere.
  unsigned char emptyVisitBit = 0;
  ElementGradients gradients;
};
