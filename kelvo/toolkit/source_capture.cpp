/*
 * Turns the classified selection into effect sources, row by row, and gathers the totals the
 * renderers average. The flags must already carry the perimeter and interior bits, because the
 * filter passes nothing without them. Each row reads its pixels into scratch memory, marks and
 * captures the ones that pass, and adds to its own partial total.
 */
#include "kelvo/toolkit/source_capture.h"

#include <cstddef>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/toolkit/lines.h"

SourceTotals FilterSources(Bitmap* frame, unsigned char* flags, BMM_Color_64* image, const EffectFrame& f,
                           const SourceSettings& s, const SourceCapture& c) {
  const int w = f.width, h = f.height;
  const std::size_t rows = static_cast<std::size_t>(h > 0 ? h : 0);
  // Per-row partial results, combined in row order so the totals do not depend on how the rows
  // were scheduled.
  std::vector<SourceTotals> perRow(rows);
  // Worked out whatever the filter is, and ignored unless that is Hue.
  const int hueTarget = SourceHueTarget(s);
  const bool perimeter = s.filter == kFilterPerimeter || s.filter == kFilterPerimeterAlpha;

  ForEachLine(h, [&](int y, LineScratch& scratch) {
    std::vector<BMM_Color_64>& row = scratch.pixels;
    row.resize(static_cast<std::size_t>(w));
    frame->GetLinearPixels(0, y, w, row.data());
    SourceTotals& t = perRow[static_cast<std::size_t>(y)];
    const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) {
      const std::size_t i = base + static_cast<std::size_t>(x);
      if (!PassesSourceFilter(s, hueTarget, flags[i], row[static_cast<std::size_t>(x)])) continue;
      // This bit comes on top of kSelSource, so interior pixels still enter the count, depth and
      // position sums.
      if (perimeter && (flags[i] & kSelInterior)) flags[i] |= kSelInteriorSource;
      flags[i] |= kSelSource;
      // Gradient mode never touches image.
      if (c.colourMode == kColourPixel) {
        frame->GetPixels(x, y, 1, &image[i]);
      } else if (c.colourMode == kColourUser) {
        image[i].r = c.userR;
        image[i].g = c.userG;
        image[i].b = c.userB;
      }
      if (c.sourceMap) c.sourceMap[i] = 1.0f;
      // Empty pixels would swamp the sum with 1e30, so depth keeps its own sample count, which can
      // be lower than count.
      if (c.depth && IsObjectDepth(c.depth[i])) {
        t.depthSum += c.depth[i];
        ++t.depthSamples;
      }
      if (c.sumPositions) {
        t.columnSum += x;
        t.rowSum += y;
      }
      ++t.count;
    }
  });

  SourceTotals total;
  for (const SourceTotals& t : perRow) {
    total.count += t.count;
    total.depthSamples += t.depthSamples;
    total.depthSum += t.depthSum;
    total.columnSum += t.columnSum;
    total.rowSum += t.rowSum;
  }
  return total;
}
