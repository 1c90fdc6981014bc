/*
 * Keeps a graph of makers and targets consistent in both directions and deletes targets that lose
 * their last holder. A link is booked twice, in the maker's held_ and in the target's dependents_,
 * with one entry per slot, and ReplaceReference is where links are made. NotifyDependents carries
 * messages up from a target to its dependents, while Reaches searches down through references so
 * that loops can be refused. deleting_ marks objects already on their way out, so that nested
 * releases do not delete them again. The remap directories at the end clone graphs.
 */
#include "host/ref.h"

#include <algorithm>
#include <unordered_set>

#include "host/dimension.h"
#include "host/report.h"

namespace {

// The last equal entry goes: a maker holding one target in many slots is listed as many times,
// and the latest entry is the cheapest to take out.
template <class T>
bool EraseOne(std::vector<T>& v, const T& x) {
  auto it = std::find(v.rbegin(), v.rend(), x);
  if (it == v.rend()) return false;
  // base() of a reverse iterator lies one past its element, hence the step: in {a, b, a} the last
  // a goes and {a, b} stays.
  v.erase(std::next(it).base());
  return true;
}

// Up to k equal entries, in one pass.
template <class T>
void EraseSome(std::vector<T>& v, const T& x, std::size_t k) {
  auto out = v.begin();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (k && *it == x) {
      --k;
      continue;
    }
    *out++ = *it;
  }
  v.erase(out, v.end());
}

}  // namespace

bool NotifyFilterMatches(SClass_ID filter, SClass_ID sc) { return filter >= 0xFFFFFF00u || filter == sc; }

HostObject::~HostObject() = default;

BOOL Animatable::IsAnimated() {
  for (int i = 0, n = NumSubs(); i < n; ++i)
    if (Animatable* a = SubAnim(i); a && a->IsAnimated()) return 1;
  return 0;
}

ParamDimension* Animatable::GetParamDimension(int) { return defaultDim; }

namespace {
// A count, so that guards may nest: the check is back when the last one on this thread ends.
thread_local int t_loopCheckOff = 0;
}  // namespace

RefLoopCheckOff::RefLoopCheckOff() { ++t_loopCheckOff; }
RefLoopCheckOff::~RefLoopCheckOff() { --t_loopCheckOff; }

ReferenceMaker::~ReferenceMaker() {
  deleting_ = true;
  // Works from the booked list, since the subclass part is already destroyed and its GetReference
  // can no longer be called. The swap gives the loop a list that nested deletions cannot change.
  std::vector<RefTargetHandle> held;
  held.swap(held_);
  for (RefTargetHandle t : held) {
    EraseOne(t->dependents_, static_cast<ReferenceMaker*>(this));
    if (t->dependents_.empty() && !t->deleting_) t->DeleteMe();
  }
}

void ReferenceMaker::Release(RefTargetHandle old, bool deleteIfOrphan) {
  if (!old || !EraseOne(held_, old)) return;
  EraseOne(old->dependents_, static_cast<ReferenceMaker*>(this));
  if (deleteIfOrphan && old->dependents_.empty() && !old->deleting_) old->DeleteMe();
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle target, BOOL deleteOld) {
  if (which < 0 || which >= NumRefs()) return REF_FAIL;
  RefTargetHandle old = GetReference(which);
  if (old == target) return REF_SUCCEED;
  if (target && t_loopCheckOff == 0 && target->Reaches(this)) {
    HostAssert("HOST", __LINE__, "reference loop refused");
    return REF_FAIL;
  }
  SetReference(which, target);
  // SetReference may refuse the target, so the slot is read back and what it really holds is
  // booked.
  RefTargetHandle now = GetReference(which);
  if (now != old) {
    if (now) {
      // The new target is booked before the old one is released: if only the old one held it,
      // deleting the old one would otherwise delete it too.
      held_.push_back(now);
      now->dependents_.push_back(this);
    }
    Release(old, deleteOld != 0);
  }
  return now == target ? REF_SUCCEED : REF_FAIL;
}

RefResult ReferenceMaker::MakeRefByID(Interval, int which, RefTargetHandle target) {
  return ReplaceReference(which, target, 1);
}

RefResult ReferenceMaker::DeleteReference(int which) { return ReplaceReference(which, nullptr, 1); }

RefResult ReferenceMaker::DeleteAllRefsFromMe() {
  for (int i = 0, n = NumRefs(); i < n; ++i)
    if (GetReference(i)) DeleteReference(i);
  // Whatever a subclass stored outside its slots is released too.
  while (!held_.empty()) Release(held_.back(), true);
  return REF_SUCCEED;
}

int ReferenceMaker::FindRef(RefTargetHandle target) {
  for (int i = 0, n = NumRefs(); i < n; ++i)
    if (GetReference(i) == target) return i;
  return -1;
}

void ReferenceMaker::DeleteMe() {
  if (deleting_) return;
  // Set first, so that a call coming back here through a handler or a release returns at once.
  // Dependents are told while their references still stand, and the slots are cleared before
  // DeleteThis because the base destructor can no longer reach the subclass's slots.
  deleting_ = true;
  ReferenceTarget* self = IsRefTarget() ? static_cast<ReferenceTarget*>(this) : nullptr;
  if (self) self->NotifyDependents(FOREVER, PART_ALL, REFMSG_TARGET_DELETED, NOTIFY_ALL, 0);
  DeleteAllRefsFromMe();
  if (self) self->DeleteAllRefsToMe();
  DeleteThis();
}

ReferenceTarget::~ReferenceTarget() {
  deleting_ = true;
  DeleteAllRefsToMe();
}

void ReferenceTarget::DeleteAllRefsToMe() {
  while (!dependents_.empty()) {
    // A maker is listed once per slot that holds this: its run of entries goes in one pass.
    ReferenceMaker* d = dependents_.back();
    // With dependents {A, B, B} the first round takes both B entries and clears up to two slots of
    // B; the next round takes A.
    std::size_t entries = 0;
    while (!dependents_.empty() && dependents_.back() == d) {
      dependents_.pop_back();
      ++entries;
    }
    std::size_t cleared = 0;
    // A maker being deleted is not called, as its subclass part may be gone; only its booked
    // entries are removed.
    if (!d->deleting_)
      for (int i = 0, n = d->NumRefs(); i < n && cleared < entries; ++i)
        if (d->GetReference(i) == this) {
          d->SetReference(i, nullptr);
          ++cleared;
        }
    EraseSome(d->held_, static_cast<RefTargetHandle>(this), entries);
  }
}

bool ReferenceTarget::Reaches(const ReferenceMaker* maker) {
  std::vector<ReferenceMaker*> stack{this};
  // Lets shared parts be walked once and keeps an existing loop from running for ever. The start
  // counts as reached, so a target cannot refer to itself.
  std::unordered_set<ReferenceMaker*> seen{this};
  while (!stack.empty()) {
    ReferenceMaker* m = stack.back();
    stack.pop_back();
    if (m == maker) return true;
    for (int i = 0, n = m->NumRefs(); i < n; ++i) {
      ReferenceMaker* r = m->GetReference(i);
      if (r && seen.insert(r).second) stack.push_back(r);
    }
  }
  return false;
}

RefResult ReferenceTarget::NotifyDependents(Interval changeInt, PartID partID, RefMessage message, SClass_ID sclass,
                                            BOOL propagate, RefTargetHandle hTarg) {
  // Iterates over a copy, because handlers may change dependents_.
  std::vector<ReferenceMaker*> deps = dependents_;
  for (ReferenceMaker* d : deps) {
    // A handler may have dropped another dependent meanwhile.
    if (std::find(dependents_.begin(), dependents_.end(), d) == dependents_.end() || d->deleting_) continue;
    if (!NotifyFilterMatches(sclass, d->SuperClassID())) continue;
    // A fresh copy per dependent: the handler takes it by reference, and its change must not reach
    // the next one.
    PartID part = partID;
    RefResult r = d->NotifyRefChanged(changeInt, hTarg ? hTarg : this, part, message);
    // REF_STOP ends only the way up through this dependent; the remaining ones are still told.
    if (r == REF_STOP || !propagate || !d->IsRefTarget()) continue;
    static_cast<ReferenceTarget*>(d)->NotifyDependents(changeInt, partID, message, sclass, propagate, nullptr);
  }
  return REF_SUCCEED;
}

RemapDir::~RemapDir() = default;

RefTargetHandle DefaultRemapDir::CloneRef(RefTargetHandle t) {
  if (!t) return nullptr;
  if (auto it = map_.find(t); it != map_.end()) return it->second;
  RefTargetHandle c = t->Clone(*this);
  // Later requests for the same target get this same copy, or null again if Clone gave null.
  map_[t] = c;
  return c;
}

RefTargetHandle DefaultRemapDir::FindMapping(RefTargetHandle t) const {
  auto it = map_.find(t);
  return it == map_.end() ? nullptr : it->second;
}

namespace {
class NoRemapDir final : public RemapDir {
 public:
  RefTargetHandle CloneRef(RefTargetHandle t) override { return t ? t->Clone(*this) : nullptr; }
};
}  // namespace

RemapDir& NoRemap() {
  static NoRemapDir dir;
  return dir;
}

RefTargetHandle CloneRefHierarchy(RefTargetHandle t) {
  DefaultRemapDir dir;
  return dir.CloneRef(t);
}
