#pragma once
// The image window of a view: bound to a tree item, it renders a picture through a callback
// whenever the item changes (synchronously until the first render has succeeded, then on a
// background thread restarted on every further change) and paints it inside a one-pixel black
// frame. The dialog control it attaches to (found by id, any QWidget) keeps its size; the window
// paints over it and takes its right-button menu of preview resolutions.
//
// Threads: the user-interface thread asks for renders (UpdateView) and paints; the render runs on
// the window's own thread and reads only what was copied for it when it was asked for
// (PrepareRender / BeginRender below), never the tree the user edits. Two locks: the thread lock
// (time, stop flag, command, thread, the request's copies) and the image lock (the shown image);
// a render never holds both.
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/pixel.h"
#include "tavrin/data/property.h"
#include "tavrin/view/view.h"
#include "tavrin/view/winproc.h"

class QWidget;
class JViewWndFilter;

// A colour of the colour callback, channels 0..1.
struct JViewColor {
  float r = 0, g = 0, b = 0, a = 1;
};

// The preview resolution in the property list of the shown item: bits 0..30 the level (0 "1:1",
// 1 "1:2", 2 or more "1:4"), bit 31 set when the reduced image is not fitted to the window.
TAVRIN_UI_API const Class_ID& JProp_ViewWnd_Resolution();
// Extension properties of the window: present, no resolution menu; the menu's marker.
TAVRIN_UI_API const Class_ID& JProp_ViewWnd_NoResMenu();
TAVRIN_UI_API const Class_ID& JProp_ViewWnd_ResMenu();

// The host's display-gamma correction of images shown on screen: a 256-entry table applied to
// every byte, when on. Off by default; set on the user-interface thread.
TAVRIN_UI_API void JSetDisplayGamma(int on, const unsigned char table[256]);
TAVRIN_UI_API int JDisplayGammaOn();

class TAVRIN_UI_API JViewWnd : public JView, public JWinProc {
 public:
  // Fills width x height pixels (row after row, top first); non-zero on success. Runs on the
  // render thread: it may ask window whether to stop (FLT_CHECKABORT) and report progress.
  using ImageCallback = int (*)(BMM_Color_24* out, void* user, TimeValue t, int width, int height, float aspect,
                                HWND window);
  // The colour at u, v (0..1 across and down), per pixel.
  using ColorCallback = JViewColor (*)(void* user, float u, float v);

  // Update flags.
  static constexpr unsigned kUpdateThread = 1;    // render on a background thread
  static constexpr unsigned kUpdateProgress = 2;  // draw a progress line while rendering
  static constexpr unsigned kUpdateDone = 4;      // the first synchronous render succeeded (kept)
  // Render results.
  static constexpr int kRenderOk = 0;
  static constexpr int kRenderNoMemory = -1;         // the image callback's buffer
  static constexpr int kRenderStopped = 1;           // stopped during a colour-callback render
  static constexpr int kRenderZeroWidth = 47824;
  static constexpr int kRenderZeroHeight = 47825;
  static constexpr int kRenderFailed = 47827;        // the image callback failed or was stopped
  static constexpr int kRenderNoColorMemory = 47828;
  // Menu commands of the resolution.
  static constexpr int kCmdRes1 = 1300, kCmdRes2 = 1301, kCmdRes4 = 1302, kCmdFit = 1303;
  // Thread priorities (as the windowing system numbers them).
  static constexpr int kPriorityBelowNormal = -1, kPriorityNormal = 0;

  JViewWnd();
  ~JViewWnd() override;

  // A window of the dialog control id showing data (null: none yet), without a callback, with a
  // colour callback or with an image callback.
  static JViewWnd* Create(JDataBase* data, int id);
  static JViewWnd* Create(JDataBase* data, int id, ColorCallback callback, void* user);
  static JViewWnd* Create(JDataBase* data, int id, ImageCallback callback, void* user);
  // Initialises a constructed window: window, when given, is the control itself (else it is found
  // by id in the dialog at Init); data goes to slot subIndex. Empty rectangle, aspect 1, no
  // callbacks.
  void Setup(QWidget* window, JDataBase* data, int subIndex, int id);
  void SetColorCallback(ColorCallback callback, void* user);
  void SetImageCallback(ImageCallback callback, void* user);
  void SetAspect(float aspect) { aspect_ = aspect; }
  float Aspect() const { return aspect_; }

  // Attaches to the control, computes the image rectangle, takes over its painting and input and
  // builds the resolution menu (unless the no-menu property is set). 0 when the control is missing.
  int Init(TimeValue t) override;
  int Own(int id) override { return id == id_ || JView::Own(id); }
  int Valid(TimeValue) override { return 0; }
  // Starts a render at t: synchronous until one has succeeded, then (flag 1) in the background,
  // a running render being stopped and restarted 200 ms after the last change.
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JView::UpdateView;
  // Stops the background render and waits for its thread (events are processed meanwhile).
  void AbortUpdate();
  // Stops, releases the shown image and detaches from the control.
  void Destroy() override;

  unsigned GetUpdateFlags() const { return flags_.load(); }
  // Answers the old flags; flag 4, once set, stays.
  unsigned SetUpdateFlags(unsigned flags);
  int GetUpdatePriority() const { return priority_; }
  int SetUpdatePriority(int priority);

  // The resolution property of data (the shown item when null): level 0, 1, 2; noFit 1 when the
  // reduced image is shown centred rather than fitted.
  virtual void GetResolution(JDataBase* data, int& level, int& noFit);
  virtual void SetResolution(JDataBase* data, int level, int noFit);

  // Replaces the shown image (display gamma applied) and redraws: an image of the image
  // rectangle's size, or one of the size given.
  JViewWnd& operator=(std::vector<BMM_Color_24> image);
  void SetImage(std::vector<BMM_Color_24> image, int width, int height);
  void Redraw();

  // The control's client rectangle shrunk by one pixel on every side.
  QRect ImageRect() const;
  // A copy of the shown image and its size (0 x 0: none), under the image lock.
  std::vector<BMM_Color_24> Image(int* width = nullptr, int* height = nullptr) const;
  // Whether a background render thread exists now; the result of the last render.
  bool Rendering() const;
  int LastResult() const { return lastResult_.load(); }
  // Renders started and renders stopped so far (both only grow).
  int RenderCount() const { return renders_.load(); }
  int StopCount() const { return stops_.load(); }
  QWidget* Window() const { return hWnd(); }
  QMenu* ResolutionMenu() const { return menu_; }
  JExtTable& Extensions() { return ext_; }
  int Id() const { return id_; }

  LRESULT WinProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  // On the user-interface thread, each time a render is asked for, before it is started: copy
  // what the render will read. Called with no lock held.
  virtual void PrepareRender(TimeValue t) { (void)t; }
  // On the rendering thread, under the thread lock, as a render begins: take over what the
  // latest PrepareRender copied.
  virtual void BeginRender() {}
  // On the rendering thread after the render, no lock held: release what BeginRender took.
  virtual void EndRender() {}
  // A line painted over the picture, centred (what the picture is not, say); "" for none. Asked
  // on the user-interface thread at each paint.
  virtual QString Caption() { return {}; }
  // The render: the image callback's or the colour callback's picture at the request's size and
  // resolution, shown on success. One of the results above.
  int UpdateView_Thread();
  std::mutex& ThreadLock() const { return threadLock_; }
  // The stop flag (0 run, -1 stop), read by the render.
  int StopFlag() const { return stop_.load(); }
  int StopAnswer() override { return stop_.load(); }

 private:
  friend class JViewWndFilter;
  void StartThread();
  void ThreadLoop(int priority);
  void JoinFinished();
  void Paint();
  void ShowMenu();
  void Progress(int current, int last);
  bool ResizeRequest();

  int id_ = -1;
  QPointer<QWidget> control_;   // given to Setup, else found at Init
  JViewWndFilter* filter_ = nullptr;
  QPointer<QMenu> menu_;
  JExtTable ext_;
  float aspect_ = 1.0f;
  ImageCallback imageCb_ = nullptr;
  ColorCallback colorCb_ = nullptr;
  void* user_ = nullptr;
  std::atomic<unsigned> flags_{0};
  int priority_ = kPriorityNormal;

  // Thread lock: the request (time, rectangle, resolution), stop flag, command and thread.
  mutable std::mutex threadLock_;
  struct Request {
    TimeValue time = 0;
    int width = 0, height = 0;
    int level = 0, noFit = 0;
  };
  Request pending_, current_;
  std::atomic<int> stop_{0};
  int command_ = 0;  // 0 render, 1 restart pending, -1 exit
  bool running_ = false;
  std::thread thread_;
  std::condition_variable wake_;  // ends the 200 ms settle at once when the thread is told to exit
  std::atomic<long> tid_{0};      // the render thread's id, for raising its priority

  // Image lock: the shown image.
  mutable std::mutex imageLock_;
  std::vector<BMM_Color_24> image_;
  int imageW_ = 0, imageH_ = 0;

  // The progress line, on the user-interface thread.
  int progressCur_ = 0, progressLast_ = 0;
  std::atomic<int> lastResult_{0};
  std::atomic<int> renders_{0}, stops_{0};
};
