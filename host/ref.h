#pragma once
// The host's reference graph: makers hold targets by index, targets know their dependents.
//
// Ownership follows references: a target that loses its last dependent through
// ReplaceReference (delete-old) or DeleteReference is deleted. An object that nobody
// references (a tree's root) belongs to whoever created it and ends with DeleteMe().
#include <map>
#include <vector>

#include "host/types.h"

class ISave;
class ILoad;
class ParamDimension;
class ReferenceTarget;
class RemapDir;

using RefTargetHandle = ReferenceTarget*;

enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3 };

// Messages relied on by the parameter tree.
constexpr RefMessage REFMSG_TARGET_DELETED = 1;       // the target is going away
constexpr RefMessage REFMSG_CHANGE = 80;              // the target changed; views refresh
constexpr RefMessage REFMSG_CONTROLREF_CHANGE = 250;  // a controller was replaced
constexpr RefMessage REFMSG_GET_PARAM_DIM = 253;      // part carries a ParamDimension** to fill
constexpr RefMessage REFMSG_BYPASS_CHANGE = 258;      // a bypass flag changed

constexpr PartID PART_ALL = 4095;

// Superclass filters of NotifyDependents: a value from 0xFFFFFF00 up (-256 .. -1, among them
// NOTIFY_ALL = -16) reaches every dependent; any other value only dependents of that superclass.
constexpr SClass_ID NOTIFY_ALL = 0xFFFFFFF0u;
HOST_API bool NotifyFilterMatches(SClass_ID filter, SClass_ID dependentSuperClass);

// Root of every object the class registry creates, so that creation can be checked by cast.
class HOST_API HostObject {
 public:
  virtual ~HostObject();
  virtual void DeleteThis() { delete this; }
};

class HOST_API Animatable : public HostObject {
 public:
  virtual Class_ID ClassID() { return Class_ID(); }
  virtual SClass_ID SuperClassID() { return 0; }
  virtual void GetClassName(CStr& s) { s = ""; }
  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int) { return nullptr; }
  virtual CStr SubAnimName(int) { return CStr(); }
  virtual int SubNumToRefNum(int) { return -1; }
  // Animated when any sub-animatable is.
  virtual BOOL IsAnimated();
  virtual ParamDimension* GetParamDimension(int);
  virtual BOOL BypassTreeView() { return 0; }
  virtual BOOL AssignController(Animatable*, int) { return 0; }
};

class HOST_API ReferenceMaker : public Animatable {
 public:
  ReferenceMaker() = default;
  ReferenceMaker(const ReferenceMaker&) = delete;
  ReferenceMaker& operator=(const ReferenceMaker&) = delete;
  // Releases every reference still held (targets left without dependents are deleted).
  ~ReferenceMaker() override;

  virtual int NumRefs() { return 0; }
  virtual RefTargetHandle GetReference(int) { return nullptr; }
  // Called by the host only, through MakeRefByID and its relatives.
  virtual void SetReference(int, RefTargetHandle) {}
  virtual RefResult NotifyRefChanged(Interval, RefTargetHandle, PartID&, RefMessage) { return REF_SUCCEED; }
  virtual IOResult Save(ISave*) { return IO_OK; }
  virtual IOResult Load(ILoad*) { return IO_OK; }
  virtual bool IsRefTarget() { return false; }

  // Points reference `which` at target (always over all time). An old target left without
  // dependents is deleted. Fails when the index is out of range, when the target already
  // depends on this maker (a loop), or when SetReference refuses the target.
  RefResult MakeRefByID(Interval, int which, RefTargetHandle target);
  RefResult ReplaceReference(int which, RefTargetHandle target, BOOL deleteOld = 1);
  RefResult DeleteReference(int which);
  RefResult DeleteAllRefsFromMe();
  int FindRef(RefTargetHandle target);  // index, or -1
  // Tells dependents, drops all references from and to this object, then DeleteThis().
  void DeleteMe();
  bool BeingDeleted() const { return deleting_; }

 protected:
  bool deleting_ = false;

 private:
  friend class ReferenceTarget;
  void Release(RefTargetHandle old, bool deleteIfOrphan);
  std::vector<RefTargetHandle> held_;  // one entry per reference slot that points at a target
};

class HOST_API ReferenceTarget : public ReferenceMaker {
 public:
  ~ReferenceTarget() override;
  bool IsRefTarget() override { return true; }
  virtual RefTargetHandle Clone(RemapDir&) { return nullptr; }

  RefResult NotifyDependents(Interval changeInt, PartID partID, RefMessage message, SClass_ID sclass = NOTIFY_ALL,
                             BOOL propagate = 1, RefTargetHandle hTarg = nullptr);
  int NumDependents() const { return static_cast<int>(dependents_.size()); }
  ReferenceMaker* Dependent(int i) const { return dependents_[i]; }
  // Clears every reference that points at this target.
  void DeleteAllRefsToMe();
  // Whether this target reaches `maker` through references (so a reference to it would loop).
  bool Reaches(const ReferenceMaker* maker);

 private:
  friend class ReferenceMaker;
  std::vector<ReferenceMaker*> dependents_;  // one entry per reference slot
};

// Clones a reference graph; a real directory clones a shared target once.
class HOST_API RemapDir {
 public:
  virtual ~RemapDir();
  virtual RefTargetHandle CloneRef(RefTargetHandle) = 0;
};

class HOST_API DefaultRemapDir : public RemapDir {
 public:
  RefTargetHandle CloneRef(RefTargetHandle t) override;
  RefTargetHandle FindMapping(RefTargetHandle t) const;

 private:
  std::map<RefTargetHandle, RefTargetHandle> map_;
};

// A directory that keeps no mapping: every CloneRef clones anew.
HOST_API RemapDir& NoRemap();

// While one lives on this thread, ReplaceReference skips its search for reference loops, which
// walks everything below the target on every call. For a caller that checks the whole graph for
// loops once afterwards instead (the settings loader restoring a stream's references).
class HOST_API RefLoopCheckOff {
 public:
  RefLoopCheckOff();
  ~RefLoopCheckOff();
  RefLoopCheckOff(const RefLoopCheckOff&) = delete;
  RefLoopCheckOff& operator=(const RefLoopCheckOff&) = delete;
};
// Clones a whole graph with one DefaultRemapDir.
HOST_API RefTargetHandle CloneRefHierarchy(RefTargetHandle);
