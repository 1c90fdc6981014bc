/*
 * Turns one effect pixel into integer channel amounts and adds them to a frame pixel in two steps,
 * so a caller can alter the amounts in between. EffectChannels runs first, and its false result
 * means there is nothing to add. Both steps need the same settings and pixel index.
 */
#include "kelvo/toolkit/effect_composite.h"

#include "kelvo/toolkit/selection.h"
#include "tavrin/filter/colour.h"

bool EffectChannels(const BMM_Color_64& g, const BMM_Color_64& px, std::size_t i, const EffectComposite& k, int c[3]) {
  // Below 1% of full scale a channel is noise from blur tails and ray edges.
  c[0] = g.r < 655 ? 0 : g.r;
  c[1] = g.g < 655 ? 0 : g.g;
  c[2] = g.b < 655 ? 0 : g.b;
  if (!c[0] && !c[1] && !c[2]) return false;
  // Source pixels keep only the share their alpha leaves open: none at 65535, all at 0.
  if (k.filter == kFilterPerimeterAlpha && (k.flags[i] & kSelSource)) {
    const float keep = 1.0f - px.a / 65535.0f;
    for (int j = 0; j < 3; ++j) c[j] = static_cast<int>(static_cast<float>(c[j]) * keep);
  }
  if (k.filter == kFilterPerimeter) {
    const float keep = 1.0f - k.coverage[i];
    for (int j = 0; j < 3; ++j) c[j] = static_cast<int>(static_cast<float>(c[j]) * keep);
  }
  // Testing brightFade > 0 also guards DistanceFade's division; brightFade 200 with averageDepth
  // -50 gives 0.75.
  if (k.brightFadeOn && k.brightFade > 0) {
    const float fade = DistanceFade(k.brightFade, k.averageDepth);
    for (int j = 0; j < 3; ++j) c[j] = static_cast<int>(static_cast<float>(c[j]) * fade) & 0xFFFF;
  }
  return true;
}

void AddEffectChannels(const int c[3], BMM_Color_64& px, std::size_t i, const EffectComposite& k) {
  auto add = [](USHORT& dst, int v) {
    // Summed as int, so 60000 + 10000 clamps to 65535 instead of wrapping.
    const int sum = dst + v;
    dst = static_cast<USHORT>(sum > 65535 ? 65535 : sum < 0 ? 0 : sum);
  };
  add(px.r, c[0]);
  add(px.g, c[1]);
  add(px.b, c[2]);

  float hue = 0, light = 0, sat = 0;
  rgb2hls(c[0] / 65535.0f, c[1] / 65535.0f, c[2] / 65535.0f, &hue, &light, &sat);
  const int L = static_cast<int>(light * 65535.0f);
  if (k.affectAlpha) {
    const int a = px.a + L;
    px.a = static_cast<USHORT>(a > 65535 ? 65535 : a);
  }
  // A bright effect stands where its sources stand.
  if (k.affectZ && k.depth && k.averageDepth <= 0 && L > 21845) k.depth[i] = k.averageDepth;
}
