// The gradient bar's strip menu: reset, gradient files, the shared clipboard, the modes with the
// image pick, and the mix of a composite leaf.
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <cstring>

#include "host/hold.h"
#include "host/ref.h"
#include "tavrin/view/file_buttons.h"
#include "tavrin/view/grad_bar.h"
#include "tavrin/view/grad_swap.h"
#include "tavrin/view/select_file_input.h"
#include "tavrin/view/view_dialog.h"

namespace {

// One copied gradient for every bar of the process; released with the application.
JGradCtlData* gClipboard = nullptr;

// Also runs before each new copy is stored, so the pointer is cleared to keep a later call from
// deleting the same gradient twice.
void ReleaseClipboard() {
  if (gClipboard) gClipboard->DeleteMe();
  gClipboard = nullptr;
}

// Takes ownership of copy; null just empties the clipboard. The static initialiser registers the
// clean-up once, on the first copy, and Qt runs it when the application object is destroyed.
void SetClipboard(JGradCtlData* copy) {
  static const bool hooked = [] {
    qAddPostRoutine(ReleaseClipboard);
    return true;
  }();
  (void)hooked;
  ReleaseClipboard();
  gClipboard = copy;
}

// A clone of the gradient as its own object (the clone shares nothing with it).
JGradCtlData* CloneOf(JGradCtlData* grad) {
  if (!grad) return nullptr;
  JTreeSnapshot copy(grad);
  auto* clone = copy.As<JGradCtlData>();
  // The snapshot would otherwise take the clone with it on return; after Release the caller owns
  // the clone.
  if (clone) copy.Release();
  return clone;
}

// Pairs of label and pattern, each ended by a null. The literal's own closing null adds the empty
// string that ends the list.
constexpr char kGradFilter[] = "Gradient Files (*.dgr)\0*.dgr\0All files (*.*)\0*.*\0";
// The order is the mix value, 0 to 4, and also the offset from kJGradCmdMix. "Subtractive" with
// its null fills the 12 characters exactly.
constexpr char kMixNames[5][12] = {"High Value", "Average", "Low Value", "Additive", "Subtractive"};

// The dialog that rebinds its views when a tree item is replaced: the outermost of the bar's.
JViewDlgBase* TopDialog(JViewDlgBase* dlg) {
  // Climbs from page to parent and stops at a dialog that is not a page, or at a page without a
  // parent. Null comes back as null.
  while (auto* page = dynamic_cast<JViewChildBase*>(dlg)) {
    if (!page->ParentDlg()) break;
    dlg = page->ParentDlg();
  }
  return dlg;
}

}  // namespace

// The clipboard keeps ownership, so a caller that wants to use the gradient in a tree must clone
// it, as Paste does.
JGradCtlData* JGradCtl::Clipboard() { return gClipboard; }

// Built afresh for each right-click, so the check marks and the Paste state match the bar at that
// moment.
QMenu* JGradCtl::BuildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("gradientMenu"));
  const int mode = GetMode();
  auto add = [this, menu](const char* text, int id, bool enabled = true, int checked = -1) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setData(id);
    a->setEnabled(enabled);
    // The default of -1 leaves an entry without a check mark; 0 and 1 make it checkable.
    if (checked >= 0) {
      a->setCheckable(true);
      a->setChecked(checked != 0);
    }
    // The menu is the context object, so the connection ends when the menu is deleted.
    QObject::connect(a, &QAction::triggered, menu, [this, id] { Command(id); });
  };
  add("Reset", kJGradCmdReset);
  add("Load Gradient...", kJGradCmdLoad);
  add("Save Gradient...", kJGradCmdSave);
  menu->addSeparator();
  add("Copy", kJGradCmdCopy);
  add("Paste", kJGradCmdPaste, gClipboard != nullptr);
  menu->addSeparator();
  add("Load UV Map...", kJGradCmdUVMap, true, mode == kJGradModeUVMap);
  add("Load Bitmap...", kJGradCmdBitmap, true, mode == kJGradModeBitmap);
  add("Flag Mode", kJGradCmdFlagMode, true, mode == kJGradModeFlag);
  if (composite_) {
    menu->addSeparator();
    const int mix = GetCompositeValue();
    for (int i = 0; i < 5; ++i) add(kMixNames[i], kJGradCmdMix + i, true, mix == i);
  }
  return menu;
}

LRESULT JGradCtl::WinProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_RBUTTONUP) {
    QMenu* menu = BuildMenu(Window());
    // popup returns at once while the menu is still open, so the menu has to delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(QCursor::pos());
    return 1;
  }
  if (msg == WM_COMMAND) {
    const int id = LOWORD(wParam);
    // The first range also takes in numbers with no command, such as 1106; they count as handled,
    // and Command does nothing for them.
    if ((id >= kJGradCmdReset && id <= kJGradCmdPaste) || (id >= kJGradCmdMix && id < kJGradCmdMix + 5)) {
      Command(id);
      return 1;
    }
  }
  return JViewWnd::WinProc(msg, wParam, lParam);
}

void JGradCtl::Command(int id) {
  JGradCtlData* grad = Data();
  if (!grad) return;
  switch (id) {
    case kJGradCmdReset:
      Reset();
      break;
    case kJGradCmdLoad: {
      // Copying one character less than the size leaves the final zero of the cleared array in
      // place, so the path stays terminated.
      if (!*lastPath_) std::strncpy(lastPath_, DefaultSettingsPath(kJGradFileExtension).c_str(), sizeof lastPath_ - 1);
      char path[JPathHolder::kPathSize];
      // The dialog works on a copy, so cancelling leaves the remembered path unchanged.
      std::strcpy(path, lastPath_);
      if (!GetOFN("Load Gradient...", Window(), path, nullptr, kGradFilter, kJGradFileExtension, 1)) break;
      std::strcpy(lastPath_, path);
      LoadGradientFile(path);
      break;
    }
    case kJGradCmdSave: {
      if (!*lastPath_) std::strncpy(lastPath_, DefaultSettingsPath(kJGradFileExtension).c_str(), sizeof lastPath_ - 1);
      PrepareSettingsFolder(lastPath_);
      char path[JPathHolder::kPathSize];
      std::strcpy(path, lastPath_);
      if (!GetOFN("Save Gradient...", Window(), path, nullptr, kGradFilter, kJGradFileExtension, 0)) break;
      std::strcpy(lastPath_, path);
      if (!SaveGradientFile(path)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Save Gradient"),
                        QStringLiteral("The gradient could not be saved to \"%1\".").arg(QString::fromUtf8(path)),
                        QMessageBox::Ok, Window() ? Window()->window() : nullptr);
        box.setObjectName(QStringLiteral("gradientFileError"));
        box.exec();
      }
      break;
    }
    case kJGradCmdCopy:
      // A clone is stored, so later edits to this gradient do not change what Paste gives.
      SetClipboard(CloneOf(grad));
      break;
    case kJGradCmdPaste:
      // Each paste makes another clone, so one copy can be pasted many times and into several
      // bars.
      if (gClipboard) Replace(CloneOf(gClipboard));
      break;
    case kJGradCmdUVMap:
      ImageCommand(kJGradModeUVMap);
      break;
    case kJGradCmdBitmap:
      ImageCommand(kJGradModeBitmap);
      break;
    case kJGradCmdFlagMode:
      // Choosing the mode that is already on opens no undo step.
      if (GetMode() != kJGradModeFlag) {
        theHold.Begin();
        SetMode(kJGradModeFlag);
        theHold.Accept(FlagActionName());
      }
      break;
    default:
      if (id >= kJGradCmdMix && id < kJGradCmdMix + 5) {
        theHold.Begin();
        // The id gives the value: 1202 - 1200 = 2, "Low Value".
        SetCompositeValue(id - kJGradCmdMix);
        theHold.Accept(FlagActionName());
      }
      break;
  }
}

int JGradCtl::LoadGradientFile(const char* path) {
  // Anything but a gradient is ignored.
  JGradCtlData* loaded = JLoadGradientFile(path);
  // A failed load leaves the present gradient and its markers untouched.
  if (!loaded) return 0;
  Replace(loaded);
  return 1;
}

int JGradCtl::SaveGradientFile(const char* path) { return JSaveGradientFile(Data(), path); }

void JGradCtl::ImageCommand(int mode) {
  JGradCtlData* grad = Data();
  if (!grad) return;
  BitmapInfo bi;
  grad->GetBitmapInfo(bi);
  const char* title = mode == kJGradModeUVMap ? " Select UV Map" : " Select Bitmap";
  // Runs until an image loads or the user cancels one of the two dialogs. Retry opens the
  // selection again with the last choice still in bi.
  for (;;) {
    if (!JSelectFileInputEx(&bi, Window(), title)) return;
    if (UseImage(bi, mode)) return;
    const QString name = QString::fromUtf8(*bi.Name() ? bi.Name() : bi.Device());
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Bitmap Loading Error"),
                    QStringLiteral("Cannot load bitmap\n%1").arg(name), QMessageBox::Retry | QMessageBox::Cancel,
                    Window() ? Window()->window() : nullptr);
    box.setObjectName(QStringLiteral("bitmapLoadingError"));
    if (box.exec() != QMessageBox::Retry) return;
  }
}

int JGradCtl::UseImage(const BitmapInfo& bi, int mode) {
  JGradCtlData* grad = Data();
  if (!grad) return 0;
  // The image is first loaded on trial from its name and device alone, with the manager's messages
  // silenced, so a bad file is reported before the gradient changes.
  BitmapInfo probe;
  probe.SetName(bi.Name());
  probe.SetDevice(bi.Device());
  const int silent = BitmapManager::SetSilentMode(1);
  Bitmap* bm = BitmapManager::Load(&probe);
  BitmapManager::SetSilentMode(silent);
  if (!bm) return 0;
  bm->DeleteThis();
  // The outer hold makes the new image and the change of mode a single undo step.
  theHold.Begin();
  const int old = SetFreeze(1);
  grad->FreeBitmapData();
  grad->SetBitmapInfo(bi);
  SetFreeze(old);
  SetMode(mode);
  theHold.Accept(FlagActionName());
  UpdateView(Time(), nullptr);
  return 1;
}

int JGradCtl::LoadResource(HINSTANCE module, int resourceId) {
  // Remembered even when no gradient is bound, because Reset, Replace and SetupResource use it
  // later.
  resData_ = Load_RCDATA(module, resourceId, &resSize_);
  JGradCtlData* grad = Data();
  if (!grad) return 0;
  grad->SetResourceData(resData_, resSize_);
  return 1;
}

// Rebuilds the bound gradient in place and opens no undo step, unlike Reset, which goes through
// Replace.
int JGradCtl::SetupResource() {
  JGradCtlData* grad = Data();
  if (!grad) return 0;
  grad->SetResourceData(resData_, resSize_);
  const int ok = grad->SetupResource();
  UpdateView(Time(), nullptr);
  return ok;
}

void JGradCtl::Reset() {
  JGradCtlData* grad = Data();
  if (!grad) return;
  auto* fresh = grad->NewThisAs<JGradCtlData>(0);
  if (!fresh) return;
  // The bar's default, else the one the gradient was built from.
  if (resData_)
    fresh->SetResourceData(resData_, resSize_);
  else
    fresh->SetResourceData(grad->ResourceData(), grad->ResourceSize());
  // Builds from the resource set just above, so it must come after it.
  fresh->SetupResource();
  Replace(fresh);
}

// Takes over fresh. Inside a tree the node's child is swapped as an undo step; otherwise the bar
// itself keeps the new gradient in owned_.
void JGradCtl::Replace(JGradCtlData* fresh) {
  JGradCtlData* old = Data();
  if (!fresh || !old || fresh == old) return;
  // The resource is passed on so that a later Reset of a loaded or pasted gradient still has a
  // default to build from.
  fresh->SetResourceData(resData_ ? resData_ : old->ResourceData(), resData_ ? resSize_ : old->ResourceSize());
  CloseFlagDialog();
  DeleteAll();
  JViewDlgBase* top = TopDialog(Parent());
  // Checks that the node still holds the old gradient, since the tree may have changed since the
  // bar was bound.
  if (node_ && node_->Child(childIndex_) == old) {
    // One undo step, which keeps the old gradient.
    if (!JSwapGradient(node_, childIndex_, fresh, top, FlagActionName())) {
      // When the swap is refused, the new gradient is deleted and the markers removed above are
      // built again for the old one.
      fresh->DeleteMe();
      CreateAll();
      return;
    }
    Set(fresh, composite_);
    // The dialog's other views of the old gradient are bound again to the tree.
    QPointer<JViewDlgBase> dlg = top;
    // Put off until control returns to the event loop, so the current command finishes before
    // views are bound again. The QPointer covers a dialog deleted in the meantime.
    QTimer::singleShot(0, qApp, [dlg] {
      if (dlg && dlg->IsBuilt()) dlg->BindViews();
    });
    return;
  }
  // Nobody else holds what the bar made; the caller's own gradient stays the caller's.
  Set(fresh, composite_);
  // The earlier gradient is deleted only after Set has moved the bar to the new one, and only if
  // nothing else depends on it.
  if (owned_ && owned_->NumDependents() == 0) owned_->DeleteMe();
  owned_ = fresh;
}
