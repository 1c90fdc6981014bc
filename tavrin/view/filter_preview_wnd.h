#pragma once
// The filter dialogs' preview: a JViewWnd whose picture is the filter run on a small frame (the
// default picture, a default background of the dialog's choice, or a frame the host's queue
// rendered up to this filter), secondary windows that reuse that queue frame, and the "Update"
// button that forces a fresh preview.
//
// The render thread runs a filter of the previewed one's class over a clone of its tree made at
// the request, with the scene as it was then: the user goes on editing the real tree meanwhile.
// The queue frame is asked of the host on the user-interface thread, before the render starts
// (the host renders its queue there).
#include <memory>
#include <vector>

#include "host/interface.h"
#include "tavrin/filter/filter.h"
#include "tavrin/view/preview_setup.h"
#include "tavrin/view/view_wnd.h"

class JFilterSecondaryPreviewWnd;

// Fills the frame as the filter's background; non-zero when it did. Runs on the render thread,
// with the clone of the filter.
using JDefaultBackFunc = int (*)(Bitmap* bm, JFilterBase* filter, TimeValue t);
// Draws into the secondary window's bitmap; its result is the render's. On the render thread.
using JSecondaryDrawFunc = int (*)(Bitmap* bm, void* user, TimeValue t, int width, int height, float aspect,
                                   HWND window);

// The frame of a preview of w x h for an output image of outW x outH at pixel aspect outAspect:
// r = round(outW x outAspect / outH x 75) x 0.01 (1 for 4:3); r >= 1 keeps the width and divides
// the height by r, else the width is r x w.
TAVRIN_UI_API void JPreviewFrameSize(int w, int h, int outW, int outH, float outAspect, int* frameW, int* frameH);

class TAVRIN_UI_API JFilterPreviewWnd : public JViewWnd {
 public:
  JFilterPreviewWnd();
  ~JFilterPreviewWnd() override;
  // data: what the window shows (its resolution property lives there); onOff and rqOnOff the
  // "Preview" and "RQ Queue" switches (slots 1 and 2).
  static JFilterPreviewWnd* Create(JFilterBase* filter, JDataBase* data, int id, JDataBase* onOff,
                                   JDataBase* rqOnOff);
  void Set(JDataBase* data, int subIndex, JDataBase* onOff, JDataBase* rqOnOff);
  void SetFilter(JFilterBase* filter) { filter_ = filter; }
  JFilterBase* Filter() const { return filter_; }
  // The switches at the dialog's time; no switch reads as on for "Preview", off for "RQ Queue".
  int GetOnOff();
  int GetRQOnOff();
  JDefaultBackFunc SetDefaultBack(JDefaultBackFunc callback);
  JDefaultBackFunc GetDefaultBack() const { return back_; }
  // Forgets the kept queue frame and renders at t.
  void FullUpdate(TimeValue t);
  void AddSecondary(JFilterSecondaryPreviewWnd* wnd);
  void RemoveSecondary(JFilterSecondaryPreviewWnd* wnd);
  void UpdateSecondaries(TimeValue t);
  // Also forgets the queue frame.
  void SetResolution(JDataBase* data, int level, int noFit) override;
  void Destroy() override;

  // The kept queue frame (null: none) and its time (-1: none), under the thread lock.
  std::shared_ptr<Bitmap> QueueFrame() const;
  TimeValue QueueTime() const;

  static int JFilterPreviewFunc(BMM_Color_24* out, void* user, TimeValue t, int w, int h, float aspect, HWND window);

 protected:
  // With the switch off the picture is black: it says why, and how to see one.
  QString Caption() override;
  void PrepareRender(TimeValue t) override;
  void BeginRender() override;
  void EndRender() override;

 private:
  struct Job;
  void ForgetQueueFrame();
  void FetchQueueFrame(TimeValue t, int frameW, int frameH, float aspect);

  JFilterBase* filter_ = nullptr;
  JDefaultBackFunc back_ = nullptr;
  std::vector<JFilterSecondaryPreviewWnd*> secondaries_;
  // Thread lock: the kept queue frame and foreground, their time; the job asked for last.
  std::shared_ptr<Bitmap> queue_, queueFg_;
  TimeValue queueTime_ = -1;
  std::shared_ptr<Job> pendingJob_;
  // The render thread's own.
  std::shared_ptr<Job> job_;
  bool fetching_ = false;
};

class TAVRIN_UI_API JFilterSecondaryPreviewWnd : public JViewWnd {
 public:
  JFilterSecondaryPreviewWnd();
  ~JFilterSecondaryPreviewWnd() override;
  // Registers itself with the primary.
  static JFilterSecondaryPreviewWnd* Create(JFilterPreviewWnd* primary, JDataBase* data, int id,
                                            JSecondaryDrawFunc draw, void* user, JDataBase* onOff);
  void Set(JDataBase* data, int subIndex, JDataBase* onOff);
  int GetOnOff();
  JDefaultBackFunc SetDefaultBack(JDefaultBackFunc callback);
  JDefaultBackFunc GetDefaultBack() const { return back_; }
  JFilterPreviewWnd* Primary() const { return primary_; }
  void ForgetPrimary() { primary_ = nullptr; }
  void Destroy() override;

  static int JFilterSecondaryPreviewFunc(BMM_Color_24* out, void* user, TimeValue t, int w, int h, float aspect,
                                         HWND window);

 protected:
  // With the switch off the picture is black: it says why, and how to see one.
  QString Caption() override;
  void PrepareRender(TimeValue t) override;
  void BeginRender() override;
  void EndRender() override;

 private:
  struct Job;
  JFilterPreviewWnd* primary_ = nullptr;
  JDefaultBackFunc back_ = nullptr;
  JSecondaryDrawFunc draw_ = nullptr;
  void* drawUser_ = nullptr;
  std::shared_ptr<Job> pendingJob_, job_;
};

// The "Update" button of a preview: calls its callback, then, disabled meanwhile, FullUpdate at
// the dialog's time. Disabled while the filter is being added to the queue.
class TAVRIN_UI_API JUpdateFPWButton : public JView {
 public:
  using Callback = void (*)(JUpdateFPWButton* button, void* user);
  static JUpdateFPWButton* Create(JFilterPreviewWnd* preview, int id, Callback callback = nullptr,
                                  void* user = nullptr);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == id_; }
  int Valid(TimeValue) override { return 1; }
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  using JView::UpdateView;
  void SetPreview(JFilterPreviewWnd* preview) { preview_ = preview; }

 private:
  JUpdateFPWButton(JFilterPreviewWnd* preview, int id, Callback callback, void* user)
      : preview_(preview), id_(id), callback_(callback), user_(user) {}
  JFilterPreviewWnd* preview_;
  int id_;
  Callback callback_;
  void* user_;
};
