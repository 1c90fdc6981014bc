/*
 * Declares three exported node classes and a filter whose base template takes one of them,
 * KVGlow_Data, as its data type. All four report their class descriptor the same way: the virtual
 * GetCD forwards to the static Desc, so code holding a base pointer and code with no instance get
 * the same answer.
 */
#pragma once
// The glow's parameter tree (root, render settings, dialog state) and the glow filter.
#include "kelvo/export.h"
#include "kelvo/settings_file.h"
#include "tavrin/data/datanode.h"
#include "tavrin/filter/filter.h"

class KELVO_API KVGlow_Rend_Data : public JDataNode {
 public:
  explicit KVGlow_Rend_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVGlow_Aux_Data : public JDataNode {
 public:
  explicit KVGlow_Aux_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVGlow_Data : public JDataNode {
 public:
  explicit KVGlow_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVGlow_Filter : public JFilter<KVGlow_Data, JFilterDlg<KVGlow_Data, 112>> {
 public:
  // The argument is ignored; set-up is left to the base class's default constructor.
  explicit KVGlow_Filter(int) {}
  const char* GetFilterDescription() override { return "Solvane Glow"; }
  const char* GetFilterAuthor() override;
  const char* GetFilterCopyright() override;
  // Depth, material id, object id, normal and unclamped colour.
  ULONG ChannelsRequired() override { return 55; }
  int RenderEffect(HWND hWnd) override;
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

KELVO_API KVGlow_Data* Create_KVGlow_Data();
KELVO_API KVGlow_Rend_Data* Create_KVGlow_Rend_Data();
KELVO_API KVGlow_Aux_Data* Create_KVGlow_Aux_Data();
KELVO_API KVGlow_Filter* Create_KVGlow_Filter();

// A namespace-scope const has internal linkage by default, so without extern other source files
// could not link to this one.
KELVO_API extern const SettingsFileType kGlowSettingsFile;
