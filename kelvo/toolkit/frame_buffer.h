#pragma once
// Frame-size buffers of plain values. A fresh frame of memory costs mostly page faults and
// zeroing; std::vector does both on one thread, so these buffers are allocated without touching
// their pages and then filled (or first written) on all cores. The interface is the part of
// std::vector the renderers use.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "kelvo/toolkit/lines.h"

namespace frame_pool {
// A frame at 4K spans thousands of small pages: a column walk meets a new one on every row and
// the first touches fault once per page. Aligned to the large-page size and marked for large
// pages (where the system offers them), it faults and misses the page tables a few hundred
// times less. Only a hint: the contents are the same either way.
constexpr std::size_t kPageRun = std::size_t{1} << 21;
// The allocator hands large blocks back to the system when they are freed, so the next frame's
// buffer of the same size would be faulted in and cleared by the kernel again, page by page.
// Freed large-page blocks are kept (up to a bound) for the next buffer of exactly their size
// instead; their contents are unspecified, as a fresh allocate()'s are.
void* Take(std::size_t bytes);
// 1 when the block was kept (it then belongs to the pool), 0 when the caller frees it.
int Keep(void* p, std::size_t bytes);
// Frees every kept block.
void Release();
// 0 where blocks are never kept (under the address sanitizer).
int Enabled();
}  // namespace frame_pool

template <class T>
class FrameBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "frame buffers hold plain values");

 public:
  FrameBuffer() = default;
  FrameBuffer(FrameBuffer&& other) noexcept : p_(std::move(other.p_)), size_(std::exchange(other.size_, 0)) {}
  FrameBuffer& operator=(FrameBuffer&& other) noexcept {
    p_ = std::move(other.p_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // n copies of value, written on all cores. Throws std::bad_alloc when refused (as vector).
  void assign(std::size_t n, const T& value) {
    allocate(n);
    T* p = data();
    ForEachLineRange(Chunks(n), 1, LineReport{}, [&](int begin, int end, LineScratch&) {
      const std::size_t from = static_cast<std::size_t>(begin) * kChunk;
      const std::size_t to = std::min(n, static_cast<std::size_t>(end) * kChunk);
      for (std::size_t i = from; i < to; ++i) p[i] = value;
    });
  }
  // n entries left unwritten, for passes that write every entry before reading any.
  void allocate(std::size_t n) {
    if (n != size_) {
      p_.reset();
      size_ = 0;
      if (n) p_ = Allocate(n * sizeof(T));
      size_ = n;
    }
  }
  void clear() {
    p_.reset();
    size_ = 0;
  }

  T* data() { return p_.get(); }
  const T* data() const { return p_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return p_.get()[i]; }
  const T& operator[](std::size_t i) const { return p_.get()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  struct Free {
    std::size_t bytes = 0;  // non-zero: a large block
    void operator()(T* p) const {
      if (!bytes)
        ::operator delete(p);
      else if (!frame_pool::Keep(p, bytes))
        ::operator delete(p, std::align_val_t{frame_pool::kPageRun});
    }
  };
  static std::unique_ptr<T, Free> Allocate(std::size_t bytes) {
    if (bytes < frame_pool::kPageRun) return std::unique_ptr<T, Free>(static_cast<T*>(::operator new(bytes)));
    if (void* kept = frame_pool::Take(bytes)) return std::unique_ptr<T, Free>(static_cast<T*>(kept), Free{bytes});
    std::unique_ptr<T, Free> p(static_cast<T*>(::operator new(bytes, std::align_val_t{frame_pool::kPageRun})),
                               Free{bytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p.get(), bytes / frame_pool::kPageRun * frame_pool::kPageRun, MADV_HUGEPAGE);
#endif
    return p;
  }
  static int Chunks(std::size_t n) { return static_cast<int>((n + kChunk - 1) / kChunk); }
  std::unique_ptr<T, Free> p_;
  std::size_t size_ = 0;
};
