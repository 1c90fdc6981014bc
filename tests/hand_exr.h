#pragma once
// EXR files built byte by byte, so a header can say what no writer would: windows far larger than
// the pixels stored, sizes larger than the file. Uncompressed half R, G, B, one line per chunk,
// unless a test sets otherwise.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace hand_exr {

inline std::string Le32(std::int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
inline std::string Le64(std::uint64_t v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
inline std::string Attr(const std::string& name, const std::string& type, const std::string& value) {
  return name + '\0' + type + '\0' + Le32(static_cast<std::int32_t>(value.size())) + value;
}
inline std::string Box(int w, int h) { return Le32(0) + Le32(0) + Le32(w - 1) + Le32(h - 1); }

struct Exr {
  int width = 2, height = 2;                // data window from 0, 0
  int displayWidth = 2, displayHeight = 2;  // display window from 0, 0
  int compression = 0;                      // 0 none, 3 zip, 4 piz
  int linesPerChunk = 1;                    // as the compression has them
  std::string attributes;                   // more of them, at the header's end
  // The chunks as stored: each `stored` bytes (-1: its lines uncompressed), the first one
  // declaring `firstSize` instead (-1: what it holds).
  std::int64_t stored = -1, firstSize = -1;
  bool chunks = true;  // false: the file ends after the header

  std::string Header() const {
    std::string channels;
    for (const char* name : {"B", "G", "R"})
      channels += std::string(name) + '\0' + Le32(1) + std::string(4, '\0') + Le32(1) + Le32(1);
    channels += '\0';
    const float one = 1, zero = 0;
    std::string f1(4, '\0'), f0(4, '\0');
    std::memcpy(f1.data(), &one, 4);
    std::memcpy(f0.data(), &zero, 4);
    return Attr("channels", "chlist", channels) +
           Attr("compression", "compression", std::string(1, char(compression))) +
           Attr("dataWindow", "box2i", Box(width, height)) +
           Attr("displayWindow", "box2i", Box(displayWidth, displayHeight)) +
           Attr("lineOrder", "lineOrder", std::string(1, '\0')) + Attr("pixelAspectRatio", "float", f1) +
           Attr("screenWindowCenter", "v2f", f0 + f0) + Attr("screenWindowWidth", "float", f1) + attributes + '\0';
  }

  std::string Bytes() const {
    std::string file = std::string("\x76\x2f\x31\x01", 4) + Le32(2) + Header();
    if (!chunks) return file;
    const int count = (height + linesPerChunk - 1) / linesPerChunk;
    std::string table, data;
    const std::uint64_t first = file.size() + 8ull * count;
    for (int k = 0; k < count; ++k) {
      table += Le64(first + data.size());
      const int lines = std::min(linesPerChunk, height - k * linesPerChunk);
      const std::string pixels(stored >= 0 ? static_cast<std::size_t>(stored) : std::size_t(lines) * width * 6, '\0');
      const std::int64_t size = k == 0 && firstSize >= 0 ? firstSize : static_cast<std::int64_t>(pixels.size());
      data += Le32(k * linesPerChunk) + Le32(static_cast<std::int32_t>(size)) + pixels;
    }
    return file + table + data;
  }

  void Write(const std::string& path) const { std::ofstream(path, std::ios::binary) << Bytes(); }
};

}  // namespace hand_exr
