#pragma once
// What reading and writing image files share (the host's loader and the command line's frame
// files): limits, sample types, widening of integer samples, OpenImageIO's error texts and the
// checks before a file is opened.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace image_io {

// Larger images are refused rather than risking an allocation that cannot be had.
inline constexpr long long kMaxPixels = 1LL << 30;
// Depth files store a pixel without an object as this distance.
inline constexpr float kFarDistance = 1e30f;

inline bool IsIntegral(OIIO::TypeDesc t) {
  using B = OIIO::TypeDesc::BASETYPE;
  switch (t.basetype) {
    case B::UINT8:
    case B::INT8:
    case B::UINT16:
    case B::INT16:
    case B::UINT32:
    case B::INT32:
    case B::UINT64:
    case B::INT64:
      return true;
    default:
      return false;
  }
}

inline bool IsFloat(OIIO::TypeDesc t) {
  using B = OIIO::TypeDesc::BASETYPE;
  return t.basetype == B::HALF || t.basetype == B::FLOAT || t.basetype == B::DOUBLE;
}

template <class T>
void WidenAs(const unsigned char* raw, std::size_t stride, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, raw + i * stride, sizeof(T));
    out[i] = static_cast<float>(v);
  }
}

// Integer samples as stored (not scaled to 0..1), n of them stride bytes apart: ids up to 2^24
// stay exact, which reading them as float would not give.
inline void WidenIntegers(OIIO::TypeDesc type, const unsigned char* raw, std::size_t stride, float* out,
                          std::size_t n) {
  using B = OIIO::TypeDesc::BASETYPE;
  switch (type.basetype) {
    case B::UINT8:
      return WidenAs<std::uint8_t>(raw, stride, out, n);
    case B::INT8:
      return WidenAs<std::int8_t>(raw, stride, out, n);
    case B::UINT16:
      return WidenAs<std::uint16_t>(raw, stride, out, n);
    case B::INT16:
      return WidenAs<std::int16_t>(raw, stride, out, n);
    case B::UINT32:
      return WidenAs<std::uint32_t>(raw, stride, out, n);
    case B::INT32:
      return WidenAs<std::int32_t>(raw, stride, out, n);
    case B::UINT64:
      return WidenAs<std::uint64_t>(raw, stride, out, n);
    default:
      return WidenAs<std::int64_t>(raw, stride, out, n);
  }
}
// One element of out per sample, packed.
inline void WidenIntegers(OIIO::TypeDesc type, const unsigned char* raw, std::vector<float>& out) {
  WidenIntegers(type, raw, type.size(), out.data(), out.size());
}

// Places a part's data window into a w x h image whose display window starts at (originX,
// originY): fn(image index, plane index) for each pixel inside both.
template <class Fn>
void ForEachPixel(const OIIO::ImageSpec& spec, int originX, int originY, int w, int h, Fn fn) {
  const int dx = spec.x - originX, dy = spec.y - originY;
  const int x0 = std::max(0, -dx), x1 = std::min(spec.width, w - dx);
  for (int py = 0; py < spec.height; ++py) {
    const int by = py + dy;
    if (by < 0 || by >= h) continue;
    for (int px = x0; px < x1; ++px)
      fn(static_cast<std::size_t>(by) * w + (px + dx), static_cast<std::size_t>(py) * spec.width + px);
  }
}

// 0..1 to 16 and 8 bits, trunc(v * full + 0.5); NaN and below 0 give 0.
inline unsigned short To16(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 65535;
  return static_cast<unsigned short>(v * 65535.0f + 0.5f);
}
inline unsigned char To8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<unsigned char>(v * 255.0f + 0.5f);
}

// An id sample: a float rounded to the nearest whole number, an integer as stored; clamped to
// 0..maxValue, NaN as 0.
template <class T>
T IdValue(float v, bool integral, T maxValue) {
  if (std::isnan(v)) return 0;
  double d = integral ? v : std::nearbyint(static_cast<double>(v));
  if (d <= 0) return 0;
  if (d >= maxValue) return maxValue;
  return static_cast<T>(d);
}

// OpenImageIO's error text on one line, for a status text.
inline std::string OneLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' || s[i] == '\r') s.replace(i, 1, "; ");
  return s;
}

// Why a path cannot be read as an image file before any reader looks at it; "" when it can.
inline std::string UnreadableReason(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return "file not found";
  if (fs::is_directory(st)) return "is a folder, not a file";
  if (!fs::is_regular_file(st)) return "is not a regular file";
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return std::string("cannot be opened: ") + std::strerror(errno);
  std::fclose(fp);
  return "";
}

}  // namespace image_io
