#pragma once
// Property lists (32-bit values keyed by Class_ID) and the extension table of an item.
#include "host/iosave.h"
#include "host/types.h"
#include "tavrin/export.h"

struct JPropertyEntry {
  Class_ID key;
  unsigned long value;
};

class TAVRIN_API JPropertyList {
 public:
  // Replaces the value of an existing key and answers 1; else appends and answers 0.
  int Add(const Class_ID& key, unsigned long value);
  int Del(const Class_ID& key);  // 1 if removed
  int Exist(const Class_ID& key) const;
  unsigned long Value(const Class_ID& key) const;  // 0 when absent
  int Count() const { return list_.Count(); }
  const JPropertyEntry& Entry(int i) const { return list_[i]; }
  // One data chunk 1 of 12 bytes per entry: key A, key B, value (u32 little-endian).
  IOResult Save(ISave* isave) const;
  // Reads the entry chunks of the current chunk; entries shorter than 12 bytes are skipped.
  IOResult Load(ILoad* iload);
  JPropertyList& operator=(const JPropertyList&) = default;

 private:
  int Find(const Class_ID& key) const;
  Tab<JPropertyEntry> list_;
};

class TAVRIN_API JDeletable {
 public:
  virtual ~JDeletable();
};

class TAVRIN_API JExtProperty : public JDeletable {
 public:
  JExtProperty(const Class_ID& key, int value) : key(key), value(value) {}
  static JExtProperty* Create(const Class_ID& key, int value) { return new JExtProperty(key, value); }
  void DeleteMe() { delete this; }
  Class_ID key;
  int value;
};

class TAVRIN_API JExtTable {
 public:
  JExtTable() = default;
  JExtTable(const JExtTable&) = delete;
  JExtTable& operator=(const JExtTable&) = delete;
  ~JExtTable();
  // Updates an existing property of that key, else appends a new one.
  void AddExtProperty(const Class_ID& key, int value);
  // 1 and the value when found; else 0 and *out = 0.
  int FindExtProperty(const Class_ID& key, int* out) const;

 private:
  Tab<JDeletable*> tab_;
};

TAVRIN_API const Class_ID& JProp_DataBase_BypassThis();
TAVRIN_API const Class_ID& JProp_DataBase_BypassThisMask();
TAVRIN_API const Class_ID& JProp_DataBase_BypassTree();
TAVRIN_API const Class_ID& JProp_DataBase_BypassTreeMask();
TAVRIN_API const Class_ID& JProp_DataBase_NumRefs();
TAVRIN_API const Class_ID& JProp_FltDlg_PreviewWidth();
TAVRIN_API const Class_ID& JProp_FltDlg_PreviewHeight();
TAVRIN_API const Class_ID& JProp_FltDlg_PreviewAspect();
TAVRIN_API const Class_ID& JProp_FltDlg_PreviewType();
TAVRIN_API const Class_ID& JProp_Wnd_NoCenter();
TAVRIN_API const Class_ID& JProp_WndFlt_NoToolBar();
