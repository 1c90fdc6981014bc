#include "kelvo/toolkit/frame_buffer.h"

#include <mutex>
#include <new>
#include <vector>

namespace frame_pool {
namespace {

// Every large-page block: the allocator maps blocks from 32 MiB afresh, and gives the pages of
// smaller ones back to the system whenever the top of its heap is free for long enough.
constexpr std::size_t kSmallest = kPageRun;
// What the pool may hold in all: the buffers of a few 4K frames, not a sequence's worth.
constexpr std::size_t kMostKept = std::size_t{512} << 20;

// The address sanitizer finds use after free only in memory it sees freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

struct Block {
  void* p;
  std::size_t bytes;
};

struct Pool {
  std::mutex lock;
  std::vector<Block> blocks;  // oldest first
  std::size_t kept = 0;
  void Drop() {
    for (const Block& b : blocks) ::operator delete(b.p, std::align_val_t{kPageRun});
    blocks.clear();
    kept = 0;
  }
};

// Never destroyed: a buffer freed by a thread still running at exit must find it whole.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

void* Take(std::size_t bytes) {
  if (!kPooling || bytes < kSmallest) return nullptr;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  for (auto it = pool.blocks.end(); it != pool.blocks.begin();) {
    --it;
    if (it->bytes != bytes) continue;
    void* p = it->p;
    pool.kept -= bytes;
    pool.blocks.erase(it);
    return p;
  }
  return nullptr;
}

int Keep(void* p, std::size_t bytes) {
  if (!kPooling || bytes < kSmallest || bytes > kMostKept) return 0;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  try {
    pool.blocks.reserve(pool.blocks.size() + 1);
  } catch (...) {
    return 0;
  }
  // The oldest blocks make room: sizes in use now are the likeliest to come back.
  while (pool.kept + bytes > kMostKept && !pool.blocks.empty()) {
    ::operator delete(pool.blocks.front().p, std::align_val_t{kPageRun});
    pool.kept -= pool.blocks.front().bytes;
    pool.blocks.erase(pool.blocks.begin());
  }
  pool.blocks.push_back({p, bytes});
  pool.kept += bytes;
  return 1;
}

void Release() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  pool.Drop();
}

int Enabled() { return kPooling; }

}  // namespace frame_pool
