/*
 * Answers a tree holder's identity queries from the descriptor that GetCD() supplies, with empty
 * values when there is none, and defines the concrete holder with its descriptor.
 */
#include "tavrin/data/zcontrol.h"

namespace {
constexpr Class_ID kTVDummyControlID(0x2A100BDF, 0x7ACF24D9);
}

Class_ID ZControl::ClassID() { return GetCD() ? GetCD()->ClassID() : Class_ID(); }
SClass_ID ZControl::SuperClassID() { return GetCD() ? GetCD()->SuperClassID() : 0; }
void ZControl::GetClassName(CStr& s) { s = GetCD() ? GetCD()->ClassName() : ""; }

void ZControl::SetReference(int i, RefTargetHandle target) {
  if (i == 0) tree_ = dynamic_cast<JData*>(target);
}

// The copy is a TVDummyControl whatever the derived type, and it holds a clone of the tree made
// through remap.
RefTargetHandle ZControl::Clone(RemapDir& remap) {
  auto* copy = new TVDummyControl(1);
  copy->ReplaceReference(0, remap.CloneRef(tree_), 1);
  return copy;
}

JClassDescBase* TVDummyControl::Desc() {
  // Built on the first call, so it does not depend on the order of static initialisation.
  static JClassDesc<TVDummyControl, StdControlRTTI> cd(0, "TVDummyControl", CTRL_USERTYPE_CLASS_ID, kTVDummyControlID,
                                                       "");
  return &cd;
}
JClassDescBase* TVDummyControl::GetCD() { return Desc(); }

TVDummyControl* Create_TVDummyControl() {
  return JCreateInstance<TVDummyControl>(CTRL_USERTYPE_CLASS_ID, kTVDummyControlID);
}
