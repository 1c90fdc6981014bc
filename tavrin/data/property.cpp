/*
 * Stores small key and value pairs in two ways. A property list searches its entries in order,
 * keeps one entry per key through Add, and saves each as a fixed 12-byte record that Load feeds
 * back through Add. An extension table owns polymorphic objects and looks only at those that are
 * extension properties. The keys themselves come from accessor functions.
 */
#include "tavrin/data/property.h"

#include <cstdint>

#include "host/byteorder.h"
#include "tavrin/data/stream.h"

int JPropertyList::Find(const Class_ID& key) const {
  for (int i = 0; i < list_.Count(); ++i)
    if (list_[i].key == key) return i;
  return -1;
}

int JPropertyList::Add(const Class_ID& key, unsigned long value) {
  int i = Find(key);
  if (i >= 0) {
    list_[i].value = value;
    return 1;
  }
  JPropertyEntry e{key, value};
  list_.Append(1, &e);
  return 0;
}

int JPropertyList::Del(const Class_ID& key) {
  int i = Find(key);
  if (i < 0) return 0;
  list_.Delete(i, 1);
  return 1;
}

int JPropertyList::Exist(const Class_ID& key) const { return Find(key) >= 0; }

// A stored 0 and a missing key look alike here; Exist tells them apart.
unsigned long JPropertyList::Value(const Class_ID& key) const {
  int i = Find(key);
  return i < 0 ? 0 : list_[i].value;
}

IOResult JPropertyList::Save(ISave* isave) const {
  for (const JPropertyEntry& e : list_) {
    unsigned char rec[12];
    PutU32(rec, e.key.PartA());
    PutU32(rec + 4, e.key.PartB());
    // Only the low 32 bits are stored, whatever the width of unsigned long.
    PutU32(rec + 8, static_cast<std::uint32_t>(e.value));
    isave->BeginChunk(1);
    ULONG n = 0;
    IOResult r = isave->Write(rec, sizeof rec, &n);
    isave->EndChunk();
    if (r != IO_OK) return r;
  }
  return IO_OK;
}

IOResult JPropertyList::Load(ILoad* iload) {
  // Old entries are dropped first, so even an empty chunk or a failed load leaves none of them.
  list_.ZeroCount();
  // An empty chunk (nothing written) means no entries.
  if (iload->CurChunkType() != 1) return IO_OK;
  IOResult r;
  for (int records = 0; (r = iload->OpenChunk()) == IO_OK; ++records) {
    // Every opened chunk counts towards the limit, including those skipped below.
    if (records >= kJLoadMaxProperties) {
      JLoadRefuse(iload,
                  "A property list of the settings stream holds more entries than the tree has keys; it is "
                  "damaged or not a settings file. Nothing was loaded.");
      return IO_ERROR;
    }
    // Longer records are accepted, but only their first 12 bytes are read.
    if (iload->CurChunkID() == 1 && iload->CurChunkType() == 2 && iload->CurChunkLength() >= 12) {
      unsigned char rec[12];
      ULONG n = 0;
      // Going through Add means that a repeated key keeps its last value.
      if (iload->Read(rec, sizeof rec, &n) == IO_OK && n == sizeof rec)
        Add(Class_ID(GetU32(rec), GetU32(rec + 4)), GetU32(rec + 8));
    }
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  return r == IO_END ? IO_OK : r;
}

JDeletable::~JDeletable() = default;

JExtTable::~JExtTable() {
  for (JDeletable* d : tab_) delete d;
}

// Entries of other types fail the cast and are passed over.
void JExtTable::AddExtProperty(const Class_ID& key, int value) {
  for (JDeletable* d : tab_)
    if (auto* p = dynamic_cast<JExtProperty*>(d); p && p->key == key) {
      p->value = value;
      return;
    }
  JDeletable* p = JExtProperty::Create(key, value);
  tab_.Append(1, &p);
}

int JExtTable::FindExtProperty(const Class_ID& key, int* out) const {
  for (JDeletable* d : tab_)
    if (auto* p = dynamic_cast<JExtProperty*>(d); p && p->key == key) {
      if (out) *out = p->value;
      return 1;
    }
  if (out) *out = 0;
  return 0;
}

// Each key is built on first call, so code running during static initialization in another source
// file can use it.
#define JPROP(name, a, b)           \
  const Class_ID& JProp_##name() {  \
    static const Class_ID id(a, b); \
    return id;                      \
  }
JPROP(DataBase_BypassThis, 0x34DE6179, 0x7B853377)
JPROP(DataBase_BypassThisMask, 0x76E96B15, 0x2DDE73CA)
JPROP(DataBase_BypassTree, 0x72B272DC, 0x599E09C6)
JPROP(DataBase_BypassTreeMask, 0x09F2166B, 0x65D727FD)
JPROP(DataBase_NumRefs, 0x00283FC9, 0x6D151219)
JPROP(FltDlg_PreviewWidth, 0x59A6251A, 0x3C336A3B)
JPROP(FltDlg_PreviewHeight, 0x77EC4E12, 0x1A0B1A11)
JPROP(FltDlg_PreviewAspect, 0x7ED5599C, 0x77A15DB8)
JPROP(FltDlg_PreviewType, 0x40A0745A, 0x168E04FE)
JPROP(Wnd_NoCenter, 0x49566CF1, 0x13787D8A)
JPROP(WndFlt_NoToolBar, 0x0EF62C09, 0x03AB0C69)
#undef JPROP
