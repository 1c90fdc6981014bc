// Plane memory: large planes in whole large pages, marked for them; freed ones kept for reuse up
// to the bound the run sets.
#include "frame_planes.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace cli {

namespace {

constexpr std::size_t kPageRun = std::size_t{1} << 21;

// The planes kept for reuse; freed at exit, so none is left behind unaccounted.
class KeptPlanes {
 public:
  ~KeptPlanes() {
    for (const Kept& k : kept_) std::free(k.p);
  }
  void* Take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Kept& k : kept_)
      if (k.bytes == bytes) {
        void* p = k.p;
        bytes_ -= bytes;
        k = kept_.back();
        kept_.pop_back();
        return p;
      }
    return nullptr;
  }
  bool Keep(void* p, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_ + bytes > limit_) return false;
    kept_.push_back({p, bytes});
    bytes_ += bytes;
    return true;
  }
  void Limit(std::size_t bytes) {
    std::vector<void*> freed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      limit_ = bytes;
      while (bytes_ > limit_) {
        bytes_ -= kept_.back().bytes;
        freed.push_back(kept_.back().p);
        kept_.pop_back();
      }
    }
    for (void* p : freed) std::free(p);
  }

 private:
  struct Kept {
    void* p;
    std::size_t bytes;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
  std::size_t bytes_ = 0, limit_ = 0;
};
KeptPlanes kept;

// Small planes (tests, previews) come from the heap as they are; large ones in whole large pages.
std::size_t Bytes(std::size_t n) {
  const std::size_t b = n * sizeof(float);
  return b < kPageRun ? b : (b + kPageRun - 1) / kPageRun * kPageRun;
}

void* Take(std::size_t bytes) {
  void* p = bytes < kPageRun ? nullptr : kept.Take(bytes);
  if (p) return p;
  p = bytes < kPageRun ? std::malloc(bytes) : std::aligned_alloc(kPageRun, bytes);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kPageRun) madvise(p, bytes, MADV_HUGEPAGE);  // a hint; the values are the same without it
#endif
  return p;
}

void Give(void* p, std::size_t bytes) {
  if (bytes < kPageRun || !kept.Keep(p, bytes)) std::free(p);
}

}  // namespace

Plane::Plane(std::size_t n) {
  if (n == 0) return;
  p_ = static_cast<float*>(Take(Bytes(n)));
  n_ = n;
}

Plane::Plane(Plane&& other) noexcept : p_(std::exchange(other.p_, nullptr)), n_(std::exchange(other.n_, 0)) {}

Plane& Plane::operator=(Plane&& other) noexcept {
  if (this != &other) {
    Plane gone(std::move(*this));
    p_ = std::exchange(other.p_, nullptr);
    n_ = std::exchange(other.n_, 0);
  }
  return *this;
}

Plane::~Plane() {
  if (p_) Give(p_, Bytes(n_));
}

bool operator==(const Plane& a, const Plane& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
bool operator==(const Plane& a, const std::vector<float>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::size_t PlaneMemory(std::size_t n) { return Bytes(n); }

void KeepFreedPlanes(std::size_t bytes) { kept.Limit(bytes); }

}  // namespace cli
