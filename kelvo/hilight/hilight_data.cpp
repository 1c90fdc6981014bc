/*
 * Builds the hilight's default parameter tree and connects it to the renderer. A new root appends
 * a description, the render settings and the dialog state, and the filter later picks the render
 * settings out by position and hands them to RenderHilight with the source, mask and filter info.
 * Each class has one static descriptor, which its Create function uses to make instances by class
 * id. Constructors called with a nonzero loading argument add no children.
 */
#include "kelvo/hilight/hilight_data.h"

#include "kelvo/hilight/hilight_children.h"
#include "kelvo/hilight/hilight_render.h"
#include "kelvo/plugin.h"
#include "kelvo/tree_build.h"

using namespace kvtree;

KVHilight_Rend_Data::KVHilight_Rend_Data(int loading) {
  // Built for loading: the stream or a clone supplies every child.
  if (loading) return;
  const Point3 red(1, 0, 0);
  // Position is meaning here: each call appends the next child, so the sequence must match the
  // Child enum exactly, from 0 to 49. Inserting or swapping a line would shift every later
  // setting.
  Float(this, 1);  // source: Object ID
  Float(this, 1, 139);
  Float(this, 1, 140);
  Float(this, 1, 141);
  Float(this, 0);
  Float(this, 0, 142);
  Float(this, 0);
  Float(this, 0, 143);
  Float(this, 0);
  Float(this, 0, 144);
  Float(this, 0);
  Float(this, 1000, 145);
  Float(this, 0, 146);
  Float(this, 1);  // filter: Edge
  Float(this, 0, 147);
  Float(this, 0);
  Colour(this, red, 148);
  Float(this, 0, 149);
  // Child 18, the first after the shared ones. The star code subtracts 90 degrees, so 30 puts the
  // first ray 30 degrees clockwise from straight up.
  Float(this, 30, 150);  // Angle
  Float(this, 4, 151);   // Clamp
  Float(this, 0);        // Alt Rays
  // Percent of the full ray length, applied to every second ray and only while Alt Rays is on.
  Float(this, 50, 152);
  Float(this, 1);     // vary size
  Float(this, 0);     // vary angle
  Float(this, 1234);  // seed
  Float(this, 0);     // rotate by distance
  Float(this, 0);     // rotate by position
  Float(this, 1);     // Affect Alpha
  Float(this, 0);     // Affect Z Buffer
  Float(this, 0);
  Float(this, 0);
  Float(this, 0, 153);
  Float(this, 0);
  Float(this, 0, 154);
  Float(this, 0);  // Lock
  Float(this, 10, 155);
  // Four points place the rays 360 / 4 = 90 degrees apart.
  Float(this, 4, 156);
  Float(this, 1);  // colour: Pixel
  Colour(this, red, 157);
  Float(this, 100, 158);
  // The numbers 215 to 219 are resource ids of the default gradients; 215, the radial colour, runs
  // from white to blue.
  Gradient(this, 215, 159);
  Gradient(this, 216, 160);
  Gradient(this, 217, 161);
  Gradient(this, 218, 162);
  Gradient(this, 219, 163);
  Float(this, 0);
  Float(this, 0);
  Float(this, 7);
  Float(this, 50);
  Float(this, 98);

  SetBypassThis(1);
  SetBypassThisMask(1);
  SetBypassTree(0);
  SetBypassTreeMask(1);
}

JClassDescBase* KVHilight_Rend_Data::Desc() {
  static JClassDesc<KVHilight_Rend_Data, ReferenceTargetRTTI> cd(0, "KVHilight_Rend_Data", REF_TARGET_CLASS_ID,
                                                                 Class_ID(0x484a41bb, 0x32cf0e8a), "");
  return &cd;
}

KVHilight_Aux_Data::KVHilight_Aux_Data(int loading) {
  if (loading) return;
  Float(this, 0);  // "Preview"
  Float(this, 0);  // "RQ Queue"
  Float(this, 0);  // last tab shown
}

JClassDescBase* KVHilight_Aux_Data::Desc() {
  static JClassDesc<KVHilight_Aux_Data, ReferenceTargetRTTI> cd(0, "KVHilight_Aux_Data", REF_TARGET_CLASS_ID,
                                                                Class_ID(0x02272a56, 0x2af27295), "");
  return &cd;
}

KVHilight_Data::KVHilight_Data(int loading) {
  if (loading) return;
  Text(this, KVLoadString(9));
  // Must stay the second child, after the text, because RenderEffect looks it up at kRend, which
  // is 1.
  Append(this, new KVHilight_Rend_Data(0), 0);
  Append(this, new KVHilight_Aux_Data(0), 0);
}

JClassDescBase* KVHilight_Data::Desc() {
  static JClassDesc<KVHilight_Data, ReferenceTargetRTTI> cd(0, "KVHilight_Data", REF_TARGET_CLASS_ID,
                                                            Class_ID(0x093159bc, 0x42596234), "");
  return &cd;
}

const char* KVHilight_Filter::GetFilterAuthor() { return "Kelvo"; }
const char* KVHilight_Filter::GetFilterCopyright() { return "Copyright Kelvo"; }

int KVHilight_Filter::RenderEffect(HWND hWnd) {
  auto* root = dynamic_cast<JDataNode*>(Data());
  // A missing root or a child of another type gives null here, and RenderHilight then returns 0
  // without drawing.
  auto* rend = root ? dynamic_cast<JDataNode*>((*root)(hilight::kRend)) : nullptr;
  return RenderHilight(hWnd, rend, SourceMap(), MaskMap(), FilterInfo());
}

JClassDescBase* KVHilight_Filter::Desc() {
  static JClassDesc<KVHilight_Filter, ImageFilterRTTI> cd(1, "Solvane Hilight Filter", FLT_CLASS_ID,
                                                          Class_ID(0x057c70f4, 0x55602815), "Image Filter");
  return &cd;
}

KVHilight_Data* Create_KVHilight_Data() {
  // The class id comes from the descriptor, so it is written in one place only.
  return JCreateInstance<KVHilight_Data>(REF_TARGET_CLASS_ID, KVHilight_Data::Desc()->ClassID());
}
KVHilight_Rend_Data* Create_KVHilight_Rend_Data() {
  return JCreateInstance<KVHilight_Rend_Data>(REF_TARGET_CLASS_ID, KVHilight_Rend_Data::Desc()->ClassID());
}
KVHilight_Aux_Data* Create_KVHilight_Aux_Data() {
  return JCreateInstance<KVHilight_Aux_Data>(REF_TARGET_CLASS_ID, KVHilight_Aux_Data::Desc()->ClassID());
}
KVHilight_Filter* Create_KVHilight_Filter() {
  return JCreateInstance<KVHilight_Filter>(FLT_CLASS_ID, KVHilight_Filter::Desc()->ClassID());
}

const SettingsFileType kHilightSettingsFile = {"Solvane Hilight files (*.kvh)", "kvh", "Save Kelvo Hilight Settings",
                                               "Load Kelvo Hilight Settings", "\\zentha\\plugins\\kelvo"};
