/*
 * Builds the glow's default tree, a root with a description, a render node and a dialog-state
 * node, and starts the renderer on the render node. Children are found by number, so the order of
 * the calls in each constructor is what ties a value to its meaning. A constructor told that it is
 * loading appends nothing. The Create functions make their objects from the class ids held by the
 * descriptors.
 */
#include "kelvo/glow/glow_data.h"

#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_render.h"
#include "kelvo/plugin.h"
#include "kelvo/tree_build.h"
#include "tavrin/gradient/flagctl.h"

using namespace kvtree;

// Appends the 56 children that glow::Child counts, the shared source settings 0 to 17 first. A
// call added or dropped in the middle would shift every later child: the 27th call, with the value
// 10, is kSize (26).
KVGlow_Rend_Data::KVGlow_Rend_Data(int loading) {
  // Built for loading: the stream or a clone supplies every child.
  if (loading) return;
  const Point3 red(1, 0, 0);
  Float(this, 1);  // source: Object ID
  Float(this, 1, 106);
  Float(this, 1, 107);
  Float(this, 1, 108);
  Float(this, 0);
  Float(this, 0, 109);
  Float(this, 0);
  Float(this, 0, 110);
  Float(this, 0);
  Float(this, 0, 111);
  Float(this, 0);
  Float(this, 1000, 112);
  Float(this, 0, 113);
  Float(this, 0);  // filter: All
  Float(this, 0, 114);
  Float(this, 0);
  Colour(this, red, 115);
  Float(this, 0, 116);
  Float(this, 1);  // Affect Alpha
  Float(this, 0);
  // kUnedited (20): it has to be appended to keep the numbers after it in place.
  Float(this, 0);
  Float(this, 0);
  Float(this, 0, 117);
  Float(this, 0);
  Float(this, 0, 118);
  Float(this, 0);
  Float(this, 10, 119);
  Float(this, 0, 120);
  Float(this, 1);  // colour: Pixel
  Colour(this, red, 121);
  Float(this, 100, 122);
  Gradient(this, 209, 123);
  Gradient(this, 210, 124);
  Gradient(this, 211, 125);
  Gradient(this, 212, 126);
  Gradient(this, 213, 127);
  Float(this, 0);
  Float(this, 0);
  Float(this, 0);  // inferno: Gaseous
  Float(this, 10, 128);
  Float(this, 0, 129);
  Float(this, 3, 130);
  Float(this, 12789, 131);
  // Red, green and blue all start at 0, and CompositeGlowRow then leaves the noise out, so the
  // inferno values around them have no effect there until one is switched on.
  Float(this, 0);
  Float(this, 0);
  Float(this, 0);
  Float(this, 10, 132);
  Float(this, 1, 133);
  Float(this, 50, 134);
  Float(this, 100, 135);
  Float(this, 50, 136);
  Float(this, 100, 137);
  // The pointer is kept because the gradient's flags are recoloured below, once all children are
  // in place.
  JGradCtlData* density = Gradient(this, 214, 138);
  Float(this, 7);
  Float(this, 50);
  Float(this, 98);

  const Point3 white(1, 1, 1);
  // Recolours the first two flags at most; the count and the null test cover a gradient that has
  // fewer.
  for (int i = 0; i < 2 && i < density->GetFlagCount(); ++i)
    if (JFlagCtlData* flag = density->GetFlag(i)) flag->SetColor(0, white);
  // Reached only by a node built with defaults, as the loading case has returned above.
  SetBypassThis(1);
  SetBypassThisMask(1);
  SetBypassTree(0);
  SetBypassTreeMask(1);
}

JClassDescBase* KVGlow_Rend_Data::Desc() {
  static JClassDesc<KVGlow_Rend_Data, ReferenceTargetRTTI> cd(0, "KVGlow_Rend_Data", REF_TARGET_CLASS_ID,
                                                              Class_ID(0x320e337c, 0x543e3a8a), "");
  return &cd;
}

// The three children answer to the caption paths 2.0 to 2.2, in this order.
KVGlow_Aux_Data::KVGlow_Aux_Data(int loading) {
  if (loading) return;
  Float(this, 0);  // "Preview"
  Float(this, 0);  // "RQ Queue"
  Float(this, 0);  // last tab shown
}

JClassDescBase* KVGlow_Aux_Data::Desc() {
  static JClassDesc<KVGlow_Aux_Data, ReferenceTargetRTTI> cd(0, "KVGlow_Aux_Data", REF_TARGET_CLASS_ID,
                                                             Class_ID(0x71f04c0a, 0x3a5b4fb8), "");
  return &cd;
}

KVGlow_Data::KVGlow_Data(int loading) {
  if (loading) return;
  // The order gives the root's child numbers: description 0, Rend 1, Aux 2.
  Text(this, KVLoadString(8));
  // The 0 makes the new node fill itself with defaults; a nonzero argument would leave it without
  // children.
  Append(this, new KVGlow_Rend_Data(0), 0);
  Append(this, new KVGlow_Aux_Data(0), 0);
}

JClassDescBase* KVGlow_Data::Desc() {
  static JClassDesc<KVGlow_Data, ReferenceTargetRTTI> cd(0, "KVGlow_Data", REF_TARGET_CLASS_ID,
                                                         Class_ID(0x08cd663b, 0x6cc41d9f), "");
  return &cd;
}

const char* KVGlow_Filter::GetFilterAuthor() { return "Kelvo"; }
const char* KVGlow_Filter::GetFilterCopyright() { return "Copyright Kelvo"; }

// Hands over the Rend node, not the root, since the renderer's child numbers count within Rend.
// The root is tested before its child is asked for; if either cast fails, rend is null and is
// passed on as such.
int KVGlow_Filter::RenderEffect(HWND hWnd) {
  auto* root = dynamic_cast<JDataNode*>(Data());
  auto* rend = root ? dynamic_cast<JDataNode*>((*root)(glow::kRend)) : nullptr;
  return RenderGlow(hWnd, rend, SourceMap(), MaskMap(), FilterInfo());
}

// The descriptor is a local static: it is built on the first call, and each later call returns the
// same one.
JClassDescBase* KVGlow_Filter::Desc() {
  static JClassDesc<KVGlow_Filter, ImageFilterRTTI> cd(1, "Solvane Glow Filter", FLT_CLASS_ID,
                                                       Class_ID(0x3ed54232, 0x3e1b1b92), "Image Filter");
  return &cd;
}

// The id is read from the descriptor, so it is written down in one place only.
KVGlow_Data* Create_KVGlow_Data() {
  return JCreateInstance<KVGlow_Data>(REF_TARGET_CLASS_ID, KVGlow_Data::Desc()->ClassID());
}
KVGlow_Rend_Data* Create_KVGlow_Rend_Data() {
  return JCreateInstance<KVGlow_Rend_Data>(REF_TARGET_CLASS_ID, KVGlow_Rend_Data::Desc()->ClassID());
}
KVGlow_Aux_Data* Create_KVGlow_Aux_Data() {
  return JCreateInstance<KVGlow_Aux_Data>(REF_TARGET_CLASS_ID, KVGlow_Aux_Data::Desc()->ClassID());
}
KVGlow_Filter* Create_KVGlow_Filter() {
  return JCreateInstance<KVGlow_Filter>(FLT_CLASS_ID, KVGlow_Filter::Desc()->ClassID());
}

// The extension stands both in the file pattern and by itself, and the two have to agree.
const SettingsFileType kGlowSettingsFile = {"Solvane Glow files (*.kvg)", "kvg", "Save Kelvo Glow Settings",
                                            "Load Kelvo Glow Settings", "\\zentha\\plugins\\kelvo"};
