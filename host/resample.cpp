/*
 * Scales or crops row-major arrays of opaque elements by copying bytes. ResampleNearest takes both
 * its row and its column choice from NearestIndex, while CopyOverlap keeps positions and scales
 * nothing.
 */
#include "host/resample.h"

#include <cstddef>
#include <cstring>

int NearestIndex(int i, int src, int dst) {
  // The test for 0 also keeps a one-element target from dividing by zero, and the 64-bit product
  // cannot overflow. With src 5 and dst 3, indices 0, 1, 2 take 0, 4 / 2 = 2 and 8 / 2 = 4.
  return i == 0 ? 0 : static_cast<int>(static_cast<long long>(i) * (src - 1) / (dst - 1));
}

void ResampleNearest(void* dst, int dstW, int dstH, const void* src, int srcW, int srcH, int elemSize) {
  if (!dst || !src || dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0 || elemSize <= 0) return;
  auto* out = static_cast<unsigned char*>(dst);
  const auto* in = static_cast<const unsigned char*>(src);
  const std::size_t rowBytes = static_cast<std::size_t>(dstW) * elemSize;
  int prev = -1;
  for (int i = 0; i < dstH; ++i, out += rowBytes) {
    const int sr = NearestIndex(i, srcH, dstH);
    // Starting prev at -1 makes the first row fail this test, so the copy never reads before the
    // start of dst.
    if (sr == prev) {
      std::memcpy(out, out - rowBytes, rowBytes);
      continue;
    }
    prev = sr;
    const unsigned char* row = in + static_cast<std::size_t>(sr) * srcW * elemSize;
    for (int j = 0; j < dstW; ++j)
      std::memcpy(out + static_cast<std::size_t>(j) * elemSize,
                  row + static_cast<std::size_t>(NearestIndex(j, srcW, dstW)) * elemSize, elemSize);
  }
}

void CopyOverlap(void* dst, int dstW, int dstH, const void* src, int srcW, int srcH, int elemSize) {
  const int w = dstW < srcW ? dstW : srcW, h = dstH < srcH ? dstH : srcH;
  if (!dst || !src || w <= 0 || h <= 0 || elemSize <= 0) return;
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<unsigned char*>(dst) + static_cast<std::size_t>(y) * dstW * elemSize,
                static_cast<const unsigned char*>(src) + static_cast<std::size_t>(y) * srcW * elemSize,
                static_cast<std::size_t>(w) * elemSize);
}
