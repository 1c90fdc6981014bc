/*
 * Presents one parameter tree as both the single sub-animation and the single reference of a
 * controller. ZControl does the holding, while a derived class supplies the descriptor through
 * GetCD().
 */
#pragma once
// Controller-shaped holders through which a whole parameter tree hangs in the host's track view.
#include "host/control.h"
#include "tavrin/data/database.h"

class TAVRIN_API ZControl : public StdControlRTTI, public JClassBase {
 public:
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override;
  void GetClassName(CStr& s) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? tree_ : nullptr; }
  CStr SubAnimName(int) override { return CStr(); }
  // Sub-animation 0 and reference 0 are the same tree, so the numbers map one to one.
  int SubNumToRefNum(int i) override { return i; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? tree_ : nullptr; }
  // Holds only a JData; anything else counts as null.
  void SetReference(int i, RefTargetHandle target) override;
  // Change messages from the tree are acknowledged and otherwise ignored.
  RefResult NotifyRefChanged(Interval, RefTargetHandle, PartID&, RefMessage) override { return REF_SUCCEED; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void DeleteThis() override { delete this; }
  JData* Tree() const { return tree_; }

 private:
  // Null until SetReference(0, ...) stores a tree, so callers of Tree() must allow for null.
  JData* tree_ = nullptr;
};

class TAVRIN_API TVDummyControl : public ZControl {
 public:
  explicit TVDummyControl(int loading) { (void)loading; }
  JClassDescBase* GetCD() override;
  static JClassDescBase* Desc();
};
TAVRIN_API TVDummyControl* Create_TVDummyControl();
