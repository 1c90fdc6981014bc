/*
 * Defines small value types for ids, time ranges, points, affine transforms, arrays and text. Both
 * matrices keep the translation in their last row and multiply points from the left, so chained
 * operations read in the order they apply. Interval has inclusive ends and treats an end before
 * the start as empty. Tab and CStr wrap standard containers, so pointers into them last only until
 * the contents are changed or reallocated.
 */
#pragma once
// Plain value types shared across the host boundary.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/export.h"

using ULONG = unsigned long;
using USHORT = unsigned short;
using BOOL = int;
using TimeValue = int;  // host ticks
using SClass_ID = std::uint32_t;
using PartID = std::uintptr_t;  // wide enough to carry a pointer (message 253)
using RefMessage = unsigned int;
using IOResult = int;

constexpr IOResult IO_OK = 0;
constexpr IOResult IO_END = 1;
constexpr IOResult IO_ERROR = 2;

constexpr TimeValue TIME_NegInfinity = INT_MIN;
constexpr TimeValue TIME_PosInfinity = INT_MAX;

class Class_ID {
 public:
  constexpr Class_ID() = default;
  constexpr Class_ID(std::uint32_t a, std::uint32_t b) : a_(a), b_(b) {}
  constexpr std::uint32_t PartA() const { return a_; }
  constexpr std::uint32_t PartB() const { return b_; }
  constexpr bool operator==(const Class_ID&) const = default;
  // Orders by the first part and uses the second only to break ties, which agrees with operator==:
  // (1, 9) comes before (2, 0).
  constexpr bool operator<(const Class_ID& o) const { return a_ != o.a_ ? a_ < o.a_ : b_ < o.b_; }

 private:
  std::uint32_t a_ = 0, b_ = 0;
};

class Interval {
 public:
  constexpr Interval() = default;  // empty
  constexpr Interval(TimeValue s, TimeValue e) : start_(s), end_(e) {}
  constexpr TimeValue Start() const { return start_; }
  constexpr TimeValue End() const { return end_; }
  constexpr void Set(TimeValue s, TimeValue e) {
    start_ = s;
    end_ = e;
  }
  // Moving one end past the other does not swap them; the interval simply becomes empty.
  constexpr void SetStart(TimeValue s) { start_ = s; }
  constexpr void SetEnd(TimeValue e) { end_ = e; }
  constexpr void SetEmpty() {
    start_ = 0;
    end_ = -1;
  }
  constexpr void SetInfinite() {
    start_ = TIME_NegInfinity;
    end_ = TIME_PosInfinity;
  }
  // Ends are inclusive, so [5, 5] holds one tick and is not empty.
  constexpr bool Empty() const { return end_ < start_; }
  constexpr bool InInterval(TimeValue t) const { return t >= start_ && t <= end_; }
  // Narrows to the overlap of both intervals.
  constexpr Interval& operator&=(const Interval& o) {
    // Disjoint inputs cross over: [0, 10] with [20, 30] gives [20, 10], which is empty. Since the
    // start only rises and the end only falls, an empty interval stays empty.
    start_ = std::max(start_, o.start_);
    end_ = std::min(end_, o.end_);
    return *this;
  }
  // Compares the stored ends, so two empty intervals can differ: [20, 10] is not equal to NEVER.
  // Use Empty() to test for emptiness.
  constexpr bool operator==(const Interval&) const = default;

 private:
  TimeValue start_ = 0, end_ = -1;
};

constexpr Interval FOREVER{TIME_NegInfinity, TIME_PosInfinity};
constexpr Interval NEVER{0, -1};

struct Point2 {
  float x = 0, y = 0;
  constexpr Point2() = default;
  constexpr Point2(float X, float Y) : x(X), y(Y) {}
  constexpr bool operator==(const Point2&) const = default;
};

struct Point3 {
  float x = 0, y = 0, z = 0;
  constexpr Point3() = default;
  constexpr Point3(float X, float Y, float Z) : x(X), y(Y), z(Z) {}
  // There is no range check: every index other than 0 and 1 selects z.
  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr bool operator==(const Point3&) const = default;
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
};

// Affine 4x3 transform: rows 0..2 the axes, row 3 the translation; points are row vectors (p * M).
class Matrix3 {
 public:
  Matrix3() { IdentityMatrix(); }
  void IdentityMatrix() {
    m_[0] = {1, 0, 0};
    m_[1] = {0, 1, 0};
    m_[2] = {0, 0, 1};
    m_[3] = {0, 0, 0};
  }
  Point3& operator[](int i) { return m_[i]; }
  const Point3& operator[](int i) const { return m_[i]; }
  Point3 GetRow(int i) const { return m_[i]; }
  void SetRow(int i, const Point3& p) { m_[i] = p; }
  Point3 GetTrans() const { return m_[3]; }
  void SetTrans(const Point3& p) { m_[3] = p; }
  Point3 PointTransform(const Point3& p) const {
    return {p.x * m_[0].x + p.y * m_[1].x + p.z * m_[2].x + m_[3].x,
            p.x * m_[0].y + p.y * m_[1].y + p.z * m_[2].y + m_[3].y,
            p.x * m_[0].z + p.y * m_[1].z + p.z * m_[2].z + m_[3].z};
  }
  // Leaves out the translation row, as directions and axes need.
  Point3 VectorTransform(const Point3& p) const {
    return {p.x * m_[0].x + p.y * m_[1].x + p.z * m_[2].x, p.x * m_[0].y + p.y * m_[1].y + p.z * m_[2].y,
            p.x * m_[0].z + p.y * m_[1].z + p.z * m_[2].z};
  }
  // this followed by o
  Matrix3 operator*(const Matrix3& o) const {
    Matrix3 r;
    // The axes are directions, so they pass through o without its translation; only row 3 is a
    // position and takes the full transform. Moving by (1, 0, 0) and then scaling by 2 gives the
    // translation (2, 0, 0).
    for (int i = 0; i < 3; ++i) r.m_[i] = o.VectorTransform(m_[i]);
    r.m_[3] = o.PointTransform(m_[3]);
    return r;
  }
  bool operator==(const Matrix3&) const = default;

 private:
  Point3 m_[4];
};

inline Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }

// Affine 2-D transform: rows 0 and 1 the axes, row 2 the translation; points are row vectors
// (p * M), and each operation applies after what the matrix already does.
class Matrix2 {
 public:
  Matrix2() { IdentityMatrix(); }
  void IdentityMatrix() {
    m_[0] = {1, 0};
    m_[1] = {0, 1};
    m_[2] = {0, 0};
  }
  Point2 GetRow(int i) const { return m_[i]; }
  // Turns by angle radians, from +x toward +y.
  void Rotate(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // The translation row turns as well, so the rotation is about the origin and not about the
    // already moved centre: after Translate (1, 0), a quarter turn brings the translation to about
    // (0, 1). The right side is built complete before r is assigned, so both terms read the old x.
    for (Point2& r : m_) r = {r.x * c - r.y * s, r.x * s + r.y * c};
  }
  void Translate(const Point2& t) { m_[2] = {m_[2].x + t.x, m_[2].y + t.y}; }
  Point2 PointTransform(const Point2& p) const {
    return {p.x * m_[0].x + p.y * m_[1].x + m_[2].x, p.x * m_[0].y + p.y * m_[1].y + m_[2].y};
  }
  // The inverse; the identity when the axes are degenerate.
  Matrix2 Inverse() const {
    Matrix2 r;
    const float det = m_[0].x * m_[1].y - m_[0].y * m_[1].x;
    // Only an exactly zero determinant is caught; nearly degenerate axes still divide and give
    // very large values.
    if (det == 0) return r;
    r.m_[0] = {m_[1].y / det, -m_[0].y / det};
    r.m_[1] = {-m_[1].x / det, m_[0].x / det};
    // Needs the two inverted axes above, because the new translation is the old one sent through
    // them and negated. For scale 2 and translation (6, 0), the axes become 0.5 and the
    // translation -3, so 8 maps back to 8 * 0.5 - 3 = 1.
    r.m_[2] = {-(m_[2].x * r.m_[0].x + m_[2].y * r.m_[1].x), -(m_[2].x * r.m_[0].y + m_[2].y * r.m_[1].y)};
    return r;
  }

 private:
  Point2 m_[3];
};

// The host's growable array of plain values.
template <class T>
class Tab {
 public:
  int Count() const { return static_cast<int>(v_.size()); }
  void ZeroCount() { v_.clear(); }
  // A negative count is taken as 0. Added elements are value-initialised, so plain numbers start
  // at 0.
  void SetCount(int n) { v_.resize(n > 0 ? n : 0); }
  T& operator[](int i) { return v_[i]; }
  const T& operator[](int i) const { return v_[i]; }
  // Unlike taking the address of an element, this may be called with i equal to Count() to get the
  // end pointer.
  T* Addr(int i) { return v_.data() + i; }
  // Appends n values; returns the index of the first.
  int Append(int n, const T* el) {
    int at = Count();
    // The vector requires that el does not point into this same array.
    v_.insert(v_.end(), el, el + n);
    return at;
  }
  int Insert(int at, int n, const T* el) {
    // at must lie in 0..Count(), where Count() appends; it is not checked here, and el must again
    // come from outside this array.
    v_.insert(v_.begin() + at, el, el + n);
    return at;
  }
  // Removes n values from start; returns how many are left.
  int Delete(int start, int n) {
    if (start < 0 || start >= Count() || n <= 0) return Count();
    // Clamping against what remains avoids computing start + n, which could overflow. With 5
    // values, Delete(3, 10) removes 2 and returns 3.
    n = std::min(n, Count() - start);
    v_.erase(v_.begin() + start, v_.begin() + start + n);
    return Count();
  }
  void Shrink() { v_.shrink_to_fit(); }
  // Reserves capacity only: Count() does not change, so new indices become valid through SetCount,
  // Append or Insert.
  void Resize(int n) { v_.reserve(n); }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }

 private:
  std::vector<T> v_;
};

// The host's text type.
class CStr {
 public:
  CStr() = default;
  // A null pointer becomes empty text, because std::string cannot be built from null; assignment
  // below keeps the same rule.
  CStr(const char* s) : s_(s ? s : "") {}
  CStr(std::string s) : s_(std::move(s)) {}
  const char* data() const { return s_.c_str(); }
  operator const char*() const { return s_.c_str(); }
  int Length() const { return static_cast<int>(s_.size()); }
  CStr& operator=(const char* s) {
    s_ = s ? s : "";
    return *this;
  }
  bool operator==(const CStr& o) const { return s_ == o.s_; }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};
