#include "tavrin/view/grad_swap.h"

#include <QPointer>
#include <QTimer>
#include <vector>

#include "host/hold.h"
#include "tavrin/view/view.h"
#include "tavrin/data/viewctl.h"
#include "tavrin/view/view_dialog.h"

namespace {

// Holds the gradient that is not installed. It watches the node as a view does, so that once the
// node is gone the step only vanishes.
class GradSwapRestore final : public RestoreObj, public JViewCtl {
 public:
  GradSwapRestore(JDataNode* node, int index, JGradCtlData* held, JViewDlgBase* dlg)
      : node_(node), index_(index), held_(held), dlg_(dlg) {
    node_->AddView(this);
  }
  ~GradSwapRestore() override {
    if (node_) node_->DelView(this);
    if (held_ && held_->NumDependents() == 0) held_->DeleteMe();
  }
  void Restore(int) override { Swap(); }
  void Redo() override { Swap(); }
  bool Alive() const override { return node_ && held_; }
  void ClearData(JDataBase* item) override {
    if (item == node_) node_ = nullptr;
  }

 private:
  void Swap() {
    if (!Alive()) return;
    auto* now = dynamic_cast<JGradCtlData*>(node_->Child(index_));
    if (!now) return;
    JGradCtlData* in = held_;
    if (node_->ReplaceReference(index_, in, 0) != REF_SUCCEED) return;
    held_ = now;
    // The views showing the one taken out show the one put in, and re-read it.
    std::vector<JView*> views;
    for (int i = 0; i < now->NumViews(); ++i)
      if (auto* v = dynamic_cast<JView*>(now->View(i))) views.push_back(v);
    for (JView* v : views) v->ReplaceData(now, in);
    for (JView* v : views) v->UpdateView(static_cast<ReferenceTarget*>(in));
    if (JViewDlgBase* dlg = dlg_.data(); dlg && dlg->IsBuilt())
      QTimer::singleShot(0, dlg, [dlg] { dlg->BindViews(); });
  }

  JDataNode* node_;
  int index_;
  JGradCtlData* held_;
  QPointer<JViewDlgBase> dlg_;
};

}  // namespace

int JSwapGradient(JDataNode* node, int index, JGradCtlData* fresh, JViewDlgBase* dlg, const char* name) {
  if (!node || !fresh) return 0;
  auto* old = dynamic_cast<JGradCtlData*>(node->Child(index));
  if (!old || old == fresh || node->ReplaceReference(index, fresh, 0) != REF_SUCCEED) return 0;
  const bool own = !theHold.Holding();
  if (own) theHold.Begin();
  // Not holding (undo suspended): the record, and the old gradient with it, goes at once.
  theHold.Put(new GradSwapRestore(node, index, old, dlg));
  if (own) theHold.Accept(name ? name : "Parameter Change");
  return 1;
}
