/*
 * Declares the three nodes that hold the hilight's settings and the filter that renders from them.
 * The filter is built on the root data class, whose children are the render settings and the
 * dialog state. Every class returns its static descriptor from GetCD, so an object and its Create
 * function agree on the class id.
 */
#pragma once
// The hilight's parameter tree (root, render settings, dialog state) and the hilight filter.
#include "kelvo/export.h"
#include "kelvo/settings_file.h"
#include "tavrin/data/datanode.h"
#include "tavrin/filter/filter.h"

class KELVO_API KVHilight_Rend_Data : public JDataNode {
 public:
  // Pass 0 for a node filled with defaults; nonzero leaves it empty for a stream or clone to fill.
  explicit KVHilight_Rend_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVHilight_Aux_Data : public JDataNode {
 public:
  explicit KVHilight_Aux_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVHilight_Data : public JDataNode {
 public:
  explicit KVHilight_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVHilight_Filter : public JFilter<KVHilight_Data, JFilterDlg<KVHilight_Data, 133>> {
 public:
  // The argument is ignored, unlike the loading argument of the data classes.
  explicit KVHilight_Filter(int) {}
  const char* GetFilterDescription() override { return "Solvane Hilight"; }
  const char* GetFilterAuthor() override;
  const char* GetFilterCopyright() override;
  // Depth, material id, object id, normal and unclamped colour.
  ULONG ChannelsRequired() override { return 55; }
  int RenderEffect(HWND hWnd) override;
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

KELVO_API KVHilight_Data* Create_KVHilight_Data();
KELVO_API KVHilight_Rend_Data* Create_KVHilight_Rend_Data();
KELVO_API KVHilight_Aux_Data* Create_KVHilight_Aux_Data();
KELVO_API KVHilight_Filter* Create_KVHilight_Filter();

KELVO_API extern const SettingsFileType kHilightSettingsFile;
