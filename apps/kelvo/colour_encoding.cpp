/*
 * Converts the first three channels of a float picture in place between linear light and sRGB,
 * both directions sharing one checked helper.
 */
#include "colour_encoding.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

namespace cli {

namespace {

// what: "encode" or "decode", for the messages.
bool Convert(std::vector<float>& pixels, int width, int height, int channels, const char* from, const char* to,
             const std::string& what, std::string& why) {
  // The buffer below reads and writes this many floats in the caller's memory, so a wrong size
  // must stop here. The cast makes the whole product size_t: 1920 x 1080 x 4 asks for 8294400
  // values.
  if (channels < 3 || pixels.size() != static_cast<std::size_t>(width) * height * channels) {
    why = "no colour to " + what;
    return false;
  }
  OIIO::ImageBuf buf(OIIO::ImageSpec(width, height, channels, OIIO::TypeFloat), pixels.data());
  // Colour only: alpha is coverage, not light, and the values are not premultiplied here.
  OIIO::ROI colour = buf.roi();
  colour.chbegin = 0;
  // The end is exclusive: channels 0, 1 and 2 are converted.
  colour.chend = 3;
  if (!OIIO::ImageBufAlgo::colorconvert(buf, buf, from, to, false, "", "", nullptr, colour)) {
    why = "cannot " + what + " the colour as sRGB: " + buf.geterror();
    return false;
  }
  return true;
}

}  // namespace

bool EncodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why) {
  return Convert(pixels, width, height, channels, "linear", "sRGB", "encode", why);
}

bool DecodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why) {
  return Convert(pixels, width, height, channels, "sRGB", "linear", "decode", why);
}

}  // namespace cli
