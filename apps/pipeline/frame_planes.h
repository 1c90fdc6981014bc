#pragma once
// A frame file's channel planes: float values over a part's data window. A plane is allocated
// without clearing (the decoder writes every value before any is read) and, while a run keeps
// some back, a freed plane is handed out again whole: a fresh frame of memory costs a page fault
// and the kernel's clearing per page, on the thread that first touches it, every frame.
#include <cstddef>
#include <vector>

namespace cli {

class Plane {
 public:
  Plane() = default;
  explicit Plane(std::size_t n);  // n values, not yet written
  Plane(Plane&& other) noexcept;
  Plane& operator=(Plane&& other) noexcept;
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  ~Plane();

  float* data() { return p_; }
  const float* data() const { return p_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  float& operator[](std::size_t i) { return p_[i]; }
  const float& operator[](std::size_t i) const { return p_[i]; }
  float* begin() { return p_; }
  float* end() { return p_ + n_; }
  const float* begin() const { return p_; }
  const float* end() const { return p_ + n_; }

 private:
  float* p_ = nullptr;
  std::size_t n_ = 0;
};

// The bytes a plane of n values takes (a large one in whole large pages).
std::size_t PlaneMemory(std::size_t n);

bool operator==(const Plane& a, const Plane& b);
bool operator==(const Plane& a, const std::vector<float>& b);

// Up to this many bytes of freed planes are kept to be handed out again; 0 (the default) keeps
// none. A run of frames of one size sets it to what its frames in flight hold.
void KeepFreedPlanes(std::size_t bytes);

}  // namespace cli
