#pragma once
// An abstract cache of evaluated entries, shared by renders and held per evaluation.
#include <mutex>

#include "host/types.h"
#include "tavrin/export.h"

class JCache;

class TAVRIN_API JCacheEntry {
 public:
  // Bit 31 of the use word; bits 0-30 count the users.
  static constexpr unsigned long kFlag = 0x80000000ul;
  static constexpr unsigned long kUsers = 0x7ffffffful;

  virtual ~JCacheEntry();
  // Non-zero when the key is usable.
  virtual int SetUp(void* key1, void* key2) = 0;
  // Non-zero on success; on failure a non-zero size asks the cache to make room and retry.
  virtual int Build(JCache* cache) = 0;
  // Discards the entry; the cache does not touch it afterwards.
  virtual void Release() = 0;
  // Non-zero when both stand for the same key.
  virtual int Equals(JCacheEntry* other) = 0;

  int Users() const { return static_cast<int>(use & kUsers); }

  int size = 0;           // bytes counted against the cache
  unsigned long use = 0;  // flag and users, as above
  int lastUse = 0;        // evaluation number when last handed out
};

class TAVRIN_API JCache {
 public:
  JCache() = default;
  JCache(const JCache&) = delete;
  JCache& operator=(const JCache&) = delete;
  // Releases every entry.
  virtual ~JCache();
  // An empty entry of this cache's kind, or null.
  virtual JCacheEntry* NewEntry() = 0;

  void BeginEval();
  void HoldEval();
  void EndEval();
  // The entry for the key with one more user, built when missing; null when it cannot be had.
  JCacheEntry* Get(void* key1, void* key2);
  // One user less; 0 when the entry is not in the cache.
  int Put(JCacheEntry* entry);
  // Calls fn for each entry until it answers 0; answers the index reached.
  int Enum(int (*fn)(JCacheEntry*, void*), void* param);
  // Unless more than memPercent % of physical memory is free and at most maxEntries are held,
  // releases every entry without users; 1 if any went (or nothing was needed), else 0.
  int Shrink(int memPercent, int maxEntries);

  int Count();
  int TotalSize();
  int EvalNumber();

 protected:
  Tab<JCacheEntry*> entries_;
  int totalSize_ = 0;
  int evalNumber_ = 0;
  // Get builds and shrinks while it holds the lock.
  std::recursive_mutex lock_;
};
