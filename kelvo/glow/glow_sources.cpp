// The glow's source filter: which selected pixels become sources, with their colours and depths.
#include <cstddef>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/lines.h"

int FilterGlowSources(Bitmap* frame, unsigned char* flags, BMM_Color_64* glowImage, const EffectFrame& f,
                      GlowRenderState& s) {
  const int w = f.width, h = f.height;
  const std::size_t rows = static_cast<std::size_t>(h > 0 ? h : 0);
  // Per-row partial results, combined in row order so the average does not depend on how the
  // rows were scheduled.
  std::vector<int> sources(rows, 0), samples(rows, 0);
  std::vector<double> depthSum(rows, 0.0);
  const int hueTarget = SourceHueTarget(s.select);
  const bool perimeter = s.select.filter == kFilterPerimeter || s.select.filter == kFilterPerimeterAlpha;

  ForEachLine(h, [&](int y, LineScratch& scratch) {
    std::vector<BMM_Color_64>& row = scratch.pixels;
    row.resize(static_cast<std::size_t>(w));
    frame->GetLinearPixels(0, y, w, row.data());
    const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) {
      const std::size_t i = base + static_cast<std::size_t>(x);
      if (!PassesSourceFilter(s.select, hueTarget, flags[i], row[static_cast<std::size_t>(x)])) continue;
      if (perimeter && (flags[i] & kSelInterior)) flags[i] |= kSelInteriorSource;
      flags[i] |= kSelSource;
      if (s.colourMode == glow::kPixel) {
        frame->GetPixels(x, y, 1, &glowImage[i]);
      } else if (s.colourMode == glow::kUser) {
        glowImage[i].r = static_cast<USHORT>(s.userR);
        glowImage[i].g = static_cast<USHORT>(s.userG);
        glowImage[i].b = static_cast<USHORT>(s.userB);
      }
      if (s.depth && IsObjectDepth(s.depth[i])) {
        depthSum[static_cast<std::size_t>(y)] += s.depth[i];
        ++samples[static_cast<std::size_t>(y)];
      }
      ++sources[static_cast<std::size_t>(y)];
    }
  });

  int count = 0, depthSamples = 0;
  double sum = 0;
  for (std::size_t y = 0; y < rows; ++y) {
    count += sources[y];
    depthSamples += samples[y];
    sum += depthSum[y];
  }
  if (count > 0 && depthSamples > 0) s.averageDepth = static_cast<float>(sum / depthSamples);
  return count;
}
