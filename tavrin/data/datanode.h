#pragma once
// Interior items of a parameter tree: children held as host references, addressed by index,
// with a name per child. A child missing from an older tree is created from the class's
// defaults when first addressed. How threads may share a tree: sharing.h.
#include "tavrin/data/database.h"

class TAVRIN_API JDataNode : public JData {
 public:
  JDataNode() = default;

  // On-demand child: an absent child i is cloned from a default node of the same class.
  JData* operator()(int i);
  // Paths of indices ended by -1; every item on the way but the last must be a node.
  JData* operator()(const int* path);
  JData* operator()(int first, int second, ...);
  JData* Child(int i) const { return IsValidId(i) ? children_[i] : nullptr; }

  // Reconciles the node's and the child's name; "Unnamed" for an invalid index.
  const char* GetName(int i);
  using JData::GetName;
  int IsValidId(int i) const { return static_cast<unsigned>(i) < static_cast<unsigned>(children_.Count()); }
  int Count() const { return children_.Count(); }
  // A null or empty name hides the child from the track view for good.
  void Add(JData* child, const char* name);
  // The name comes from the string table of the node's module.
  void Add(JData* child, int stringId);
  void Del(int i);
  JDataNode* NewThis(int loading);
  virtual int SetNumRefs(int n);

  int NumSubs() override;
  Animatable* SubAnim(int i) override;
  CStr SubAnimName(int i) override { return CStr(GetName(i)); }
  int NumRefs() override { return children_.Count(); }
  RefTargetHandle GetReference(int i) override { return Child(i); }
  void SetReference(int i, RefTargetHandle target) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Load(ILoad* iload) override;
  void DeleteThis() override { delete this; }

  // Nodes carry no value of their own.
  void GetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) override;
  void SetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) override;

  // A stored child count above this is refused (the node keeps its default children).
  static constexpr int kMaxStoredChildren = 4096;

 protected:
  JSZTab names_;
  Tab<JData*> children_;
};
