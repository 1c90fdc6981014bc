/*
 * Reports as text where named scene nodes land in a frame's image. ProjectionLines walks the
 * filter queue, takes the node names out of the flare and focus filters' data and hands each to
 * Line. Line finds the node, moves its centre into camera space, projects it to a pixel and, if a
 * frame bitmap is there, compares its depth with the Z channel. Each stage that rules out the next
 * ends the line early.
 */
#include "source_projection.h"

#include <cmath>
#include <cstdio>

#include "render_warnings.h"

namespace cli {

namespace {

// The first node wins when names repeat. The pointer goes into scene.nodes, so it holds only while
// that vector is unchanged.
const SceneNode* FindNode(const Scene& scene, const std::string& name) {
  for (const SceneNode& n : scene.nodes)
    if (n.name == name) return &n;
  return nullptr;
}

// occludes: nearer geometry at the pixel hides the node (a flare source); otherwise only the depth
// found there is told (a focal object: its surface lies in front of its centre).
std::string Line(const std::string& what, const std::string& name, bool occludes, const Scene& scene, int frame,
                 const FrameFile* file) {
  const std::string head = "  " + what + " \"" + name + "\": ";
  const SceneNode* node = FindNode(scene, name);
  if (!node) return head + "not in the scene";
  // A loaded frame's own size and aspect take precedence over the scene's, so the pixel matches
  // the image whose depth is read.
  Bitmap* bm = file ? file->bitmap.get() : nullptr;
  const int w = bm ? bm->Width() : scene.width, h = bm ? bm->Height() : scene.height;
  RenderInfo ri;
  FillRenderInfo(scene, frame, w, h, bm ? bm->Aspect() : scene.pixelAspect, ri);
  const Point3 cam = ri.worldToCam[0].PointTransform(NodeAt(*node, frame).GetTrans());
  const float depth = -cam.z;
  char text[160];
  // Written as a negation so that a NaN depth also ends here. It must precede the projection,
  // which has no meaning for a point at or behind the camera.
  if (!(depth > 0)) {
    std::snprintf(text, sizeof text, "behind the camera (depth %g): not drawn", depth);
    return head + text;
  }
  const Point2 at = ri.MapCamToScreen(cam);
  const bool inside = at.x >= 0 && at.x < w && at.y >= 0 && at.y < h;
  std::snprintf(text, sizeof text, "pixel (%.1f, %.1f), depth %g, in front of the camera, %s", at.x, at.y, depth,
                inside ? "inside the frame" : "outside the frame");
  std::string line = head + text;
  if (!inside) return line;
  const auto* z = bm ? static_cast<const float*>(bm->GetChannel(BMM_CHAN_Z)) : nullptr;
  if (!z) return line + (bm ? "; the frame has no depth channel" : "");
  // The inside test above keeps this index within the channel. Truncation picks the pixel: (12.7,
  // 3.2) at width 320 reads 3 * 320 + 12 = 972.
  const float there = z[static_cast<std::size_t>(at.y) * w + static_cast<std::size_t>(at.x)];
  // Stored z is negative in front of the camera. At node depth 100 the limit below is 99.9, so -50
  // hides the node and -99.95 does not.
  if (!(there < 0) || there <= BMM_NO_Z)
    return line + "; no object in the depth channel there" + (occludes ? ": not hidden" : "");
  // A surface within a thousandth of the distance is the object itself.
  const bool hidden = -there < depth * 0.999f;
  std::snprintf(text, sizeof text, "; the depth channel holds %g there", -there);
  return line + text + (!occludes ? "" : hidden ? ": hidden by nearer geometry" : ": not hidden");
}

}  // namespace

std::vector<std::string> ProjectionLines(const std::vector<QueuedFilter>& queue, const Scene& scene, int frame,
                                         const FrameFile* file) {
  std::vector<std::string> lines;
  for (const QueuedFilter& f : queue) {
    if (f.cls->shortName == "flare")
      for (const std::string& name : FlareSourceNames(f.filter->Data()))
        lines.push_back(Line("flare source", name, true, scene, frame, file));
    if (f.cls->shortName == "focus")
      if (const std::string name = FocalObjectName(f.filter->Data()); !name.empty())
        lines.push_back(Line("focal object", name, false, scene, frame, file));
  }
  return lines;
}

}  // namespace cli
