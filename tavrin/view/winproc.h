#pragma once
// Window binding: one object per widget. SendMessage on the user-interface thread calls the
// object at once; a message sent or posted from another thread is queued onto the user-interface
// thread (status texts are copied) and dropped there if the object or its widget is gone by
// then, except the stop query, which is answered at once from a flag so that a render never
// waits for the user-interface thread. From another thread, a message to an object without a
// widget is dropped.
#include <QMetaObject>
#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>

#include "host/interface.h"
#include "host/module.h"
#include "host/qt/custctl.h"
#include "tavrin/view/export.h"

class QEvent;

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = WM_MOUSEWHEEL;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Two signed 16-bit coordinates in one parameter, x low.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(hi) & 0xFFFF) << 16 | (static_cast<std::uint32_t>(lo) & 0xFFFF));
}
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<std::int16_t>(l & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }

class TAVRIN_UI_API JWinProc : public HostWindow {
 public:
  // Makes the universal window class (uni_window.h) known, once; 1 when it is.
  static int Register();
  JWinProc();
  ~JWinProc() override;
  virtual LRESULT WinProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // Binds the object to the widget (and the widget to the object); null unbinds. On the
  // user-interface thread only, as hWnd.
  void Bind(QWidget* widget);
  QWidget* hWnd() const { return widget_; }

  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override;
  int Post(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Hands the messages other threads posted to their objects, on the user-interface thread.
  static void DeliverPosted();
  // What the stop query answers when it comes from another thread (non-zero: stop).
  void SetStopRequest(int flag) { stop_.store(flag); }

 protected:
  virtual LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) { return WinProc(msg, wParam, lParam); }
  virtual int StopAnswer() { return stop_.load(); }

 private:
  // Written on the user-interface thread (bound, unbound, destroyed) under the lock, which other
  // threads take to read it.
  QWidget* widget_ = nullptr;
  mutable std::mutex widgetLock_;
  QMetaObject::Connection destroyed_;
  std::atomic<int> stop_{0};
  // Queued messages check this before they reach the object: it may be gone by then.
  std::shared_ptr<JWinProc*> alive_;
};

class TAVRIN_UI_API JDlgProc : public JWinProc {
 public:
  virtual LRESULT DlgProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)msg;
    (void)wParam;
    (void)lParam;
    return 0;
  }
  // The module whose resources (icons, bitmaps, strings) the dialog uses.
  virtual HINSTANCE GetInstanceHandle();
  virtual int IdDlg() { return 0; }
  QWidget* hDlg() const { return hWnd(); }

 protected:
  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) override { return DlgProc(msg, wParam, lParam); }
};

// The object bound to the widget, or null.
TAVRIN_UI_API JWinProc* GetWinProc(const QWidget* widget);
// Binds the object to the widget; a null object unbinds whatever is bound.
TAVRIN_UI_API void SetWinProc(QWidget* widget, JWinProc* proc);
// The same for dialogs.
inline JDlgProc* GetDlgProc(const QWidget* dialog) { return dynamic_cast<JDlgProc*>(GetWinProc(dialog)); }
inline void SetDlgProc(QWidget* dialog, JDlgProc* proc) { SetWinProc(dialog, proc); }
// The top-level window the widget lives in.
TAVRIN_UI_API QWidget* GetSafeOwner(QWidget* widget);
// Check state of a check box, radio or check-type button; id -1 is ignored (GetCheck answers 1).
TAVRIN_UI_API void SetCheck(QWidget* dlg, int id, int state);
TAVRIN_UI_API int GetCheck(const QWidget* dlg, int id);
TAVRIN_UI_API void SetCheck(QWidget* control, int state);
TAVRIN_UI_API int GetCheck(const QWidget* control);
// The first child (at any depth) whose class name is the text.
TAVRIN_UI_API QWidget* FindChildByClass(const QWidget* parent, const char* className);
// A mouse event as the windowing system's mouse message: coordinates in the widget (the screen
// for the wheel, whose delta is in the high word of wParam), buttons and modifier keys as MK_
// flags. 0 for any other event.
TAVRIN_UI_API int JMouseMessage(const QEvent* e, UINT& msg, WPARAM& wParam, LPARAM& lParam);
// The host's current time (the editor's time slider).
inline TimeValue GetTime() { return GetCOREInterface()->GetTime(); }
// Lets the user interface process what is pending.
TAVRIN_UI_API void JPumpMessages();
// The standard widgets below root report as the windowing system's own controls do: buttons
// WM_COMMAND BN_CLICKED, edits EN_CHANGE, drop-down lists CBN_SELCHANGE, tab widgets WM_NOTIFY.
// The host's custom controls report by themselves. Each widget is wired once.
TAVRIN_UI_API void RouteStandardControls(QWidget* root);
