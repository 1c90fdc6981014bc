// The hilight's last stage: adding the stars of one row into the frame.
#include <cstddef>

#include "kelvo/hilight/hilight_render.h"
#include "kelvo/toolkit/effect_composite.h"

int CompositeHilightRow(const BMM_Color_64* stars, BMM_Color_64* frameRow, int y, const EffectFrame& f,
                        HilightRenderState& s) {
  const EffectComposite k = CompositeSettingsOf(s, s.selectionMap.data());
  const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width);
  for (int x = 0; x < f.width; ++x) {
    const std::size_t i = base + static_cast<std::size_t>(x);
    // The flag decides, not the star image: pixels that are not centres had their colour cleared
    // but keep a captured alpha, so a pixel no ray reached may still hold a nonzero value.
    if (!(s.flags[i] & kSelRayPixel)) continue;
    int c[3];
    if (EffectChannels(stars[i], frameRow[x], i, k, c)) AddEffectChannels(c, frameRow[x], i, k);
  }
  return 1;
}
