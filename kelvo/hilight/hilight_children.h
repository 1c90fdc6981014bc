#pragma once
// Child numbers of the hilight's render node. The order is the stored settings format: append
// only. Children 0..17 are the source and filter settings shared with the glow (SourceSettings),
// named by source_child and found here too (hilight::kObjectId).
#include "kelvo/toolkit/selection.h"

namespace hilight {
using namespace ::source_child;
enum Child : int {
  kAngle = source_child::kCount,  // 18, degrees
  kClamp,
  kAltRays,
  kAltRaySize,
  kVarySize,
  kVaryAngle,
  kSeed,
  kRotateByDistance,
  kRotateByPosition,
  kAffectAlpha,
  kAffectZ,
  kUnedited,  // never edited; only asks the selection for the depth channel
  kBrightFadeOn,
  kBrightFade,
  kSizeFadeOn,
  kSizeFade,
  kFadeLock,
  kSize,  // 35: percent of the frame width
  kPoints,
  kColourMode,
  kUserColour,
  kIntensity,
  kRadialColour,  // 40
  kRadialTransparency,
  kCircularColour,
  kCircularTransparency,
  kRadialSize,
  kColourMix,
  kTransparencyMix,
  kStored47,
  kStored48,
  kStored49,
  kChildCount
};
static_assert(kChildCount == 50);

// Children of the root node.
enum RootChild : int { kDescription = 0, kRend = 1, kAux = 2 };
}  // namespace hilight
