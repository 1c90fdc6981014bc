/*
 * Puts a bar of icon buttons at the top of a filter dialog and carries out its commands. A button
 * does no work itself: it sends its id to the dialog as WM_COMMAND, and UpdateData acts on 101 to
 * 106, the ids that Own claims, while 1 and 2 are left to the dialog. Init must find a box layout
 * in the dialog, or no bar is made. The path holder is shared by load, save and save as, so each
 * starts from the path it holds. A change reported through UpdateView is only remembered, and the
 * destructor turns it into a save request.
 */
#include "tavrin/view/filter_toolbar.h"

#include <QAction>
#include <QLabel>
#include <QScrollArea>
#include <QFileInfo>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hold.h"
#include "host/report.h"
#include "tavrin/view/bitmap_display.h"
#include "tavrin/view/preview_setup.h"
#include "tavrin/view/progress_dialog.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/tree_swap.h"
#include "tavrin/view/view_dialog.h"

JFilterToolBar::JFilterToolBar(JData* root, JFilterBase* filter, JPathHolder holder)
    : JView(root, -1), holder_(holder), filter_(filter) {}

JFilterToolBar::~JFilterToolBar() {
  if (changed_) SetSaveRequired();
}

// This form builds a path holder of its own from the file filter and the default extension; the
// other one wraps the caller's holder. Both assert and return null when an argument they need is
// missing, so the result has to be checked.
JFilterToolBar* JFilterToolBar::Create(JData* root, JFilterBase* filter, const char* fileFilter, const char* defExt) {
  if (!root || !filter) {
    HostAssert("JFILTER", __LINE__);
    return nullptr;
  }
  return new JFilterToolBar(root, filter, JPathHolder(fileFilter, defExt));
}

JFilterToolBar* JFilterToolBar::Create(JData* root, JFilterBase* filter, JPathHolder* delegate) {
  if (!root || !filter || !delegate) {
    HostAssert("JFILTER", __LINE__);
    return nullptr;
  }
  return new JFilterToolBar(root, filter, JPathHolder(delegate));
}

int JFilterToolBar::Init(TimeValue t) {
  JView::Init(t);
  QWidget* dlg = hwndParent();
  auto* layout = dlg ? qobject_cast<QBoxLayout*>(dlg->layout()) : nullptr;
  // The bar goes in with insertWidget(0), which only a box layout has. Under another layout, or
  // none, Init returns 0 and bar_ stays null.
  if (!layout) return 0;
  // A path already in the holder is kept; only an empty one gets the default for the extension.
  if (!*holder_.PathName())
    std::strncpy(holder_.PathName(), DefaultSettingsPath(holder_.DefExt()).c_str(), JPathHolder::kPathSize - 1);
  bar_ = new QToolBar(dlg);
  bar_->setObjectName(QStringLiteral("107"));
  bar_->setIconSize(QSize(16, 16));
  QStyle* st = dlg->style();
  struct Button {
    int id;
    QStyle::StandardPixmap icon;
    const char* tip;
  };
  static const Button kButtons[] = {
      {1, QStyle::SP_DialogApplyButton, "Accept Changes and Close Dialog"},
      {2, QStyle::SP_DialogCancelButton, "Cancel Changes and Close Dialog"},
      {101, QStyle::SP_BrowserReload, "Reset Settings"},
      {102, QStyle::SP_DialogOpenButton, "Load Settings from File"},
      {103, QStyle::SP_DialogSaveButton, "Save Settings to File"},
      {104, QStyle::SP_DriveFDIcon, "Select and Save to File"},
      {105, QStyle::SP_MediaPlay, "Make Preview"},
      {106, QStyle::SP_FileDialogDetailedView, "Setup and Make Preview"},
  };
  for (const Button& b : kButtons) {
    // A separator opens each pair: accept and cancel, reset and load, save and save as, the two
    // previews.
    if (b.id == 1 || b.id == 101 || b.id == 103 || b.id == 105) bar_->addSeparator();
    QAction* a = bar_->addAction(st->standardIcon(b.icon), QString::fromUtf8(b.tip));
    a->setToolTip(QString::fromUtf8(b.tip));
    a->setObjectName(QString::number(b.id));
    // The two preview commands, 105 and 106, are greyed when JNewFilterEvent holds at the time the
    // bar is built.
    if (b.id >= 105 && JNewFilterEvent()) a->setEnabled(false);
    const int id = b.id;
    // With dlg as the context object the connection ends with the dialog. SendMessage returns only
    // after the command has been handled.
    QObject::connect(a, &QAction::triggered, dlg,
                     [dlg, id] { SendMessage(BoundHostWindow(dlg), WM_COMMAND, MAKEWPARAM(id, 0), 0); });
  }
  layout->insertWidget(0, bar_);
  return 1;
}

void JFilterToolBar::UpdateView(TimeValue, ReferenceTarget*) { changed_ = true; }

void JFilterToolBar::Reset() {
  JData* root = Data();
  JData* fresh = root ? root->NewThisData(0) : nullptr;
  if (!fresh) return;
  // An installed tree belongs to the filter from here on. If there is no filter or the install
  // fails, the fresh tree is still ours and has to be deleted.
  if (!filter_ || !JInstallTree(filter_, fresh, Parent())) fresh->DeleteMe();
}

namespace {

// The host's image display: the bitmap in a window of its own, its pixels drawn at their aspect.
void DisplayBitmap(Bitmap* bm, const QString& title, QWidget* near) {
  QImage img = JBitmapImage(bm);
  if (img.isNull()) return;
  // Only the width is stretched, the height stays: 720 pixels at aspect 1.0667 are shown as 768.
  // The lower limit of 1 keeps the scaled image from being empty.
  const int shownWidth = std::max(1, static_cast<int>(std::lround(bm->Width() * bm->Aspect())));
  if (shownWidth != img.width()) img = img.scaled(shownWidth, img.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Over the setup dialog's owner, so that the picture stays when the dialog closes.
  QWidget* owner = near ? (near->parentWidget() ? near->parentWidget()->window() : near) : nullptr;
  // The picture at its size in a window of its own, which scrolls when the screen is smaller.
  auto* window = new QScrollArea(owner);
  // The window flag makes this a top-level window although it has an owner. Nobody keeps a pointer
  // to it, so it deletes itself on closing.
  window->setWindowFlags(Qt::Window);
  window->setObjectName(QStringLiteral("previewArea"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(title);
  window->setAlignment(Qt::AlignCenter);
  window->setFrameShape(QFrame::NoFrame);
  auto* view = new QLabel;
  view->setObjectName(QStringLiteral("previewWindow"));
  view->setWindowTitle(title);
  view->setAlignment(Qt::AlignCenter);
  view->setPixmap(QPixmap::fromImage(img));
  view->setFixedSize(img.size());
  window->setWidget(view);
  window->resize(img.size());
  if (near) window->move(near->geometry().topRight() + QPoint(16, 0));
  JKeepOnScreen(window);
  // Scroll bars only when the screen cut the window smaller than the picture.
  const bool fits = window->width() >= img.width() && window->height() >= img.height();
  window->setHorizontalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  window->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  window->show();
  window->raise();
}

}  // namespace

// Renders with the size, aspect and type read from the tree's preview settings, at the dialog's
// time, or at the host's when there is no parent dialog. The host preview flag is raised only
// around CreatePreview, and only once the progress dialog exists, so the early return can't leave
// it set.
void JFilterToolBar::MakePreview() {
  const QString name = QString::fromUtf8(filter_->GetFilterDescription());
  JProgressDlg progress;
  if (!progress.Create(hwndParent())) return;
  progress.setWindowTitle(name + QStringLiteral(" in progress..."));
  const JPreviewSettings s = ReadPreviewSettings(Data());
  const TimeValue t = Parent() ? Parent()->GetTime() : GetCOREInterface()->GetTime();
  filter_->SetHostPreview(1);
  Bitmap* bm = nullptr;
  filter_->CreatePreview(&progress, &bm, t, s.width, s.height, s.aspect, nullptr, s.type);
  filter_->SetHostPreview(0);
  // Read before Destroy, while the progress dialog still stands. A canceled render may have left a
  // bitmap: it isn't shown, but it is deleted below like a finished one.
  const bool canceled = progress.IsCanceled();
  progress.Destroy();
  if (bm && !canceled) DisplayBitmap(bm, name + QStringLiteral(" Preview"), hwndParent());
  if (bm) bm->DeleteThis();
}

void JFilterToolBar::UpdateData(TimeValue, int id, UINT, LPARAM) {
  if (!filter_) return;
  QWidget* owner = hwndParent();
  switch (id) {
    case 101:
      Reset();
      break;
    case 102:
      LoadFilterSettingsFrom(filter_, &holder_, " Load Filter Settings", Parent());
      break;
    case 103:
      // Saving writes straight to the held path only when that file exists. Otherwise the case
      // falls through to save as, which asks for a name. A failed write is reported and doesn't
      // fall through.
      if (QFileInfo(QString::fromUtf8(holder_.PathName())).isFile()) {
        std::string why;
        if (!SaveFilterSettings(Data(), holder_.PathName(), &why))
          JReportSettingsFileError(owner, 1, holder_.PathName(), why);
        break;
      }
      [[fallthrough]];
    case 104:
      SaveFilterSettingsAs(Data(), &holder_, " Save Filter Settings", owner);
      break;
    case 106:
      // The preview runs only if the setup dialog was accepted; 105 skips the setup and uses the
      // settings as they stand.
      if (RunPreviewSetup(owner, Data())) MakePreview();
      break;
    case 105:
      MakePreview();
      break;
    default:
      break;
  }
}
