#pragma once
// Threaded sub-pixel overlay of one premultiplied 64-bit image onto another.
#include "host/pixel.h"
#include "host/window.h"
#include "tavrin/export.h"

// Composites src (srcW x srcH) over dst (dstW x dstH) with its origin at (x, y), bilinearly
// sampled; rows are split over the processors. With a window, progress runs from progressStart
// to progressEnd (0: the number of rows) and a stop request ends the work early. 1 also after a
// stop; 0 only for a missing image.
TAVRIN_API int Overlay(BMM_Color_64* dst, int dstW, int dstH, BMM_Color_64* src, int srcW, int srcH, float x, float y,
                       HWND wnd, float progressStart, float progressEnd);
