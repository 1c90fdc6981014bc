#pragma once
// The flare's source list as stored in its text leaf: zero-terminated names ended by an empty
// one; a last name without its zero still counts, and nothing is read past the blob. Inline, so
// hosts that read a tree without linking the module split it the same way.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<std::string> SplitNameList(const char* data, std::size_t size) {
  std::vector<std::string> names;
  if (!data) return names;
  for (std::size_t at = 0; at < size;) {
    const void* end = std::memchr(data + at, 0, size - at);
    const std::size_t len = end ? static_cast<const char*>(end) - (data + at) : size - at;
    if (len == 0) break;
    names.emplace_back(data + at, len);
    at += len + 1;
  }
  return names;
}
