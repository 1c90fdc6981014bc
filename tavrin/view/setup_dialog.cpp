#include "tavrin/view/setup_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <map>
#include <utility>

#include "host/hold.h"
#include "tavrin/view/generic_dialog.h"

namespace {

int gNewFilterEvent = 0;
QPointer<QWidget> gHostDlg;

class QueueGuard;

// The windows a setup changes while it is open (the outermost setup, when a second filter of the
// class rebinds the open dialog), and where its undo session begins.
struct Chrome {
  // Setups between JPrepFilterDlg and the end of JDoFilterDlg. The other fields belong to the
  // setup that raised this from 0 to 1.
  int depth = 0;
  // Guarded pointers, since the event loop runs while they are held and any of these windows may
  // be destroyed in it.
  QPointer<QWidget> main, queue, dlg;
  QPointer<QueueGuard> guard;
  bool mainWasEnabled = true, queueWasVisible = false;
  unsigned undoFrom = 0;  // 0: no session, the whole undo list
};
Chrome gChrome;

// The queue window's "subclass": every showing of it becomes a hide, and the setup dialog comes
// forward instead. The hide comes a turn later: a window may not be hidden inside its own show.
class QueueGuard : public QObject {
 public:
  explicit QueueGuard(QWidget* queue) : QObject(queue), queue_(queue) { queue->installEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    // The guard is the timer's context, so deleting it also drops a hide that is still pending.
    if (o == queue_ && e->type() == QEvent::Show) QTimer::singleShot(0, this, [this] { Refuse(); });
    return false;
  }

 private:
  void Refuse() {
    if (queue_) queue_->hide();
    QWidget* dlg = gChrome.dlg;
    if (!dlg) return;
    if (dlg->isMinimized()) dlg->showNormal();
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
  }
  QPointer<QWidget> queue_;
};

void EnableMenuItem0(QWidget* main, bool on) {
  auto* bar = main ? main->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!bar || bar->actions().isEmpty()) return;
  bar->actions().first()->setEnabled(on);
  bar->update();
}

// One open dialog and one accepted flag per filter class (by its data class).
struct ClassDialog {
  JOneModelessBase* dlg = nullptr;
  int accepted = 0;
};
// Entries are never erased and map nodes do not move on insertion, so the addresses of dlg and
// accepted given to a dialog stay valid while other classes are added.
std::map<std::pair<ULONG, ULONG>, ClassDialog>& Dialogs() {
  static std::map<std::pair<ULONG, ULONG>, ClassDialog> dialogs;
  return dialogs;
}
// Creates an empty entry on the first question about a class, so null means only that the filter
// or its class descriptor is missing.
ClassDialog* DialogOf(JFilterBase* filter) {
  JClassDescBase* cd = filter ? filter->GetDataCD() : nullptr;
  if (!cd) return nullptr;
  const Class_ID id = cd->ClassID();
  return &Dialogs()[{id.PartA(), id.PartB()}];
}

QWidget* WidgetOf(HWND h) {
  auto* w = dynamic_cast<JWinProc*>(h);
  return w ? w->hWnd() : nullptr;
}

BOOL RunSetup(JFilterBase* filter, HWND hWnd) {
  ClassDialog* cls = DialogOf(filter);
  if (!cls) return 0;
  QWidget* parent = JPrepFilterDlg(hWnd);
  cls->accepted = 0;
  if (cls->dlg) {
    cls->dlg->SwitchDlg(parent, filter->Data(), filter);
  } else {
    const JSetupDialogFactory own = JFindSetupDialog(filter->GetDataCD()->ClassID());
    JFilterDlgBase* dlg = own ? own(filter, &cls->accepted) : nullptr;
    if (!dlg) dlg = new JGenericFilterDlg(filter, &cls->accepted);
    JOneModelessBase** holder = &cls->dlg;
    QObject::connect(dlg, &QObject::destroyed, [holder] { *holder = nullptr; });
    cls->dlg = dlg;
    if (!JOneModelessBase::CreateDlg(parent, dlg)) cls->dlg = nullptr;
  }
  QPointer<QWidget> asking = gHostDlg;
  const unsigned session = theHold.Serial();
  JDoFilterDlg(&cls->dlg, filter);
  // Cancelled: what the session did is undone in place, so the tree is the one the earlier undo
  // entries know (the filter then keeps it when it matches its backup), and the session's
  // entries go with its edits.
  if (cls->accepted != 1) {
    while (theHold.TopUndoSerial() >= session && theHold.Undo()) {
    }
    theHold.DropSince(session);
  }
  // The asking dialog goes on as if its OK were pressed.
  if (asking) {
    asking->show();
    if (HostWindow* w = BoundHostWindow(asking)) PostMessage(w, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);
  }
  return cls->accepted == 1;
}

void ShowAbout(JFilterBase* filter, HWND hWnd) {
  QDialog box(WidgetOf(hWnd));
  box.setObjectName(QStringLiteral("aboutDialog"));
  box.setWindowTitle(QStringLiteral("About %1").arg(QString::fromUtf8(filter->GetFilterDescription())));
  auto* col = new QVBoxLayout(&box);
  const unsigned v = filter->GetFilterVersion();
  auto* text = new QLabel(QStringLiteral("<b>%1</b><br>Version %2.%3<br>%4<br>%5")
                              .arg(QString::fromUtf8(filter->GetFilterDescription()))
                              .arg(v / 100)
                              .arg(v % 100, 2, 10, QLatin1Char('0'))
                              .arg(QString::fromUtf8(filter->GetFilterAuthor()),
                                   QString::fromUtf8(filter->GetFilterCopyright())),
                          &box);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  col->addWidget(text);
  col->addWidget(buttons);
  // Wide enough for its title beside the window's buttons, which would otherwise cut it.
  const int title = box.fontMetrics().horizontalAdvance(box.windowTitle());
  box.setMinimumWidth(title + box.fontMetrics().height() * 8);
  filter->InitAboutDialog(nullptr);
  box.exec();
}

const JFilterDialogs kDialogs{&RunSetup, &ShowAbout};

}  // namespace

int JNewFilterEvent() { return gNewFilterEvent; }

QWidget* JPrepFilterDlg(HWND hostDlg) {
  QWidget* asking = WidgetOf(hostDlg);
  // Decided by the window title alone, so the add dialog must carry exactly kAddFilterEventTitle.
  // JDoFilterDlg clears the flag.
  gNewFilterEvent = asking && asking->windowTitle() == QLatin1String(kAddFilterEventTitle) ? 1 : 0;
  QWidget* main = WidgetOf(BitmapManager::AppWnd());
  if (!main && asking) main = asking->parentWidget() ? asking->parentWidget()->window() : asking->window();
  // Only a dialog other than the main window is hidden and later answered with OK; for any other
  // asker gHostDlg is null and RunSetup posts nothing.
  QWidget* dlg = qobject_cast<QDialog*>(asking) && asking != main ? asking : nullptr;
  gHostDlg = dlg;
  if (dlg) dlg->hide();
  // A nested setup must not save state again: it would record the already hidden queue and enabled
  // main window as the state to restore.
  if (gChrome.depth++ > 0) return main;
  gChrome.main = main;
  gChrome.undoFrom = theHold.Serial();
  if (main) {
    gChrome.mainWasEnabled = main->isEnabled();
    main->setEnabled(true);
    main->activateWindow();
  }
  // The queue is the asking dialog's parent, or the asking window itself when that is no dialog.
  // If it is the main window it stays visible and gets no guard.
  QWidget* queue = dlg ? dlg->parentWidget() : asking;
  if (queue && queue != main) {
    gChrome.queue = queue;
    gChrome.queueWasVisible = queue->isVisible();
    queue->hide();
    gChrome.guard = new QueueGuard(queue);
  }
  return main;
}

void JGreySizeAndMaximize(QWidget* dlg) {
  if (!dlg || !dlg->isWindow()) return;
  const Qt::WindowFlags was = dlg->windowFlags();
  const Qt::WindowFlags want = (was & ~(Qt::WindowMinMaxButtonsHint | Qt::WindowFullscreenButtonHint)) |
                               Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowCloseButtonHint;
  // Setting the flags hides a shown window, so an unchanged set is left alone.
  if (want == was) return;
  const bool shown = dlg->isVisible();
  dlg->setWindowFlags(want);  // hides a shown window
  if (shown) dlg->show();
}

int JDoFilterDlg(JOneModelessBase** holder, JFilterBase*) {
  if (holder && *holder) {
    if (gChrome.depth == 1) gChrome.dlg = *holder;
    JGreySizeAndMaximize(*holder);
    EnableMenuItem0(gChrome.main, false);
  }
  // Waits for destruction, not for closing. A loop that ends for another reason is started again
  // while the dialog lives.
  while (holder && *holder) {
    QEventLoop loop;
    QObject::connect(*holder, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Without a matching JPrepFilterDlg the depth is 0 and nothing is restored.
  if (gChrome.depth > 0 && --gChrome.depth == 0) {
    if (QWidget* main = gChrome.main) {
      main->setEnabled(gChrome.mainWasEnabled);
      EnableMenuItem0(main, true);
    }
    // The guard has to go before the queue is shown, or it would hide the queue again.
    delete gChrome.guard.data();
    if (QWidget* queue = gChrome.queue; queue && gChrome.queueWasVisible) queue->show();
    // Also sets undoFrom back to 0, which opens the whole undo list again.
    gChrome = Chrome{};
  }
  gNewFilterEvent = 0;
  return 1;
}

namespace {

// With undoFrom at 12, a top entry of serial 12 may be undone and one of serial 11 may not.
// Outside a session undoFrom is 0 and every nonzero serial passes.
bool SessionHas(unsigned top) { return top != 0 && top >= gChrome.undoFrom; }

// After an undo or redo the open setup dialogs show what their items hold now.
void RereadSetupDialogs() {
  for (auto& [cls, d] : Dialogs())
    if (d.dlg) d.dlg->UpdateViews(d.dlg->GetTime());
}

}  // namespace

int JCanUndo() { return SessionHas(theHold.TopUndoSerial()) ? 1 : 0; }
int JCanRedo() { return SessionHas(theHold.TopRedoSerial()) ? 1 : 0; }

int JUndo() {
  if (!JCanUndo() || !theHold.Undo()) return 0;
  RereadSetupDialogs();
  return 1;
}

int JRedo() {
  if (!JCanRedo() || !theHold.Redo()) return 0;
  RereadSetupDialogs();
  return 1;
}

void JInstallFilterDialogs() { JSetFilterDialogs(&kDialogs); }

JOneModelessBase* JOpenSetupDialog(JFilterBase* filter) {
  ClassDialog* cls = DialogOf(filter);
  return cls ? cls->dlg : nullptr;
}
