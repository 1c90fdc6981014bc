/*
 * Shows the flag of one marker at a time in a single shared dialog, which is pointed at another
 * marker instead of being opened twice. The constructor makes the views over the flag's data,
 * BuildControls makes the widgets, and the two meet through the control ids, which must agree.
 * Bind is the one place that moves the dialog to a marker; Open, SwitchDlg and Step all end there.
 */
#include "tavrin/view/flag_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/qt/colorswatch.h"
#include "host/qt/custbutton.h"
#include "host/qt/spinner.h"
#include "tavrin/view/flag_marker.h"

namespace {
// Doesn't own the dialog. As a QPointer it turns null when the dialog is deleted, so Instance
// can't return a stale pointer.
QPointer<JFlagCtlDlg> gShared;
}  // namespace

// The marker must have a flag, which Open checks before it comes here. The position spinner is
// limited to 0..100, and step_ takes this dialog as its target, so its clicks arrive in Step.
JFlagCtlDlg::JFlagCtlDlg(JFlagCtl* marker) : marker_(marker) {
  setObjectName(QStringLiteral("flagPropertiesDialog"));
  setWindowTitle(QString::fromUtf8(kJFlagDlgTitle));
  JFlagCtlData* flag = marker->Flag();
  name_ = new JEditView(flag->GetNameData(), kJFlagDlgName);
  colour_ = new JColorSwatch(flag->GetColorData(), kJFlagDlgSwatchToggle, kJFlagDlgSwatch);
  pos_ = new JIntSpinner(flag->GetPositionData(), kJFlagDlgPosToggle, kJFlagDlgPosSpin, kJFlagDlgPosEdit, 0, 100);
  step_ = new JViewFSpinner(flag, kJFlagDlgStep, this);
  *this += name_;
  *this += colour_;
  *this += pos_;
  *this += step_;
}

JFlagCtlDlg::~JFlagCtlDlg() {
  // The test matters because Open replaces a dialog that is still closing: the old one must not
  // clear the pointer to its successor.
  if (gShared == this) gShared = nullptr;
}

JFlagCtlDlg* JFlagCtlDlg::Instance() { return gShared; }

JFlagCtlDlg* JFlagCtlDlg::Open(JFlagCtl* marker) {
  if (!marker || !marker->Flag()) return nullptr;
  // A dialog on its way out can't be reused, so a new one is made then.
  if (gShared && !gShared->closing_) {
    gShared->SwitchDlg(nullptr, marker->Flag(), marker);
    return gShared;
  }
  auto* dlg = new JFlagCtlDlg(marker);
  gShared = dlg;
  // Bind waits for this call, since it looks up the position controls to enable or disable them
  // and they must exist by then.
  if (!CreateDlg(GetSafeOwner(marker), dlg)) return nullptr;  // deleted there
  dlg->Bind(marker);
  return dlg;
}

// Column 0 holds the labels, column 1 the toggles and column 2 the controls, which take the spare
// width. The name and the stepper have no toggle, so their column 1 stays empty.
void JFlagCtlDlg::BuildControls() {
  auto* col = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  auto* name = new QLineEdit(this);
  name->setMinimumWidth(name->fontMetrics().averageCharWidth() * 20);
  SetControlId(name, kJFlagDlgName);
  grid->addWidget(new QLabel(QStringLiteral("Name:"), this), 0, 0);
  grid->addWidget(name, 0, 2);

  auto* colourToggle = new HCustButton(this);
  SetControlId(colourToggle, kJFlagDlgSwatchToggle);
  auto* swatch = new HColorSwatch(this);
  SetControlId(swatch, kJFlagDlgSwatch);
  grid->addWidget(new QLabel(QStringLiteral("Color:"), this), 1, 0);
  grid->addWidget(colourToggle, 1, 1);
  grid->addWidget(swatch, 1, 2, Qt::AlignLeft);

  auto* posToggle = new HCustButton(this);
  SetControlId(posToggle, kJFlagDlgPosToggle);
  auto* pos = new HSpinner(this);
  SetControlId(pos, kJFlagDlgPosSpin);
  auto* posLabel = new QLabel(QStringLiteral("Position"), this);  // string 1003
  posLabel->setObjectName(QStringLiteral("positionLabel"));
  grid->addWidget(posLabel, 2, 0);
  grid->addWidget(posToggle, 2, 1);
  grid->addWidget(pos, 2, 2, Qt::AlignLeft);

  auto* step = new HSpinner(this);
  SetControlId(step, kJFlagDlgStep);
  step->setToolTip(QStringLiteral("Next or previous flag"));
  auto* stepRow = new QHBoxLayout;
  stepRow->addWidget(step);
  auto* stepHint = new QLabel(QStringLiteral("previous / next"), this);
  stepHint->setEnabled(false);
  stepRow->addWidget(stepHint);
  stepRow->addStretch(1);
  grid->addWidget(new QLabel(QStringLiteral("Flag:"), this), 3, 0);
  grid->addLayout(stepRow, 3, 2);
  grid->setColumnStretch(2, 1);
  col->addLayout(grid);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(CommandButton(2, QStringLiteral("Close")));
  col->addLayout(bottom);
  // The second coordinate's controls are left out: the editor keeps it at 0.
  setSizeGripEnabled(false);
}

HColorSwatch* JFlagCtlDlg::Swatch() const { return qobject_cast<HColorSwatch*>(FindControl(this, kJFlagDlgSwatch)); }

void JFlagCtlDlg::Bind(JFlagCtl* marker) {
  marker_ = marker;
  JFlagCtlData* flag = marker ? marker->Flag() : nullptr;
  if (!flag) return;
  const TimeValue t = GetTime();
  name_->Set(flag->GetNameData(), t);
  colour_->Set(flag->GetColorData(), t);
  pos_->Set(flag->GetPositionData(), t);
  step_->Set(flag, t);
  for (JView* v : {static_cast<JView*>(colour_), static_cast<JView*>(pos_)})
    if (JData* d = v->Data()) v->UpdateBypassTreeView(d->GetBypassTree());
  // An end flag's position is fixed.
  const bool end = marker->IsEndFlag();
  // Set in both directions, because the same controls serve end flags and inner flags in turn.
  if (QWidget* w = FindControl(this, kJFlagDlgPosSpin)) w->setEnabled(!end);
  if (QWidget* w = FindControl(this, kJFlagDlgPosToggle)) w->setEnabled(!end);
}

// Only extra counts here; the flag is taken from the marker. A null marker or the one already
// shown leaves the dialog as it is, and the result is 1 in either case.
int JFlagCtlDlg::SwitchDlg(QWidget*, JData*, void* extra) {
  auto* marker = static_cast<JFlagCtl*>(extra);
  if (!marker || marker == marker_) return 1;
  Bind(marker);
  return 1;
}

void JFlagCtlDlg::Step(int direction) {
  if (!marker_) return;
  // The bar steps its active flag; the dialog follows to the marker made active.
  if (JFlagCtl* now = marker_->Step(direction)) Bind(now);
}
