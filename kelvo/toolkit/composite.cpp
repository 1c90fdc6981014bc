/*
 * Splits an image into two layers by a per-pixel amount, and later merges the layers into an
 * image. Where the amount is above 0 the pixel goes whole to the background layer; elsewhere the
 * background gets a flat colour and the foreground what is left of the image once that colour's
 * uncovered share is taken out. Given the same amount and coverage, the merge chooses between
 * blurred and sharp as the split did. Each step is one template for 16-bit and float pixels, with
 * the arithmetic overloaded by channel type.
 */
#include "kelvo/toolkit/composite.h"

#include <algorithm>
#include <cstddef>

#include "kelvo/toolkit/lines.h"

namespace {

// max(0, image - (1 - k) background), truncated.
inline USHORT Uncover(USHORT image, USHORT background, float k) {
  // At k = 0.5, image 30000 over background 20000 leaves 20000; image 8000 gives -2000, which is
  // held at 0 because such a float has no defined conversion to an unsigned type.
  float v = static_cast<float>(image) - (1 - k) * static_cast<float>(background);
  return v > 0 ? static_cast<USHORT>(v) : 0;
}

// min(65535, (1 - k) background + k foreground), truncated.
inline USHORT Cover(USHORT background, USHORT foreground, float k) {
  float v = (1 - k) * static_cast<float>(background) + k * static_cast<float>(foreground);
  // The limit comes before the conversion, which is undefined for a float beyond the 16-bit range.
  return static_cast<USHORT>(std::min(65535.0f, v));
}

// The same on floats, where only the foreground's floor at 0 remains.
inline float Uncover(float image, float background, float k) {
  float v = image - (1 - k) * background;
  return v > 0 ? v : 0;
}
inline float Cover(float background, float foreground, float k) { return (1 - k) * background + k * foreground; }

// The background colour's byte as the 16-bit path takes it (v x 256), and its float.
struct BackgroundScale {
  // v x 256 ends at 65280, so byte 255 becomes about 0.996 here, not 1.
  float unit[256];
  BackgroundScale() {
    for (int v = 0; v < 256; ++v) unit[v] = static_cast<float>(v * 256) / 65535.0f;
  }
  // The unnamed argument only selects the overload by channel type.
  USHORT Of(unsigned char v, USHORT) const { return static_cast<USHORT>(v * 256); }
  float Of(unsigned char v, float) const { return unit[v]; }
};

template <class Px>
int CompositeBehindImpl(Px* foreground, Px* background, const Px* image, const float* amount, float* backgroundAmount,
                        const unsigned char* coverage, const BMM_Color_24* backgroundColour, int width, int height) {
  if (!foreground || !background || !image || !amount || !backgroundAmount || !coverage || !backgroundColour)
    return 0;
  if (width <= 0 || height <= 0) return 1;
  std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  // Sequential: a sharp pixel takes the amount of the last blurred pixel before it, across rows.
  float last = 0;
  // Amounts 0, 3, 0, 5, 0 give 0, 3, 3, 5, 5. The whole map is written before amount is read again
  // below, so the two must be separate buffers, or sharp pixels would count as blurred.
  for (std::size_t i = 0; i < count; ++i) {
    if (amount[i] > 0) last = amount[i];
    backgroundAmount[i] = last;
  }

  static const BackgroundScale scale;
  using S = decltype(Px{}.r);
  return ForEachLine(height, [&](int y, LineScratch&) {
    std::size_t begin = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::size_t i = begin; i < begin + static_cast<std::size_t>(width); ++i) {
      Px& fg = foreground[i];
      Px& bg = background[i];
      const Px& px = image[i];
      if (amount[i] > 0) {
        bg.r = px.r, bg.g = px.g, bg.b = px.b;
        fg.r = fg.g = fg.b = 0;
        continue;
      }
      const BMM_Color_24& c = backgroundColour[i];
      // Set first because Uncover reads it back as the background; image must therefore not share
      // background's buffer.
      bg.r = scale.Of(c.r, S{}), bg.g = scale.Of(c.g, S{}), bg.b = scale.Of(c.b, S{});
      float k = coverage[i] / 255.0f;
      // Full coverage copies the pixel, which keeps negative float channels that Uncover would
      // raise to 0.
      if (k >= 1) {
        fg.r = px.r, fg.g = px.g, fg.b = px.b;
      } else {
        fg.r = Uncover(px.r, bg.r, k), fg.g = Uncover(px.g, bg.g, k), fg.b = Uncover(px.b, bg.b, k);
      }
    }
  });
}

template <class Px>
int BlendByAlphaImpl(Px* image, const Px* foreground, const Px* blurredBackground, const float* amount,
                     const unsigned char* coverage, int width, int height) {
  if (!image || !foreground || !blurredBackground || !amount || !coverage) return 0;
  if (width <= 0 || height <= 0) return 1;
  return ForEachLine(height, [&](int y, LineScratch&) {
    std::size_t begin = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::size_t i = begin; i < begin + static_cast<std::size_t>(width); ++i) {
      Px& px = image[i];
      const Px& bb = blurredBackground[i];
      // This needs the amount given to the split, not the filled backgroundAmount, which is also
      // above 0 on sharp pixels after a blurred one.
      if (amount[i] > 0) {
        px.r = bb.r, px.g = bb.g, px.b = bb.b;
        continue;
      }
      const Px& fg = foreground[i];
      float k = coverage[i] / 255.0f;
      // Background 20000 and foreground 30000 at k = 0.5 give 25000; coverage 0 leaves the blurred
      // background alone.
      px.r = Cover(bb.r, fg.r, k), px.g = Cover(bb.g, fg.g, k), px.b = Cover(bb.b, fg.b, k);
    }
  });
}

}  // namespace

int CompositeBehind(BMM_Color_64* foreground, BMM_Color_64* background, const BMM_Color_64* image,
                    const float* amount, float* backgroundAmount, const unsigned char* coverage,
                    const BMM_Color_24* backgroundColour, int width, int height) {
  return CompositeBehindImpl(foreground, background, image, amount, backgroundAmount, coverage, backgroundColour, width,
                             height);
}
int CompositeBehind(BMM_Color_fl* foreground, BMM_Color_fl* background, const BMM_Color_fl* image,
                    const float* amount, float* backgroundAmount, const unsigned char* coverage,
                    const BMM_Color_24* backgroundColour, int width, int height) {
  return CompositeBehindImpl(foreground, background, image, amount, backgroundAmount, coverage, backgroundColour, width,
                             height);
}

int BlendByAlpha(BMM_Color_64* image, const BMM_Color_64* foreground, const BMM_Color_64* blurredBackground,
                 const float* amount, const unsigned char* coverage, int width, int height) {
  return BlendByAlphaImpl(image, foreground, blurredBackground, amount, coverage, width, height);
}
int BlendByAlpha(BMM_Color_fl* image, const BMM_Color_fl* foreground, const BMM_Color_fl* blurredBackground,
                 const float* amount, const unsigned char* coverage, int width, int height) {
  return BlendByAlphaImpl(image, foreground, blurredBackground, amount, coverage, width, height);
}
