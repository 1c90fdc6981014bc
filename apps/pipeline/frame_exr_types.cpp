/*
 * Four bytes read through stdio decide whether OpenEXR opens the file at all; its parsed headers
 * are then walked part by part, and the first channel of another type ends the search.
 */
#include "frame_exr_types.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfPixelType.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace cli::frame_detail {

std::string ExrSampleTypeFault(const std::string& path) {
  {
    // The inner scope closes this handle before OpenEXR opens the same path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(std::fopen(path.c_str(), "rb"), &std::fclose);
    unsigned char magic[4];
    // A file shorter than four bytes leaves here before memcmp can read unset bytes.
    if (!fp || std::fread(magic, 1, 4, fp.get()) != 4 || std::memcmp(magic, "\x76\x2f\x31\x01", 4)) return "";
  }
  try {
    // The headers only: no thread, and no rebuilding of a damaged chunk table.
    Imf::MultiPartInputFile file(path.c_str(), 0, false);
    for (int p = 0; p < file.parts(); ++p)
      for (auto it = file.header(p).channels().begin(); it != file.header(p).channels().end(); ++it)
        if (it.channel().type != Imf::UINT && it.channel().type != Imf::HALF && it.channel().type != Imf::FLOAT)
          return std::string("the file is damaged: its channel \"") + it.name() +
                 "\" has a sample type that is none of half, float and unsigned int";
  } catch (const std::exception&) {
  }
  // Also reached when OpenEXR threw, so an empty result does not prove the file readable.
  return "";
}

}  // namespace cli::frame_detail
