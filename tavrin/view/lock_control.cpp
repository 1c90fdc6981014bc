/*
 * Holds two leaves to a linear relation by writing to one of them whenever the relation is found
 * broken. UpdateData stores the check box in the lock leaf and then enters UpdateView with no
 * changed target, which runs the same check that a change of either leaf goes through.
 * SetFreeze(1) brackets each write made here, and the former state is put back afterwards.
 */
#include "tavrin/view/lock_control.h"

#include "host/anim_time.h"
#include "tavrin/view/view_dialog.h"

namespace {

// Whether the changed target is the item or lies below it (a child, or a leaf's controller).
bool Under(ReferenceTarget* changed, ReferenceMaker* item, int depth = 0) {
  // The depth limit ends the search in a reference loop; beyond 64 levels a target counts as not
  // found.
  if (!changed || !item || depth > 64) return false;
  if (changed == item) return true;
  for (int i = 0; i < item->NumRefs(); ++i)
    if (Under(changed, item->GetReference(i), depth + 1)) return true;
  return false;
}

}  // namespace

JLock2Ctl::JLock2Ctl(JData* a, JData* b, int checkId, JData* lock, int mode, float offset, int user)
    : checkId_(checkId), mode_(mode), offset_(offset), user_(user) {
  SetData(a, 0);
  SetData(b, 1);
  SetData(lock, 2);
}

JLock2Ctl* JLock2Ctl::Create(JData* a, JData* b, int checkId, JData* lock, int mode, float offset, int user, void*) {
  if (!a || !b) return nullptr;
  return new JLock2Ctl(a, b, checkId, lock, mode, offset, user);
}

int JLock2Ctl::Init(TimeValue t) {
  JView::Init(t);
  return checkId_ == -1 || Control(checkId_) != nullptr;
}

void JLock2Ctl::Set(JData* a, TimeValue t, JData* b, JData* lock) {
  SetData(b, 1);
  SetData(lock, 2);
  JView::Set(a, t);
}

void JLock2Ctl::UpdateView(TimeValue t, ReferenceTarget* changed) {
  JDataLeafBase *a = A(), *b = B();
  if (!a || !b) return;
  if (!changed && Lock() && checkId_ != -1) SetCheck(hwndParent(), checkId_, Lock()->GetFValue(t) >= 1 ? 1 : 0);
  if (checkId_ != -1 && !GetCheck(hwndParent(), checkId_)) return;
  const float av = a->GetFValue(t), bv = b->GetFValue(t), c = av + offset_;
  // With A = 5, offset 2 and mode 1, c is 7: B = 6 is broken and becomes 7 or, if B was what
  // changed, A becomes 4.
  const bool broken = mode_ == 0 ? c != bv : mode_ == 1 ? c > bv : c < bv;
  if (!broken) return;
  const bool fromB = Under(changed, b) && !Under(changed, a);
  // A target found below both leaves counts as A's, so B moves.
  const int old = SetFreeze(1);
  if (fromB)
    a->SetValue(t, bv - offset_);
  else
    b->SetValue(t, c);
  SetFreeze(old);
}

void JLock2Ctl::UpdateData(TimeValue t, int, UINT, LPARAM) {
  if (JDataLeafBase* lock = Lock()) {
    const bool unkeyed = IdBypass() <= 0 && Animating();
    if (unkeyed) AnimateOff();
    const int old = SetFreeze(1);
    lock->SetValue(t, GetCheck(hwndParent(), checkId_) ? 1.0f : 0.0f);
    SetFreeze(old);
    if (unkeyed) AnimateOn();
  }
  UpdateView(t, nullptr);
}
