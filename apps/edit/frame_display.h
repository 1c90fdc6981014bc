#pragma once
// What the view shows of a frame: its colour through the display's encoding at an exposure, or
// one of its other channels as grey or flat colours. The display's encoding is the sRGB curve the
// command line gives PNG and TIFF output, or the colour config's view when one is chosen, so the
// view shows what those files will show.
#include <QImage>
#include <array>
#include <string>
#include <vector>

#include "frame_renderer.h"

namespace cli {
class ColourSpaces;    // colour_encoding.h
struct ColourOptions;  // colour_encoding.h
}  // namespace cli

namespace edit {

enum class ViewChannel { Colour, Alpha, Depth, ObjectId, MaterialId };
constexpr int kViewChannels = 5;

// Whether the frame has the channel to show.
bool HasChannel(const ViewFrame& f, ViewChannel c);

// The display transform: linear light in (0..1 at full scale, above it where exposed up),
// display-encoded 0..1 out, on interleaved RGB in place; false with why. The only place the
// display's encoding is chosen: a colour-managed display and view would replace it here.
bool DisplayEncode(std::vector<float>& rgb, std::string& why);

// 16-bit colour values to 8-bit display values at an exposure, one table per colour channel,
// so showing a frame is a lookup per channel.
class DisplayTable {
 public:
  // The linear values times 2^stops through DisplayEncode; false with why (the table stays as
  // it was). encoded: the values are an integer file's, sRGB-encoded, made linear first (the
  // command line writes them as stored, so at 0 stops they show as stored).
  bool Build(double stops, bool encoded, std::string& why);
  double Stops() const { return stops_; }
  bool Encoded() const { return encoded_; }
  bool Ready() const { return !rgb_[0].empty(); }
  const std::vector<uchar>& Channel(int k) const { return rgb_[k]; }

 private:
  double stops_ = 0;
  bool encoded_ = false;
  std::array<std::vector<uchar>, 3> rgb_;
};

// The frame's channel as an 8-bit picture: colour through the table (associated, so as over
// black), alpha as grey, depth as grey over the frame's range of depths (nearest brightest, no
// object black), ids as a flat colour each (0, no id, black). Null when the frame lacks it.
QImage ViewImage(const ViewFrame& f, ViewChannel c, const DisplayTable& table);

// The frame's colour through a colour config's view, as `kelvo render` writes integer output
// through it: the colour times 2^stops, made straight where alpha is partial, through the view
// and associated again (so as over black). Pixels the queue left alone start from the file's own
// values (ViewFrame::own), light above 1 and all. A view may mix the channels, so it goes pixel
// by pixel, not through tables; the colour is taken as working-space light even where it was read
// as stored, as the writer takes it. Null with why when the view cannot be applied.
QImage ViewThrough(const ViewFrame& f, const cli::ColourSpaces& colour, double stops, std::string& why);

// The display and view the options show, as the config names them ("sRGB / Filmic"), its own
// defaults where not given; "" when they ask for no view.
std::string ViewCaption(const cli::ColourOptions& options);

}  // namespace edit
