// The glow's first stages: the frame description and the render state.
#include <cmath>
#include <cstddef>
#include <new>

#include "host/bitmap.h"
#include "host/imagefilter.h"
#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/read_tree.h"
#include "tavrin/gradient/gradctl.h"

using namespace glow;

namespace {

// Reads the gradient held by one child and renders it into the table at time t. Zero means
// failure, and the caller gives up at once. The grey argument is 0 for the two colour gradients
// and 1 for those read as plain amounts: transparency, size and density.
int RenderTable(JDataNode* rend, int child, GradientTable& table, TimeValue t, int grey) {
  return RenderGradientTable(ReadChild<JGradCtlData>(rend, child), &table, t, grey);
}

}  // namespace

EffectFrame DescribeGlowFrame(Bitmap* source, const RenderInfo* ri, int affectAlpha) {
  return DescribeSelectionFrame(source, ri, affectAlpha);
}

// Returns 0 when the node or source is null, when a gradient table fails or when a buffer cannot
// be allocated. The state may then be partly filled, so it must not be rendered from.
int EvaluateGlowState(GlowRenderState& s, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info,
                      const RenderInfo* ri) {
  (void)ri;  // fields are the frame description's; the glow reads nothing else of the render
  if (!rend || !source) return 0;
  // Without filter info there is no frame to convert, so the settings are read at time 0.
  const TimeValue t = info ? info->QueueRange.Current() * GetTicksPerFrame() : 0;
  s.time = t;
  s.width = source->Width();
  s.height = source->Height();
  ReadSourceSettings(rend, t, s.select);
  s.affectAlpha = ReadInt(rend, kAffectAlpha, t);
  s.affectZ = ReadInt(rend, kAffectZ, t);
  s.unedited = ReadFloat(rend, kUnedited, t);
  s.brightFadeOn = ReadInt(rend, kBrightFadeOn, t);
  s.brightFade = ReadFloat(rend, kBrightFade, t);
  s.sizeFadeOn = ReadInt(rend, kSizeFadeOn, t);
  s.sizeFade = ReadFloat(rend, kSizeFade, t);
  // The stored size is a percentage of the frame width: 10 on a 640 pixel wide frame gives 64
  // pixels.
  s.size = ReadFloat(rend, kSize, t) * 0.01f * static_cast<float>(s.width);
  s.softness = ReadFloat(rend, kSoftness, t);
  s.colourMode = ReadInt(rend, kColourMode, t);
  const Point3 user = ReadPoint3(rend, kUserColour, t);
  // Scales a byte towards the 16-bit channel range: 255 becomes 65280, not 65535.
  s.userR = ColourByte(user.x) * 256;
  s.userG = ColourByte(user.y) * 256;
  s.userB = ColourByte(user.z) * 256;
  // Maps the setting onto a bias around the middle: 0 gives 50 and 100 gives 85.
  s.intensityBias = ReadFloat(rend, kIntensity, t) * 35.0f / 100.0f + 50.0f;

  InfernoSettings& n = s.inferno;
  n.width = s.width;
  n.height = s.height;
  n.time = t;
  const int kind = ReadInt(rend, kInfernoKind, t);
  n.kind = kind == 0 ? 3 : kind;  // the noise routines number Gaseous 3
  n.lockEffect = 0;
  n.lockNoise = 0;
  n.motion = ReadFloat(rend, kInfernoMotion, t);
  n.direction = ReadFloat(rend, kInfernoDirection, t);
  n.quality = ReadInt(rend, kInfernoQuality, t);
  n.seed = ReadInt(rend, kInfernoSeed, t);
  n.size = ReadFloat(rend, kInfernoSize, t);
  n.speed = ReadFloat(rend, kInfernoSpeed, t);
  n.base = ReadFloat(rend, kInfernoBase, t);
  n.amplitude = ReadFloat(rend, kInfernoAmplitude, t);
  n.bias = ReadFloat(rend, kInfernoBias, t);
  n.edge = ReadFloat(rend, kInfernoEdge, t);
  n.levelLow = 0;
  n.levelHigh = 255;
  s.infernoRed = ReadInt(rend, kInfernoRed, t);
  s.infernoGreen = ReadInt(rend, kInfernoGreen, t);
  s.infernoBlue = ReadInt(rend, kInfernoBlue, t);

  ElementGradients& g = s.gradients;
  if (!RenderTable(rend, kRadialColour, g.radialColour, t, 0)) return 0;
  g.colourMix = ReadInt(rend, kColourMix, t);
  if (!RenderTable(rend, kRadialTransparency, g.radialTransparency, t, 1)) return 0;
  g.transparencyMix = ReadInt(rend, kTransparencyMix, t);
  if (!RenderTable(rend, kCircularColour, g.circularColour, t, 0)) return 0;
  if (!RenderTable(rend, kCircularTransparency, g.circularTransparency, t, 1)) return 0;
  if (!RenderTable(rend, kRadialSize, g.radialSize, t, 1)) return 0;
  if (!RenderTable(rend, kInfernoDensity, s.infernoDensity, t, 1)) return 0;

  try {
    // Both factors are widened before multiplying, so the product is not formed in int.
    const std::size_t pixels = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    s.glow.assign(pixels, BMM_Color_64{});
    if (s.select.source == kSourceMask && mask) {
      s.maskValues.assign(pixels, 0);
      ReadMaskValues(mask, s.maskValues.data(), s.width, s.height);
    }
    s.flags.assign(pixels, 0);
    s.weight.assign(pixels, 0.0f);
    // The splat's distances and the soften's amounts belong to the Gradient mode alone.
    if (s.colourMode == kGradient) {
      s.amount.assign(pixels, 0.0f);
      // The start value exceeds any distance within a frame, so the first real distance is always
      // nearer.
      s.nearest.assign(pixels, 1e30f);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  s.wantDepth = s.affectZ || s.unedited != 0 || s.brightFadeOn || s.sizeFadeOn;
  // Runs after the noise settings and the time have been filled in, since it works on that record.
  InfernoDrift(n);
  return 1;
}
