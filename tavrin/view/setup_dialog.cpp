#include "tavrin/view/setup_dialog.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <map>
#include <utility>

#include "tavrin/view/generic_dialog.h"

namespace {

int gNewFilterEvent = 0;
QPointer<QWidget> gHostDlg;

// One open dialog and one accepted flag per filter class (by its data class).
struct ClassDialog {
  JOneModelessBase* dlg = nullptr;
  int accepted = 0;
};
std::map<std::pair<ULONG, ULONG>, ClassDialog>& Dialogs() {
  static std::map<std::pair<ULONG, ULONG>, ClassDialog> dialogs;
  return dialogs;
}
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
  JDoFilterDlg(&cls->dlg, filter);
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
  filter->InitAboutDialog(nullptr);
  box.exec();
}

const JFilterDialogs kDialogs{&RunSetup, &ShowAbout};

}  // namespace

int JNewFilterEvent() { return gNewFilterEvent; }

QWidget* JPrepFilterDlg(HWND hostDlg) {
  QWidget* dlg = WidgetOf(hostDlg);
  gHostDlg = dlg;
  gNewFilterEvent = dlg && dlg->windowTitle() == QLatin1String(kAddFilterEventTitle) ? 1 : 0;
  if (!dlg) return nullptr;
  QWidget* main = dlg->parentWidget() ? dlg->parentWidget()->window() : dlg->window();
  // A dialog of its own (the add dialog) steps aside while the setup is open.
  if (dlg->isWindow() && dlg != main) dlg->hide();
  return main;
}

int JDoFilterDlg(JOneModelessBase** holder, JFilterBase*) {
  while (holder && *holder) {
    QEventLoop loop;
    QObject::connect(*holder, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
  }
  gNewFilterEvent = 0;
  return 1;
}

void JInstallFilterDialogs() { JSetFilterDialogs(&kDialogs); }

JOneModelessBase* JOpenSetupDialog(JFilterBase* filter) {
  ClassDialog* cls = DialogOf(filter);
  return cls ? cls->dlg : nullptr;
}
