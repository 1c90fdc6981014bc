#pragma once
// Writing a scanline EXR whose chunks are zip, zips or uncompressed with our own chunk encoder:
// the image library writes the header (every attribute as it always does) into memory, the
// chunks are built straight from the float planes side by side on the file threads, and the
// file is written in one pass. The image library's writer compresses on fewer threads, through
// two copies of the pixels and a slower deflate.
#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace cli::frame_detail {

// n values into every stride-th place of dst, in the channel's type (frame_write.cpp).
void StoreChannel(OIIO::TypeDesc type, unsigned char* dst, std::size_t stride, const float* v, std::size_t n);

// One channel of a part as written: its name, the type it is stored in and its values over the
// part's data window (count of them).
struct ChunkChannel {
  const std::string* name;
  OIIO::TypeDesc type;
  const float* values;
  std::size_t count;
};

// The zip level the image library's EXR writer uses when the compression names none.
inline constexpr int kDefaultZipLevel = 4;

enum class ChunkWrite {
  Written,   // the whole file is at path
  NotTaken,  // the parts need the image library's own writer; nothing was written
  Failed,    // why says what went wrong; path may hold part of the file
};

// Writes the parts (specs as the image library's writer would take them, one channel list per
// spec, in the same order) to path when every part is a scanline image in increasing line
// order with zip, zips or no compression and unsampled half, float or unsigned int channels.
ChunkWrite WriteExrChunks(const std::string& path, const std::vector<OIIO::ImageSpec>& specs,
                          const std::vector<std::vector<ChunkChannel>>& channels, std::string& why);

}  // namespace cli::frame_detail
