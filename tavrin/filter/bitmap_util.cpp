/*
 * Creates and frees temporary bitmaps, copies images with their extra channels, converts bitmaps
 * to 8-bit arrays and paints a default test picture. The two bitmap-to-bitmap copies share
 * CopyChannels, which either crops or resizes each channel. The conversions to arrays read one
 * source row at a time into a 16-bit buffer and narrow it from there.
 */
#include "tavrin/filter/bitmap_util.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "host/report.h"
#include "host/resample.h"

namespace {

// The order in which channels are copied.
constexpr ULONG kChannelOrder[] = {BMM_CHAN_MTL_ID,   BMM_CHAN_NODE_ID, BMM_CHAN_Z,
                                   BMM_CHAN_NORMAL,   BMM_CHAN_UV,      BMM_CHAN_REALPIX,
                                   BMM_CHAN_COVERAGE, BMM_CHAN_BG,      BMM_CHAN_NODE_RENDER_ID};

// Red, yellow, green, cyan, blue, magenta as 0/1 per channel.
constexpr unsigned char kBands[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};

using RowBuffer = std::unique_ptr<BMM_Color_64[]>;

// Null when memory is short, so callers must test the result before use.
RowBuffer NewRow(int n) { return RowBuffer(new (std::nothrow) BMM_Color_64[n]); }

// The low byte is dropped, not rounded.
BMM_Color_24 To24(const BMM_Color_64& p) {
  // Keeps the high byte: 65535 becomes 255, and 511 becomes 1.
  return {static_cast<unsigned char>(p.r >> 8), static_cast<unsigned char>(p.g >> 8),
          static_cast<unsigned char>(p.b >> 8)};
}

void CopyRenderInfo(Bitmap* dst, Bitmap* src) {
  RenderInfo* from = src->GetRenderInfo();
  if (!from) return;
  RenderInfo* to = dst->GetRenderInfo();
  // The destination's render information is allocated only when it has none; if that fails, the
  // copy is skipped without an error.
  if (!to) to = dst->AllocRenderInfo();
  if (to) *to = *from;
}

// Copies the channels of the mask that the source has; 0 when the destination cannot hold them.
int CopyChannels(Bitmap* dst, Bitmap* src, unsigned long channels, bool fit) {
  if (channels & JCOPY_RENDER_INFO) CopyRenderInfo(dst, src);
  // Channels the source lacks are dropped from the request, so asking for them is not a failure.
  ULONG mask = channels & src->ChannelsPresent();
  if (!mask) return 1;
  if ((dst->CreateChannels(mask) & mask) != mask) return 0;
  for (ULONG bit : kChannelOrder) {
    if (!(mask & bit)) continue;
    auto* to = static_cast<unsigned char*>(dst->GetChannel(bit));
    auto* from = static_cast<unsigned char*>(src->GetChannel(bit));
    if (!to || !from) continue;
    int size = GBufferChannelSize(bit);
    if (fit)
      JCopyFit(to, dst->Width(), dst->Height(), from, src->Width(), src->Height(), size);
    else
      CopyOverlap(to, dst->Width(), dst->Height(), from, src->Width(), src->Height(), size);
  }
  return 1;
}

void BandRow24(BMM_Color_24* row, int w) {
  for (int k = 0; k < 6; ++k) {
    BMM_Color_24 c{static_cast<unsigned char>(kBands[k][0] * 255), static_cast<unsigned char>(kBands[k][1] * 255),
                   static_cast<unsigned char>(kBands[k][2] * 255)};
    // Each band ends where the next begins, so rounding leaves no gaps. For w = 10 the edges are
    // 0, 1, 3, 5, 6, 8 and 10.
    std::fill(row + k * w / 6, row + (k + 1) * w / 6, c);
  }
}

void BandRow64(BMM_Color_64* row, int w) {
  for (int k = 0; k < 6; ++k) {
    BMM_Color_64 c{static_cast<USHORT>(kBands[k][0] * 65535), static_cast<USHORT>(kBands[k][1] * 65535),
                   static_cast<USHORT>(kBands[k][2] * 65535), 65535};
    std::fill(row + k * w / 6, row + (k + 1) * w / 6, c);
  }
}

}  // namespace

int JCreateBitmap(Bitmap*& bm, int width, int height, float aspect) {
  // Frees whatever bm holds, so it must be null or a live bitmap on entry, not an uninitialised
  // pointer.
  JDeleteBitmap(bm);
  BitmapInfo bi;
  bi.SetName("FilterTemp.");
  bi.SetType(BMM_TRUE_64);
  bi.SetWidth(width);
  bi.SetHeight(height);
  bi.SetAspect(aspect);
  bi.SetFlags(MAP_HAS_ALPHA);
  bm = BitmapManager::Create(&bi);
  return 1;
}

void JDeleteBitmap(Bitmap*& bm) {
  if (!bm) return;
  bm->CloseAll();
  bm->DeleteThis();
  // Clears the caller's own pointer, which makes a second call harmless.
  bm = nullptr;
}

int JCopyBitmap(Bitmap* dst, Bitmap* src, unsigned long channels) {
  if (!dst || !src) return 0;
  dst->CopyImage(src, COPY_IMAGE_CROP);
  return CopyChannels(dst, src, channels, false);
}

int JCopyFit(Bitmap* dst, Bitmap* src, unsigned long channels) {
  if (!src) {
    HostAssert("JBITMAP", 162);
    return 0;
  }
  if (!dst) return 0;
  dst->CopyImage(src, COPY_IMAGE_RESIZE);
  return CopyChannels(dst, src, channels, true);
}

void JCopyFit(void* dst, int dstW, int dstH, void* src, int srcW, int srcH, int elemSize) {
  ResampleNearest(dst, dstW, dstH, src, srcW, srcH, elemSize);
}

int JCopy(BMM_Color_24* out, int outW, int outH, Bitmap* bm) {
  if (!out || !bm) return 0;
  if (outW <= 0 || outH <= 0) return 1;
  std::fill(out, out + static_cast<size_t>(outW) * outH, BMM_Color_24{});
  const int w = bm->Width(), h = bm->Height();
  // Negative when the bitmap is larger than the output. For outW = 4 and w = 10, dx is -3, so x0
  // is 0, x1 is 4 and each row is read from source column 3.
  const int dx = (outW - w) / 2, dy = (outH - h) / 2;
  const int x0 = std::max(0, dx), x1 = std::min(outW, dx + w);
  const int y0 = std::max(0, dy), y1 = std::min(outH, dy + h);
  // No overlap, as with an empty bitmap: the output stays black and that counts as success.
  if (x1 <= x0 || y1 <= y0) return 1;
  const int n = x1 - x0;
  RowBuffer row = NewRow(n);
  if (!row) return 0;
  for (int y = y0; y < y1; ++y) {
    bm->GetLinearPixels(x0 - dx, y - dy, n, row.get());
    BMM_Color_24* o = out + static_cast<size_t>(y) * outW + x0;
    for (int i = 0; i < n; ++i) o[i] = To24(row[i]);
  }
  return 1;
}

int JCopyFit(BMM_Color_24* out, int w, int h, Bitmap* bm) {
  if (!out || !bm || w <= 0 || h <= 0) return 0;
  const int srcW = bm->Width(), srcH = bm->Height();
  if (srcW <= 0 || srcH <= 0) return 0;
  RowBuffer row = NewRow(srcW);
  if (!row) return 0;
  int prev = -1;
  for (int i = 0; i < h; ++i) {
    BMM_Color_24* o = out + static_cast<size_t>(i) * w;
    int sr = NearestIndex(i, srcH, h);
    // When enlarging, neighbouring output rows share a source row, so the finished row above is
    // copied instead of being read and converted again. The initial -1 keeps the first row out of
    // this path.
    if (sr == prev) {
      std::memcpy(o, o - w, static_cast<size_t>(w) * sizeof(BMM_Color_24));
      continue;
    }
    prev = sr;
    bm->GetLinearPixels(0, sr, srcW, row.get());
    for (int j = 0; j < w; ++j) o[j] = To24(row[NearestIndex(j, srcW, w)]);
  }
  return 1;
}

int JFillDefault(BMM_Color_24* img, int w, int h) {
  // The ramp divides by w - 1.
  if (!img || w < 2 || h < 1) return 0;
  // At least one row, because BandRow24 fills row 0 in any case. For h = 9 there are 6 band rows
  // and 3 ramp rows.
  const int bandRows = std::max(1, 2 * h / 3);
  BandRow24(img, w);
  for (int y = 1; y < bandRows; ++y) std::memcpy(img + static_cast<size_t>(y) * w, img, w * sizeof(BMM_Color_24));
  for (int y = bandRows; y < h; ++y) {
    BMM_Color_24* row = img + static_cast<size_t>(y) * w;
    for (int c = 0; c < w; ++c) {
      // Runs from 0 to exactly 255 at the last column: w = 5 gives 0, 63, 127, 191, 255.
      auto v = static_cast<unsigned char>(c * 255 / (w - 1));
      row[c] = {v, v, v};
    }
  }
  return 1;
}

int JFillDefault(Bitmap* bm) {
  if (!bm) return 0;
  const int w = bm->Width(), h = bm->Height();
  if (w < 2) return 0;
  RowBuffer row = NewRow(w);
  if (!row) {
    // Without a row buffer the bitmap becomes solid red, and the call still reports success.
    bm->Fill(65535, 0, 0, 65535);
    return 1;
  }
  // Unlike the array version this may be 0: a bitmap one row high gets only the ramp.
  const int bandRows = 2 * h / 3;
  BandRow64(row.get(), w);
  for (int y = 0; y < bandRows; ++y) bm->PutPixels(0, y, w, row.get());
  for (int c = 0; c < w; ++c) {
    // Widened first, since c * 65535 would overflow a 32-bit int from column 32769 on.
    auto v = static_cast<USHORT>(static_cast<long long>(c) * 65535 / (w - 1));
    row[c] = {v, v, v, 65535};
  }
  for (int y = bandRows; y < h; ++y) bm->PutPixels(0, y, w, row.get());
  return 1;
}
