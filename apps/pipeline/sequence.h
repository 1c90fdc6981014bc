#pragma once
// Frame sequences: file-name patterns and frame lists.
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A file name with at most one frame-number field: printf style ("%04d", "%d") or a run of '#'
// or '@' (one digit each, so a lone '#' is one digit). Without a field the name stands for every
// frame.
struct FramePattern {
  std::string prefix, suffix;
  int digits = 0;      // zero-padded width
  bool field = false;  // the name has a frame field
  std::string Resolve(int frame) const;
};
// False with why on a second field or a malformed printf field ("%" not followed by [0N]d; "%%"
// is a literal percent sign, "%#" a literal '#', "%@" a literal '@').
bool ParsePattern(std::string_view text, FramePattern& pattern, std::string& why);
// A literal path written in the pattern syntax ('%' as "%%", '#' as "%#", '@' as "%@"), for gluing a folder
// onto a pattern without its name turning into frame fields.
std::string EscapePattern(std::string_view literal);

// "5", "1-100", "1-100x2", "10-1" (backwards), and comma lists of those. Frames keep the order
// given; repeats are kept out. False with why on anything else, a step below 1 or more than a
// million frames.
bool ParseFrames(std::string_view text, std::vector<int>& frames, std::string& why);

}  // namespace cli
