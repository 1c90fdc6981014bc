#pragma once
// How the host shows a bitmap on screen (the toolbar's preview window): the host program hands
// over its display conversion, so a preview shows what its main view and output files show.
#include <QImage>

#include "host/bitmap.h"
#include "tavrin/view/export.h"

// The bitmap as an on-screen picture, unscaled.
using JBitmapToImage = QImage (*)(Bitmap* bm, void* user);
// Null: the 16-bit values shown as they are.
TAVRIN_UI_API void JSetBitmapDisplay(JBitmapToImage convert, void* user);
TAVRIN_UI_API QImage JBitmapImage(Bitmap* bm);
