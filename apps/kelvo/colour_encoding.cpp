#include "colour_encoding.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

namespace cli {

bool EncodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why) {
  if (channels < 3 || pixels.size() != static_cast<std::size_t>(width) * height * channels) {
    why = "no colour to encode";
    return false;
  }
  OIIO::ImageBuf buf(OIIO::ImageSpec(width, height, channels, OIIO::TypeFloat), pixels.data());
  // Colour only: alpha is coverage, not light, and the values are not premultiplied here.
  OIIO::ROI colour = buf.roi();
  colour.chbegin = 0;
  colour.chend = 3;
  if (!OIIO::ImageBufAlgo::colorconvert(buf, buf, "linear", "sRGB", false, "", "", nullptr, colour)) {
    why = "cannot encode the colour as sRGB: " + buf.geterror();
    return false;
  }
  return true;
}

}  // namespace cli
