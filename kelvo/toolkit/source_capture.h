#pragma once
// The source filter pass shared by the glow and the hilight: which selected pixels become
// sources, with the colour each leaves in the effect image and the depths and positions the
// renderers average afterwards.
#include "host/pixel.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/effect_state.h"
#include "kelvo/toolkit/selection.h"

class Bitmap;

// The effects' colour modes (the same numbers in both trees).
enum EffectColourMode : int { kColourGradient = 0, kColourPixel = 1, kColourUser = 2 };

struct SourceCapture {
  int colourMode = kColourGradient;
  USHORT userR = 0, userG = 0, userB = 0;  // 16-bit, for kColourUser
  const float* depth = nullptr;            // summed where it belongs to an object
  float* sourceMap = nullptr;              // when given, 1.0 at every source
  bool sumPositions = false;               // sum the sources' columns and rows
};

// The colour capture of a renderer's state.
inline SourceCapture ColourCaptureOf(const SelectionEffectState& s) {
  SourceCapture c;
  c.colourMode = s.colourMode;
  c.userR = static_cast<USHORT>(s.userR);
  c.userG = static_cast<USHORT>(s.userG);
  c.userB = static_cast<USHORT>(s.userB);
  return c;
}

struct SourceTotals {
  int count = 0;
  int depthSamples = 0;
  double depthSum = 0;
  double columnSum = 0, rowSum = 0;
  // The mean depth, or keep when there was no source or no depth sample.
  float AverageDepth(float keep) const {
    return count > 0 && depthSamples > 0 ? static_cast<float>(depthSum / depthSamples) : keep;
  }
};

// Marks kSelSource (and kSelInteriorSource under a Perimeter filter) on every selected pixel the
// filter passes, and captures its colour into image by the colour mode: Pixel copies the frame
// pixel's four channels, User writes the user colour (alpha untouched), Gradient writes nothing.
SourceTotals FilterSources(Bitmap* frame, unsigned char* flags, BMM_Color_64* image, const EffectFrame& f,
                           const SourceSettings& s, const SourceCapture& capture);
