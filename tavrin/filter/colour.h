#pragma once
// Colour conversions of the effects, all in floats with channels 0..1.
#include "tavrin/export.h"

// (max + min) / 2 of the three channels.
TAVRIN_API float luminosity(float r, float g, float b);
// h in degrees 0..360 (-1 for a grey, which has no hue), l and s 0..1.
TAVRIN_API void rgb2hls(float r, float g, float b, float* h, float* l, float* s);
TAVRIN_API void hls2rgb(float h, float l, float s, float* r, float* g, float* b);
