/*
 * Keeps built entries for reuse and counts their users. Get hands out a matching entry or builds a
 * new one, and each Get needs a Put, because Shrink releases only entries without users. The list,
 * the counters and the total size are guarded by one recursive lock, which lets Get call Shrink
 * while holding it.
 */
#include "tavrin/filter/cache.h"

#include <unistd.h>

JCacheEntry::~JCacheEntry() = default;

JCache::~JCache() {
  for (JCacheEntry* e : entries_) e->Release();
}

void JCache::BeginEval() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  ++evalNumber_;
}

void JCache::HoldEval() { Shrink(25, 50); }

void JCache::EndEval() { Shrink(25, 50); }

JCacheEntry* JCache::Get(void* key1, void* key2) {
  JCacheEntry* probe = NewEntry();
  if (!probe) return nullptr;
  if (!probe->SetUp(key1, key2)) {
    delete probe;
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (JCacheEntry* e : entries_) {
    // Flagged entries are passed over even when their key matches.
    if (!(e->use & JCacheEntry::kFlag) && e->Equals(probe)) {
      ++e->use;
      e->lastUse = evalNumber_;
      probe->Release();
      return e;
    }
  }
  while (!probe->Build(this)) {
    // Shrinking as if memory were short frees at least one entry per retry, or gives up.
    if (probe->size == 0 || !Shrink(101, 50)) {
      probe->Release();
      return nullptr;
    }
  }
  try {
    entries_.Append(1, &probe);
  } catch (...) {
    probe->Release();
    return nullptr;
  }
  // Sets the user count to 1 and leaves the flag bit as Build left it.
  probe->use = (probe->use & JCacheEntry::kFlag) | 1;
  probe->lastUse = evalNumber_;
  totalSize_ += probe->size;
  return probe;
}

int JCache::Put(JCacheEntry* entry) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (JCacheEntry* e : entries_) {
    if (e != entry) continue;
    // A surplus Put must not borrow from the flag bit.
    if (e->use & JCacheEntry::kUsers) --e->use;
    return 1;
  }
  return 0;
}

int JCache::Enum(int (*fn)(JCacheEntry*, void*), void* param) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  int i = 0;
  for (; i < entries_.Count(); ++i)
    if (!fn(entries_[i], param)) break;
  return i;
}

int JCache::Shrink(int memPercent, int maxEntries) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const long avail = sysconf(_SC_AVPHYS_PAGES), total = sysconf(_SC_PHYS_PAGES);
  // A failed sysconf query gives -1 and counts as short memory.
  const bool ample = avail > 0 && total > 0 && avail * 100.0 > static_cast<double>(memPercent) * total;
  if (ample && entries_.Count() <= maxEntries) return 1;
  int removed = 0;
  // Runs backwards so that a deletion does not shift entries still to be visited.
  for (int i = entries_.Count() - 1; i >= 0; --i) {
    JCacheEntry* e = entries_[i];
    // Cleared on entries in use as well, which lets Get match them again.
    e->use &= ~JCacheEntry::kFlag;
    if (e->use & JCacheEntry::kUsers) continue;
    totalSize_ -= e->size;
    entries_.Delete(i, 1);
    e->Release();
    ++removed;
  }
  return removed ? 1 : 0;
}

int JCache::Count() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return entries_.Count();
}

int JCache::TotalSize() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return totalSize_;
}

int JCache::EvalNumber() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return evalNumber_;
}
