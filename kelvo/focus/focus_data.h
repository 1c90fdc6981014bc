#pragma once
// The focus filter's parameter tree and the focus filter.
#include "kelvo/export.h"
#include "kelvo/settings_file.h"
#include "tavrin/data/datanode.h"
#include "tavrin/filter/filter.h"

namespace focus {
// Child numbers of KVFocus_Data. The order is the stored settings format: append only.
enum Child : int {
  kPreview = 0,
  kHostPreview,
  kMode,
  kAffectAlpha,
  kHorizLoss,
  kVertLoss,
  kLock,
  kFocalRange,
  kFocalLimit,
  kNodeName,
  kChildCount
};
enum Mode : int { kSceneBlur = 0, kRadialBlur = 1, kFocalNode = 2 };
}  // namespace focus

class KELVO_API KVFocus_Data : public JDataNode {
 public:
  explicit KVFocus_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFocus_Filter : public JFilter<KVFocus_Data, JFilterDlg<KVFocus_Data, 102>> {
 public:
  explicit KVFocus_Filter(int) {}
  const char* GetFilterDescription() override { return "Solvane Focus"; }
  const char* GetFilterAuthor() override;
  const char* GetFilterCopyright() override;
  // Depth, coverage and background colour.
  ULONG ChannelsRequired() override { return 193; }
  int RenderEffect(HWND hWnd) override;
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

KELVO_API KVFocus_Data* Create_KVFocus_Data();
KELVO_API KVFocus_Filter* Create_KVFocus_Filter();

KELVO_API extern const SettingsFileType kFocusSettingsFile;
