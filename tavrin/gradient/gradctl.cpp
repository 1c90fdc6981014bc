/*
 * Answers the colour of a gradient at a position and time and paints it as rows of pixels, either
 * from flags or from a bitmap. The mode leaf picks the source on each call. Flags are sampled into
 * a sorted table and blended between neighbours, while a bitmap is loaded through the stored
 * reference into a cache of 8-bit pixels. That cache is shared state under bitmapLock_, is rebuilt
 * when the mode or the reference differs from the one it was built for, and is dropped when either
 * is set anew. Default flags can also be read from a binary resource.
 */
#include "tavrin/gradient/gradctl.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "host/anim_time.h"
#include "host/byteorder.h"
#include "tavrin/data/jassert.h"
#include "tavrin/data/stream.h"
#include "tavrin/filter/colour.h"

// Yields JCheck's answer, so it can guard an early return; the child getters ignore that answer
// and pass the null on, which their callers must test.
#define JGRAD_CHECK(cond) JCheck(static_cast<bool>(cond), "JGRADCTL", __LINE__)

namespace {

constexpr Class_ID kJGradCtlDataID(0x26450C71, 0x6C00010D);

// Child indexes, in the order the constructor adds them.
enum GradChild { kMode = 0, kFlags = 1, kBitmapRef = 2 };

constexpr std::int32_t kHeaderSize = sizeof(JGradBitmapHeader);
constexpr float kByteToUnit = 0.003921569f;  // 1/255 as the single-precision constant

// Resource fields: tag, percent, red, green, blue, then the NUL-terminated name.
constexpr std::size_t kRecordFixed = 10;

struct FlagEntry {
  float pos;
  Point3 color;
};

// Sorted by position; a flag goes before the first entry at or after its position, so among
// equal positions the later flag stands first.
std::vector<FlagEntry> SortedFlags(JGradCtlData& grad, TimeValue t) {
  std::vector<FlagEntry> table;
  for (int i = 0, n = grad.GetFlagCount(); i < n; ++i) {
    JFlagCtlData* flag = grad.GetFlag(i);
    if (!flag) continue;
    FlagEntry e;
    flag->GetPos(t, e.pos);
    flag->GetColor(t, e.color);
    // Flags A at 0, B at 0.5 and C at 0.5 end up as A, C, B. GetPos never answers NaN, so the
    // comparison always gives a usable order.
    auto at = std::find_if(table.begin(), table.end(), [&](const FlagEntry& o) { return o.pos >= e.pos; });
    table.insert(at, e);
  }
  return table;
}

// Truncates rather than rounds, so 0.5 becomes 127; values outside the range are limited and NaN
// gives 0.
unsigned char ToByte(float unit) {
  float v = unit * 255.0f;
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<unsigned char>(v);
}

BMM_Color_24 ToPixel(const Point3& c, int grey) {
  if (grey) {
    unsigned char l = ToByte(luminosity(c.x, c.y, c.z));
    return {l, l, l};
  }
  return {ToByte(c.x), ToByte(c.y), ToByte(c.z)};
}

// Pixels trunc(width * a) up to trunc(width * b), the ramp parameter accumulated in single
// precision so that the last pixel stops one step short of cb.
void FillSegment(BMM_Color_24* row, int width, float a, const Point3& ca, float b, const Point3& cb, int grey) {
  // Width 10 from 0.25 to 0.5 covers pixels 2, 3 and 4 with t at 0, 1/3 and 2/3. Adjoining
  // segments compute their shared border from the same position, so they leave no gap and no
  // overlap.
  int s = std::clamp(static_cast<int>(static_cast<float>(width) * a), 0, width);
  int e = std::clamp(static_cast<int>(static_cast<float>(width) * b), 0, width);
  // Flags that fall on the same pixel give an empty segment; leaving here also avoids dividing by
  // zero below.
  if (s >= e) return;
  const float step = 1.0f / static_cast<float>(e - s);
  float t = 0.0f;
  for (int i = s; i < e; ++i, t += step) row[i] = ToPixel(ca + (cb - ca) * t, grey);
}

// Rows lie back to back without padding, so the buffer must hold width * rows pixels.
void CopyFirstRow(BMM_Color_24* row, int width, int rows) {
  for (int r = 1; r < rows; ++r) std::copy(row, row + width, row + static_cast<std::size_t>(r) * width);
}

}  // namespace

// ---- construction and registration

JGradCtlData::JGradCtlData(int loading) {
  if (loading) return;
  Add(new JFloatData(0), "");
  auto* flags = new JFlagSetData(0);
  Add(flags, "");
  // Unnamed children are hidden for good; the flags show in the track view until a bitmap mode
  // hides them, but never in the views.
  BypassTree(flags, 0);
  BypassView(flags, 1);
  Add(new JBinaryData(0), "");
}

JClassDescBase* JGradCtlData::Desc() {
  static JClassDesc<JGradCtlData, ReferenceTargetRTTI> cd(0, "JGradCtlData", REF_TARGET_CLASS_ID, kJGradCtlDataID, "");
  return &cd;
}
JClassDescBase* JGradCtlData::GetCD() { return Desc(); }

JGradCtlData* Create_JGradCtlData() { return JCreateInstance<JGradCtlData>(REF_TARGET_CLASS_ID, kJGradCtlDataID); }

JGradCtlData* Create_JGradCtlData(HINSTANCE instance, int resourceId) {
  JGradCtlData* grad = Create_JGradCtlData();
  // The result of the load is not passed on: the caller gets the gradient even when the resource
  // could not be used.
  if (grad) grad->LoadResource(instance, resourceId);
  return grad;
}

// ---- children

JFloatData* JGradCtlData::GetModeData() {
  auto* leaf = dynamic_cast<JFloatData*>((*this)(kMode));
  JGRAD_CHECK(leaf);
  return leaf;
}

JFlagSetData* JGradCtlData::GetFlagSet() {
  auto* set = dynamic_cast<JFlagSetData*>((*this)(kFlags));
  JGRAD_CHECK(set);
  return set;
}

JBinaryData* JGradCtlData::GetBitmapRefData() {
  auto* ref = dynamic_cast<JBinaryData*>((*this)(kBitmapRef));
  JGRAD_CHECK(ref);
  return ref;
}

// ---- mode

int JGradCtlData::GetMode() {
  JFloatData* leaf = GetModeData();
  if (!leaf) return kJGradModeFlag;
  float v = leaf->GetFValue(0);
  // A fraction is cut off, so 2.7 reads as mode 2; NaN fails the test and reads as flag mode.
  if (!(v >= 1.0f && v < 4.0f)) return kJGradModeFlag;
  return static_cast<int>(v);
}

void JGradCtlData::SetMode(int mode) {
  if (mode < kJGradModeFlag || mode > kJGradModeBitmap) mode = kJGradModeFlag;
  JFloatData* leaf = GetModeData();
  JFlagSetData* flags = GetFlagSet();
  // Both children are checked before anything changes, so a damaged tree does not end up with half
  // a mode switch.
  if (!leaf || !flags) return;
  // This has to run before the leaf is written, because GetMode still answers the old mode here.
  if (mode != GetMode()) FreeBitmapData();
  leaf->SetValue(0, static_cast<float>(mode));
  flags->SetBypassTreeMask(0);
  if (mode == kJGradModeFlag) {
    FreeBitmapData();
    flags->SetBypassTree(0);
  } else {
    // The bitmap modes take no colour from the flags, so these are hidden but kept, and flag mode
    // can show them again.
    flags->SetBypassTree(1);
    flags->SetBypassTreeMask(1);
  }
}

// ---- flags

int JGradCtlData::GetFlagCount() {
  JFlagSetData* flags = GetFlagSet();
  return flags ? flags->Count() : 0;
}

JFlagCtlData* JGradCtlData::GetFlag(int index) {
  JFlagSetData* flags = GetFlagSet();
  return flags ? dynamic_cast<JFlagCtlData*>(flags->Child(index)) : nullptr;
}

// Takes over the flag, also on failure: without a set it is deleted here unless something already
// refers to it, so the caller must not use it afterwards.
void JGradCtlData::AddFlag(JFlagCtlData* flag, const char* name) {
  if (!JGRAD_CHECK(flag)) return;
  JFlagSetData* flags = GetFlagSet();
  if (!flags) {
    // The flag was handed over; without a set to hold it nobody else would free it.
    if (flag->NumDependents() == 0) flag->DeleteMe();
    return;
  }
  flags->Add(flag, name);
}

void JGradCtlData::DelFlag(int index) {
  if (JFlagSetData* flags = GetFlagSet()) flags->Del(index);
}

void JGradCtlData::DelAllFlags() {
  JFlagSetData* flags = GetFlagSet();
  if (!flags) return;
  // Going from the last to the first keeps the remaining indexes valid after each deletion.
  for (int i = flags->Count() - 1; i >= 0; --i) flags->Del(i);
}

// ---- colour lookup

int JGradCtlData::GetColor(Point3& color, float pos, TimeValue t) {
  // Answers 1 when a colour was written. Only the bitmap path can answer 0, when no cache can be
  // built, and color is then left untouched.
  return GetMode() == kJGradModeFlag ? GetFlagColor(color, pos, t) : GetBitmapColor(color, pos, t);
}

int JGradCtlData::GetFlagColor(Point3& color, float pos, TimeValue t) {
  std::vector<FlagEntry> table = SortedFlags(*this, t);
  if (table.empty()) {
    color = Point3(0.0f, 0.0f, 0.0f);
    return 1;
  }
  // Starting at 0 with the first flag's own colour makes the stretch before that flag flat.
  float prevPos = 0.0f;
  Point3 prev = table.front().color;
  for (const FlagEntry& e : table) {
    if (pos <= e.pos) {
      // With black at 0.2 and white at 0.6, position 0.3 gives 0.1 / 0.4, a quarter of the way to
      // white. Equal positions reach this test only for a first flag at 0 and a pos of 0 or less,
      // where dividing by the span would fail.
      if (e.pos != prevPos) {
        const float span = e.pos - prevPos;
        const float along = pos - prevPos;
        color = Point3(prev.x + (e.color.x - prev.x) * along / span, prev.y + (e.color.y - prev.y) * along / span,
                       prev.z + (e.color.z - prev.z) * along / span);
      } else {
        color = prev;
      }
      return 1;
    }
    prevPos = e.pos;
    prev = e.color;
  }
  // Positions beyond the last flag keep its colour, and so does NaN, for which every comparison
  // above is false.
  color = prev;
  return 1;
}

int JGradCtlData::GetBitmapColor(Point3& color, float pos, TimeValue t) {
  // The mutex is not recursive, so code that already holds it must call BitmapColorLocked instead,
  // and must not call FreeBitmapData.
  std::lock_guard<std::mutex> lock(bitmapLock_);
  return BitmapColorLocked(color, pos, t);
}

int JGradCtlData::BitmapColorLocked(Point3& color, float pos, TimeValue t) {
  if (!BuildBitmapCacheLocked()) return 0;
  JGradBitmapHeader h;
  std::memcpy(&h, bitmap_.Data(), sizeof h);
  // Positions outside 0..1 and times before frame 0 stay inside the cache.
  const float fx = static_cast<float>(h.width - 1) * pos;
  // The nearest column to the left is taken, without blending: in a width of 5, position 0.99
  // gives 3.96 and so column 3. NaN fails both tests and stays at column 0.
  int column = 0;
  if (fx >= static_cast<float>(h.width - 1))
    column = h.width - 1;
  else if (fx > 0.0f)
    column = static_cast<int>(fx);
  const int ticks = GetTicksPerFrame();
  const int frame = ticks > 0 ? t / ticks : 0;
  // Frames past the last row start over. The second modulo handles negative frames: frame -1 with
  // 4 rows gives -1, then 3. A cache of one row always yields row 0.
  const int row = ((frame % h.height) + h.height) % h.height;
  const auto* px = reinterpret_cast<const BMM_Color_32*>(bitmap_.Data() + h.headerSize) +
                   (static_cast<std::size_t>(row) * h.width + column);
  color = Point3(px->r * kByteToUnit, px->g * kByteToUnit, px->b * kByteToUnit);
  return 1;
}

// ---- rendering

int JGradCtlData::Render(BMM_Color_24* row, TimeValue t, int width, int rows, float aspect, int grey) {
  if (GetMode() == kJGradModeFlag) return RenderFlag(row, t, width, rows, aspect, grey);
  return RenderBitmap(row, t, width, rows, aspect, grey);
}

int JGradCtlData::RenderFlag(BMM_Color_24* row, TimeValue t, int width, int rows, float, int grey) {
  if (!JGRAD_CHECK(row)) return 0;
  if (width <= 0 || rows <= 0) return 1;
  std::vector<FlagEntry> table = SortedFlags(*this, t);
  if (table.empty()) {
    std::fill(row, row + width, BMM_Color_24{});
  } else {
    float prevPos = 0.0f;
    Point3 prev = table.front().color;
    for (const FlagEntry& e : table) {
      // The first pass runs from 0 to the first flag in that flag's colour, matching GetFlagColor.
      FillSegment(row, width, prevPos, prev, e.pos, e.color, grey);
      prevPos = e.pos;
      prev = e.color;
    }
    FillSegment(row, width, prevPos, prev, 1.0f, prev, grey);
  }
  CopyFirstRow(row, width, rows);
  return 1;
}

int JGradCtlData::RenderBitmap(BMM_Color_24* row, TimeValue t, int width, int rows, float, int grey) {
  if (!JGRAD_CHECK(row)) return 0;
  if (width <= 0 || rows <= 0) return 1;
  // Silent mode belongs to the bitmap manager, not to this gradient, so the previous setting is
  // put back at the end; a return in between would leave it on.
  const int wasSilent = BitmapManager::SetSilentMode(1);
  {
    // Held for the whole row, so that another thread cannot free the cache between two pixels.
    std::lock_guard<std::mutex> lock(bitmapLock_);
    // A single pixel reads the first column.
    const float step = width > 1 ? 1.0f / static_cast<float>(width - 1) : 0.0f;
    for (int i = 0; i < width; ++i) {
      Point3 c;
      // A failure blackens the whole row, including pixels already written, and still goes on to
      // the copy and the restore below.
      if (!BitmapColorLocked(c, static_cast<float>(i) * step, t)) {
        std::fill(row, row + width, BMM_Color_24{});
        break;
      }
      row[i] = ToPixel(c, grey);
    }
  }
  CopyFirstRow(row, width, rows);
  BitmapManager::SetSilentMode(wasSilent);
  return 1;
}

// ---- bitmap reference and cache

int JGradCtlData::GetBitmapInfo(BitmapInfo& info) {
  JBinaryData* ref = GetBitmapRefData();
  if (!ref) return 0;
  const JMemBlock& blob = ref->Blob();
  // The fixed part must be complete before the length field is read; this also keeps the
  // subtraction below from wrapping around.
  if (blob.Size() < kJGradRefPiDataOffset) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(blob.Data());
  const std::uint32_t n = GetU32(p + kJGradRefPiSizeOffset);
  // A length running past the stored bytes makes the reference unusable.
  if (n > blob.Size() - kJGradRefPiDataOffset) return 0;
  const char* text = blob.Data();
  // The name may fill its field without a terminating zero, so the scan stops at the field's size;
  // the device is read the same way.
  info.SetName(std::string(text, strnlen(text, kJGradRefNameSize)).c_str());
  const char* device = text + kJGradRefDeviceOffset;
  info.SetDevice(std::string(device, strnlen(device, kJGradRefDeviceSize)).c_str());
  if (n)
    info.SetPiData(p + kJGradRefPiDataOffset, n);
  else
    info.ResetPiData();
  return 1;
}

int JGradCtlData::SetBitmapInfo(const BitmapInfo& info) {
  JBinaryData* ref = GetBitmapRefData();
  if (!ref) return 0;
  const unsigned long n = info.GetPiDataSize();
  // Keeps the total size from overflowing unsigned when the fixed part is added.
  if (n > UINT_MAX - kJGradRefPiDataOffset) return 0;
  const unsigned size = kJGradRefPiDataOffset + static_cast<unsigned>(n);
  JMemBlock block;
  if (!block.Alloc(size)) return 0;
  // The zero fill terminates both strings, since each copy stops one byte short of its field, and
  // leaves no stray bytes that would upset the comparison of references.
  std::memset(block.Data(), 0, size);
  std::strncpy(block.Data(), info.Name(), kJGradRefNameSize - 1);
  std::strncpy(block.Data() + kJGradRefDeviceOffset, info.Device(), kJGradRefDeviceSize - 1);
  auto* p = reinterpret_cast<unsigned char*>(block.Data());
  PutU32(p + kJGradRefPiSizeOffset, static_cast<std::uint32_t>(n));
  if (n) std::memcpy(p + kJGradRefPiDataOffset, info.GetPiData(), n);
  Interval valid = FOREVER;
  ref->SetValue(&block, 0, valid, CTRL_ABSOLUTE);
  FreeBitmapData();
  // Success is judged by the size of the blob now held in the leaf.
  return ref->Blob().Size() == size;
}

// The pointers lead into the cache and the lock is released on return, so they hold only until the
// cache is freed or rebuilt, for example by SetMode or SetBitmapInfo.
int JGradCtlData::GetBitmapData(JGradBitmapHeader** header, BMM_Color_32** pixels) {
  std::lock_guard<std::mutex> lock(bitmapLock_);
  if (!BuildBitmapCacheLocked()) return 0;
  if (header) *header = reinterpret_cast<JGradBitmapHeader*>(bitmap_.Data());
  if (pixels) *pixels = reinterpret_cast<BMM_Color_32*>(bitmap_.Data() + kHeaderSize);
  return 1;
}

void JGradCtlData::FreeBitmapData() {
  std::lock_guard<std::mutex> lock(bitmapLock_);
  bitmap_.Free();
  bitmapRef_.Free();
}

// The caller must hold bitmapLock_. Answers 1 with a filled cache that fits the current mode and
// reference, or 0 with an empty one.
int JGradCtlData::BuildBitmapCacheLocked() {
  const int mode = GetMode();
  JBinaryData* ref = GetBitmapRefData();
  if (bitmap_.Size() && mode == bitmapMode_ && ref && ref->Blob() == bitmapRef_) return 1;
  bitmap_.Free();
  bitmapRef_.Free();
  BitmapInfo info;
  if (!GetBitmapInfo(info)) return 0;
  Bitmap* bm = BitmapManager::Load(&info);
  info.ResetPiData();
  if (!bm) return 0;
  const int width = bm->Width();
  // Only the UV map mode keeps every row; the others use the top row alone, so time has no effect
  // on them.
  const int height = mode == kJGradModeUVMap ? bm->Height() : 1;
  // Computed in 64 bits so that the limit is tested before narrowing: 40000 x 40000 pixels need
  // 6.4 billion bytes and are refused.
  const unsigned long long bytes =
      kHeaderSize + static_cast<unsigned long long>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 4;
  if (width <= 0 || height <= 0 || bytes > UINT_MAX || !bitmap_.Alloc(static_cast<unsigned>(bytes))) {
    bitmap_.Free();
    bm->DeleteThis();
    return 0;
  }
  const JGradBitmapHeader h{kHeaderSize, width, height};
  std::memcpy(bitmap_.Data(), &h, sizeof h);
  auto* out = reinterpret_cast<BMM_Color_32*>(bitmap_.Data() + kHeaderSize);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Keeping the high byte takes 16 bits to 8: 65535 becomes 255 and 32768 becomes 128.
      BMM_Color_64 p;
      bm->GetLinearPixels(x, y, 1, &p);
      *out++ = {static_cast<unsigned char>(p.r >> 8), static_cast<unsigned char>(p.g >> 8),
                static_cast<unsigned char>(p.b >> 8), 0};
    }
  bm->DeleteThis();
  bitmapMode_ = mode;
  // The mode and reference are recorded only once the pixels are complete. ref cannot be null
  // here, because GetBitmapInfo fails without that child.
  bitmapRef_ = ref->Blob();
  return 1;
}

// ---- default-gradient resource

int JGradCtlData::SetupResource() {
  const auto* bytes = static_cast<const unsigned char*>(resData_);
  const std::size_t size = resSize_;
  if (!bytes || size < 2) return 0;
  const std::uint32_t version = GetU16(bytes);
  // Version 0 counts as success and leaves the present flags as they are; version 1 replaces them.
  if (version == 0) return 1;
  if (version != 1) return 0;
  // The old flags go before the records are checked, so a failure further on leaves only the flags
  // read up to then.
  DelAllFlags();
  std::size_t at = 2;
  for (int index = 0;; ++index) {
    // Every field read must lie inside the resource; a missing terminator is a failure.
    if (size - at < 2) return 0;
    const std::uint32_t tag = GetU16(bytes + at);
    if (tag == 0) return 1;
    // The extra byte is the least a name can take, its terminating zero.
    if (tag != 1 || size - at < kRecordFixed + 1) return 0;
    const char* name = reinterpret_cast<const char*>(bytes + at + kRecordFixed);
    const void* nul = std::memchr(name, 0, size - at - kRecordFixed);
    if (!nul) return 0;
    const std::size_t nameLen = static_cast<const char*>(nul) - name;

    auto* flag = new JFlagCtlData(0);
    // Percent to unit range: 50 becomes 0.5.
    flag->SetPos(0, static_cast<float>(GetU16(bytes + at + 2)) * 0.01f);
    flag->SetColor(0, Point3(static_cast<float>(GetU16(bytes + at + 4)) / 255.0f,
                             static_cast<float>(GetU16(bytes + at + 6)) / 255.0f,
                             static_cast<float>(GetU16(bytes + at + 8)) / 255.0f));
    flag->SetName(name);
    if (index < 2) BypassTree(flag->GetPositionData(), 1);
    AddFlag(flag, name);
    // A record named "Red" takes 10 + 3 + 1 = 14 bytes. The terminator was found inside the
    // resource, so at never passes size and size - at cannot wrap.
    at += kRecordFixed + nameLen + 1;
  }
}

// ---- gradient files

int JSaveGradientFile(JGradCtlData* gradient, const char* path) {
  if (!gradient || !path) return 0;
  return SaveRefMaker(gradient, path);
}

JGradCtlData* JLoadGradientFile(const char* path) {
  if (!path) return nullptr;
  ReferenceMaker* root = LoadRefMakerFromFile(path);
  auto* grad = dynamic_cast<JGradCtlData*>(root);
  // A file that holds some other kind of object is refused, and the loaded object is deleted here
  // because nobody else receives it.
  if (!grad && root) root->DeleteMe();
  return grad;
}
