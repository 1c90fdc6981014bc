#pragma once
// The glow renderer: select source pixels, spread a glow around them and add it into the frame.
// All state lives for one call; nothing is kept between frames.
#include <cstdint>
#include <vector>

#include "host/anim_time.h"
#include "host/pixel.h"
#include "host/window.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/effect_state.h"
#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/toolkit/gradient_table.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/selection.h"

class Bitmap;
class ImageFilterInfo;
class JDataNode;
class RenderInfo;

struct GlowRenderState : SelectionEffectState {
  float softness = 0;
  float intensityBias = 50;  // 50..85 for Intensity 0..100
  InfernoSettings inferno;
  int infernoRed = 0, infernoGreen = 0, infernoBlue = 0;
  // Radial and circular colour and transparency with their mix slots, and the radial size.
  ElementGradients gradients;
  GradientTable infernoDensity;

  FrameBuffer<BMM_Color_64> glow;
  FrameBuffer<float> amount;
  FrameBuffer<float> weight;
  FrameBuffer<float> nearest;             // squared distance to the nearest splatted source
  FrameBuffer<std::uint32_t> spreadRows;  // the box spread's sums over columns, reused by its runs
  int wantDepth = 0;
};

// With r the faded size and c = ceil(r): (2c + 1)^2 premultiplied entries, (dy, dx) at
// ((dy + c) x n + dx + c); interior is the entry at (+1, +1).
struct GlowKernel {
  int c = 0, n = 0;
  std::vector<BMM_Color_64> entry;
  BMM_Color_64 interior;
};

// The filter's render entry: 1 when the frame was processed (also when nothing was drawn),
// 0 when it failed or was stopped.
int RenderGlow(HWND window, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info);

// The stages, in the order RenderGlow runs them.
EffectFrame DescribeGlowFrame(Bitmap* source, const RenderInfo* ri, int affectAlpha);
int EvaluateGlowState(GlowRenderState& state, JDataNode* rend, Bitmap* source, Bitmap* mask, ImageFilterInfo* info,
                      const RenderInfo* ri);
int FilterGlowSources(Bitmap* frame, unsigned char* flags, BMM_Color_64* glow, const EffectFrame& f,
                      GlowRenderState& state);
// 0 when the (faded) size gives no kernel that could be allocated.
int BuildGlowKernel(GlowKernel& kernel, const GlowRenderState& state);
// A source of the splat: its pixel and whether it is interior.
struct GlowSplatSource {
  int x, y;
  bool interior;
};
// Appends the sources of row y, left to right.
void GlowSplatSourcesOfRow(const unsigned char* flags, int y, const EffectFrame& f, std::vector<GlowSplatSource>& out);
// Splats the sources in order into target rows firstRow .. lastRow only: bands of target rows
// may run at the same time, each seeing every source in the same order. Reads no source flags,
// so the bands' writes cannot change what another band reads.
void SplatGlowSources(const GlowKernel& kernel, const GlowSplatSource* sources, std::size_t count, unsigned char* flags,
                      BMM_Color_64* glow, int firstRow, int lastRow, const EffectFrame& f, GlowRenderState& state);
int SplatGlowRow(const GlowKernel& kernel, unsigned char* flags, BMM_Color_64* glow, int row, const EffectFrame& f,
                 GlowRenderState& state);
// The same splat of every source, computed per target pixel at a cost that does not grow with
// the size, and bit for bit what SplatGlowRow leaves row after row. Rows are reported to the
// window (progress and stop query) before each is painted; 0 when stopped. Its buffers are
// allocated like the kernel (std::bad_alloc when refused).
// Up to this kernel radius every squared distance inside the disc is exact as a float, as the
// per-source splat compares them.
constexpr int kGlowNearestMaxReach = 4096;
bool GlowNearestFits(const GlowKernel& kernel);
int SplatGlowNearest(HWND window, const GlowKernel& kernel, const EffectFrame& f, GlowRenderState& state);
// Softens the splatted glow (each field by itself); 0 when a buffer cannot be had.
int SoftenGlow(const EffectFrame& f, GlowRenderState& state);
// One run of the box spread over the rows of field (4 all, 1 odd, 2 even); pass counts from 0.
int SpreadGlowColours(HWND window, const EffectFrame& f, GlowRenderState& state, int pass, int passCount, float radius,
                      float bias, int field);
// The coverage of the (slightly widened) selection, for the Perimeter filter.
int PerimeterCoverage(const EffectFrame& f, GlowRenderState& state);
int CompositeGlowRow(const BMM_Color_64* glow, BMM_Color_64* frameRow, int row, const EffectFrame& f,
                     GlowRenderState& state);
