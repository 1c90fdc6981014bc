#include "tavrin/view/tree_swap.h"

#include <memory>

#include "host/hold.h"
#include "tavrin/view/filter_dialog.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_dialog.h"

namespace {

// Holds the tree that is not installed; undo and redo swap it with the installed one.
class TreeSwapRestore final : public RestoreObj {
 public:
  TreeSwapRestore(std::weak_ptr<JFilterBase*> filter, JData* held) : filter_(std::move(filter)), held_(held) {}
  ~TreeSwapRestore() override {
    if (held_) held_->DeleteMe();
  }
  void Restore(int) override { Swap(); }
  void Redo() override { Swap(); }
  bool Alive() const override { return held_ && !filter_.expired(); }

 private:
  void Swap() {
    auto f = filter_.lock();
    if (!f || !*f || !held_) return;
    JFilterBase* filter = *f;
    JData* back = filter->SetData(held_, 0);
    if (!back) return;  // not installed: the tree stays here
    held_ = back;
    auto* dlg = dynamic_cast<JFilterDlgBase*>(JOpenSetupDialog(filter));
    if (dlg && dlg->Filter() == filter) dlg->BindViews();
  }

  std::weak_ptr<JFilterBase*> filter_;
  JData* held_;
};

}  // namespace

int JInstallTree(JFilterBase* filter, JData* tree, JViewDlgBase* dlg) {
  if (!filter || !tree) return 0;
  JData* old = filter->SetData(tree, 0);
  if (!old) return 0;
  const bool own = !theHold.Holding();
  if (own) theHold.Begin();
  // Not holding (undo suspended): the record, and the old tree with it, goes at once.
  theHold.Put(new TreeSwapRestore(filter->WeakSelf(), old));
  if (own) theHold.Accept(dlg ? dlg->ActionName() : "Parameter Change");
  if (dlg) dlg->BindViews();
  return 1;
}
