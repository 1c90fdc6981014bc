#pragma once
// A PNG file's chunks walked before the image library reads it: the library's reader loses memory
// and prints to the terminal when the file ends inside a chunk, where here it is refused with
// its reason.
#include <string>

namespace cli::frame_detail {

// The fault ("the file is damaged: ...") when a PNG file ends inside a chunk or before its
// pixels; "" for any other file (not a PNG, or a damage the library itself reports).
std::string PngLayoutFault(const std::string& path);

}  // namespace cli::frame_detail
