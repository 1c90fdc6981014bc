#pragma once
// Copying arrays of pixels or channel elements between images of other sizes.
//
// The nearest-neighbour rule every resize of the system uses: target index i takes source index
// i * (src - 1) / (dst - 1) in integer arithmetic (0 for i = 0), so the ends meet the ends.
#include "host/export.h"

HOST_API int NearestIndex(int i, int src, int dst);
// Resamples an array of elements of any size; a target row that maps to the same source row as
// the one before is copied from it. Nothing for null arrays or sizes below 1.
HOST_API void ResampleNearest(void* dst, int dstW, int dstH, const void* src, int srcW, int srcH, int elemSize);
// Copies the top-left part both images share, row by row; the rest of dst is left as it is.
HOST_API void CopyOverlap(void* dst, int dstW, int dstH, const void* src, int srcW, int srcH, int elemSize);
