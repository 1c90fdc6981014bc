/*
 * Keeps a filter's controllers in a track-view node, blends pixels and forwards preview requests
 * to an installed service. The node's item list and its references share one index, so both must
 * change together. The filter owns its node, whether made by CreateNode or handed to SetNode, and
 * deletes it on replacement or destruction.
 */
#include "host/imagefilter.h"

#include "host/interface.h"

ITrackViewNode::~ITrackViewNode() = default;

void ITrackViewNode::AddController(Control* c, const char* name, Class_ID cid) {
  if (!c) return;
  // The empty item must exist first, since SetReference ignores an index outside the list.
  items_.push_back(Item{nullptr, name ? name : "", cid});
  // A refused reference leaves no empty item behind.
  if (MakeRefByID(FOREVER, NumItems() - 1, c) != REF_SUCCEED) items_.pop_back();
}

void ITrackViewNode::RemoveItem(int i) {
  if (i < 0 || i >= NumItems()) return;
  // The reference goes while i still names this item; after the erase, i would name the next one.
  DeleteReference(i);
  items_.erase(items_.begin() + i);
}

Control* ITrackViewNode::GetController(int i) const { return i >= 0 && i < NumItems() ? items_[i].ctrl : nullptr; }

const char* ITrackViewNode::GetName(int i) const { return i >= 0 && i < NumItems() ? items_[i].name.c_str() : ""; }

RefTargetHandle ITrackViewNode::GetReference(int i) { return GetController(i); }

void ITrackViewNode::SetReference(int i, RefTargetHandle target) {
  if (i < 0 || i >= NumItems()) return;
  items_[i].ctrl = dynamic_cast<Control*>(target);
}

ITrackViewNode* CreateITrackViewNode() { return new ITrackViewNode; }

ImageFilter::~ImageFilter() {
  if (node) node->DeleteMe();
}

Interface* ImageFilter::Max() { return GetCOREInterface(); }

void ImageFilter::Lerp(BMM_Color_64* dst, const BMM_Color_64* a, const BMM_Color_64* b, USHORT t) {
  auto mix = [t](USHORT x, USHORT y) {
    // Signed arithmetic lets y lie below x: 1000 to 0 at t = 32768 gives 1000 - 500 = 500. The
    // division truncates toward x, and t = 65535 gives exactly y.
    return static_cast<USHORT>(x + (static_cast<long>(y) - x) * static_cast<long>(t) / 65535);
  };
  dst->r = mix(a->r, b->r);
  dst->g = mix(a->g, b->g);
  dst->b = mix(a->b, b->b);
  dst->a = mix(a->a, b->a);
}

BOOL ImageFilter::Lerp(Bitmap* dst, Bitmap* a, Bitmap* b, USHORT t) {
  if (!dst || !a || !b) return 0;
  const int w = dst->Width(), h = dst->Height();
  if (a->Width() != w || b->Width() != w || a->Height() != h || b->Height() != h) return 0;
  BMM_Color_64* d = dst->Pixels();
  const BMM_Color_64* pa = a->Pixels();
  const BMM_Color_64* pb = b->Pixels();
  // Calls the virtual pixel Lerp, so a filter that overrides it changes this blend too.
  for (long i = 0, n = static_cast<long>(w) * h; i < n; ++i) Lerp(d + i, pa + i, pb + i, t);
  return 1;
}

namespace {
QueuePreviewService gPreviewService = nullptr;
void* gPreviewUser = nullptr;
}  // namespace

void SetQueuePreviewService(QueuePreviewService service, void* user) {
  gPreviewService = service;
  gPreviewUser = service ? user : nullptr;
}

BOOL ImageFilter::CreatePreview(HWND hWnd, Bitmap** bm, TimeValue t, int width, int height, float aspect, Bitmap** fg,
                                int type) {
  if (!bm || width < 1 || height < 1 || !gPreviewService) return 0;
  return gPreviewService(gPreviewUser, this, hWnd, bm, t, width, height, aspect, fg, type);
}

ITrackViewNode* ImageFilter::CreateNode() {
  if (!node) node = CreateITrackViewNode();
  return node;
}

void ImageFilter::SetNode(ITrackViewNode* n) {
  // Without this test, setting the same node again would delete it and keep the dead pointer.
  if (n == node) return;
  if (node) node->DeleteMe();
  node = n;
}
