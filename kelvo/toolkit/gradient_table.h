#pragma once
// Gradients rendered once per frame into 1001-entry tables, so pixel loops only look up.
#include "host/anim_time.h"
#include "host/pixel.h"

class JGradCtlData;

constexpr int kGradientTableSize = 1001;

// Entry k is the gradient's colour at position k/1000; grey tables hold the luminosity in r, g, b.
struct GradientTable {
  BMM_Color_24 entry[kGradientTableSize];
};

// The gradient set of one radial element, in the order the element shader reads it. Colour
// tables are rendered in colour, the others as grey.
struct ElementGradients {
  int colourMix = 0;  // MixMode of the radial and circular colours
  GradientTable radialColour;
  int transparencyMix = 0;  // MixMode of the radial and circular transparencies
  GradientTable radialTransparency;
  GradientTable circularColour;
  GradientTable circularTransparency;
  GradientTable radialSize;
};

// A 16-bit value from the table: channel 1 and 4 read r, 2 g, 3 b (each x 256); 4 is used on
// grey tables. 0 when count is not 1001, pos is outside 0..1 (or NaN) or the channel unknown.
int GradientTableValue(const GradientTable* table, int count, int channel, float pos);

// Renders the gradient at time into the table (grey for transparency, size and density).
// 0 when either is missing.
int RenderGradientTable(JGradCtlData* gradient, GradientTable* table, TimeValue time, int grey);
