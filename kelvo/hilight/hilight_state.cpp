// The hilight's render state: its tree read at the render time and the buffers of one render.
#include <cstddef>
#include <new>

#include "host/bitmap.h"
#include "host/imagefilter.h"
#include "kelvo/hilight/hilight_children.h"
#include "kelvo/hilight/hilight_render.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/read_tree.h"
#include "kelvo/toolkit/source_capture.h"
#include "tavrin/gradient/gradctl.h"

using namespace hilight;

namespace {

// The result of RenderGradientTable is passed on, and the caller takes 0 as failure. Its grey
// argument is 1 for the transparency and size gradients and 0 for the colour ones.
int RenderTable(JDataNode* rend, int child, GradientTable& table, TimeValue t, int grey) {
  return RenderGradientTable(ReadChild<JGradCtlData>(rend, child), &table, t, grey);
}

}  // namespace

// Fills s in three stages: settings, gradient tables, then pixel buffers. It returns 1 only when
// all three succeed; on 0, s may be partly filled, so a caller must not render from it.
int EvaluateHilightState(HilightRenderState& s, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info,
                         const RenderInfo* ri) {
  (void)ri;  // fields are the frame description's
  if (!rend || !source) return 0;
  // Converts the current frame number to ticks, so frame 10 at 160 ticks per frame reads the tree
  // at 1600. Without info everything is read at time 0.
  const TimeValue t = info ? info->QueueRange.Current() * GetTicksPerFrame() : 0;
  s.time = t;
  s.width = source->Width();
  s.height = source->Height();
  ReadSourceSettings(rend, t, s.select);
  s.angle = ReadFloat(rend, kAngle, t);
  s.clamp = ReadFloat(rend, kClamp, t);
  s.altRays = ReadInt(rend, kAltRays, t);
  s.altRaySize = ReadFloat(rend, kAltRaySize, t);
  s.varySize = ReadInt(rend, kVarySize, t);
  s.varyAngle = ReadInt(rend, kVaryAngle, t);
  s.seed = ReadInt(rend, kSeed, t);
  s.rotateByDistance = ReadInt(rend, kRotateByDistance, t);
  s.rotateByPosition = ReadInt(rend, kRotateByPosition, t);
  s.affectAlpha = ReadInt(rend, kAffectAlpha, t);
  s.affectZ = ReadInt(rend, kAffectZ, t);
  s.unedited = ReadFloat(rend, kUnedited, t);
  s.brightFadeOn = ReadInt(rend, kBrightFadeOn, t);
  s.brightFade = ReadFloat(rend, kBrightFade, t);
  s.sizeFadeOn = ReadInt(rend, kSizeFadeOn, t);
  s.sizeFade = ReadFloat(rend, kSizeFade, t);
  // The stored size is a percentage of the image width: 5 on a 640 pixel wide source gives 32
  // pixels.
  s.size = ReadFloat(rend, kSize, t) * 0.01f * static_cast<float>(s.width);
  s.points = ReadInt(rend, kPoints, t);
  s.colourMode = ReadInt(rend, kColourMode, t);
  s.plain = s.colourMode != kColourGradient;
  const Point3 user = ReadPoint3(rend, kUserColour, t);
  // Scales a byte to the 16-bit range by shifting it up: 255 becomes 65280, not 65535.
  s.userR = ColourByte(user.x) * 256;
  s.userG = ColourByte(user.y) * 256;
  s.userB = ColourByte(user.z) * 256;
  s.intensity = ReadFloat(rend, kIntensity, t);

  ElementGradients& g = s.gradients;
  g.colourMix = ReadInt(rend, kColourMix, t);
  if (!RenderTable(rend, kRadialColour, g.radialColour, t, 0)) return 0;
  g.transparencyMix = ReadInt(rend, kTransparencyMix, t);
  if (!RenderTable(rend, kRadialTransparency, g.radialTransparency, t, 1)) return 0;
  if (!RenderTable(rend, kCircularColour, g.circularColour, t, 0)) return 0;
  if (!RenderTable(rend, kCircularTransparency, g.circularTransparency, t, 1)) return 0;
  if (!RenderTable(rend, kRadialSize, g.radialSize, t, 1)) return 0;

  try {
    // Both factors are widened first, so the product is not formed in int.
    const std::size_t pixels = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    // assign overwrites every element, so a state used before starts again from zeros.
    s.stars.assign(pixels, BMM_Color_64{});
    // In other cases maskValues keeps whatever it held.
    if (s.select.source == kSourceMask && mask) {
      s.maskValues.assign(pixels, 0);
      ReadMaskValues(mask, s.maskValues.data(), s.width, s.height);
    }
    s.flags.assign(pixels, 0);
    s.sourceMap.assign(pixels, 0.0f);
    s.selectionMap.assign(pixels, 0.0f);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Points into storage that s.flags owns, so it is taken after the assign, which may reallocate,
  // and holds only until flags is resized.
  s.mask = s.flags.data();
  s.maskBit = kSelRayPixel;
  // Of the pixels a ray crosses without adding colour, only the centres' marks are read: only
  // there does the star image hold colour (the captured colour) that no ray put there.
  s.emptyVisitBit = kSelStarCentre;
  return 1;
}
