/*
 * Splits an image into a foreground and a background layer, and blends such layers back into one
 * image. In both directions a pixel whose amount is above 0 belongs wholly to the background,
 * while the others are weighted by coverage, 255 being all foreground. Pixels are indexed row
 * after row without gaps, and alpha is neither read nor written.
 */
#include "kelvo/toolkit/composite.h"

#include <algorithm>
#include <cstddef>

#include "kelvo/toolkit/lines.h"

namespace {

// max(0, image - (1 - k) background), truncated.
inline USHORT Uncover(USHORT image, USHORT background, float k) {
  float v = static_cast<float>(image) - (1 - k) * static_cast<float>(background);
  // Image 30000, background 40000 and k = 0.2 give -2000, stored as 0: converting a negative float
  // to USHORT is undefined.
  return v > 0 ? static_cast<USHORT>(v) : 0;
}

// min(65535, (1 - k) background + k foreground), truncated.
inline USHORT Cover(USHORT background, USHORT foreground, float k) {
  float v = (1 - k) * static_cast<float>(background) + k * static_cast<float>(foreground);
  return static_cast<USHORT>(std::min(65535.0f, v));
}

}  // namespace

int CompositeBehind(BMM_Color_64* foreground, BMM_Color_64* background, const BMM_Color_64* image,
                    const float* amount, float* backgroundAmount, const unsigned char* coverage,
                    const BMM_Color_24* backgroundColour, int width, int height) {
  if (!foreground || !background || !image || !amount || !backgroundAmount || !coverage || !backgroundColour)
    return 0;
  if (width <= 0 || height <= 0) return 1;
  std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  // Sequential: a sharp pixel takes the amount of the last blurred pixel before it, across rows.
  float last = 0;
  // Amounts 0, 3, 0, 5, 0 become 0, 3, 3, 5, 5. The two arrays must not overlap: the pass below
  // tests amount again and would take carried values for blurred pixels.
  for (std::size_t i = 0; i < count; ++i) {
    if (amount[i] > 0) last = amount[i];
    backgroundAmount[i] = last;
  }

  return ForEachLine(height, [&](int y, LineScratch&) {
    std::size_t begin = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::size_t i = begin; i < begin + static_cast<std::size_t>(width); ++i) {
      BMM_Color_64& fg = foreground[i];
      BMM_Color_64& bg = background[i];
      const BMM_Color_64& px = image[i];
      if (amount[i] > 0) {
        bg.r = px.r, bg.g = px.g, bg.b = px.b;
        fg.r = fg.g = fg.b = 0;
        continue;
      }
      const BMM_Color_24& c = backgroundColour[i];
      // Set before the foreground, which is computed from it; 255 becomes 65280, not 65535.
      bg.r = static_cast<USHORT>(c.r * 256), bg.g = static_cast<USHORT>(c.g * 256),
      bg.b = static_cast<USHORT>(c.b * 256);
      float k = coverage[i] / 255.0f;
      if (k >= 1) {
        fg.r = px.r, fg.g = px.g, fg.b = px.b;
      } else {
        fg.r = Uncover(px.r, bg.r, k), fg.g = Uncover(px.g, bg.g, k), fg.b = Uncover(px.b, bg.b, k);
      }
    }
  });
}

int BlendByAlpha(BMM_Color_64* image, const BMM_Color_64* foreground, const BMM_Color_64* blurredBackground,
                 const float* amount, const unsigned char* coverage, int width, int height) {
  if (!image || !foreground || !blurredBackground || !amount || !coverage) return 0;
  if (width <= 0 || height <= 0) return 1;
  return ForEachLine(height, [&](int y, LineScratch&) {
    std::size_t begin = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::size_t i = begin; i < begin + static_cast<std::size_t>(width); ++i) {
      BMM_Color_64& px = image[i];
      const BMM_Color_64& bb = blurredBackground[i];
      // Needs the amounts as they were before carrying, or sharp pixels after a blurred one would
      // lose their foreground.
      if (amount[i] > 0) {
        px.r = bb.r, px.g = bb.g, px.b = bb.b;
        continue;
      }
      const BMM_Color_64& fg = foreground[i];
      float k = coverage[i] / 255.0f;
      // Coverage 51 makes k 0.2, so foreground 10000 over 40000 gives 32000 + 2000 = 34000.
      px.r = Cover(bb.r, fg.r, k), px.g = Cover(bb.g, fg.g, k), px.b = Cover(bb.b, fg.b, k);
    }
  });
}
