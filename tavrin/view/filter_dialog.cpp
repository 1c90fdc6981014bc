#include "tavrin/view/filter_dialog.h"

#include <map>
#include <utility>

namespace {
std::map<std::pair<ULONG, ULONG>, JSetupDialogFactory>& Factories() {
  static std::map<std::pair<ULONG, ULONG>, JSetupDialogFactory> factories;
  return factories;
}
}  // namespace

void JRegisterSetupDialog(const Class_ID& dataClass, JSetupDialogFactory factory) {
  Factories()[{dataClass.PartA(), dataClass.PartB()}] = factory;
}

JSetupDialogFactory JFindSetupDialog(const Class_ID& dataClass) {
  auto it = Factories().find({dataClass.PartA(), dataClass.PartB()});
  return it == Factories().end() ? nullptr : it->second;
}

JFilterDlgBase::JFilterDlgBase(JFilterBase* filter, int* accepted, QWidget* parent)
    : JOneModelessBase(parent), filter_(filter), tree_(filter ? filter->Data() : nullptr), accepted_(accepted) {}

const char* JFilterDlgBase::ActionName() {
  action_ = filter_ ? filter_->GetFilterDescription() : "Filter";
  return action_.c_str();
}

int JFilterDlgBase::Command(int id, unsigned) {
  if (id == 1 && accepted_) *accepted_ = 1;
  return 0;
}

int JFilterDlgBase::PostInit() {
  if (tree_ && tree_->Properties().Value(JProp_Wnd_NoCenter())) SetNoCenter(true);
  return JOneModelessBase::PostInit();
}

void JFilterDlgBase::SetDlgTitle(const char* title) {
  JOneModelessBase::SetDlgTitle(title);
  if (filter_ && filter_->FilterInfo()) filter_->FilterInfo()->SetResource(title);
}

int JFilterDlgBase::SwitchDlg(QWidget*, JData* item, void* filter) {
  filter_ = static_cast<JFilterBase*>(filter);
  tree_ = item;
  BindViews();
  raise();
  activateWindow();
  return 1;
}
