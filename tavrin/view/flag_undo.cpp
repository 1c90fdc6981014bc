#include "tavrin/view/flag_undo.h"

#include <string>

#include "host/hold.h"
#include "tavrin/data/viewctl.h"

namespace {

int IndexIn(JFlagSetData* set, JFlagCtlData* flag) {
  for (int i = 0; i < set->Count(); ++i)
    if (set->Child(i) == flag) return i;
  return -1;
}

// The flag goes in at the end and comes out wherever it is. It watches the flag set as a view
// does, so once the set is gone the step only vanishes.
class FlagRestore final : public RestoreObj, public JViewCtl {
 public:
  FlagRestore(JFlagSetData* set, JFlagCtlData* flag, bool added, std::string childName)
      : set_(set), flag_(flag), added_(added), childName_(std::move(childName)) {
    set_->AddView(this);
  }
  ~FlagRestore() override {
    if (set_) set_->DelView(this);
    if (out_ && out_->NumDependents() == 0) out_->DeleteMe();
  }
  void Restore(int) override { added_ ? TakeOut() : PutIn(); }
  void Redo() override { added_ ? PutIn() : TakeOut(); }
  bool Alive() const override { return set_ != nullptr; }
  void ClearData(JDataBase* item) override {
    if (item == set_) set_ = nullptr;
  }
  // The step was made by taking the flag out: it keeps it from now on.
  void Keep() { out_ = flag_; }

  static void TakeOutOf(JFlagSetData* set, int index) {
    // The reference goes first, so the flag outlives its slot.
    set->ReplaceReference(index, nullptr, 0);
    set->Del(index);
  }

 private:
  void TakeOut() {
    if (!set_ || out_) return;
    const int i = IndexIn(set_, flag_);
    if (i < 0) return;
    TakeOutOf(set_, i);
    out_ = flag_;
    Changed();
  }
  void PutIn() {
    if (!set_ || !out_) return;
    set_->Add(out_, childName_.c_str());
    out_ = nullptr;
    Changed();
  }
  // The gradient's views (its bars) hear of it through the set.
  void Changed() { set_->JNotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); }

  JFlagSetData* set_;
  JFlagCtlData* flag_;
  JFlagCtlData* out_ = nullptr;  // owned while out of the set
  bool added_;
  std::string childName_;
};

void File(FlagRestore* rob, const char* name) {
  const bool own = !theHold.Holding();
  if (own) theHold.Begin();
  // Not holding (undo suspended): the record goes at once, and a flag it keeps with it.
  theHold.Put(rob);
  if (own) theHold.Accept(name ? name : "Parameter Change");
}

}  // namespace

void JRecordFlagAdded(JGradCtlData* grad, JFlagCtlData* flag, const char* name) {
  JFlagSetData* set = grad ? grad->GetFlagSet() : nullptr;
  if (!set || !flag) return;
  const int i = IndexIn(set, flag);
  if (i < 0) return;
  File(new FlagRestore(set, flag, true, set->GetName(i)), name);
}

int JDeleteFlagUndoable(JGradCtlData* grad, int index, const char* name) {
  JFlagSetData* set = grad ? grad->GetFlagSet() : nullptr;
  auto* flag = set ? dynamic_cast<JFlagCtlData*>(set->Child(index)) : nullptr;
  if (!flag) return 0;
  auto* rob = new FlagRestore(set, flag, false, set->GetName(index));
  FlagRestore::TakeOutOf(set, index);
  rob->Keep();
  File(rob, name);
  return 1;
}
