#pragma once
// The flare's render: the sources looked up in the scene, the elements of each drawn into the
// accumulation image, the frame brightened around the source and the flare added row by row.
#include "host/bitmap.h"
#include "host/imagefilter.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/flare_state.h"
#include "tavrin/data/datanode.h"

struct FlareDrawResult {
  int onScreen = 0;      // the source lies inside the frame
  float visibility = 0;  // 0..1
  float fade = 0;        // product of the distance and centre fades
  int stopped = 0;
};

// Puts the source to draw at screen (x, y) with camera-space depth z, in the state and the frame,
// and its position one frame earlier as the frame's reference.
void PlaceFlareSource(FlareRenderState& state, EffectFrame& frame, float x, float y, float z, float refX, float refY,
                      float refZ);

// Draws every enabled element of the source the state and frame describe into accumulation.
FlareDrawResult DrawFlare(BMM_Color_64* accumulation, EffectFrame& frame, FlareRenderState& state);

// Brightens one frame pixel around the last source drawn; 0 when it lies outside the brightening.
int BrightenPixel(BMM_Color_64& pixel, int column, int row, float sourceX, float sourceY, const EffectFrame& frame,
                  const FlareDrawResult& result, const FlareRenderState& state);

// Adds the accumulated pixel at (column, row); with Affect Z Buffer, depth (may be null) takes the
// source depth where the flare adds at least half strength in a colour channel. Always 1.
int CompositeFlarePixel(BMM_Color_64& pixel, const BMM_Color_64* accumulation, int width, int column, int row,
                        float* depth, const FlareRenderState& state);
// The same for count pixels in a row: pixels, accumulation and depth (may be null) all point at
// the row's first pixel.
void CompositeFlareRow(BMM_Color_64* pixels, const BMM_Color_64* accumulation, int count, float* depth,
                       const FlareRenderState& state);

// The filter's render: 1 when the frame is done (also when nothing was drawn), 0 on failure or
// stop. previewFlags: the filter's preview flags (the dialog's preview draws without the scene).
int RenderFlare(HWND window, JDataNode* tree, Bitmap* source, ImageFilterInfo* info, int previewFlags);
