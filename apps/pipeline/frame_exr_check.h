#pragma once
// An EXR file's layout held against its size before the image library reads it. The library
// allocates what a header attribute, an offset table or a chunk declares before it finds the file
// shorter, so a few hundred damaged bytes could cost gigabytes and seconds.
#include <string>

namespace cli::frame_detail {

// The fault ("the file is damaged: ...") when a header attribute, a part's offset table or a chunk
// claims more bytes than the file has left, or a part's chunks are too few bytes for its pixels
// under any compression whose ratio is bounded; "" for any other file (not an EXR, or a damage
// the library itself reports).
std::string ExrLayoutFault(const std::string& path);

}  // namespace cli::frame_detail
