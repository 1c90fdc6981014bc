#pragma once
// Child numbers of the flare's parameter nodes. The dialog binds its controls and the renderer
// reads the leaves by these numbers, and settings files store the children in this order, so
// the numbers never change.
namespace flare {

enum RootChild : int { kRootDescription = 0, kRootRend, kRootAux, kRootChildCount };

enum RendChild : int {
  kSeed = 0,
  kSize,
  kHue,
  kApplyHueGlobally,
  kSourceNames,
  kAngle,
  kSecondariesFollowAngle,
  kIntensity,
  kSqueeze,
  kBrighten,
  kDistanceFadeOn,
  kDistanceFade,
  kCenterFadeOn,
  kCenterFade,
  kDistanceBlur,
  kDistanceBlurIntensity,
  kSoften,
  kPrefs,
  kGlow,
  kRing,
  kAutoSecondaries,
  kManSecondaries,
  kRays,
  kStar,
  kStreak,
  kInferno,
  kRendReserved,
  kHideBehindGeometry,
  kRendChildCount
};

enum AuxChild : int {
  kAuxPreview = 0,
  kAuxQueuePreview,
  kAuxShowGlow,  // 2..9: the thumbnails' preview check boxes, in element order
  kAuxShowInferno = 9,
  kAffectAlpha = 10,
  kAffectDepth,
  kAuxTab,
  kAuxChildCount
};

// The Prefs grid: one row per element of kElementRows, each row's switches then its occlusion.
enum PrefsChild : int {
  kMotionBlur = 0,
  kOcclusionRadius,
  kPrefsReserved,
  kAxialFade,
  kBrightenRender,  // 4: Brighten's row has no squeeze or inferno switch
  kBrightenOffScene,
  kBrightenOcclusion,
  kGlowRender,  // 7: the first full row
  kPrefsChildCount = 42
};
// Elements in the order of the Prefs grid and of the render state's flag arrays.
enum ElementRow : int { kRowBrighten = 0, kRowGlow, kRowRing, kRowAutoSec, kRowManSec, kRowRays, kRowStar, kRowStreak };
constexpr int kElementRows = 8;
// Row r >= 1 of the grid starts at child 7 + 5 (r - 1): Render, Off Scene, Squeeze, Inferno, Occlusion.
constexpr int PrefsRowStart(int row) { return row == kRowBrighten ? kBrightenRender : kGlowRender + 5 * (row - 1); }

// Radial-type element nodes share their tail: five gradients, then the two composite modes.
enum GradientOffset : int {
  kRadialColour = 0,
  kRadialTransparency,
  kCircularColour,
  kCircularTransparency,
  kRadialSize
};

enum GlowChild : int {
  kGlowSize = 0,
  kGlowHue,
  kGlowGradients,
  kGlowColourMix = 7,
  kGlowTransparencyMix,
  kGlowChildCount
};
enum RingChild : int {
  kRingSize = 0,
  kRingThickness,
  kRingHue,
  kRingGradients,
  kRingColourMix = 8,
  kRingTransparencyMix,
  kRingChildCount
};

enum AutoSecBaseChild : int {
  kAutoNextNumber = 0,
  kAutoCurrent,
  kAutoCount,
  kAutoFirstSet,
  kAutoBaseDefaultChildren = 5
};
enum AutoSecChild : int {
  kAutoName = 0,
  kAutoMinSize,
  kAutoMaxSize,
  kAutoAxisLength,
  kAutoHue,
  kAutoOn,
  kAutoQuantity,
  kAutoFade,
  kAutoShape,
  kAutoGradients,
  kAutoColourMix = 14,
  kAutoTransparencyMix,
  kAutoChildCount
};

enum ManSecBaseChild : int {
  kManNextNumber = 0,
  kManCurrent,
  kManCount,
  kPlaneScale,
  kManFirstSet,
  kManBaseDefaultChildren = 10
};
enum ManSecChild : int {
  kManName = 0,
  kManSize,
  kManPlane,
  kManHue,
  kManOn,
  kManFade,
  kManShape,
  kManGradients,
  kManColourMix = 12,
  kManTransparencyMix,
  kManChildCount
};

enum RaysChild : int {
  kRaysSize = 0,
  kRaysNumber,
  kRaysHue,
  kRaysSharpness,
  kRaysAngle,
  kRaysGroup,
  kRaysAutoRotate,
  kRaysGradients,
  kRaysColourMix = 12,
  kRaysTransparencyMix,
  kRaysChildCount
};

// Star and streak share one layout; child 7 is the star's Random and the streak's Axial Align.
enum SpikeChild : int {
  kSpikeSize = 0,
  kSpikeQuantity,
  kSpikeHue,
  kSpikeSharpness,
  kSpikeAngle,
  kSpikeWidth,
  kSpikeTaper,
  kSpikeRandomOrAxialAlign,
  kSpikeAutoRotate,
  kSpikeGradients,
  kSpikeColourMix = 14,
  kSpikeTransparencyMix,
  kSpikeChildCount
};

enum InfernoChild : int {
  kInfernoKind = 0,
  kInfernoQualityButton,  // hidden, never read
  kInfernoLockEffect,
  kInfernoLockNoise,
  kInfernoMotion,
  kInfernoDirection,
  kInfernoQuality,
  kInfernoSeed,
  kInfernoSize,
  kInfernoSpeed,
  kInfernoBase,
  kInfernoAmplitude,
  kInfernoBias,
  kInfernoEdge,
  kInfernoRadialDensity,
  kInfernoChildCount
};

}  // namespace flare
