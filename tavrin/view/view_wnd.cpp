/*
 * Renders a picture for a control and paints it there, either on the calling thread or on a
 * worker. UpdateView keeps the newest request in pending_ and renders it at once or leaves it to
 * ThreadLoop; UpdateView_Thread gets the pixels from a callback, and SetImage stores them and asks
 * for a repaint. threadLock_ guards the request and the worker's state, imageLock_ guards the
 * finished image, and stop_ tells a running render to give up. An event filter brings the
 * control's paint, resize and right-click events back to the window.
 */
#include "tavrin/view/view_wnd.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QThread>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QCursor>
#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "tavrin/data/database.h"
#include "tavrin/view/view_dialog.h"

// Key under which a data item keeps its packed resolution setting; GetResolution describes the
// bits.
const Class_ID& JProp_ViewWnd_Resolution() {
  static const Class_ID id(0x282d35c6, 0x44985440);
  return id;
}
// Has to be on the view before Init, which builds no resolution menu if it finds this property.
const Class_ID& JProp_ViewWnd_NoResMenu() {
  static const Class_ID id(0x6bef0e7f, 0x7d5254c1);
  return id;
}
// Added by Init once the resolution menu has been built.
const Class_ID& JProp_ViewWnd_ResMenu() {
  static const Class_ID id(0x0ce61298, 0x19c52c21);
  return id;
}

namespace {
// Shared by all view windows. The table is applied when an image is stored, not when it is
// painted, so a change shows only in images set afterwards.
bool gGammaOn = false;
unsigned char gGamma[256];

// Nice values of the thread priorities; raising above normal needs a privilege most users lack,
// and is then simply not done.
void ApplyPriority(long tid, int priority) {
  // Higher priority means a lower nice value: -2 and below give 10, -1 gives 5, 0 gives 0, 1 gives
  // -5 and 2 gives -10.
  const int nice = priority <= -2 ? 10 : priority == -1 ? 5 : priority == 0 ? 0 : -5 * priority;
  // On Linux a thread id given here affects that one thread, not the whole process.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}
}  // namespace

void JSetDisplayGamma(int on, const unsigned char table[256]) {
  // A null table switches the correction off, whatever is passed for on.
  gGammaOn = on && table;
  if (gGammaOn) std::copy(table, table + 256, gGamma);
}
int JDisplayGammaOn() { return gGammaOn ? 1 : 0; }

// The control's painting and input, taken over for the window (its "window procedure").
class JViewWndFilter : public QObject {
 public:
  explicit JViewWndFilter(JViewWnd* wnd) : wnd_(wnd) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != wnd_->control_) return false;
    switch (e->type()) {
      case QEvent::Paint:
        // Returning true keeps the control's own painting from running over the picture.
        wnd_->Paint();
        return true;
      case QEvent::ContextMenu:
        return true;
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
          wnd_->WinProc(WM_RBUTTONUP, 0, 0);
          return true;
        }
        return false;
      case QEvent::Resize:
        // Laid out after Init: a new size is a new picture.
        if (wnd_->ResizeRequest()) wnd_->UpdateView(wnd_->Time(), nullptr);
        return false;
      default:
        return false;
    }
  }

 private:
  JViewWnd* wnd_;
};

JViewWnd::JViewWnd() = default;

JViewWnd::~JViewWnd() { Destroy(); }

JViewWnd* JViewWnd::Create(JDataBase* data, int id) {
  auto* w = new JViewWnd;
  // Setup clears both callbacks, so the overloads that take one set it only after this call.
  w->Setup(nullptr, data, 0, id);
  return w;
}

JViewWnd* JViewWnd::Create(JDataBase* data, int id, ColorCallback callback, void* user) {
  JViewWnd* w = Create(data, id);
  w->SetColorCallback(callback, user);
  return w;
}

JViewWnd* JViewWnd::Create(JDataBase* data, int id, ImageCallback callback, void* user) {
  JViewWnd* w = Create(data, id);
  w->SetImageCallback(callback, user);
  return w;
}

void JViewWnd::Setup(QWidget* window, JDataBase* data, int subIndex, int id) {
  control_ = window;
  id_ = id;
  aspect_ = 1.0f;
  imageCb_ = nullptr;
  colorCb_ = nullptr;
  user_ = nullptr;
  if (data) SetData(data, subIndex);
}

// The two kinds of callback exclude each other and share one user pointer, so setting one drops
// the other.
void JViewWnd::SetColorCallback(ColorCallback callback, void* user) {
  colorCb_ = callback;
  imageCb_ = nullptr;
  user_ = user;
}

void JViewWnd::SetImageCallback(ImageCallback callback, void* user) {
  imageCb_ = callback;
  colorCb_ = nullptr;
  user_ = user;
}

int JViewWnd::Init(TimeValue t) {
  if (!JView::Init(t)) return 0;
  // Create passes no window, so the control is looked up by its id here. A control given to Setup
  // is used as it is.
  if (!control_) control_ = Control(id_);
  if (!control_) return 0;
  Bind(control_);
  // Installed once, so that a repeated Init does not handle each event twice.
  if (!filter_) {
    filter_ = new JViewWndFilter(this);
    control_->installEventFilter(filter_);
  }
  // With this policy Qt leaves right clicks to the widget's mouse events, and the menu is opened
  // from the button release instead.
  control_->setContextMenuPolicy(Qt::PreventContextMenu);
  int none = 0;
  if (!ext_.FindExtProperty(JProp_ViewWnd_NoResMenu(), &none) && !menu_) {
    menu_ = new QMenu(control_);
    menu_->setObjectName(QStringLiteral("resolutionMenu"));
    const char* texts[] = {"1:1", "1:2", "1:4"};
    for (int i = 0; i < 3; ++i) {
      QAction* a = menu_->addAction(QString::fromLatin1(texts[i]));
      a->setCheckable(true);
      // The command numbers follow on from kCmdRes1, so the distance from it is the level: 1:1 is
      // 0, 1:2 is 1 and 1:4 is 2.
      a->setData(kCmdRes1 + i);
    }
    menu_->addSeparator();
    QAction* fit = menu_->addAction(QStringLiteral("Fit to Window"));
    fit->setCheckable(true);
    fit->setData(kCmdFit);
    // The lambda holds this window's pointer. Destroy deletes the menu, and the connection goes
    // with it.
    QObject::connect(menu_, &QMenu::triggered, menu_,
                     [this](QAction* a) { WinProc(WM_COMMAND, static_cast<WPARAM>(a->data().toInt()), 0); });
    ext_.AddExtProperty(JProp_ViewWnd_ResMenu(), 1);
  }
  return 1;
}

unsigned JViewWnd::SetUpdateFlags(unsigned flags) {
  const unsigned old = flags_.load();
  // kUpdateDone records that a render has succeeded, so it is carried over when the caller
  // replaces the other flags.
  flags_.store(flags | (old & kUpdateDone));
  return old;
}

int JViewWnd::SetUpdatePriority(int priority) {
  const int old = priority_;
  priority_ = priority;
  return old;
}

void JViewWnd::GetResolution(JDataBase* data, int& level, int& noFit) {
  if (!data) data = GetData(0);
  // Bit 31 means no fitting and the lower 31 bits are the level: 0x80000001 is level 1 without
  // fitting. Without an item the result is level 0, fitted.
  const unsigned long v = data ? data->Properties().Value(JProp_ViewWnd_Resolution()) : 0;
  level = static_cast<int>(v & 0x7fffffffu);
  noFit = (v & 0x80000000u) ? 1 : 0;
}

void JViewWnd::SetResolution(JDataBase* data, int level, int noFit) {
  if (!data) data = GetData(0);
  if (!data) return;
  // A negative level is stored as 0, so it cannot spill into the flag in bit 31.
  const unsigned long v = (static_cast<unsigned long>(std::max(0, level)) & 0x7fffffffu) | (noFit ? 0x80000000u : 0u);
  data->Properties().Add(JProp_ViewWnd_Resolution(), v);
}

QRect JViewWnd::ImageRect() const {
  if (!control_) return {};
  // One pixel on each side is left for the border: a 100 by 80 control has a 98 by 78 image at (1,
  // 1). A control too small for that gives a size of 0, not a negative one.
  const QRect r = control_->rect().adjusted(1, 1, -1, -1);
  return QRect(r.topLeft(), QSize(std::max(0, r.width()), std::max(0, r.height())));
}

bool JViewWnd::ResizeRequest() {
  if (IsFreezed()) return false;
  const QRect r = ImageRect();
  std::lock_guard lock(threadLock_);
  return r.width() != pending_.width || r.height() != pending_.height;
}

void JViewWnd::UpdateView(TimeValue t, ReferenceTarget*) {
  if (IsFreezed()) return;
  // Runs on the calling thread before the lock is taken, unlike BeginRender, which runs on the
  // rendering thread with threadLock_ held.
  PrepareRender(t);
  Request req;
  req.time = t;
  const QRect r = ImageRect();
  req.width = r.width();
  req.height = r.height();
  GetResolution(nullptr, req.level, req.noFit);
  std::unique_lock lock(threadLock_);
  pending_ = req;
  const unsigned f = flags_.load();
  // kUpdateDone is set after a successful render further down, so with kUpdateThread alone the
  // first picture is drawn on the calling thread and later ones go to the worker.
  if (running_ || ((f & kUpdateThread) && (f & kUpdateDone))) {
    // A restart is already waiting and will read the newest pending_, or an abort is under way.
    // Either way nothing more is needed.
    if (command_ != 0) return;
    if (running_) {
      // The current render is told to give up, and command_ 1 makes the loop go round again with
      // the new request.
      stop_.store(-1);
      command_ = 1;
      return;
    }
    stop_.store(0);
    // Assigning to a std::thread that is still joinable ends the program, so the finished one is
    // joined first.
    JoinFinished();
    try {
      // Set before the thread starts and under the lock, so that no second caller can start
      // another one.
      running_ = true;
      thread_ = std::thread([this, p = priority_] { ThreadLoop(p); });
      return;
    } catch (...) {
      running_ = false;  // no thread: rendered here instead
    }
  }
  current_ = pending_;
  BeginRender();
  // Released before the callback runs, which may take long and may ask for the stop state.
  lock.unlock();
  renders_.fetch_add(1);
  const int result = UpdateView_Thread();
  EndRender();
  lastResult_.store(result);
  if (result == 0) flags_.fetch_or(kUpdateDone);
}

void JViewWnd::JoinFinished() {
  // Called with the thread lock held, once running_ is false: the thread has left its loop and
  // only returns, so this wait is short.
  if (thread_.joinable()) thread_.join();
}

void JViewWnd::ThreadLoop(int priority) {
  tid_.store(static_cast<long>(syscall(SYS_gettid)));
  ApplyPriority(tid_.load(), priority);
  std::unique_lock lock(threadLock_);
  for (;;) {
    if (command_ == -1) break;
    if (command_ == 1) {
      command_ = 0;
      // A burst of changes renders once, 200 ms after the last one.
      wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return command_ == -1; });
      continue;
    }
    // Cleared under the lock just before the request is taken, so a stop meant for the previous
    // render does not end this one.
    stop_.store(0);
    current_ = pending_;
    BeginRender();
    lock.unlock();
    renders_.fetch_add(1);
    const int result = UpdateView_Thread();
    if (stop_.load()) stops_.fetch_add(1);
    EndRender();
    lastResult_.store(result);
    lock.lock();
    // This test and the reset of running_ happen under one hold of the lock. A new request
    // therefore either sees the worker running and sets command_ in time, or finds it gone and
    // starts another.
    if (command_ != 1) break;
  }
  running_ = false;
  command_ = 0;
  tid_.store(0);
  wake_.notify_all();
}

// Also true during the pause before a restart, when no pixel is being computed.
bool JViewWnd::Rendering() const {
  std::lock_guard lock(threadLock_);
  return running_;
}

void JViewWnd::AbortUpdate() {
  std::unique_lock lock(threadLock_);
  if (running_) {
    stop_.store(-1);
    command_ = -1;
    wake_.notify_all();
    // The id is 0 until the thread has stored it and again once it is leaving, so no call is made
    // for a thread that has gone.
    if (const long tid = tid_.load()) ApplyPriority(tid, kPriorityNormal);
  }
  // The render never waits for this thread (the stop query is answered from the flag and its
  // progress is posted), so the wait needs no event processing: none runs while a dialog is
  // being taken apart.
  while (running_) wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return !running_; });
  JoinFinished();
  // Clears the stop so that the next render, which may run on the calling thread, is not given up
  // at its start.
  stop_.store(0);
  command_ = 0;
}

void JViewWnd::Destroy() {
  // Comes first: after it no worker is left to use the image, the callback's data or this object.
  AbortUpdate();
  {
    std::lock_guard lock(imageLock_);
    image_.clear();
    imageW_ = imageH_ = 0;
  }
  if (control_ && filter_) control_->removeEventFilter(filter_);
  delete filter_;
  filter_ = nullptr;
  delete menu_.data();
  menu_ = nullptr;
  if (hWnd()) Bind(nullptr);
  JView::Destroy();
}

int JViewWnd::UpdateView_Thread() {
  const Request req = current_;
  const int w = req.width, h = req.height;
  if (w <= 0) return kRenderZeroWidth;
  if (h <= 0) return kRenderZeroHeight;
  const int level = std::min(req.level, 2);
  const int shrink = 1 << level;
  // Rounded up, so the repeated pixels reach the right and bottom edges. At level 2 a width of 101
  // gives 26 pixels; repeated four times they cover 104, and the last three columns are cut.
  const int rw = (w + shrink - 1) / shrink, rh = (h + shrink - 1) / shrink;
  std::vector<BMM_Color_24> small;
  if (imageCb_) {
    try {
      small.resize(static_cast<size_t>(rw) * rh);
    } catch (const std::bad_alloc&) {
      return kRenderNoMemory;
    }
    // The image callback fills the whole reduced picture in one call and returns 0 on failure. It
    // gets this window so that it can ask for the stop state and report progress.
    const int ok = imageCb_(small.data(), user_, req.time, rw, rh, aspect_, this);
    if (!ok || stop_.load()) return kRenderFailed;
  } else if (colorCb_) {
    try {
      small.resize(static_cast<size_t>(rw) * rh);
    } catch (const std::bad_alloc&) {
      return kRenderNoColorMemory;
    }
    // Coordinates start at 0 and stop one step short of 1: with four pixels across, u is 0, 0.25,
    // 0.5 and 0.75. v grows downwards.
    const float du = 1.0f / rw, dv = 1.0f / rh;
    auto byte = [](float c) { return static_cast<unsigned char>(std::clamp(std::lround(c * 255.0f), 0L, 255L)); };
    for (int j = 0; j < rh; ++j)
      for (int k = 0; k < rw; ++k) {
        if (stop_.load(std::memory_order_relaxed)) return kRenderStopped;
        const JViewColor c = colorCb_(user_, k * du, j * dv);
        small[static_cast<size_t>(j) * rw + k] = {byte(c.r), byte(c.g), byte(c.b)};
      }
  } else {
    // With no callback the stored image is left alone, so one assigned directly stays on show.
    return kRenderOk;
  }
  // At full resolution the picture already fills the window, so the fit setting makes no
  // difference.
  if (level == 0) {
    SetImage(std::move(small), w, h);
    return kRenderOk;
  }
  std::vector<BMM_Color_24> full(static_cast<size_t>(w) * h);
  if (!req.noFit) {
    // Every pixel repeated across and down, cut at the right and bottom edges.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) full[static_cast<size_t>(y) * w + x] = small[static_cast<size_t>(y / shrink) * rw + x / shrink];
  } else {
    // Centred on the button face inside a sunken one-pixel frame.
    const QPalette pal;
    auto rgb = [](const QColor& c) {
      return BMM_Color_24{static_cast<unsigned char>(c.red()), static_cast<unsigned char>(c.green()),
                          static_cast<unsigned char>(c.blue())};
    };
    const BMM_Color_24 face = rgb(pal.color(QPalette::Button)), shadow = rgb(pal.color(QPalette::Dark)),
                       light = rgb(pal.color(QPalette::Light));
    std::fill(full.begin(), full.end(), face);
    // An odd remainder goes to the right and bottom: 26 pixels in 101 leave 37 on the left and 38
    // on the right.
    const int ox = (w - rw) / 2, oy = (h - rh) / 2;
    for (int y = 0; y < rh; ++y)
      for (int x = 0; x < rw; ++x) full[static_cast<size_t>(y + oy) * w + x + ox] = small[static_cast<size_t>(y) * rw + x];
    for (int x = 0; x < w; ++x) {
      full[x] = shadow;
      full[static_cast<size_t>(h - 1) * w + x] = light;
    }
    for (int y = 0; y < h; ++y) {
      full[static_cast<size_t>(y) * w] = shadow;
      full[static_cast<size_t>(y) * w + w - 1] = light;
    }
    full[static_cast<size_t>(h - 1) * w] = shadow;  // the bottom-left corner belongs to the left column
  }
  SetImage(std::move(full), w, h);
  return kRenderOk;
}

// The pixels must match the current image area exactly, or SetImage drops them.
JViewWnd& JViewWnd::operator=(std::vector<BMM_Color_24> image) {
  const QRect r = ImageRect();
  SetImage(std::move(image), r.width(), r.height());
  return *this;
}

void JViewWnd::SetImage(std::vector<BMM_Color_24> image, int width, int height) {
  // An image whose size does not match is dropped and the old one stays. Paint relies on this, as
  // it reads width times height pixels from the buffer. The product is taken in 64 bits so that it
  // cannot overflow an int.
  if (static_cast<long long>(width) * height != static_cast<long long>(image.size())) return;
  if (gGammaOn)
    for (BMM_Color_24& p : image) p = {gGamma[p.r], gGamma[p.g], gGamma[p.b]};
  {
    std::lock_guard lock(imageLock_);
    image_ = std::move(image);
    imageW_ = width;
    imageH_ = height;
  }
  Redraw();
}

void JViewWnd::Redraw() {
  // From a render thread the repaint is posted: it reaches the window only if it is still there.
  QCoreApplication* app = QCoreApplication::instance();
  if (app && app->thread() != QThread::currentThread()) {
    // Widgets may only be touched on the GUI thread. The posted message arrives in WinProc there,
    // which calls this method again and takes the other branch.
    Post(WM_PAINT, 0, 0);
    return;
  }
  progressLast_ = 0;  // a new picture: its render is over
  if (control_) control_->update();
}

std::vector<BMM_Color_24> JViewWnd::Image(int* width, int* height) const {
  std::lock_guard lock(imageLock_);
  if (width) *width = imageW_;
  if (height) *height = imageH_;
  return image_;
}

void JViewWnd::Paint() {
  if (!control_) return;
  QPainter p(control_);
  const QRect r = ImageRect();
  p.setPen(Qt::black);
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so this border
  // runs along the outermost pixels of the control, just outside the image.
  p.drawRect(r.adjusted(-1, -1, 0, 0));
  {
    std::lock_guard lock(imageLock_);
    if (image_.empty()) {
      p.fillRect(r, Qt::white);
    } else {
      // The QImage uses the vector's memory without copying it, so the lock has to last until it
      // is drawn. The row length is given because Qt otherwise expects rows padded to four bytes.
      const QImage img(reinterpret_cast<const uchar*>(image_.data()), imageW_, imageH_, imageW_ * 3,
                       QImage::Format_RGB888);
      p.setClipRect(r);
      p.drawImage(r.topLeft(), img);
    }
  }
  if (const QString caption = Caption(); !caption.isEmpty()) {
    p.setClipRect(r);
    p.setPen(QColor(170, 170, 170));
    p.drawText(r.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, caption);
  }
  if ((flags_.load() & kUpdateProgress) && progressLast_ > 0 && r.height() > 0) {
    const int y = r.bottom();
    // The white part ends here: at 50 of 200 in an area 98 wide starting at 1, 97 * 50 / 200 is
    // 24, so white runs from 1 to 25 and black from 26 to 98.
    const int split = r.left() + static_cast<int>(static_cast<long long>(r.width() - 1) * progressCur_ / progressLast_);
    p.setClipping(false);
    p.setPen(Qt::white);
    p.drawLine(r.left(), y, split, y);
    if (split < r.right()) {
      p.setPen(Qt::black);
      p.drawLine(split + 1, y, r.right(), y);
    }
  }
}

void JViewWnd::Progress(int current, int last) {
  if (!(flags_.load() & kUpdateProgress) || last == 0) return;
  progressCur_ = std::max(0, current);
  // The end is never below the current value, so the split cannot pass the right edge.
  progressLast_ = std::max(last, progressCur_);
  if (progressCur_ >= progressLast_) progressLast_ = 0;  // done: the line goes with the next paint
  if (control_) control_->update(ImageRect().adjusted(0, ImageRect().height() - 1, 0, 0));
}

void JViewWnd::ShowMenu() {
  if (!menu_) return;
  int level = 0, noFit = 0;
  GetResolution(nullptr, level, noFit);
  const QList<QAction*> actions = menu_->actions();
  for (QAction* a : actions) {
    const int cmd = a->data().toInt();
    // Marks are set afresh at each opening, since a click toggles them by itself. Levels above 2
    // are shown as 1:4, which is how they are rendered.
    if (cmd >= kCmdRes1 && cmd <= kCmdRes4) a->setChecked(std::min(level, 2) == cmd - kCmdRes1);
    if (cmd == kCmdFit) a->setChecked(!noFit);
  }
  // Returns at once; the choice arrives later as WM_COMMAND through the menu's triggered signal.
  menu_->popup(QCursor::pos());
}

LRESULT JViewWnd::WinProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT:
      Redraw();
      return 1;
    case 0x0014:  // erase background: the paint covers it all
      return 1;
    case WM_RBUTTONUP:
      ShowMenu();
      return 1;
    case WM_COMMAND: {
      const int cmd = static_cast<int>(wParam & 0xFFFF);
      int level = 0, noFit = 0;
      GetResolution(nullptr, level, noFit);
      if (cmd >= kCmdRes1 && cmd <= kCmdRes4) {
        // The resolution in use was picked again, so no new render is started.
        if (std::min(level, 2) == cmd - kCmdRes1) return 1;
        SetResolution(nullptr, cmd - kCmdRes1, noFit);
      } else if (cmd == kCmdFit) {
        SetResolution(nullptr, level, !noFit);
      } else {
        return 0;
      }
      UpdateView(Parent() ? Parent()->GetTime() : Time(), nullptr);
      return 1;
    }
    case FLT_PROGRESS:
      // wParam is the current step and lParam the last one; an end of 0 is ignored.
      if (lParam != 0) Progress(static_cast<int>(wParam), static_cast<int>(lParam));
      return 1;
    case FLT_CHECKABORT:
      // lParam carries the address of the int that receives the answer: 0 to go on, -1 to stop. It
      // is read from the atomic flag without a lock, so a render may ask at any point.
      if (int* answer = reinterpret_cast<int*>(lParam)) *answer = stop_.load();
      return 1;
    default:
      return 0;
  }
}
