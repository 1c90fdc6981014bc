/*
 * Shows a render's progress and turns Cancel into an answer the renderer can poll. Create builds
 * the dialog and disables its owner; Destroy, which the destructor also runs, undoes both. DlgProc
 * hands messages on to the same methods that direct callers use. Cancelling only sets flags, so
 * the work stops when its caller asks and acts on the answer.
 */
#include "tavrin/view/progress_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

JProgressDlg::~JProgressDlg() { Destroy(); }

int JProgressDlg::Create(QWidget* owner) {
  // A second call keeps the open dialog and ignores the new owner.
  if (dlg_) return 1;
  owner_ = GetSafeOwner(owner);
  dlg_ = new QDialog(owner_);
  dlg_->setObjectName(QStringLiteral("104"));
  dlg_->setWindowTitle(QStringLiteral(" Progress Dialog"));
  auto* col = new QVBoxLayout(dlg_);
  status_ = new QLabel(QStringLiteral("Rendering Zentha scene. Please stand by."), dlg_);
  SetControlId(status_, 1002);
  bar_ = new QProgressBar(dlg_);
  SetControlId(bar_, 1001);
  bar_->setTextVisible(false);
  bar_->setMinimumWidth(bar_->fontMetrics().averageCharWidth() * 40);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), dlg_);
  SetControlId(cancel, 2);
  QObject::connect(cancel, &QPushButton::clicked, dlg_, [this] { Cancel(); });
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel);
  col->addWidget(status_);
  col->addWidget(bar_);
  col->addLayout(row);
  Bind(dlg_);
  ownerWasEnabled_ = owner_ && owner_->isEnabled();
  if (ownerWasEnabled_) owner_->setEnabled(false);
  // Disabling the owner disables its child widgets too, this dialog among them, so without this
  // Cancel could not be clicked.
  dlg_->setEnabled(true);
  dlg_->adjustSize();
  if (owner_) dlg_->move(owner_->geometry().center() - QPoint(dlg_->width() / 2, dlg_->height() / 2));
  dlg_->show();
  return 1;
}

void JProgressDlg::Destroy() {
  if (!dlg_) return;
  if (ownerWasEnabled_ && owner_) owner_->setEnabled(true);
  Bind(nullptr);
  // The labels go with the dialog: late messages (SetPos, SetStatus) find none.
  status_ = nullptr;
  bar_ = nullptr;
  delete dlg_;
  dlg_ = nullptr;
}

void JProgressDlg::Cancel() {
  // Two flags: canceled_ stays set for IsCanceled, while pending_ is cleared by the first query
  // that reads it.
  canceled_ = 1;
  pending_ = 1;
}

int JProgressDlg::CheckCancelButton() {
  JPumpMessages();
  return pending_.exchange(0);
}

void JProgressDlg::SetStatus(const char* text) {
  if (status_) status_->setText(QString::fromUtf8(text ? text : ""));
}

void JProgressDlg::SetPos(int pos, int low, int high) {
  if (!bar_) return;
  bar_->setRange(low, high);
  bar_->setValue(pos);
}

void JProgressDlg::setWindowTitle(const QString& title) {
  if (dlg_) dlg_->setWindowTitle(title);
}

LRESULT JProgressDlg::DlgProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case FLT_PROGRESS:
      SetPos(static_cast<int>(wParam), 0, static_cast<int>(lParam));
      return 0;
    case FLT_CHECKABORT:
      JPumpMessages();
      // Pumping first lets a waiting click count in this very answer. After one click the answer
      // is -1, then 0 until the next.
      if (int* answer = reinterpret_cast<int*>(lParam)) *answer = -pending_.exchange(0);
      return 0;
    case FLT_TEXTMSG:
      SetStatus(reinterpret_cast<const char*>(lParam));
      return 0;
    case WM_COMMAND:
      // 2 is the id Create gives the Cancel button.
      if (LOWORD(wParam) == 2) Cancel();
      return 0;
    default:
      return 0;
  }
}
