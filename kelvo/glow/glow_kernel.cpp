// The glow in Gradient colour mode: a kernel holding every gradient lookup per
// offset, the splat of the nearest source's kernel value, and the softening blur.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/maps.h"
#include "kelvo/toolkit/primitives.h"

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kInv2Pi = 0.15915494f;
constexpr float kInv65535 = 0.000015259f;
// Far beyond any frame: (2c + 1)^2 entries of this radius could never be allocated.
constexpr float kMaxKernelRadius = 1 << 20;
}  // namespace

int BuildGlowKernel(GlowKernel& k, const GlowRenderState& s) {
  const float r = s.size;
  // The tree does not clamp Size; a kernel too large to exist fails like a refused allocation.
  if (!(r > 0 && r < kMaxKernelRadius)) return 0;
  const ElementGradients& g = s.gradients;
  k.c = static_cast<int>(std::ceil(r));
  k.n = 2 * k.c + 1;
  k.entry.assign(static_cast<std::size_t>(k.n) * static_cast<std::size_t>(k.n), BMM_Color_64{});
  // Offsets outside the open disc of radius c stay zero: there h >= c >= r while the size share
  // is below 1 (at most 65280 / 65535), so m > 1. The kernel's rows are independent.
  const int c = k.c;
  ForEachLine(k.n, [&](int row, LineScratch&) {
    const int dy = row - c;
    for (int dx = -c; dx <= c; ++dx) {
      if (static_cast<std::int64_t>(dx) * dx + static_cast<std::int64_t>(dy) * dy >= static_cast<std::int64_t>(c) * c)
        continue;
      const float h = std::sqrt(static_cast<float>(dx * dx + dy * dy));
      // Image rows grow downwards, so -dy points up; the circle starts straight up, clockwise.
      float theta = std::atan2(static_cast<float>(-dy), static_cast<float>(dx));
      if (theta > 2 * kPi) theta -= 2 * kPi;
      if (theta < 0) theta += 2 * kPi;
      float around = kPi / 2 - theta;
      if (around < 0) around += 2 * kPi;
      const float l = around * kInv2Pi;
      const float sizeShare = GradientTableValue(&g.radialSize, kGradientTableSize, 4, l) * kInv65535;
      const float m = h / (r * sizeShare);
      if (m > 1) continue;
      BMM_Color_64& e = k.entry[static_cast<std::size_t>(dy + k.c) * k.n + static_cast<std::size_t>(dx + k.c)];
      const int T = MixValues(g.transparencyMix, GradientTableValue(&g.radialTransparency, kGradientTableSize, 4, m),
                              GradientTableValue(&g.circularTransparency, kGradientTableSize, 4, l));
      const float u = static_cast<float>(T) * kInv65535;
      // Colour premultiplied by the opacity; alpha is the opacity squared.
      e.a = static_cast<USHORT>(static_cast<float>(T) * u);
      USHORT* channel[3] = {&e.r, &e.g, &e.b};
      for (int i = 1; i <= 3; ++i) {
        const int C = MixValues(g.colourMix, GradientTableValue(&g.radialColour, kGradientTableSize, i, m),
                                GradientTableValue(&g.circularColour, kGradientTableSize, i, l));
        *channel[i - 1] = static_cast<USHORT>(u * static_cast<float>(C));
      }
    }
  });
  k.interior = k.entry[static_cast<std::size_t>(k.c + 1) * k.n + static_cast<std::size_t>(k.c + 1)];
  return 1;
}

void SplatGlowSources(const GlowKernel& k, const GlowSplatSource* sources, std::size_t count, unsigned char* flags,
                      BMM_Color_64* glowImage, int firstRow, int lastRow, const EffectFrame& f, GlowRenderState& s) {
  const int w = f.width, c = k.c;
  // The open disc of radius c, in integers: on the kernel row dy it spans |dx| <= chord[|dy|]
  // (-1: nothing), and only that chord inside the frame is visited.
  std::vector<int> chord(static_cast<std::size_t>(c) + 1);
  for (int dy = 0, half = c; dy <= c; ++dy) {
    while (half >= 0 && half * half + dy * dy >= c * c) --half;
    chord[static_cast<std::size_t>(dy)] = half;
  }
  for (std::size_t n = 0; n < count; ++n) {
    const int x = sources[n].x, y = sources[n].y;
    if (sources[n].interior) {
      if (y < firstRow || y > lastRow) continue;
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      flags[i] |= kSelPainted;
      s.nearest[i] = 0;
      glowImage[i].r = k.interior.r;
      glowImage[i].g = k.interior.g;
      glowImage[i].b = k.interior.b;
      continue;
    }
    const int kr0 = std::max(0, firstRow - y + c), kr1 = std::min(k.n - 1, lastRow - y + c);
    for (int kr = kr0; kr <= kr1; ++kr) {
      const int ty = y - c + kr;
      if (f.fieldRender && ((ty ^ y) & 1)) continue;
      const int dy = kr - c;
      const int half = chord[static_cast<std::size_t>(dy < 0 ? -dy : dy)];
      const int km0 = std::max(c - half, c - x), km1 = std::min(c + half, w - 1 - x + c);
      for (int km = km0; km <= km1; ++km) {
        const int tx = x - c + km;
        const int dx = km - c;
        const std::size_t t = static_cast<std::size_t>(ty) * static_cast<std::size_t>(w) + static_cast<std::size_t>(tx);
        const float d = static_cast<float>(dx * dx + dy * dy);
        // Strictly nearer only: among equal distances the source met first keeps the pixel.
        if (d < s.nearest[t]) {
          flags[t] |= kSelPainted;
          s.nearest[t] = d;
          glowImage[t] = k.entry[static_cast<std::size_t>(kr) * k.n + static_cast<std::size_t>(km)];
        }
      }
    }
  }
}

void GlowSplatSourcesOfRow(const unsigned char* flags, int y, const EffectFrame& f, std::vector<GlowSplatSource>& out) {
  const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width);
  for (int x = 0; x < f.width; ++x) {
    const unsigned char fl = flags[base + static_cast<std::size_t>(x)];
    if (fl & kSelSource) out.push_back({x, y, (fl & kSelInterior) != 0});
  }
}

int SplatGlowRow(const GlowKernel& k, unsigned char* flags, BMM_Color_64* glowImage, int y, const EffectFrame& f,
                 GlowRenderState& s) {
  std::vector<GlowSplatSource> sources;
  GlowSplatSourcesOfRow(flags, y, f, sources);
  SplatGlowSources(k, sources.data(), sources.size(), flags, glowImage, 0, f.height - 1, f, s);
  return 1;
}

int SoftenGlow(const EffectFrame& f, GlowRenderState& s) {
  if (!FillAmountMap(s.amount.data(), f.width, f.height)) return 0;
  // Never sharper than 10 pixels: the splat's hard disc edges must not show.
  const float v = ClampFloat(s.softness, 10, 100);
  EffectFrame copy = f;
  BlurImageScaled(s.glow.data(), s.glow.data(), s.amount.data(), s.flags.data(), kSelPainted, f.width, f.height, v, v,
                  copy);
  if (f.fieldRender) {
    copy.currentField = copy.currentField == kFieldOdd ? kFieldEven : kFieldOdd;
    BlurImageScaled(s.glow.data(), s.glow.data(), s.amount.data(), s.flags.data(), kSelPainted, f.width, f.height, v, v,
                    copy);
  }
  return 1;
}
