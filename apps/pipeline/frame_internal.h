#pragma once
// What the frame files share: the role names, channel full names and choosing them, the sample
// types of a file's channels, and walking a part's pixels inside the bitmap.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_file.h"
#include "host/image_common.h"

namespace cli::frame_detail {

inline constexpr const char* kRoleNames[kRoleCount] = {"R",
                                                       "G",
                                                       "B",
                                                       "A",
                                                       "Z",
                                                       "objectId",
                                                       "materialId",
                                                       "N.x",
                                                       "N.y",
                                                       "N.z",
                                                       "coverage",
                                                       "background.R",
                                                       "background.G",
                                                       "background.B"};

inline int Idx(Role r) { return static_cast<int>(r); }

bool IEquals(std::string_view a, std::string_view b);

inline std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

struct ReadError {
  std::string reason;
};

// ---- Channels (frame_channels.cpp) ----------------------------------------------------------

struct NamedChannel {
  int part, channel;
  std::string full;
};

std::vector<NamedChannel> FullNames(const std::vector<FrameFile::Part>& parts);
// The file's channels for a message, the first few.
std::string ChannelList(const std::vector<NamedChannel>& names);
// Chooses the channel of each role: the user's names first, then the table.
void ChooseChannels(const std::vector<NamedChannel>& names, const ReadOptions& options, FrameFile& f,
                    bool& worldByName);
// "R, G, B; Y; <layer>.Combined.R/G/B; ..."
std::string ColourNamesLookedFor();

// ---- Sample types (frame_read.cpp) ----------------------------------------------------------

using image_io::IsFloat;
using image_io::IsIntegral;
// Full scale of an integer type, the value that means 1.
double FullScale(OIIO::TypeDesc t);

// ---- Pixels ---------------------------------------------------------------------------------

// Whether the processor converts between half and float itself (and the system keeps the wide
// registers those instructions use).
bool HasHalfInstructions();

// fn(begin, end) over runs of [0, n), each at least grain long, side by side on the cores the
// filters leave idle (frame_runs.cpp). Each run must touch only its own entries.
void ForEachRunOfFile(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn);

// Pixels of a part's data window inside the bitmap: fn(bitmap index, plane index). The bitmap's
// pixel (0, 0) is the display origin (ox, oy) of the colour part.
using image_io::ForEachPixel;

struct Window {
  int ox = 0, oy = 0, w = 0, h = 0;
};

inline Window DisplayWindow(const OIIO::ImageSpec& s) {
  if (s.full_width > 0 && s.full_height > 0) return {s.full_x, s.full_y, s.full_width, s.full_height};
  return {s.x, s.y, s.width, s.height};
}

}  // namespace cli::frame_detail
