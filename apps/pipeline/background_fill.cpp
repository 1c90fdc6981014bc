/*
 * Adds the background and coverage channels a bitmap lacks and gathers a note on each; a channel
 * already there is left as it is, whatever it holds.
 */
#include "background_fill.h"

#include <cstdio>
#include <cstring>

#include "host/image_common.h"

namespace cli {

std::string FillMissingBackground(Bitmap& bm, const Point3& colour, const std::string& from) {
  const std::size_t n = static_cast<std::size_t>(bm.Width()) * bm.Height();
  std::string note;
  if (!bm.GetChannel(BMM_CHAN_BG)) {
    bm.CreateChannels(BMM_CHAN_BG);
    // Looked up again because creation may yield no channel; then nothing is filled and the note
    // does not mention it.
    if (auto* bg = static_cast<BMM_Color_24*>(bm.GetChannel(BMM_CHAN_BG))) {
      const BMM_Color_24 c{image_io::To8(colour.x), image_io::To8(colour.y), image_io::To8(colour.z)};
      for (std::size_t i = 0; i < n; ++i) bg[i] = c;
      char rgb[64];
      std::snprintf(rgb, sizeof rgb, "(%g, %g, %g)", colour.x, colour.y, colour.z);
      note = "the input has no background-colour channel: filled with " + from + " " + rgb +
             " (--channel background.R=NAME and .G, .B pick channels of the file)";
    }
  }
  if (!bm.GetChannel(BMM_CHAN_COVERAGE)) {
    bm.CreateChannels(BMM_CHAN_COVERAGE);
    if (auto* cov = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_COVERAGE))) {
      // One byte a pixel, 255 being full coverage, so n bytes cover the image.
      std::memset(cov, 255, n);
      note += std::string(note.empty() ? "" : "; ") +
              "the input has neither coverage nor alpha: every pixel is taken as fully covered";
    }
  }
  return note;
}

}  // namespace cli
