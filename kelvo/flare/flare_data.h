#pragma once
// The flare's parameter tree: the root, the render settings, the dialog state, one node per
// element and the two containers of secondary sets. Child numbers are in flare_children.h.
#include "kelvo/export.h"
#include "kelvo/settings_file.h"
#include "tavrin/data/datanode.h"

class KELVO_API KVFlare_Data : public JDataNode {
 public:
  explicit KVFlare_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Rend_Data : public JDataNode {
 public:
  explicit KVFlare_Rend_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Aux_Data : public JDataNode {
 public:
  explicit KVFlare_Aux_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Prefs_Data : public JDataNode {
 public:
  explicit KVFlare_Prefs_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Glow_Data : public JDataNode {
 public:
  explicit KVFlare_Glow_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Ring_Data : public JDataNode {
 public:
  explicit KVFlare_Ring_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Rays_Data : public JDataNode {
 public:
  explicit KVFlare_Rays_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Star_Data : public JDataNode {
 public:
  explicit KVFlare_Star_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Streak_Data : public JDataNode {
 public:
  explicit KVFlare_Streak_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_Inferno_Data : public JDataNode {
 public:
  explicit KVFlare_Inferno_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

// One set of secondaries. Its name lives whole in child 0; the display name (track view, set
// lists) is cut to kDisplayNameBytes without splitting a UTF-8 sequence.
class KELVO_API KVFlare_SetNode : public JDataNode {
 public:
  void SetName(const char* name) override;
  // The cut copy of child 0, "" while child 0 is empty.
  const char* GetName() override;
  using JDataNode::GetName;
  // The whole name in child 0, "" when there is none.
  const char* FullName() const;

  static constexpr int kDisplayNameBytes = 24;

 private:
  void KeepDisplayName(const char* text);

  char displayName_[kDisplayNameBytes + 1] = {};
};

class KELVO_API KVFlare_AutoSec_Data : public KVFlare_SetNode {
 public:
  explicit KVFlare_AutoSec_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

class KELVO_API KVFlare_ManSec_Data : public KVFlare_SetNode {
 public:
  explicit KVFlare_ManSec_Data(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();
};

// A container of sets: a few leaves (next set number, current set index, number of sets, ...)
// and then the sets from FirstSet() on. The dialog browses, adds and deletes sets through it.
class KELVO_API KVFlare_SetContainer : public JDataNode {
 public:
  int FirstSet() const { return firstSet_; }
  int LastSet() const { return Count() - 1; }
  int SetCount() const { return Count() - firstSet_; }
  int IsValidSet(int index) const { return index >= firstSet_ && index <= LastSet(); }
  int CurrentSet() const { return current_; }
  int NextSetNumber() const { return nextNumber_; }

  // Move the current set one on, wrapping at either end.
  void NextSet();
  void PreviousSet();
  // Appends a set named with the next set number and makes it current; its index, or 0 when it
  // could not be built.
  int AddSet();
  // Removes the current set unless it is the only one; 1 when a set was removed.
  int DeleteSet();
  // When the dialog opens: the current set from the tree, and a next set number above every
  // number already used in a name.
  void OpenSets();

 protected:
  KVFlare_SetContainer(int firstSet, int nextNumber, const char* nameFormat)
      : firstSet_(firstSet), current_(firstSet), nextNumber_(nextNumber), nameFormat_(nameFormat) {}
  virtual KVFlare_SetNode* NewSet() = 0;
  // Names the set and appends it under that name.
  void AppendSet(KVFlare_SetNode* set, unsigned number);

 private:
  void WriteBookkeeping();

  int firstSet_;
  int current_;
  int nextNumber_;
  const char* nameFormat_;  // "... %u"
};

class KELVO_API KVFlare_AutoSec_Base : public KVFlare_SetContainer {
 public:
  explicit KVFlare_AutoSec_Base(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();

 protected:
  KVFlare_SetNode* NewSet() override;
};

class KELVO_API KVFlare_ManSec_Base : public KVFlare_SetContainer {
 public:
  explicit KVFlare_ManSec_Base(int loading);
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc();

 protected:
  KVFlare_SetNode* NewSet() override;
};

KELVO_API KVFlare_Data* Create_KVFlare_Data();
KELVO_API KVFlare_Rend_Data* Create_KVFlare_Rend_Data();
KELVO_API KVFlare_Aux_Data* Create_KVFlare_Aux_Data();
KELVO_API KVFlare_Prefs_Data* Create_KVFlare_Prefs_Data();
KELVO_API KVFlare_Glow_Data* Create_KVFlare_Glow_Data();
KELVO_API KVFlare_Ring_Data* Create_KVFlare_Ring_Data();
KELVO_API KVFlare_AutoSec_Base* Create_KVFlare_AutoSec_Base();
KELVO_API KVFlare_AutoSec_Data* Create_KVFlare_AutoSec_Data();
KELVO_API KVFlare_ManSec_Base* Create_KVFlare_ManSec_Base();
KELVO_API KVFlare_ManSec_Data* Create_KVFlare_ManSec_Data();
KELVO_API KVFlare_Rays_Data* Create_KVFlare_Rays_Data();
KELVO_API KVFlare_Star_Data* Create_KVFlare_Star_Data();
KELVO_API KVFlare_Streak_Data* Create_KVFlare_Streak_Data();
KELVO_API KVFlare_Inferno_Data* Create_KVFlare_Inferno_Data();

KELVO_API extern const SettingsFileType kFlareSettingsFile;
