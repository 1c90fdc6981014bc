#include "tavrin/view/filter_dialog.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <map>
#include <utility>

#include "tavrin/view/setup_dialog.h"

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

namespace {
bool IsUndoKey(const QKeyEvent* k) {
  const QKeyCombination c = k->keyCombination();
  return k->matches(QKeySequence::Undo) || k->matches(QKeySequence::Redo) ||
         c == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
}
}  // namespace

JFilterDlgBase::JFilterDlgBase(JFilterBase* filter, int* accepted, QWidget* parent)
    : JOneModelessBase(parent), filter_(filter), tree_(filter ? filter->Data() : nullptr), accepted_(accepted) {
  undo_ = new QAction(QStringLiteral("Undo"), this);
  undo_->setObjectName(QStringLiteral("dialogUndo"));
  undo_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  redo_ = new QAction(QStringLiteral("Redo"), this);
  redo_->setObjectName(QStringLiteral("dialogRedo"));
  redo_->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  connect(undo_, &QAction::triggered, this, [] { JUndo(); });
  connect(redo_, &QAction::triggered, this, [] { JRedo(); });
  addAction(undo_);
  addAction(redo_);
  qApp->installEventFilter(this);
}

void JFilterDlgBase::RefreshUndoActions() {
  undo_->setEnabled(JCanUndo() != 0);
  redo_->setEnabled(JCanRedo() != 0);
}

void JFilterDlgBase::UpdateViews(TimeValue t) {
  JOneModelessBase::UpdateViews(t);
  RefreshUndoActions();
}

bool JFilterDlgBase::eventFilter(QObject* o, QEvent* e) {
  // The undo keys are the dialog's everywhere in it: an edit field with the focus would take them
  // for its own text, though what was typed there is already in the tree and undone from there.
  const QEvent::Type type = e->type();
  if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && w->window() == this && IsUndoKey(static_cast<QKeyEvent*>(e))) {
      if (type == QEvent::ShortcutOverride) RefreshUndoActions();  // before the keys are matched
      if (w != this) {
        e->ignore();
        return true;  // overriding: the actions run; a key press: nothing to undo here
      }
    }
  }
  return JOneModelessBase::eventFilter(o, e);
}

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
  // Before the window is first shown, so that it is not shown twice.
  JGreySizeAndMaximize(this);
  RefreshUndoActions();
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
