#pragma once
// Child numbers of the glow's render node. The order is the stored settings format: append only.
// Children 0..17 are the source and filter settings shared with the hilight (SourceSettings),
// named by source_child and found here too (glow::kObjectId).
#include "kelvo/toolkit/selection.h"

namespace glow {
using namespace ::source_child;
enum Child : int {
  kAffectAlpha = source_child::kCount,  // 18
  kAffectZ,
  kUnedited,  // never edited; only asks for the depth channel
  kBrightFadeOn,
  kBrightFade,
  kSizeFadeOn,
  kSizeFade,
  kFadeLock,
  kSize,  // 26
  kSoftness,
  kColourMode,
  kUserColour,
  kIntensity,
  kRadialColour,  // 31
  kRadialTransparency,
  kCircularColour,
  kCircularTransparency,
  kRadialSize,
  kColourMix,
  kTransparencyMix,
  kInfernoKind,  // 38
  kInfernoMotion,
  kInfernoDirection,
  kInfernoQuality,
  kInfernoSeed,
  kInfernoRed,
  kInfernoGreen,
  kInfernoBlue,
  kInfernoSize,
  kInfernoSpeed,
  kInfernoBase,
  kInfernoAmplitude,
  kInfernoBias,
  kInfernoEdge,
  kInfernoDensity,  // 52
  kStored53,
  kStored54,
  kStored55,
  kChildCount
};
static_assert(kChildCount == 56);

enum ColourMode : int { kGradient = 0, kPixel = 1, kUser = 2 };

// Children of the root node and of the dialog-state node.
enum RootChild : int { kDescription = 0, kRend = 1, kAux = 2 };
}  // namespace glow
