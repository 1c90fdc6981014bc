#pragma once
// The lens flare filter: the host's image filter over the flare's parameter tree.
#include "kelvo/export.h"
#include "kelvo/flare/flare_data.h"
#include "tavrin/filter/filter.h"

class KELVO_API KVFlare_Filter : public JFilter<KVFlare_Data, JFilterDlg<KVFlare_Data, 118>> {
 public:
  explicit KVFlare_Filter(int) {}
  const char* GetFilterDescription() override { return "Solvane Flare"; }
  const char* GetFilterAuthor() override;
  const char* GetFilterCopyright() override;
  // Depth only: the sources' visibility, hiding the glow and Affect Z Buffer.
  ULONG ChannelsRequired() override { return 1; }
  int RenderEffect(HWND hWnd) override;
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

KELVO_API KVFlare_Filter* Create_KVFlare_Filter();
