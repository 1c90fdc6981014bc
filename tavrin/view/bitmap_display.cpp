/*
 * Converts a bitmap for the screen with the installed converter, or directly when there is none or
 * it returns a null image.
 */
#include "tavrin/view/bitmap_display.h"

namespace {
JBitmapToImage gConvert = nullptr;
void* gUser = nullptr;
}  // namespace

void JSetBitmapDisplay(JBitmapToImage convert, void* user) {
  gConvert = convert;
  gUser = user;
}

QImage JBitmapImage(Bitmap* bm) {
  if (!bm || bm->Width() < 1 || bm->Height() < 1) return {};
  if (gConvert) {
    QImage img = gConvert(bm, gUser);
    if (!img.isNull()) return img;
  }
  // This QImage only borrows the bitmap's pixels, 8 bytes each; the format conversion gives the
  // result its own memory.
  return QImage(reinterpret_cast<const uchar*>(bm->Pixels()), bm->Width(), bm->Height(), bm->Width() * 8,
                QImage::Format_RGBA64)
      .convertToFormat(QImage::Format_RGB32);
}
