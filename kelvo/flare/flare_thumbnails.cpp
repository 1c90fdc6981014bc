// The flare dialog's thumbnails: the state evaluated for the thumbnail's size, every element but
// one switched off and the one enlarged to fill it.
#include "kelvo/flare/flare_thumbnails.h"

#include <algorithm>
#include <cmath>

#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_draw.h"
#include "kelvo/flare/flare_render.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/read_tree.h"

namespace {

// Inferno has no case and would fall to the default with Streak; Render deals with it before
// Override asks for an element.
FlareElement ElementOf(FlareThumbnail t) {
  switch (t) {
    case FlareThumbnail::Glow:
      return kFlareGlow;
    case FlareThumbnail::Ring:
      return kFlareRing;
    case FlareThumbnail::AutoSecondaries:
      return kFlareAutoSec;
    case FlareThumbnail::ManSecondaries:
      return kFlareManSec;
    case FlareThumbnail::Rays:
      return kFlareRays;
    case FlareThumbnail::Star:
      return kFlareStar;
    default:
      return kFlareStreak;
  }
}

// The record index of a container's current set. A current-set leaf that names no set leaves
// the dialog on its first set, so the thumbnail shows that one.
int CurrentRecord(JDataNode* rend, int containerChild, int firstSet, int count, TimeValue t) {
  // Child 1 of the container holds the current set, counted from firstSet. With firstSet 4 and
  // three sets, a leaf of 6 gives record 2, while 7 gives 3, which is out of range and becomes 0.
  JDataNode* container = ReadChild<JDataNode>(rend, containerChild);
  const int index = ReadInt(container, 1, t) - firstSet;
  return index >= 0 && index < count ? index : 0;
}

// Only the thumbnail's element is drawn, enlarged to fill the thumbnail.
void Override(FlareThumbnail which, JDataNode* tree, TimeValue t, int width, int height, FlareRenderState& s) {
  // Taken from the shorter side so that the element fits both ways: a 100 x 80 thumbnail gives 68.
  s.size = 0.85f * std::min(width, height);
  // All flags are cleared before the one is set, so whatever the evaluation switched on does not
  // show beside the chosen element.
  for (int& on : s.renderFlags) on = 0;
  s.renderFlags[ElementOf(which)] = 1;
  s.glow.size = s.rays.size = s.star.size = s.streak.size = 65;
  // Size plus half the thickness comes to 50 whatever the thickness: a thickness of 10 gives 45,
  // one of 20 gives 40.
  s.ring.size = 50 - s.ring.thickness / 2;
  JDataNode* rend = ReadChild<JDataNode>(tree, flare::kRootRend);
  const int autoCurrent =
      CurrentRecord(rend, flare::kAutoSecondaries, flare::kAutoFirstSet, static_cast<int>(s.autoSecondaries.size()), t);
  for (std::size_t i = 0; i < s.autoSecondaries.size(); ++i) {
    AutoSecondaryRecord& set = s.autoSecondaries[i];
    // The current set keeps its own switch, so a set the user has turned off stays off here too;
    // the others are forced off.
    set.on = static_cast<int>(i) == autoCurrent ? set.on : 0;
    // Equal limits leave no spread of sizes.
    set.minSize = set.maxSize = 65;
    set.quantity = 1;
  }
  const int manCurrent =
      CurrentRecord(rend, flare::kManSecondaries, flare::kManFirstSet, static_cast<int>(s.manSecondaries.size()), t);
  for (std::size_t i = 0; i < s.manSecondaries.size(); ++i) {
    ManualSecondaryRecord& sec = s.manSecondaries[i];
    sec.on = static_cast<int>(i) == manCurrent ? sec.on : 0;
    sec.size = 65;
    sec.plane = 0;
  }
}

// Greys each pixel by the inferno noise raised to an exponent that the radial density gives for
// the pixel's place. It reads the evaluated settings only, so it needs none of Override's changes.
void DrawInferno(Bitmap* bitmap, int width, int height, const FlareRenderState& s) {
  const float cx = width / 2.0f, cy = height / 2.0f;
  // The squared distance from the centre to a corner, so q below runs from 0 at the centre to 1 at
  // pixel (0, 0) and needs no square root.
  const float norm = cx * cx + cy * cy;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const InfernoSettings& n = s.inferno;
      const float v = InfernoValue(x, y, 1, n.driftX, n.driftY, n.seed, n.kind, n) / 32767.5f;
      const float dx = x - cx, dy = y - cy;
      const float q = norm > 0 ? (dx * dx + dy * dy) / norm : 0;
      const float e = GradientTableValue(&s.radialDensity, kGradientTableSize, 4, q) / 65535.0f;
      // A noise value of 65535 gives v = 2, and with e = 1 a grey of 65534. An exponent of 0 gives
      // 32767 whatever the noise. The limit comes before the cast because a larger value would not
      // fit a USHORT.
      const double grey = std::min(32767.0 * std::pow(v, e), 65535.0);
      const USHORT g = static_cast<USHORT>(grey);
      const BMM_Color_64 px{g, g, g, 0};
      bitmap->PutPixels(x, y, 1, &px);
    }
}

// Evaluates the settings, then either draws the noise or overrides the state and draws one
// element. The order matters: Override works on evaluated values such as the ring's thickness and
// the number of sets.
int Render(FlareThumbnail which, Bitmap* bitmap, JDataNode* tree, Bitmap* source, TimeValue time, int width, int height,
           float aspect, HWND window) {
  if (!bitmap || !tree || width <= 0 || height <= 0) return 0;
  // s refers into holder, so holder has to live until the last row is written.
  FlareStateScope holder;
  FlareRenderState& s = holder.state;
  if (!EvaluateFlareSettings(s, tree, source, nullptr, nullptr, width, height, time)) return 0;
  if (which == FlareThumbnail::Inferno) {
    DrawInferno(bitmap, width, height, s);
    return 1;
  }
  Override(which, tree, time, width, height, s);
  EffectFrame f = MakeEffectFrame(width, height, 0, 0);
  f.aspect = aspect;
  f.progressWindow = window;
  f.sourceBitmap = source;
  const float cx = width / 2.0f, cy = height / 2.0f;
  PlaceFlareSource(s, f, cx, cy, -1000, cx, cy, -1000);
  DrawFlare(s.accumulation.data(), f, s);
  // The accumulation holds the rows one after another, so row y starts at y * width. The cast
  // comes first so that the product is not formed in int.
  for (int y = 0; y < height; ++y)
    bitmap->PutPixels(0, y, width, s.accumulation.data() + static_cast<std::size_t>(y) * width);
  return 1;
}

}  // namespace

// An exception from the evaluation or the drawing ends here and gives 0, the same answer as for a
// null bitmap or an empty size. Rows already put into the bitmap stay there.
int RenderFlareThumbnail(FlareThumbnail which, Bitmap* bitmap, JDataNode* tree, Bitmap* source, TimeValue time,
                         int width, int height, float aspect, HWND window) {
  try {
    return Render(which, bitmap, tree, source, time, width, height, aspect, window);
  } catch (...) {
    return 0;
  }
}
