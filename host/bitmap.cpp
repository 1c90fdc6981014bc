/*
 * Holds an image as one row-major block of 16-bit pixels, with optional float pixels and G-buffer
 * channels allocated beside it on request. The row reads and writes pass through ClipSpan first,
 * so a span may hang over an edge. The float pixels are separate storage: no call here converts
 * between them and the 16-bit ones, and Fill and CopyImage change only the latter.
 */
#include "host/bitmap.h"

#include <algorithm>
#include <cstring>

#include "host/resample.h"

namespace {

// Matches exactly one set bit: 4 gives 2, while 0 or a mix such as 5 gives -1.
int ChannelIndex(ULONG bit) {
  for (int i = 0; i < BMM_NUM_CHANNELS; ++i)
    if (bit == (1ul << i)) return i;
  return -1;
}

// Clips a span of a row to the bitmap; false when nothing of it lies inside.
bool ClipSpan(int w, int h, int& x, int y, int& n, int& skip) {
  // skip counts the caller's entries left of the bitmap. With w = 10, x = -3 and n = 8 it becomes
  // 3, n 5 and x 0; with x = 8 and n = 5 only n changes, to 2.
  skip = 0;
  if (y < 0 || y >= h || n < 1 || x >= w || x + n <= 0) return false;
  if (x < 0) {
    skip = -x;
    n += x;
    x = 0;
  }
  n = std::min(n, w - x);
  return n > 0;
}

}  // namespace

Bitmap::Bitmap(int width, int height, float aspect)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), aspect_(aspect) {
  if (width_ == 0 || height_ == 0) width_ = height_ = 0;  // no storage: both read 0
  pixels_.resize(static_cast<std::size_t>(width_) * height_);
}

Bitmap::~Bitmap() = default;

int Bitmap::GetLinearPixels(int x, int y, int n, BMM_Color_64* out) {
  int skip;
  if (!out || !ClipSpan(width_, height_, x, y, n, skip)) return 0;
  // Entries of out that fall outside the bitmap keep what the caller had there, and a partly
  // clipped read still answers 1.
  std::memcpy(out + skip, pixels_.data() + static_cast<std::size_t>(y) * width_ + x, n * sizeof(BMM_Color_64));
  return 1;
}

int Bitmap::GetPixels(int x, int y, int n, BMM_Color_64* out) { return GetLinearPixels(x, y, n, out); }

int Bitmap::Get16Gray(int x, int y, int n, USHORT* out) {
  int skip;
  if (!out || !ClipSpan(width_, height_, x, y, n, skip)) return 0;
  const BMM_Color_64* p = pixels_.data() + static_cast<std::size_t>(y) * width_ + x;
  // The weights add up to 1000, so full white stays 65535; the division rounds down.
  for (int i = 0; i < n; ++i)
    out[skip + i] = static_cast<USHORT>((299ul * p[i].r + 587ul * p[i].g + 114ul * p[i].b) / 1000);
  return 1;
}

int Bitmap::PutPixels(int x, int y, int n, const BMM_Color_64* in) {
  int skip, want = n;
  if (!in || !ClipSpan(width_, height_, x, y, n, skip)) return 0;
  std::memcpy(pixels_.data() + static_cast<std::size_t>(y) * width_ + x, in + skip, n * sizeof(BMM_Color_64));
  // Unlike the reads, a clipped write answers 0 even though its inside part was stored.
  return n == want;
}

BMM_Color_fl* Bitmap::CreateFloatPixels() {
  // Existing float pixels are kept as they are, so a repeated call loses nothing.
  if (floatPixels_.empty()) floatPixels_.resize(pixels_.size());
  return FloatPixels();
}

void Bitmap::DeleteFloatPixels() {
  floatPixels_.clear();
  // clear() alone would keep the memory; the empty vector also marks float pixels as absent.
  floatPixels_.shrink_to_fit();
}

int Bitmap::GetLinearPixels(int x, int y, int n, BMM_Color_fl* out) {
  int skip;
  if (!out || floatPixels_.empty() || !ClipSpan(width_, height_, x, y, n, skip)) return 0;
  std::memcpy(out + skip, floatPixels_.data() + static_cast<std::size_t>(y) * width_ + x, n * sizeof(BMM_Color_fl));
  return 1;
}

int Bitmap::PutPixels(int x, int y, int n, const BMM_Color_fl* in) {
  int skip, want = n;
  if (!in || floatPixels_.empty() || !ClipSpan(width_, height_, x, y, n, skip)) return 0;
  std::memcpy(floatPixels_.data() + static_cast<std::size_t>(y) * width_ + x, in + skip, n * sizeof(BMM_Color_fl));
  return n == want;
}

void Bitmap::Fill(int r, int g, int b, int a) {
  // Clamps before narrowing, as 65536 would otherwise wrap to 0.
  auto c16 = [](int v) { return static_cast<USHORT>(std::clamp(v, 0, 65535)); };
  std::fill(pixels_.begin(), pixels_.end(), BMM_Color_64{c16(r), c16(g), c16(b), c16(a)});
}

int Bitmap::CopyImage(Bitmap* from, int operation, BMM_Color_64 fill) {
  if (!from || from == this) return from == this;
  const int sw = from->width_, sh = from->height_;
  if (operation == COPY_IMAGE_CROP) {
    // Filled first, so the area the source does not cover shows the fill colour.
    std::fill(pixels_.begin(), pixels_.end(), fill);
    CopyOverlap(pixels_.data(), width_, height_, from->pixels_.data(), sw, sh, sizeof(BMM_Color_64));
    return 1;
  }
  if (operation != COPY_IMAGE_RESIZE) return 0;
  // An empty source has no pixel to sample.
  if (sw == 0 || sh == 0) {
    std::fill(pixels_.begin(), pixels_.end(), fill);
    return 1;
  }
  ResampleNearest(pixels_.data(), width_, height_, from->pixels_.data(), sw, sh, sizeof(BMM_Color_64));
  return 1;
}

RenderInfo* Bitmap::AllocRenderInfo() {
  if (!renderInfo_) renderInfo_ = std::make_unique<RenderInfo>();
  return renderInfo_.get();
}

ULONG Bitmap::CreateChannels(ULONG mask) {
  const std::size_t n = static_cast<std::size_t>(width_) * height_;
  for (int i = 0; i < BMM_NUM_CHANNELS; ++i) {
    const ULONG bit = 1ul << i;
    // Channels already present keep their contents.
    if (!(mask & bit) || (channels_ & bit)) continue;
    channel_[i].assign(n * GBufferChannelSize(bit), 0);
    // Zero bytes would read as a depth of 0.
    if (bit == BMM_CHAN_Z) std::fill_n(reinterpret_cast<float*>(channel_[i].data()), n, BMM_NO_Z);
    channels_ |= bit;
  }
  return channels_;
}

void Bitmap::DeleteChannels(ULONG mask) {
  for (int i = 0; i < BMM_NUM_CHANNELS; ++i)
    if (mask & (1ul << i)) {
      channel_[i].clear();
      channel_[i].shrink_to_fit();
    }
  channels_ &= ~mask;
}

void* Bitmap::GetChannel(ULONG bit, ULONG& type) {
  const int i = ChannelIndex(bit);
  type = 0;
  // type stays 0 whenever null is returned for an absent channel or a mask of several bits.
  if (i < 0 || !(channels_ & bit)) return nullptr;
  type = bit;
  return channel_[i].data();
}
