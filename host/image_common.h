#pragma once
// What reading and writing image files share: limits and OpenImageIO's error texts.
#include <string>

namespace image_io {

// Larger images are refused rather than risking an allocation that cannot be had.
inline constexpr long long kMaxPixels = 1LL << 30;
// Depth files store a pixel without an object as this distance.
inline constexpr float kFarDistance = 1e30f;

// OpenImageIO's error text on one line, for a status text.

inline std::string OneLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' || s[i] == '\r') s.replace(i, 1, "; ");
  return s;
}

}  // namespace image_io
