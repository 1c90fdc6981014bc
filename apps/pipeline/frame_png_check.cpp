#include "frame_png_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace cli::frame_detail {

std::string PngLayoutFault(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!fp) return "";
  unsigned char b[8];
  if (std::fread(b, 1, 8, fp.get()) != 8 || std::memcmp(b, "\x89PNG\r\n\x1a\n", 8)) return "";
  if (std::fseek(fp.get(), 0, SEEK_END) != 0) return "";
  const long long size = std::ftell(fp.get());
  if (size < 0) return "";
  // Each chunk: its data length (big-endian), its type, the data and a checksum. A file that ends
  // after its pixels without the end chunk is read all the same.
  bool pixels = false;
  for (long long at = 8;;) {
    if (at == size && pixels) return "";
    if (at == size) return "the file is damaged: cut short (it ends before its pixels)";
    if (size - at < 12 || std::fseek(fp.get(), at, SEEK_SET) != 0 || std::fread(b, 1, 8, fp.get()) != 8)
      return "the file is damaged: cut short (it ends inside a PNG chunk)";
    const std::uint32_t length =
        std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    if (length > size - at - 12)
      return "the file is damaged: cut short (a PNG chunk of " + std::to_string(length) + " bytes runs past its end)";
    if (!std::memcmp(b + 4, "IEND", 4)) return "";
    pixels = pixels || !std::memcmp(b + 4, "IDAT", 4);
    at += 12 + static_cast<long long>(length);
  }
}

}  // namespace cli::frame_detail
