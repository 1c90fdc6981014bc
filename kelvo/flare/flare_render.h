#pragma once
// The flare's render state: built empty, filled from the parameter tree once per render (or per
// dialog thumbnail) and released on every way out.
#include <climits>

#include "host/bitmap.h"
#include "host/imagefilter.h"
#include "kelvo/toolkit/flare_state.h"
#include "tavrin/data/datanode.h"

// EvaluateFlareSettings' explicit time when the filter information's frame decides.
constexpr int kFlareNoExplicitTime = INT_MIN;

// An empty state: no names, no records, no buffers.
void InitFlareRenderState(FlareRenderState& state);

// Fills every member from the flare's root node at the render time (the filter information's
// current frame, or explicitTime), renders every gradient into its table and allocates the
// line buffer (width) and the zeroed accumulation image (width x height). sourceBitmap and
// renderInfo may be null. 0 when a gradient cannot be rendered or memory is short.
int EvaluateFlareSettings(FlareRenderState& state, JDataNode* tree, Bitmap* sourceBitmap, ImageFilterInfo* filterInfo,
                          const RenderInfo* renderInfo, int width, int height, int explicitTime);

// Releases every buffer, record and list.
void FreeFlareRenderState(FlareRenderState& state);

// A state initialised on construction and freed on every way out of the scope that holds it.
struct FlareStateScope {
  FlareRenderState state;
  FlareStateScope() { InitFlareRenderState(state); }
  ~FlareStateScope() { FreeFlareRenderState(state); }
  FlareStateScope(const FlareStateScope&) = delete;
  FlareStateScope& operator=(const FlareStateScope&) = delete;
};
