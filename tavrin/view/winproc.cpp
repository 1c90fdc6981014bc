#include "tavrin/view/winproc.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>
#include <QThread>
#include <deque>
#include <mutex>
#include <string>

#include "host/qt/colorswatch.h"
#include "host/qt/custbutton.h"
#include "host/qt/spinner.h"
#include "tavrin/plugin.h"

namespace {
// Takes the posted messages on the user-interface thread. Kept for the process: a message may
// arrive while the application winds down.
class PostedDelivery : public QObject {
  Q_OBJECT
 public:
  // First called on the user-interface thread (binding a widget), which then owns it.
  static PostedDelivery* Instance() {
    static PostedDelivery* delivery = new PostedDelivery;
    return delivery;
  }
  Q_INVOKABLE void Deliver() { JWinProc::DeliverPosted(); }
};

}  // namespace

JWinProc::JWinProc() : alive_(std::make_shared<JWinProc*>(this)) {}

JWinProc::~JWinProc() {
  *alive_ = nullptr;
  QWidget* w = widget_;
  Bind(nullptr);
  if (w && BoundHostWindow(w) == this) BindHostWindow(w, nullptr);
}

LRESULT JWinProc::WinProc(UINT, WPARAM, LPARAM) { return 0; }

namespace {
bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || app->thread() == QThread::currentThread();
}
}  // namespace

void JWinProc::Bind(QWidget* widget) {
  if (destroyed_) QObject::disconnect(destroyed_);
  {
    std::lock_guard lock(widgetLock_);
    widget_ = widget;
  }
  if (!widget) return;
  PostedDelivery::Instance();
  BindHostWindow(widget, this);
  // Direct: cleared on the destroying thread before the widget's memory goes.
  destroyed_ = QObject::connect(widget, &QObject::destroyed, [this] {
    std::lock_guard lock(widgetLock_);
    widget_ = nullptr;
  });
}

LRESULT JWinProc::Receive(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (OnUiThread()) return Dispatch(msg, wParam, lParam);
  if (msg == FLT_CHECKABORT) {
    if (int* answer = reinterpret_cast<int*>(lParam)) *answer = StopAnswer();
    return 0;
  }
  Post(msg, wParam, lParam);
  return 0;
}

namespace {

// Messages from other threads wait here, under a lock of ours, and the user-interface thread
// takes them in order. The posted call carries nothing itself: what it would carry would be
// handed over inside Qt's own event queue, where the race detector cannot see the hand-over.
struct Posted {
  std::weak_ptr<JWinProc*> alive;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool isText;
  std::string text;
};
std::mutex& PostedLock() {
  static std::mutex lock;
  return lock;
}
std::deque<Posted>& PostedQueue() {
  static std::deque<Posted> queue;
  return queue;
}

}  // namespace

void JWinProc::DeliverPosted() {
  std::deque<Posted> due;
  {
    std::lock_guard lock(PostedLock());
    due.swap(PostedQueue());
  }
  for (const Posted& p : due) {
    auto self = p.alive.lock();
    if (!self || !*self || !(*self)->hWnd()) continue;
    (*self)->Dispatch(p.msg, p.wParam, p.isText ? reinterpret_cast<LPARAM>(p.text.c_str()) : p.lParam);
  }
}

int JWinProc::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
  Posted p{alive_, msg, wParam, lParam, msg == FLT_TEXTMSG && lParam != 0, {}};
  if (p.isText) p.text = reinterpret_cast<const char*>(lParam);
  std::lock_guard lock(widgetLock_);
  if (!widget_ || !QCoreApplication::instance()) return 0;
  {
    std::lock_guard queue(PostedLock());
    PostedQueue().push_back(std::move(p));
  }
  // By name, to an object of the user-interface thread that outlives every widget: the object and
  // its widget are looked for again when the message arrives.
  QMetaObject::invokeMethod(PostedDelivery::Instance(), "Deliver", Qt::QueuedConnection);
  return 1;
}

#include "winproc.moc"

HINSTANCE JDlgProc::GetInstanceHandle() { return TavrinInstance(); }

namespace {

WPARAM KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers keys) {
  WPARAM w = 0;
  if (buttons & Qt::LeftButton) w |= MK_LBUTTON;
  if (buttons & Qt::RightButton) w |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) w |= MK_MBUTTON;
  if (keys & Qt::ShiftModifier) w |= MK_SHIFT;
  if (keys & Qt::ControlModifier) w |= MK_CONTROL;
  return w;
}

// The message of a button event: down, up and double click follow one another in each button's
// group of three.
UINT ButtonMessage(Qt::MouseButton button, QEvent::Type type) {
  UINT first = 0;
  switch (button) {
    case Qt::LeftButton: first = WM_LBUTTONDOWN; break;
    case Qt::RightButton: first = WM_RBUTTONDOWN; break;
    case Qt::MiddleButton: first = WM_MBUTTONDOWN; break;
    default: return 0;
  }
  // For the left button, 0x0201 becomes 0x0202 on release and 0x0203 on a double click.
  if (type == QEvent::MouseButtonRelease) return first + 1;
  if (type == QEvent::MouseButtonDblClick) return first + 2;
  return first;
}

}  // namespace

int JMouseMessage(const QEvent* e, UINT& msg, WPARAM& wParam, LPARAM& lParam) {
  switch (e->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      auto* m = static_cast<const QMouseEvent*>(e);
      msg = e->type() == QEvent::MouseMove ? WM_MOUSEMOVE : ButtonMessage(m->button(), e->type());
      if (!msg) return 0;
      const QPoint at = m->position().toPoint();
      // buttons() no longer holds a button that has just been released, so WM_LBUTTONUP arrives
      // without MK_LBUTTON.
      wParam = KeyFlags(m->buttons(), m->modifiers());
      // A drag beyond the left edge keeps its sign: x -5 is stored as 0xFFFB, and GET_X_LPARAM
      // gives -5 again.
      lParam = MAKELPARAM(at.x(), at.y());
      return 1;
    }
    case QEvent::Wheel: {
      auto* w = static_cast<const QWheelEvent*>(e);
      const QPoint at = w->globalPosition().toPoint();
      msg = WM_MOUSEWHEEL;
      wParam = MAKEWPARAM(static_cast<int>(KeyFlags(w->buttons(), w->modifiers())), w->angleDelta().y());
      lParam = MAKELPARAM(at.x(), at.y());
      return 1;
    }
    default:
      return 0;
  }
}

JWinProc* GetWinProc(const QWidget* widget) { return dynamic_cast<JWinProc*>(BoundHostWindow(widget)); }

void SetWinProc(QWidget* widget, JWinProc* proc) {
  if (!widget) return;
  if (JWinProc* old = GetWinProc(widget); old && old != proc && old->hWnd() == widget) old->Bind(nullptr);
  BindHostWindow(widget, nullptr);
  if (proc) proc->Bind(widget);
}

QWidget* GetSafeOwner(QWidget* widget) { return widget ? widget->window() : nullptr; }

void SetCheck(QWidget* control, int state) {
  if (auto* b = qobject_cast<QAbstractButton*>(control)) b->setChecked(state != 0);
}

int GetCheck(const QWidget* control) {
  auto* b = qobject_cast<const QAbstractButton*>(control);
  return b && b->isChecked() ? 1 : 0;
}

void SetCheck(QWidget* dlg, int id, int state) {
  if (id != -1) SetCheck(FindControl(dlg, id), state);
}

int GetCheck(const QWidget* dlg, int id) { return id == -1 ? 1 : GetCheck(FindControl(dlg, id)); }

QWidget* FindChildByClass(const QWidget* parent, const char* className) {
  if (!parent || !className) return nullptr;
  for (QWidget* w : parent->findChildren<QWidget*>())
    if (qstrcmp(w->metaObject()->className(), className) == 0) return w;
  return nullptr;
}

// Handlers run inside this call, so the caller's state may have changed when it returns.
void JPumpMessages() { QCoreApplication::processEvents(); }

void RouteStandardControls(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // The routed property prevents a second connection when the function runs again after controls
    // were added; without it one click would be reported twice.
    if (ControlId(w) < 0 || w->property("routed").toBool()) continue;
    if (qobject_cast<HCustButton*>(w) || qobject_cast<HColorSwatch*>(w) || qobject_cast<HSpinner*>(w)) continue;
    if (qobject_cast<HSpinner*>(w->parentWidget())) continue;  // the spinner's own edit field
    w->setProperty("routed", true);
    // clicked, activated and textEdited do not fire for setChecked, setCurrentIndex or setText, so
    // values set by code raise no message there; currentChanged fires for both.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      QObject::connect(b, &QAbstractButton::clicked, b, [b] { NotifyOwner(b, WM_COMMAND, BN_CLICKED); });
    else if (auto* c = qobject_cast<QComboBox*>(w))
      QObject::connect(c, &QComboBox::activated, c, [c] { NotifyOwner(c, WM_COMMAND, CBN_SELCHANGE); });
    else if (auto* e = qobject_cast<QLineEdit*>(w))
      QObject::connect(e, &QLineEdit::textEdited, e, [e] { NotifyOwner(e, WM_COMMAND, EN_CHANGE); });
    else if (auto* t = qobject_cast<QTabWidget*>(w))
      QObject::connect(t, &QTabWidget::currentChanged, t, [t] { NotifyOwner(t, WM_NOTIFY, TCN_SELCHANGE); });
  }
}
