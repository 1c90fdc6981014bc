// The counting operator new and delete of the benchmark program. They replace the standard
// ones process-wide (the libraries' allocations land here too), and count the usable size of
// each block so that delete, which may not be told the size, takes off exactly what new added.
#include "memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gLive{0}, gPeak{0};

void Count(void* p) {
  if (!p) return;
  const std::size_t size = malloc_usable_size(p);
  const std::size_t live = gLive.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = gPeak.load(std::memory_order_relaxed);
  while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void Release(void* p) {
  if (!p) return;
  gLive.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

void* Allocate(std::size_t n, std::size_t align) {
  if (n == 0) n = 1;
  void* p = nullptr;
  if (align <= alignof(std::max_align_t))
    p = std::malloc(n);
  else if (posix_memalign(&p, align, n) != 0)
    p = nullptr;
  Count(p);
  return p;
}

void* AllocateOrThrow(std::size_t n, std::size_t align) {
  for (;;) {
    if (void* p = Allocate(n, align)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

namespace bench {

std::size_t HeapLive() { return gLive.load(std::memory_order_relaxed); }

std::size_t ResetHeapPeak() {
  const std::size_t live = gLive.load(std::memory_order_relaxed);
  gPeak.store(live, std::memory_order_relaxed);
  return live;
}

std::size_t HeapPeak() { return gPeak.load(std::memory_order_relaxed); }

}  // namespace bench

// Default visibility: the program is built with hidden symbols, and the shared libraries only
// reach these replacements through the executable's dynamic symbol table.
#define BENCH_NEW_API __attribute__((visibility("default")))

BENCH_NEW_API void* operator new(std::size_t n) { return AllocateOrThrow(n, 0); }
BENCH_NEW_API void* operator new[](std::size_t n) { return AllocateOrThrow(n, 0); }
BENCH_NEW_API void* operator new(std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
BENCH_NEW_API void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
BENCH_NEW_API void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
BENCH_NEW_API void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
BENCH_NEW_API void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
BENCH_NEW_API void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}

BENCH_NEW_API void operator delete(void* p) noexcept { Release(p); }
BENCH_NEW_API void operator delete[](void* p) noexcept { Release(p); }
BENCH_NEW_API void operator delete(void* p, std::size_t) noexcept { Release(p); }
BENCH_NEW_API void operator delete[](void* p, std::size_t) noexcept { Release(p); }
BENCH_NEW_API void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
BENCH_NEW_API void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
BENCH_NEW_API void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
BENCH_NEW_API void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
BENCH_NEW_API void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
BENCH_NEW_API void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
BENCH_NEW_API void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
BENCH_NEW_API void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
