/*
 * Builds the focus filter's default parameter tree and connects the filter to its renderer. The
 * order in which the constructor appends children gives them the numbers by which the renderer
 * reads them. The Create functions make their objects from the class ids held by the descriptors.
 */
#include "kelvo/focus/focus_data.h"

#include "kelvo/focus/focus_render.h"
#include "kelvo/tree_build.h"

using namespace kvtree;

KVFocus_Data::KVFocus_Data(int loading) {
  // Built for loading: the stream or a clone supplies every child.
  if (loading) return;
  // Each call appends the next child, so the ten calls follow focus::Child: the ninth, 200, is
  // kFocalLimit (8).
  Float(this, 0);  // preview window
  Float(this, 0);  // preview through the queue
  Float(this, 0);  // mode: Scene Blur
  Float(this, 0);  // Affect Alpha
  Float(this, 30, 164);
  Float(this, 30, 165);
  Float(this, 1);  // Lock
  // The range starts below the limit that follows, as the Radial Blur fails otherwise.
  Float(this, 100, 166);
  Float(this, 200, 167);
  Text(this, nullptr);  // focal object name
}

JClassDescBase* KVFocus_Data::Desc() {
  static JClassDesc<KVFocus_Data, ReferenceTargetRTTI> cd(0, "KVFocus_Data", REF_TARGET_CLASS_ID,
                                                          Class_ID(0x643d793d, 0x79a103bb), "");
  return &cd;
}

const char* KVFocus_Filter::GetFilterAuthor() { return "Kelvo"; }
const char* KVFocus_Filter::GetFilterCopyright() { return "Copyright Kelvo"; }

int KVFocus_Filter::RenderEffect(HWND hWnd) {
  // If the data is no JDataNode the cast gives null, which RenderFocus answers with 0.
  return RenderFocus(hWnd, dynamic_cast<JDataNode*>(Data()), SourceMap(), FilterInfo());
}

JClassDescBase* KVFocus_Filter::Desc() {
  static JClassDesc<KVFocus_Filter, ImageFilterRTTI> cd(1, "Solvane Focus Filter", FLT_CLASS_ID,
                                                        Class_ID(0x55f05dd5, 0x325c2b57), "Image Filter");
  return &cd;
}

KVFocus_Data* Create_KVFocus_Data() {
  return JCreateInstance<KVFocus_Data>(REF_TARGET_CLASS_ID, KVFocus_Data::Desc()->ClassID());
}
KVFocus_Filter* Create_KVFocus_Filter() {
  return JCreateInstance<KVFocus_Filter>(FLT_CLASS_ID, KVFocus_Filter::Desc()->ClassID());
}

const SettingsFileType kFocusSettingsFile = {"Solvane Focus files (*.kvo)", "kvo", "Save Kelvo Focus Settings",
                                             "Load Kelvo Focus Settings", "\\zentha\\plugins\\kelvo"};
