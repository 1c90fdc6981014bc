#pragma once
// The setup dialog of a filter class: a modeless view dialog over the filter's tree, switched to
// another filter of the class rather than opened twice. OK sets the class's accepted flag; the
// title also goes to the filter's information. A dialog module registers the dialog of each class
// it has; a class without one gets the dialog built from its tree (generic_dialog.h).
#include <string>

#include "tavrin/filter/filter.h"
#include "tavrin/view/view_dialog.h"

class QAction;

class TAVRIN_UI_API JFilterDlgBase : public JOneModelessBase {
  Q_OBJECT
 public:
  // accepted: the class's flag, set to 1 by OK.
  JFilterDlgBase(JFilterBase* filter, int* accepted, QWidget* parent = nullptr);
  JFilterBase* Filter() const { return filter_; }
  JData* Tree() const { return tree_; }
  // The filter's name: the text of the dialog's undo entries.
  const char* ActionName() override;
  int Command(int id, unsigned code) override;
  // Centres on the parent unless the tree's properties say not to.
  int PostInit() override;
  void SetDlgTitle(const char* title) override;
  // Rebinds to another filter of the class and its tree (BindViews).
  int SwitchDlg(QWidget* owner, JData* item, void* filter) override;
  // Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) inside the dialog: the undo of the main window, enabled
  // when there is something to undo (redo); brought up to date as the keys come and views read.
  QAction* UndoAction() const { return undo_; }
  QAction* RedoAction() const { return redo_; }
  void RefreshUndoActions();
  void UpdateViews(TimeValue t) override;

 protected:
  // Edit fields keep these keys for their own text otherwise.
  bool eventFilter(QObject* o, QEvent* e) override;

  JFilterBase* filter_;
  JData* tree_;
  int* accepted_;
  std::string action_;
  QAction* undo_ = nullptr;
  QAction* redo_ = nullptr;
};

// A class's own dialog: TData its root data class, DialogId its id. The subclass builds its
// controls and binds its views in BindViews.
template <class TData, int DialogId>
class JFilterDlg : public JFilterDlgBase {
 public:
  using JFilterDlgBase::JFilterDlgBase;
  int IdDlg() override { return DialogId; }
  TData* Root() const { return dynamic_cast<TData*>(tree_); }
};

using JSetupDialogFactory = JFilterDlgBase* (*)(JFilterBase* filter, int* accepted);
// The dialog of the filters whose tree is of that data class.
TAVRIN_UI_API void JRegisterSetupDialog(const Class_ID& dataClass, JSetupDialogFactory factory);
TAVRIN_UI_API JSetupDialogFactory JFindSetupDialog(const Class_ID& dataClass);
