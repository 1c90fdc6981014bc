#include "tavrin/view/uni_window.h"

#include <QEvent>
#include <QResizeEvent>

// Widget classes need no registration with the windowing system: the class exists (and
// FindChildByClass finds its windows by the name "JUniversalWindow") from load on.
int JWinProc::Register() { return 1; }

JUniversalWindow::JUniversalWindow(JWinProc* owner, QWidget* parent) : QWidget(parent) {
  setCursor(Qt::ArrowCursor);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  if (!owner) return;
  SetWinProc(this, owner);
  owner->WinProc(WM_CREATE, 0, 0);
}

JUniversalWindow::~JUniversalWindow() {
  if (JWinProc* owner = GetWinProc(this)) {
    owner->WinProc(WM_DESTROY, 0, 0);
    if (GetWinProc(this) == owner) SetWinProc(this, nullptr);
  }
}

bool JUniversalWindow::event(QEvent* e) {
  JWinProc* owner = GetWinProc(this);
  if (!owner) return QWidget::event(e);
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  if (JMouseMessage(e, msg, wParam, lParam)) {
    if (owner->WinProc(msg, wParam, lParam)) return true;
  } else if (e->type() == QEvent::Paint) {
    // A QPainter on the window is allowed while the object handles this.
    if (owner->WinProc(WM_PAINT, 0, 0)) return true;
  } else if (e->type() == QEvent::Resize) {
    const QSize s = static_cast<QResizeEvent*>(e)->size();
    owner->WinProc(WM_SIZE, 0, MAKELPARAM(s.width(), s.height()));
  }
  return QWidget::event(e);
}
