#pragma once
// An EXR file's channel sample types checked before the image library reads it: its EXR reader
// stops the whole process on a type it does not know, where here the file is refused.
#include <string>

namespace cli::frame_detail {

// The fault ("the file is damaged: ...") when a channel of any part has a sample type other than
// half, float and unsigned int; "" for any other file (not an EXR, or a damage the library itself
// reports when it reads the file).
std::string ExrSampleTypeFault(const std::string& path);

}  // namespace cli::frame_detail
