#pragma once
// The hilight renderer: select source pixels as the glow does, thin them to a grid of star
// centres, draw a star of rays at each centre and add the stars into the frame. All state lives
// for one call; nothing is kept between frames.
#include <vector>

#include "host/anim_time.h"
#include "host/pixel.h"
#include "host/window.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/effect_state.h"
#include "kelvo/toolkit/flare_state.h"
#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/toolkit/selection.h"

class Bitmap;
class ImageFilterInfo;
class JDataNode;
class RenderInfo;

// Bits of the selection flags the hilight adds.
constexpr unsigned char kSelStarCentre = 0x20;
constexpr unsigned char kSelRayPixel = kSelPainted;  // set by the rays' accumulation

// The settings at the render time, the buffers of one render, and (as the HilightRayContext it
// starts with) the element context the rays of kind 20 read: the star centre and current ray,
// set before each ray, the plain flag (Pixel and User colours), the gradients, and the mask
// (the selection flags) with its bit. Affect Alpha is the shared record's: the accumulation of
// kind 20 reads no affectAlpha of its context.
struct HilightRenderState : HilightRayContext, SelectionEffectState {
  using SelectionEffectState::affectAlpha;
  float angle = 0;  // degrees
  float clamp = 0;
  int altRays = 0;
  float altRaySize = 0;  // percent
  int varySize = 0, varyAngle = 0;
  int seed = 0;
  int rotateByDistance = 0, rotateByPosition = 0;
  int points = 0;
  float intensity = 0;  // 0..100
  float averageColumn = 0, averageRow = 0;

  FrameBuffer<BMM_Color_64> stars;
  FrameBuffer<float> sourceMap;
  FrameBuffer<float> selectionMap;
};

// The filter's render entry: 1 when the frame was processed (also when nothing was drawn),
// 0 when evaluation failed or the render was stopped.
int RenderHilight(HWND window, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info);

// The stages, in the order RenderHilight runs them.
int EvaluateHilightState(HilightRenderState& state, JDataNode* rend, Bitmap* source, Bitmap* mask,
                         ImageFilterInfo* info, const RenderInfo* ri);
int FilterHilightSources(Bitmap* frame, unsigned char* flags, BMM_Color_64* stars, const EffectFrame& f,
                         HilightRenderState& state);
// Spreads the source map by Clamp and marks the grid of star centres on it; clears the colour
// of every other pixel of the star image. 0 when the spread cannot get its scratch.
int MarkStarCentres(const EffectFrame& f, HilightRenderState& state);
int DrawHilightRow(HWND window, int row, EffectFrame& f, HilightRenderState& state);
int DrawHilightStar(int x, int y, float length, int intensity, const BMM_Color_64& colour, BMM_Color_64* stars,
                    EffectFrame& f, HilightRenderState& state);
// The coverage of the (slightly widened) selection, for the Perimeter filter.
int HilightPerimeterCoverage(const EffectFrame& f, HilightRenderState& state);
int CompositeHilightRow(const BMM_Color_64* stars, BMM_Color_64* frameRow, int row, const EffectFrame& f,
                        HilightRenderState& state);
