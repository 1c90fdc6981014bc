// The flare filter's render of one frame: the state evaluated once, each source looked up in the
// scene and drawn per field pass (or the dialog's preview flare), then brightening and
// compositing row by row in output order.
#include <vector>

#include "host/anim_time.h"
#include "host/interface.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_draw.h"
#include "kelvo/flare/flare_render.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/read_tree.h"
#include "kelvo/toolkit/status_text.h"
#include "tavrin/filter/colour.h"

namespace {

// The node's colour, when it is a light or a geometry with a material colour.
void TakeSourceColour(INode* node, FlareRenderState& s) {
  s.hasSourceColor = 0;
  if (node->Kind() != NodeKind::Light && node->Kind() != NodeKind::Geometry) return;
  const Point3 c = node->GetColor();
  float h, l, sat;
  rgb2hls(c.x, c.y, c.z, &h, &l, &sat);
  s.sourceHue = h;
  s.hasSourceColor = 1;
}

// One field pass of a source: its position at time t and one frame earlier, seen through the
// pass's camera.
FlareDrawResult DrawPass(INode* node, const RenderInfo& ri, int pass, EffectFrame& f, FlareRenderState& s) {
  const TimeValue t = ri.renderTime[pass];
  const Point3 now = ri.worldToCam[pass].PointTransform(node->GetNodeTM(t).GetTrans());
  const Point3 before = ri.worldToCam[pass].PointTransform(node->GetNodeTM(t - GetTicksPerFrame()).GetTrans());
  const Point2 a = ri.MapCamToScreen(now), b = ri.MapCamToScreen(before);
  PlaceFlareSource(s, f, a.x, a.y, now.z, b.x, b.y, before.z);
  return DrawFlare(s.accumulation.data(), f, s);
}

struct LastSource {
  float x = 0, y = 0;
  FlareDrawResult result;
  bool drawn = false;
};

int Composite(HWND window, Bitmap* frame, float* depth, const EffectFrame& f, const LastSource& last,
              FlareRenderState& s) {
  const bool brighten = s.renderFlags[kFlareBrighten] == 1;
  for (const RowSpan& span : OutputRowOrder(f).span) {
    const LineReport report{window, f.height - 1, span.first, span.step};
    // Each row reads the accumulation and writes only its own pixels and depths; a row that
    // cannot be read or written ends the composite.
    const int done = ForEachLine(span.Count(), report, [&](int i, LineScratch& scratch) {
      const int y = span.Row(i);
      std::vector<BMM_Color_64>& row = scratch.pixels;
      row.resize(static_cast<std::size_t>(f.width));
      if (!frame->GetLinearPixels(0, y, f.width, row.data())) return false;
      // Each pixel is brightened before its flare is added; no pixel reads another.
      if (brighten)
        for (int x = 0; x < f.width; ++x) BrightenPixel(row[x], x, y, last.x, last.y, f, last.result, s);
      const std::size_t first = static_cast<std::size_t>(y) * f.width;
      CompositeFlareRow(row.data(), s.accumulation.data() + first, f.width, depth ? depth + first : nullptr, s);
      return frame->PutPixels(0, y, f.width, row.data()) != 0;
    });
    if (!done) return 0;
  }
  return 1;
}

int Render(HWND window, JDataNode* tree, Bitmap* source, ImageFilterInfo* info, int previewFlags) {
  if (!source || !tree) return 0;
  const RenderInfo* ri = source->GetRenderInfo();
  const int w = source->Width(), h = source->Height();
  FlareStateScope holder;
  FlareRenderState& s = holder.state;
  if (!EvaluateFlareSettings(s, tree, source, info, ri, w, h, kFlareNoExplicitTime))
    return FailWithReason(window, OutOfMemoryReason("flare's buffers", w, h));

  EffectFrame f = MakeEffectFrame(w, h, ri ? ri->fieldRender : 0, ri ? ri->fieldOdd : 0);
  f.aspect = h ? static_cast<float>(w) / h : 0;
  f.sourceBitmap = source;
  f.processAlpha = s.affectAlpha;
  auto* depth = static_cast<float*>(source->GetChannel(BMM_CHAN_Z));
  f.depth = depth;
  f.progressWindow = window;

  LastSource last;
  JDataNode* aux = ReadChild<JDataNode>(tree, flare::kRootAux);
  const bool preview = previewFlags && ReadInt(aux, flare::kAuxPreview, s.renderTime) &&
                       !ReadInt(aux, flare::kAuxQueuePreview, s.renderTime);
  if (preview) {
    // The dialog's preview: one flare where its secondaries show, without the scene. Fields go
    // off too: with field rendering left on, the accumulation would keep only one field's rows.
    f.fieldRender = 0;
    f.currentField = kFieldAll;
    f.depth = nullptr;
    depth = nullptr;
    const bool secondaries = s.renderFlags[kFlareAutoSec] == 1 || s.renderFlags[kFlareManSec] == 1;
    const float x = secondaries ? 0.2f * w : 0.5f * w, y = secondaries ? 0.25f * h : 0.5f * h;
    PlaceFlareSource(s, f, x, y, -1000, x, y, -1000);
    last.result = DrawFlare(s.accumulation.data(), f, s);
    if (last.result.stopped) return 0;
    last = {x, y, last.result, true};
  } else if (ri) {
    for (const std::string& name : s.sourceNames) {
      INode* node = GetCOREInterface()->GetINodeByName(name.c_str());
      if (!node) continue;
      TakeSourceColour(node, s);
      f.currentField = f.fieldRender ? f.fieldOrder : kFieldAll;
      FlareDrawResult r = DrawPass(node, *ri, 0, f, s);
      if (r.stopped) return 0;
      if (f.fieldRender) {
        f.currentField = f.currentField == kFieldOdd ? kFieldEven : kFieldOdd;
        r = DrawPass(node, *ri, 1, f, s);
        if (r.stopped) return 0;
      }
      // Marked drawn also without fields: marking only after a second field's pass would leave
      // a frame without fields never composited.
      last = {s.sourceX, s.sourceY, r, true};
    }
  }
  if (!last.drawn) return 1;
  return Composite(window, source, depth, f, last, s);
}

}  // namespace

int RenderFlare(HWND window, JDataNode* tree, Bitmap* source, ImageFilterInfo* info, int previewFlags) {
  try {
    return Render(window, tree, source, info, previewFlags);
  } catch (...) {
    // A refused allocation, above all; nothing may leave the module.
    return FailWithReason(window,
                          OutOfMemoryReason("flare", source ? source->Width() : 0, source ? source->Height() : 0));
  }
}
