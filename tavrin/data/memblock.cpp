/*
 * Manages heap blocks with one owner each: copies are deep, and a failed allocation leaves the old
 * contents in place. The packed string list sits on such a block and keeps one closing zero after
 * its last string. The string table instead owns a separate block per non-null entry and deletes
 * it with the entry.
 */
#include "tavrin/data/memblock.h"

#include <cstdlib>
#include <cstring>

JMemBlock::~JMemBlock() { Free(); }

int JMemBlock::Alloc(unsigned int size) {
  if (size == 0) {
    Free();
    return 1;
  }
  // On failure realloc leaves the old block valid, so data_ is replaced only after the test; added
  // bytes are uninitialized.
  void* p = std::realloc(data_, size);
  if (!p) return 0;
  data_ = static_cast<char*>(p);
  size_ = size;
  return 1;
}

void JMemBlock::Free() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

unsigned int JMemBlock::Copy(const char* src, unsigned int size) {
  if (size == static_cast<unsigned int>(-1) && src) size = static_cast<unsigned int>(std::strlen(src)) + 1;
  if (!src || size == 0) {
    Free();
    return 0;
  }
  // The block's own leading bytes: keep that many.
  if (src == data_ && size <= size_) return Alloc(size) ? size_ : 0;
  // The new block is filled before the old one is freed, since src may point inside it.
  char* p = static_cast<char*>(std::malloc(size));
  if (!p) return 0;
  std::memcpy(p, src, size);
  Free();
  data_ = p;
  size_ = size;
  return size_;
}

JMemBlock& JMemBlock::operator=(const JMemBlock& o) {
  if (this != &o) {
    if (o.size_)
      Copy(o.data_, o.size_);
    else
      Free();
  }
  return *this;
}

bool JMemBlock::operator==(const JMemBlock& o) const {
  return size_ == o.size_ && (size_ == 0 || std::memcmp(data_, o.data_, size_) == 0);
}

// The new text overwrites the closing zero and a new one follows: appending "b" to a 0 0 gives old
// 3 and at 2, and the block grows to 5 bytes.
int JSZList::Append(const char* text) {
  // An empty string would read as the list's end and hide every later one.
  if (!text || !*text) return 1;
  unsigned int len = static_cast<unsigned int>(std::strlen(text)) + 1;
  unsigned int old = Size();
  unsigned int at = old ? old - 1 : 0;  // over the closing zero
  if (!Alloc(at + len + 1)) return 0;
  std::memcpy(Data() + at, text, len);
  Data()[at + len] = 0;
  return 1;
}

int JSZList::Count() const {
  int n = 0;
  for (char* c = nullptr; GetString(c);) ++n;
  return n;
}

// Here end is the closing zero, which bounds the walk. At the last string the cursor stays put and
// the answer is 0.
int JSZList::GetString(char*& cursor) const {
  if (Size() < 2) return 0;
  char* end = Data() + Size() - 1;
  if (!cursor) {
    cursor = Data();
    return *cursor != 0;
  }
  char* next = cursor + std::strlen(cursor) + 1;
  if (next >= end || *next == 0) return 0;
  cursor = next;
  return 1;
}

JSZTab::~JSZTab() { Clear(); }

int JSZTab::Append(const char* text) {
  JMemBlock* b = nullptr;
  if (text) {
    b = new JMemBlock;
    // Even an empty text takes one byte, so 0 here means memory is short.
    if (!b->Copy(text, static_cast<unsigned int>(-1))) {
      delete b;
      return 0;
    }
  }
  tab_.Append(1, &b);
  return 1;
}

void JSZTab::Clear() {
  for (JMemBlock* b : tab_) delete b;
  tab_.ZeroCount();
}

const char* JSZTab::GetString(int i) const {
  if (i < 0 || i >= tab_.Count() || !tab_[i]) return nullptr;
  return tab_[i]->Data() ? tab_[i]->Data() : "";
}

int JSZTab::SetString(int i, const char* text) {
  if (i < 0 || i >= tab_.Count()) return 0;
  if (!text) {
    delete tab_[i];
    tab_[i] = nullptr;
  } else if (tab_[i]) {
    tab_[i]->Copy(text, static_cast<unsigned int>(-1));
  }
  return 1;
}

void JSZTab::Delete(int i) {
  if (i < 0 || i >= tab_.Count()) return;
  delete tab_[i];
  tab_.Delete(i, 1);
}

void JSZTab::Shrink(int n) {
  if (n < 0) n = 0;
  while (tab_.Count() > n) Delete(tab_.Count() - 1);
}
