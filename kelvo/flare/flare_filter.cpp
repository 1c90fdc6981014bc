// The lens flare filter: its texts, class descriptor and factory, and its render entry.
#include "kelvo/flare/flare_filter.h"

#include "kelvo/flare/flare_draw.h"

const char* KVFlare_Filter::GetFilterAuthor() { return "Kelvo"; }
const char* KVFlare_Filter::GetFilterCopyright() { return "Copyright Kelvo"; }

// The cast gives null when the data is no JDataNode, and RenderFlare answers 0 for a null tree.
int KVFlare_Filter::RenderEffect(HWND hWnd) {
  return RenderFlare(hWnd, dynamic_cast<JDataNode*>(Data()), SourceMap(), FilterInfo(), GetPreviewFlags());
}

JClassDescBase* KVFlare_Filter::Desc() {
  // Built on the first call and shared afterwards, so the returned pointer stays valid and the
  // factory below takes its class ID from this one place.
  static JClassDesc<KVFlare_Filter, ImageFilterRTTI> cd(1, "Solvane Flare Filter", FLT_CLASS_ID,
                                                        Class_ID(0x743a422e, 0x31fc277f), "Image Filter");
  return &cd;
}

KVFlare_Filter* Create_KVFlare_Filter() {
  return JCreateInstance<KVFlare_Filter>(FLT_CLASS_ID, KVFlare_Filter::Desc()->ClassID());
}
