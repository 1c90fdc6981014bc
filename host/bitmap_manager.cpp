// The image descriptor and the bitmap manager's process state.
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "host/bitmap.h"
#include "host/image_common.h"
#include "host/interface.h"

using namespace image_io;

namespace {

// One window for the process, atomic because any thread may read or set it.
std::atomic<HWND> g_appWnd{nullptr};
// Each thread starts with silent mode off.
thread_local int t_silent = 0;

// Cuts at most max bytes without splitting a UTF-8 sequence.
std::string Cut(const char* s, size_t max) {
  if (!s) return {};
  size_t n = std::strlen(s);
  if (n <= max) return std::string(s, n);
  // s[n] is the first byte dropped. If it is a continuation byte, the cut moves back to the start
  // of that character: with max 259 and a two-byte character at 258 and 259, n becomes 258 and the
  // character goes whole.
  n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s, n);
}

}  // namespace

// ---- BitmapInfo ------------------------------------------------------------------------------

BitmapInfo& BitmapInfo::operator=(const BitmapInfo& o) {
  if (this != &o) {
    name_ = o.name_;
    device_ = o.device_;
    piData_ = o.piData_;
    width_ = o.width_;
    height_ = o.height_;
    type_ = o.type_;
    flags_ = o.flags_;
    aspect_ = o.aspect_;
  }
  return *this;
}

void BitmapInfo::SetName(const char* name) { name_ = Cut(name, 259); }
void BitmapInfo::SetDevice(const char* device) { device_ = Cut(device, 255); }

void BitmapInfo::SetPiData(const void* data, unsigned long size) {
  // The copy is made before the old data is released, so data may point into the current private
  // data. Null data or a zero size leaves it empty.
  std::vector<unsigned char> copy;
  if (data && size)
    copy.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
  piData_.swap(copy);
}
// ---- BitmapManager ---------------------------------------------------------------------------

Bitmap* BitmapManager::Create(BitmapInfo* bi) {
  // The product is taken in 64 bits: 65536 x 65536 would overflow an int and could slip under the
  // limit.
  if (!bi || bi->Width() <= 0 || bi->Height() <= 0 || static_cast<long long>(bi->Width()) * bi->Height() > kMaxPixels)
    return nullptr;
  try {
    // The caller owns the bitmap.
    return new Bitmap(bi->Width(), bi->Height(), bi->Aspect());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
int BitmapManager::SetSilentMode(int silent) {
  // The previous mode is returned so that a caller can put it back afterwards.
  int prev = t_silent;
  t_silent = silent;
  return prev;
}

int BitmapManager::SilentMode() { return t_silent; }

HWND BitmapManager::AppWnd() { return g_appWnd.load(); }
void BitmapManager::SetAppWnd(HWND wnd) { g_appWnd.store(wnd); }
Interface* BitmapManager::Max() { return GetCOREInterface(); }
