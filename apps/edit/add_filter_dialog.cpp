/*
 * Lets the user pick a filter class, set the new filter up if wanted, and confirm or cancel.
 * Button presses arrive in DlgProc as WM_COMMAND, keyed by control id, and Make builds the filter
 * once, on the first Setup or Take. Choosing another class drops that filter, so settings made in
 * Setup last only while the class stays the same.
 */
#include "add_filter_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavrin/view/setup_dialog.h"

namespace edit {

namespace {
constexpr int kSetupId = 1104;
}

// classes is kept by reference and must outlive the dialog. The box lists it in the same order,
// which lets Make use the box index on it.
AddFilterDialog::AddFilterDialog(const std::vector<cli::FilterClass>& classes, QWidget* parent,
                                 std::function<void(bool)> busy)
    : QDialog(parent), classes_(classes), box_(new QComboBox(this)), busy_(std::move(busy)) {
  Bind(this);
  setObjectName(QStringLiteral("addFilterEvent"));
  setWindowTitle(QString::fromUtf8(kAddFilterEventTitle));
  for (const cli::FilterClass& c : classes) box_->addItem(QString::fromStdString(c.className));
  SetControlId(box_, 1101);
  auto* col = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Filter:"), box_);
  col->addLayout(form);
  auto* row = new QHBoxLayout;
  auto* setup = new QPushButton(QStringLiteral("Setup..."), this);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  SetControlId(setup, kSetupId);
  SetControlId(ok, 1);
  SetControlId(cancel, 2);
  ok->setDefault(true);
  row->addWidget(setup);
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  col->addLayout(row);
  RouteStandardControls(this);
  // A filter made for a setup belongs to the class chosen then.
  connect(box_, &QComboBox::currentIndexChanged, this, [this] { filter_ = cli::QueuedFilter{}; });
}

// Returns at once when a filter exists, which keeps the settings of an earlier Setup. An empty box
// has index -1 and fails.
bool AddFilterDialog::Make() {
  if (filter_.filter) return true;
  const int i = box_->currentIndex();
  if (i < 0 || i >= static_cast<int>(classes_.size())) return false;
  std::string why;
  return cli::CreateFilter(classes_[i], filter_, why);
}

void AddFilterDialog::SetUp() {
  if (!Make()) return;
  if (busy_) busy_(true);
  filter_.filter->ShowControl(this);
  if (busy_) busy_(false);
}

cli::QueuedFilter AddFilterDialog::Take() {
  Make();
  return std::move(filter_);
}

LRESULT AddFilterDialog::DlgProc(UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_COMMAND) return 0;
  switch (LOWORD(wParam)) {
    case 1:
      accept();
      break;
    case 2:
      reject();
      break;
    case kSetupId:
      SetUp();
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace edit
