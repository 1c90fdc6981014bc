#pragma once
// The post-production queue's view of a filter: frame range and filter information, the
// track-view node that carries a filter's animated settings, and the ImageFilter interface.
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/control.h"

class FrameRange {
 public:
  int First() const { return first_; }
  int Last() const { return last_; }
  int Count() const { return last_ - first_ + 1; }
  int Current() const { return current_; }
  int Elapsed() const { return current_ - first_; }
  void SetFirst(int f) { first_ = f; }
  void SetLast(int l) { last_ = l; }
  void SetCurrent(int c) { current_ = c; }

 private:
  int first_ = 0, last_ = 0, current_ = 0;
};

class HOST_API ImageFilterInfo {
 public:
  FrameRange QueueRange;  // the queue's frames, with the frame being rendered as Current
  // The setup dialog's title.
  void SetResource(const char* text) { resource_ = text ? text : ""; }
  const char* Resource() const { return resource_.c_str(); }

 private:
  std::string resource_;
};

// A track-view node: a named list of controllers, each held as a reference (a controller
// removed from the list and held by nothing else is deleted).
class HOST_API ITrackViewNode : public ReferenceTarget {
 public:
  ~ITrackViewNode() override;
  void AddController(Control* c, const char* name, Class_ID cid = Class_ID());
  int NumItems() const { return static_cast<int>(items_.size()); }
  void RemoveItem(int i);
  Control* GetController(int i) const;
  const char* GetName(int i) const;

  int NumRefs() override { return NumItems(); }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  int NumSubs() override { return NumItems(); }
  Animatable* SubAnim(int i) override { return GetController(i); }
  CStr SubAnimName(int i) override { return CStr(GetName(i)); }
  void DeleteThis() override { delete this; }

 private:
  struct Item {
    Control* ctrl;
    std::string name;
    Class_ID cid;
  };
  std::vector<Item> items_;
};
HOST_API ITrackViewNode* CreateITrackViewNode();

// Capabilities of GetFilterCapabilities.
constexpr unsigned int IMGFLT_FILTER = 1;
constexpr unsigned int IMGFLT_MASK = 2;
constexpr unsigned int IMGFLT_CONTROL = 4;

class HOST_API ImageFilter : public HostObject {
 public:
  ImageFilter() = default;
  ImageFilter(const ImageFilter&) = delete;
  ImageFilter& operator=(const ImageFilter&) = delete;
  // Deletes the track-view node the filter created (and so its settings).
  ~ImageFilter() override;

  virtual const char* GetFilterDescription() = 0;
  virtual const char* GetFilterAuthor() = 0;
  virtual const char* GetFilterCopyright() = 0;
  virtual unsigned int GetFilterVersion() = 0;
  virtual unsigned int GetFilterCapabilities() = 0;
  virtual void ShowFilterAbout(HWND hWnd) = 0;
  // 1 when the user accepted the settings.
  virtual BOOL ShowControl(HWND hWnd) = 0;
  virtual void SetSource(Bitmap* map) { srcmap = map; }
  virtual void SetForeground(Bitmap* map) { frgmap = map; }
  virtual void SetMask(Bitmap* map) { mskmap = map; }
  virtual void SetFilterInfo(ImageFilterInfo* info) { ifi = info; }
  // 1 when the frame was filtered, 0 on failure or stop.
  virtual BOOL Render(HWND hWnd) = 0;
  virtual Interface* Max();
  // dst = a + (b - a) * t / 65535 per channel.
  virtual void Lerp(BMM_Color_64* dst, const BMM_Color_64* a, const BMM_Color_64* b, USHORT t);
  // The same over whole bitmaps of one size; 0 when a bitmap is missing or the sizes differ.
  virtual BOOL Lerp(Bitmap* dst, Bitmap* a, Bitmap* b, USHORT t);
  // Size in bytes of the configuration block, or 0 when the filter keeps none.
  virtual unsigned long EvaluateConfigure() = 0;
  virtual BOOL LoadConfigure(void* ptr) = 0;
  virtual BOOL SaveConfigure(void* ptr) = 0;
  // Asks the host to render its queue for a preview of width x height pixels of that pixel aspect
  // at time t, with hWnd the progress window: type 2 up to and including this filter, type 3 the
  // whole queue. *bm receives a new bitmap (the caller deletes it), *fg the foreground when fg is
  // not null. 0 when the host made none (without a preview service: always).
  virtual BOOL CreatePreview(HWND hWnd, Bitmap** bm, TimeValue t, int width, int height, float aspect, Bitmap** fg,
                             int type);
  virtual ULONG ChannelsRequired() { return BMM_CHAN_NONE; }
  virtual HWND DlgHandle() { return dlg; }
  virtual void MakeDlgInteractive(HWND hWnd) { dlg = hWnd; }
  virtual BOOL IsInteractive() { return dlg != nullptr; }
  // Creates the filter's track-view node (once; later calls answer the same node).
  virtual ITrackViewNode* CreateNode();
  virtual ITrackViewNode* Node() { return node; }
  virtual void FilterUpdate() {}

  Bitmap* SourceMap() const { return srcmap; }
  Bitmap* ForegroundMap() const { return frgmap; }
  Bitmap* MaskMap() const { return mskmap; }
  ImageFilterInfo* FilterInfo() const { return ifi; }
  // Gives the filter a node made elsewhere (a scene being loaded); the filter then owns it.
  void SetNode(ITrackViewNode* n);

 protected:
  Bitmap* srcmap = nullptr;
  Bitmap* frgmap = nullptr;
  Bitmap* mskmap = nullptr;
  ImageFilterInfo* ifi = nullptr;
  ITrackViewNode* node = nullptr;
  HWND dlg = nullptr;
};
using ImageFilterRTTI = ImageFilter;

// The queue preview of a host program that has a queue; it answers as CreatePreview does. One
// service at a time, installed and read on the user-interface thread; null removes it.
using QueuePreviewService = BOOL (*)(void* user, ImageFilter* filter, HWND hWnd, Bitmap** bm, TimeValue t, int width,
                                     int height, float aspect, Bitmap** fg, int type);
HOST_API void SetQueuePreviewService(QueuePreviewService service, void* user);
