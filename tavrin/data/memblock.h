#pragma once
// Owned byte blocks and the two string-list forms the parameter tree keeps names in.
#include "host/types.h"
#include "tavrin/export.h"

class TAVRIN_API JMemBlock {
 public:
  JMemBlock() = default;
  JMemBlock(const JMemBlock& o) { *this = o; }
  virtual ~JMemBlock();
  // Resizes keeping the contents; 0 frees. 1 on success; 0 when memory is short (contents kept).
  int Alloc(unsigned int size);
  void Free();
  // Size -1 takes the text's length plus its zero; a null source or size 0 frees. Answers the
  // bytes held, or 0.
  unsigned int Copy(const char* src, unsigned int size);
  char* Data() const { return data_; }
  unsigned int Size() const { return size_; }
  JMemBlock& operator=(const JMemBlock& o);
  bool operator==(const JMemBlock& o) const;
  virtual void DeleteThis() { delete this; }

 private:
  char* data_ = nullptr;
  unsigned int size_ = 0;
};

// Zero-terminated strings one after another and one extra zero byte ("a","b" = a 0 b 0 0).
class TAVRIN_API JSZList : public JMemBlock {
 public:
  // 1, or 0 when memory is short. A null or empty text is not stored (it would end the list).
  int Append(const char* text);
  void Clear() { Free(); }
  int IsEmpty() const { return Size() == 0; }
  int IsMultiple() const { return Count() >= 2; }
  int Count() const;
  // With a null cursor points it at the first string (0 for an empty list); otherwise moves past
  // the current string and answers 1 while a further non-empty string follows.
  int GetString(char*& cursor) const;
};

// A table of owned strings; an entry may be null.
class TAVRIN_API JSZTab {
 public:
  JSZTab() = default;
  JSZTab(const JSZTab&) = delete;
  JSZTab& operator=(const JSZTab&) = delete;
  ~JSZTab();
  // A null text appends a null entry; 0 only when memory for the copy is short.
  int Append(const char* text);
  void Clear();
  int IsEmpty() const { return tab_.Count() == 0; }
  int IsMultiple() const { return tab_.Count() > 1; }
  int Count() const { return tab_.Count(); }
  const char* GetString(int i) const;
  // Out of range: 0. A text is copied into an existing entry (a null entry stays null); a null
  // text frees the entry's string and leaves a null entry. Else 1.
  int SetString(int i, const char* text);
  void Delete(int i);
  // Keeps that many leading entries.
  void Shrink(int n);

 private:
  Tab<JMemBlock*> tab_;
};
