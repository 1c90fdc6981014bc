#pragma once
// Temporary bitmaps, copying and nearest-neighbour resampling of bitmaps with their G-buffer
// channels, and the default preview background.
#include "host/bitmap.h"
#include "tavrin/export.h"

// Bit 31 of a channel mask: copy the render information as well.
constexpr unsigned long JCOPY_RENDER_INFO = 0x80000000ul;

// Replaces the bitmap held by a new 64-bit one with alpha; always 1 (null when none was made).
TAVRIN_API int JCreateBitmap(Bitmap*& bm, int width, int height, float aspect);
TAVRIN_API void JDeleteBitmap(Bitmap*& bm);

// The image unchanged plus the channels of the mask that the source has; 0 when a bitmap is
// missing or the destination cannot hold every such channel.
TAVRIN_API int JCopyBitmap(Bitmap* dst, Bitmap* src, unsigned long channels);
// As JCopyBitmap, with the image and each channel resized to the destination.
TAVRIN_API int JCopyFit(Bitmap* dst, Bitmap* src, unsigned long channels);
// Nearest-neighbour resampling of an array of elements of any size.
TAVRIN_API void JCopyFit(void* dst, int dstW, int dstH, void* src, int srcW, int srcH, int elemSize);

// The bitmap centred and unscaled on black, 8 bits per channel; 0 when memory is short.
TAVRIN_API int JCopy(BMM_Color_24* out, int outW, int outH, Bitmap* bm);
// The whole bitmap scaled into w x h; 0 for an empty target or when memory is short.
TAVRIN_API int JCopyFit(BMM_Color_24* out, int w, int h, Bitmap* bm);

// Six colour bands over a grey ramp; 0 when the image is narrower than 2 pixels.
TAVRIN_API int JFillDefault(BMM_Color_24* img, int w, int h);
TAVRIN_API int JFillDefault(Bitmap* bm);
