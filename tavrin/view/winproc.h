#pragma once
// Window binding: one object per widget. SendMessage on the widget's thread calls the object at
// once; a message sent or posted from another thread is queued onto the widget's thread (status
// texts are copied), except the stop query, which is answered at once from a flag so that a
// render never waits for the user-interface thread.
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "host/qt/custctl.h"
#include "tavrin/view/export.h"

class TAVRIN_UI_API JWinProc : public HostWindow {
 public:
  JWinProc();
  ~JWinProc() override;
  virtual LRESULT WinProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // Binds the object to the widget (and the widget to the object).
  void Bind(QWidget* widget);
  QWidget* hWnd() const { return widget_; }

  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override;
  int Post(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // What the stop query answers when it comes from another thread (non-zero: stop).
  void SetStopRequest(int flag) { stop_.store(flag); }

 protected:
  virtual LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) { return WinProc(msg, wParam, lParam); }
  virtual int StopAnswer() { return stop_.load(); }

 private:
  QPointer<QWidget> widget_;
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
  virtual int IdDlg() { return 0; }
  QWidget* hDlg() const { return hWnd(); }

 protected:
  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) override { return DlgProc(msg, wParam, lParam); }
};

// The object bound to the widget, or null.
TAVRIN_UI_API JWinProc* GetWinProc(const QWidget* widget);
// The top-level window the widget lives in.
TAVRIN_UI_API QWidget* GetSafeOwner(QWidget* widget);
// Check state of a check box, radio or check-type button; id -1 is ignored (GetCheck answers 1).
TAVRIN_UI_API void SetCheck(QWidget* dlg, int id, int state);
TAVRIN_UI_API int GetCheck(const QWidget* dlg, int id);
TAVRIN_UI_API void SetCheck(QWidget* control, int state);
TAVRIN_UI_API int GetCheck(const QWidget* control);
// The first child (at any depth) whose class name is the text.
TAVRIN_UI_API QWidget* FindChildByClass(const QWidget* parent, const char* className);
// Lets the user interface process what is pending.
TAVRIN_UI_API void JPumpMessages();
// The standard widgets below root report as the windowing system's own controls do: buttons
// WM_COMMAND BN_CLICKED, edits EN_CHANGE, drop-down lists CBN_SELCHANGE, tab widgets WM_NOTIFY.
// The host's custom controls report by themselves. Each widget is wired once.
TAVRIN_UI_API void RouteStandardControls(QWidget* root);
