/*
 * Turns control messages, mouse events and time changes into calls on the views a dialog owns.
 * InitDialog builds the controls, runs Init on the views, then unfreezes and reads them, and
 * registers callbacks last. From then on DlgProc is the hub: commands not taken by the title menu,
 * by Command or by closing go to the view owning the control id, inside an undo hold. CloseDialog
 * turns callbacks off before it destroys the views. The modeless class adds a time of its own, and
 * JOneModelessBase deletes itself after closing.
 */
#include "tavrin/view/view_dialog.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <algorithm>

#include "host/hold.h"
#include "host/report.h"
#include "tavrin/view/resource_bitmaps.h"
#include "tavrin/view/title_block.h"

JViewDlgBase::JViewDlgBase(QWidget* parent) : QDialog(parent), watch_(std::make_unique<QObject>()) {
  Bind(this);
  // Moves without a button pressed are mouse messages too.
  setMouseTracking(true);
}

JViewDlgBase::~JViewDlgBase() {
  DestroyViews();
  DeleteRetired();
}

template <class F>
void JViewDlgBase::EachView(F&& f) {
  const std::vector<JView*> views = views_;
  for (JView* v : views)
    if (std::find(views_.begin(), views_.end(), v) != views_.end()) f(v);
}

JViewDlgBase& JViewDlgBase::operator+=(JView* view) {
  if (view && std::find(views_.begin(), views_.end(), view) == views_.end()) {
    view->SetParent(this);
    views_.push_back(view);
  }
  return *this;
}

JViewDlgBase& JViewDlgBase::operator-=(JView* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return *this;
  views_.erase(it);
  view->Destroy();
  view->DeleteThis();
  return *this;
}

void JViewDlgBase::RemoveViewsOf(int id) {
  for (auto it = views_.begin(); it != views_.end();) {
    JView* v = *it;
    if (!v->Own(id)) {
      ++it;
      continue;
    }
    it = views_.erase(it);
    v->SetFreeze(1);
    v->Destroy();
    // An empty retired_ means no DeleteRetired is queued yet, so one call is posted for the whole
    // batch; a view removed before it runs just joins the list.
    if (retired_.empty()) QMetaObject::invokeMethod(this, [this] { DeleteRetired(); }, Qt::QueuedConnection);
    retired_.push_back(v);
  }
}

void JViewDlgBase::DeleteRetired() {
  std::vector<JView*> views;
  views.swap(retired_);
  for (JView* v : views) v->DeleteThis();
}

void JViewDlgBase::WatchControls() {
  for (QWidget* w : findChildren<QWidget*>()) {
    const int id = ControlId(w);
    if (id < 0 || OwnerWindow(w) != static_cast<HostWindow*>(this) || w->property("watched").toBool()) continue;
    w->setProperty("watched", true);
    // The id is captured now because the control is already partly destroyed when the signal
    // comes. DlgProc unpacks the message as low word WM_DESTROY and high word the id, and calls
    // RemoveViewsOf.
    connect(w, &QObject::destroyed, watch_.get(),
            [this, id] { DlgProc(WM_PARENTNOTIFY, MAKEWPARAM(static_cast<int>(WM_DESTROY), id), 0); });
  }
}

JView* JViewDlgBase::FindCtl(int id) const {
  for (JView* v : views_)
    if (v->Own(id)) return v;
  return nullptr;
}

void JViewDlgBase::UpdateData(int id, UINT msg, LPARAM lParam) {
  JView* v = FindCtl(id);
  if (v && !v->IsFreezed()) v->UpdateData(GetTime(), id, msg, lParam);
}

void JViewDlgBase::UpdateBypassTree(int id) {
  EachView([id](JView* v) {
    if (v->IdBypass() > 0 && v->IdBypass() == id) v->UpdateBypassTreeData();
  });
}

void JViewDlgBase::UpdateViews(TimeValue t) {
  EachView([t](JView* v) {
    if (!v->IsFreezed()) v->UpdateView(t, nullptr);
  });
}

TimeValue JViewDlgBase::GetTime() { return GetCOREInterface()->GetTime(); }

void JViewDlgBase::SetDlgTitle(const char* title) { setWindowTitle(QString::fromUtf8(title ? title : "")); }

void JViewDlgBase::SetIcon(int icon) {
  icon_ = icon;
  if (built_) ApplyIcon();
}

void JViewDlgBase::ApplyIcon() { setWindowIcon(JDialogIcon(GetInstanceHandle(), icon_)); }

void JViewDlgBase::SetTitleMenu(int menuId, const char* title) {
  titleMenuId_ = menuId;
  titleText_ = title ? title : "";
}

void JViewDlgBase::BuildTitleBlock() {
  if (!titleText_.empty()) SetDlgTitle(titleText_.c_str());
  if (titleBlock_) return;
  titleBlock_ = new JTitleBlock(this);
  if (QLayout* l = layout(); l && !l->menuBar()) {
    l->setMenuBar(titleBlock_);
  } else {
    // Controls placed by hand: the block goes over the top, the dialog grows by its height.
    const int h = titleBlock_->sizeHint().height();
    for (QObject* o : children())
      if (auto* w = qobject_cast<QWidget*>(o); w && w != titleBlock_ && !w->isWindow()) w->move(w->pos() + QPoint(0, h));
    titleBlock_->setGeometry(0, 0, std::max(width(), titleBlock_->sizeHint().width()), h);
    resize(width(), height() + h);
  }
}

void JViewDlgBase::ShowTitleMenu() {
  if (titleMenu_) titleMenu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  DlgTitleMenu(menu, titleMenuId_);
  // Taken even when the menu turns out empty: the call resets the stored pointer position, which
  // would otherwise misplace the next menu opened from the button.
  const QPoint at = titleBlock_ ? titleBlock_->TakeMenuPosition() : mapToGlobal(QPoint(0, 0));
  if (menu->isEmpty()) {
    delete menu;
    return;
  }
  connect(menu, &QMenu::triggered, this, [this](QAction* a) {
    if (a->data().isValid()) DlgTitleMessage(a->data().toInt());
  });
  titleMenu_ = menu;
  menu->popup(at);
}

QMenu* JViewDlgBase::TitleMenu() const { return titleMenu_.data(); }

int JViewDlgBase::DlgTitleMessage(int id) {
  return static_cast<int>(DlgProc(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0));
}

int JViewDlgBase::PostInit() {
  if (noCenter_) return 1;
  // A size set explicitly is kept; otherwise it must be settled here, since the centring uses it:
  // a 300 by 200 dialog over a centre of (500, 400) goes to (350, 300).
  if (!testAttribute(Qt::WA_Resized)) adjustSize();
  QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  const QRect screenArea = screen() ? screen()->availableGeometry() : QRect();
  const QRect area = over ? over->geometry() : screenArea;
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
  JKeepOnScreen(this);
  return 1;
}

void JKeepOnScreen(QWidget* window) {
  QScreen* screen = window ? window->screen() : nullptr;
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame the window manager adds is not known before the window is shown: leave room.
  const QSize frame(16, 40);
  // On an available area of 1920 by 1040 the room is 1904 by 1000, so a window of 1200 by 1100
  // with a small minimum size shrinks to 1200 by 1000.
  const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
  const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize().boundedTo(room));
  if (size != window->size()) window->resize(size);
  QPoint at = window->pos();
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow; a window with no room to spare then sits at the left or top edge.
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width() - frame.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height() - frame.height())));
  window->move(at);
}

int JViewDlgBase::InitDialog() {
  BuildControls();
  ApplyIcon();
  if (titleMenuId_ > 0) BuildTitleBlock();
  RouteStandardControls(this);
  if (!PreInit()) return 0;
  const TimeValue t = GetTime();
  // All views get their controls before the first is unfrozen, so UpdateData passes no edit to a
  // view that is half set up. A failure returns before callbacks are registered, and CreateDlg
  // then deletes the dialog.
  for (JView* v : views_)
    if (!v->Init(t)) {
      HostAssert("JVIEW", __LINE__, "a view's control is missing");
      return 0;
    }
  WatchControls();
  EachView([t](JView* v) {
    v->SetFreeze(0);
    if (JData* d = v->Data()) v->UpdateBypassTreeView(d->GetBypassTree());
    v->UpdateView(t, nullptr);
  });
  if (!PostInit()) return 0;
  // Registered only now, so a time change cannot reach views without controls; a locked
  // JViewModelessBase then catches up with a change missed while building.
  RegisterCB(1);
  built_ = true;
  return 1;
}

QPushButton* JViewDlgBase::CommandButton(int id, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent ? parent : this);
  b->setAutoDefault(false);
  SetControlId(b, id);
  return b;
}

LRESULT JViewDlgBase::DlgProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  switch (msg) {
    case WM_INITDIALOG:
      return InitDialog();
    case WM_COMMAND: {
      if (id == JTitleBlock::kMenuCommand) {
        if (titleMenuId_ > 0) ShowTitleMenu();
        return 1;
      }
      // A derived dialog that returns 1 here for id 1 or 2 is not closed by the command, and
      // returning 1 for a control's id keeps the message from its view.
      if (Command(id, static_cast<unsigned>(code))) return 1;
      if (id == 1 || id == 2) {
        CloseDialog(id == 1 ? 1 : 0);
        return 1;
      }
      for (JView* v : views_)
        if (v->IdBypass() > 0 && v->IdBypass() == id) {
          UpdateBypassTree(id);
          return 1;
        }
      // Buttons, lists and edits: one undo entry per command.
      const bool own = !theHold.Holding();
      if (own) theHold.Begin();
      UpdateData(id, msg, lParam);
      if (own) theHold.Accept(ActionName());
      return 1;
    }
    case WM_NOTIFY:
      UpdateData(id, msg, lParam);
      return 1;
    case WM_SYSCOMMAND:
      if (wParam == SC_CLOSE && !Command(2, 0)) CloseDialog(0);
      return 1;
    case WM_PARENTNOTIFY:
      if (LOWORD(wParam) == static_cast<int>(WM_DESTROY)) RemoveViewsOf(HIWORD(wParam));
      return 1;
    case WM_CLOSE:
      CloseDialog(0);
      return 1;
    case CC_SPINNER_CHANGE:
      // During a drag the button-down message has opened the hold, so twenty changes end as one
      // entry at button-up. A change without a button press opens it here, and it stays open until
      // button-up or WM_CUSTEDIT_ENTER closes it.
      if (!theHold.Holding()) theHold.Begin();
      UpdateData(id, msg, lParam);
      return 1;
    case CC_SPINNER_BUTTONDOWN:
    case CC_COLOR_BUTTONDOWN:
      theHold.Begin();
      return 1;
    case CC_SPINNER_BUTTONUP:
    case CC_COLOR_BUTTONUP:
      // A nonzero high word files the changes as one undo entry; zero takes them back.
      if (code)
        theHold.Accept(ActionName());
      else
        theHold.Cancel();
      return 1;
    case CC_COLOR_CHANGE: {
      if (!code) {
        UpdateData(id, msg, lParam);
        return 1;
      }
      JView* v = FindCtl(id);
      // JView::Valid answers 0, so views that do not override it are written; one that answers
      // nonzero already matches its item, and skipping it avoids a needless undo entry.
      if (v && !v->Valid(GetTime())) {
        const bool own = !theHold.Holding();
        if (own) theHold.Begin();
        UpdateData(id, msg, lParam);
        if (own) theHold.Accept(ActionName());
      }
      return 1;
    }
    case WM_CUSTEDIT_ENTER:
      if (theHold.Holding()) theHold.Accept(ActionName());
      return 1;
    default:
      if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
        Mouse(msg, wParam, lParam);
        return 1;
      }
      return 0;
  }
}

void JViewDlgBase::MouseMessage(QEvent* e) {
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  if (JMouseMessage(e, msg, wParam, lParam)) DlgProc(msg, wParam, lParam);
  // The wheel goes on up, as unhandled wheel messages go to the parent: a page inside a scrolled
  // area still scrolls it.
  e->setAccepted(e->type() != QEvent::Wheel);
}

void JViewDlgBase::mousePressEvent(QMouseEvent* e) { MouseMessage(e); }
void JViewDlgBase::mouseReleaseEvent(QMouseEvent* e) { MouseMessage(e); }
void JViewDlgBase::mouseDoubleClickEvent(QMouseEvent* e) { MouseMessage(e); }
void JViewDlgBase::mouseMoveEvent(QMouseEvent* e) { MouseMessage(e); }
void JViewDlgBase::wheelEvent(QWheelEvent* e) { MouseMessage(e); }

void JViewDlgBase::DestroyViews() {
  std::vector<JView*> views;
  views.swap(views_);
  for (JView* v : views) {
    v->Destroy();
    v->DeleteThis();
  }
}

void JViewDlgBase::CloseDialog(int result) {
  // closing_ lets the teardown run once: closeEvent tests it too, so a close event raised while
  // the dialog ends does not start over. Callbacks go before the views, so that no time change
  // arrives halfway through.
  if (closing_) return;
  closing_ = true;
  RegisterCB(0);
  setEnabled(false);
  DestroyViews();
  emit Closed(result);
  QDialog::done(result ? QDialog::Accepted : QDialog::Rejected);
}

void JViewDlgBase::reject() { DlgProc(WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0); }

void JViewDlgBase::closeEvent(QCloseEvent* e) {
  if (!closing_) DlgProc(WM_SYSCOMMAND, SC_CLOSE, 0);
  e->accept();
}

JViewModelessBase::JViewModelessBase(QWidget* parent) : JViewDlgBase(parent), time_(GetCOREInterface()->GetTime()) {}

// Needed here because the base destructor can no longer reach this override, and the host would
// keep pointers to a deleted callback. After CloseDialog it does nothing, as registered_ is
// already false.
JViewModelessBase::~JViewModelessBase() { RegisterCB(0); }

void JViewModelessBase::RegisterCB(int on) {
  Interface* ip = GetCOREInterface();
  if (on && !registered_) {
    ip->RegisterTimeChangeCallback(this);
    ip->RegisterExitCallback(this);
    registered_ = true;
    if (lock_ && time_ != ip->GetTime()) {
      time_ = ip->GetTime();
      UpdateViews(time_);
    }
  } else if (!on && registered_) {
    ip->UnRegisterTimeChangeCallback(this);
    ip->UnRegisterExitCallback(this);
    registered_ = false;
  }
}

void JViewModelessBase::TimeChanged(TimeValue t) {
  if (!lock_) return;
  time_ = t;
  UpdateViews(t);
}

// When locked, time_ is not set here: the host's time change comes back through TimeChanged, which
// stores it and re-reads the views.
void JViewModelessBase::SetTime(TimeValue t) {
  if (lock_) {
    if (t != GetCOREInterface()->GetTime()) GetCOREInterface()->SetTime(t);
    return;
  }
  time_ = t;
  UpdateViews(t);
}

void JViewModelessBase::SetTimeLock(int flag) {
  lock_ = flag;
  if (lock_ && time_ != GetCOREInterface()->GetTime()) {
    time_ = GetCOREInterface()->GetTime();
    UpdateViews(time_);
  }
}

void JViewModelessBase::Exit(QWidget*) { DlgProc(WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0); }

int JOneModelessBase::CreateDlg(QWidget* owner, JOneModelessBase* dlg) {
  if (!dlg) return 0;
  // The owner must be set before InitDialog, since PostInit centres on parentWidget().
  dlg->setParent(owner, Qt::Dialog);
  if (!dlg->InitDialog()) {
    delete dlg;
    return 0;
  }
  dlg->show();
  dlg->raise();
  dlg->activateWindow();
  return 1;
}

int JOneModelessBase::SwitchDlg(QWidget*, JData*, void*) { return 0; }

void JOneModelessBase::Destroy() { CloseDialog(0); }

void JOneModelessBase::CloseDialog(int result) {
  if (closing_) return;
  JViewDlgBase::CloseDialog(result);
  // Deferred because closing can start in a handler of this very dialog, which is still running
  // when CloseDialog returns.
  deleteLater();
}

JViewChildBase::JViewChildBase(JViewDlgBase* parentDlg, QWidget* container)
    : JViewDlgBase(container), parent_(parentDlg) {
  // QDialog makes itself a window even with a parent; this flag turns it into an embedded child.
  // With noCenter_ set, PostInit returns before it resizes or moves the page.
  setWindowFlags(Qt::Widget);
  noCenter_ = true;
}
