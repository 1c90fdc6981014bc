/*
 * An item keeps a table of the views bound to it, and destruction, rebinding and bypass changes
 * walk a copy of that table while calling out to them. Bypass flags and their masks live in the
 * property list, which is also what JData saves, and the flag setters notify dependents only after
 * a real change. JData passes incoming change messages on to its views, and takes its class
 * identity and new objects of its class from the descriptor that GetCD answers.
 */
#include "tavrin/data/database.h"

#include "tavrin/data/jassert.h"

JViewCtl::~JViewCtl() = default;

JDataBase::~JDataBase() {
  // ClearData may unregister the view from this item, so the loop runs over a copy that DelView
  // cannot shift.
  Tab<JViewCtl*> views = views_;
  for (JViewCtl* v : views) v->ClearData(this);
}

int JDataBase::JNotifyDependents(Interval, PartID, RefMessage, SClass_ID, BOOL, RefTargetHandle) { return 1; }

void JDataBase::SetName(const char* name) {
  if (name && *name)
    name_.Copy(name, static_cast<unsigned int>(-1));
  else
    name_.Free();
}

const char* JDataBase::GetName() { return name_.Data() ? name_.Data() : ""; }

int JDataBase::LoadResource(HINSTANCE instance, int id) {
  resData_ = Load_RCDATA(instance, id, &resSize_);
  return SetupResource();
}

void JDataBase::AddView(JViewCtl* view) { views_.Append(1, &view); }

void JDataBase::DelView(JViewCtl* view) {
  // Only the first match goes, so a view added twice needs two calls; an unknown view changes
  // nothing.
  for (int i = 0; i < views_.Count(); ++i)
    if (views_[i] == view) {
      views_.Delete(i, 1);
      return;
    }
}

void JDataBase::ReplaceViews(JDataBase* other) {
  Tab<JViewCtl*> views = views_;
  // Emptied before any view is told, so this item no longer lists the old views when SetData runs.
  // With a null other they are handed null as their item.
  views_.ZeroCount();
  for (JViewCtl* v : views) {
    if (other) other->AddView(v);
    v->SetData(other);
  }
}

HINSTANCE JDataBase::GetInstanceHandle() {
  JClassDescBase* cd = GetCD();
  return cd ? cd->HInstance() : nullptr;
}

void JDataBase::SetFlag(const Class_ID& key, int value) {
  // Absent reads as 0, so a cleared flag takes no room in the stream.
  if (value)
    props_.Add(key, 1);
  else
    props_.Del(key);
}

int JDataBase::GetBypassThis() const { return props_.Value(JProp_DataBase_BypassThis()) != 0; }
int JDataBase::GetBypassThisMask() const { return props_.Value(JProp_DataBase_BypassThisMask()) != 0; }
int JDataBase::GetBypassTree() const { return props_.Value(JProp_DataBase_BypassTree()) != 0; }
int JDataBase::GetBypassTreeMask() const { return props_.Value(JProp_DataBase_BypassTreeMask()) != 0; }
void JDataBase::SetBypassThisMask(int mask) { SetFlag(JProp_DataBase_BypassThisMask(), mask != 0); }
void JDataBase::SetBypassTreeMask(int mask) { SetFlag(JProp_DataBase_BypassTreeMask(), mask != 0); }

void JDataBase::SetBypassThis(int flag) {
  if (GetBypassThisMask()) return;
  flag = flag != 0;
  // Both sides are 0 or 1 here, so a flag of 5 on an item already bypassed counts as no change and
  // sends no message.
  if (GetBypassThis() == flag) return;
  SetFlag(JProp_DataBase_BypassThis(), flag);
  JNotifyDependents(FOREVER, PART_ALL, REFMSG_BYPASS_CHANGE, NOTIFY_ALL, 1);
}

void JDataBase::SetBypassTree(int flag, JViewCtl* cause) {
  if (GetBypassTreeMask()) return;
  flag = flag != 0;
  if (GetBypassTree() == flag) return;
  SetFlag(JProp_DataBase_BypassTree(), flag);
  JNotifyDependents(FOREVER, PART_ALL, REFMSG_BYPASS_CHANGE, NOTIFY_ALL, 1);
  Tab<JViewCtl*> views = views_;
  for (JViewCtl* v : views)
    if (v != cause) v->UpdateBypassTreeView(flag);
}

int BypassView(JDataBase* item, int flag) {
  if (!JDATA_CHECK(item)) return 0;
  int prev = item->GetBypassThis();
  int mask = item->GetBypassThisMask();
  // SetBypassThis does nothing while the mask is set, so the mask is lifted for the call and then
  // put back. A masked item at 0 given flag 1 ends with flag 1 and mask 1, and the answer is 0.
  item->SetBypassThisMask(0);
  item->SetBypassThis(flag);
  item->SetBypassThisMask(mask);
  return prev;
}

int BypassTree(JDataBase* item, int flag) {
  if (!JDATA_CHECK(item)) return 0;
  int prev = item->GetBypassTree();
  int mask = item->GetBypassTreeMask();
  item->SetBypassTreeMask(0);
  item->SetBypassTree(flag, nullptr);
  item->SetBypassTreeMask(mask);
  return prev;
}

const void* Load_RCDATA(HINSTANCE instance, int id, std::size_t* size) { return FindModuleRCData(instance, id, size); }

const char* JLoadString(HINSTANCE instance, int id) {
  const char* s = FindModuleString(instance, id);
  return s ? s : "";
}

// ---- JData

JData::~JData() { delete postLoad_; }

Class_ID JData::ClassID() {
  JClassDescBase* cd = GetCD();
  return cd ? cd->ClassID() : Class_ID();
}

SClass_ID JData::SuperClassID() {
  JClassDescBase* cd = GetCD();
  return cd ? cd->SuperClassID() : 0;
}

void JData::GetClassName(CStr& s) {
  JClassDescBase* cd = GetCD();
  s = cd ? cd->ClassName() : "";
}

namespace {
// An item with subs is hidden only when every non-null sub is; one without answers for itself.
bool SubsHidden(Animatable* a) {
  int n = a->NumSubs();
  // A JData that keeps the base BypassTreeView answers 1 here because it has no subs; a class that
  // should show must override it.
  if (n == 0) return a->BypassTreeView() != 0;
  for (int i = 0; i < n; ++i) {
    Animatable* s = a->SubAnim(i);
    if (!s) continue;
    // A flagged sub is passed over like an empty slot, so a parent whose subs are all null or
    // flagged comes out hidden.
    if (auto* d = dynamic_cast<JData*>(s); d && (d->GetBypassThis() || d->GetBypassTree())) continue;
    if (!SubsHidden(s)) return false;
  }
  return true;
}
}  // namespace

BOOL JData::BypassTreeView() {
  if (GetBypassThis() || GetBypassTree()) return 1;
  // An item without visible subs shows nothing, which also ends the walk.
  if (NumSubs() == 0) return 1;
  for (int i = 0, n = NumSubs(); i < n; ++i) {
    Animatable* s = SubAnim(i);
    if (!s) continue;
    if (auto* d = dynamic_cast<JData*>(s); d && (d->GetBypassThis() || d->GetBypassTree())) continue;
    if (!SubsHidden(s)) return 0;
  }
  return 1;
}

RefResult JData::NotifyRefChanged(Interval, RefTargetHandle target, PartID& part, RefMessage msg) {
  if (msg == REFMSG_CHANGE) {
    Tab<JViewCtl*> views = views_;
    for (JViewCtl* v : views)
      if (!v->IsFrozen()) v->UpdateView(target);
  } else if (msg == REFMSG_GET_PARAM_DIM) {
    // For this message part carries the address of a pointer instead of part bits, and the answer
    // is written through it.
    auto** out = reinterpret_cast<ParamDimension**>(part);
    if (JDATA_CHECK(out)) *out = GetParamDimension(0);
  }
  return REF_SUCCEED;
}

IOResult JData::Save(ISave* isave) {
  isave->BeginChunk(1);
  IOResult r = props_.Save(isave);
  isave->EndChunk();
  return r;
}

IOResult JData::Load(ILoad* iload) {
  // Starts as IO_END so that an empty item, which skips the loop, passes the error test below and
  // still gets its callback registered.
  IOResult r = IO_END;
  // An item that wrote nothing has an empty chunk.
  if (iload->CurChunkType() == 1)
    while ((r = iload->OpenChunk()) == IO_OK) {
      if (iload->CurChunkID() == 1) {
        IOResult pr = props_.Load(iload);
        if (pr != IO_OK) return pr;
      }
      if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
  if (r == IO_ERROR) return r;
  if (postLoad_) iload->RegisterPostLoadCallback(postLoad_);
  return IO_OK;
}

int JData::JNotifyDependents(Interval changeInt, PartID part, RefMessage msg, SClass_ID sclass, BOOL propagate,
                             RefTargetHandle target) {
  NotifyDependents(changeInt, part, msg, sclass, propagate, target);
  return 1;
}

JData* JData::NewThisData(int loading) {
  JClassDescBase* cd = GetCD();
  if (!cd) return nullptr;
  HostObject* o = cd->Create(loading);
  auto* d = dynamic_cast<JData*>(o);
  if (!d && o) o->DeleteThis();
  return d;
}

void JData::SetPostLoad(JData_PostLoad* cb) {
  // Without this test, setting the same callback again would delete it and then keep the dangling
  // pointer.
  if (cb == postLoad_) return;
  delete postLoad_;
  postLoad_ = cb;
}
