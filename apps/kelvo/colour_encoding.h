#pragma once
// Colour encoding of integer image files: linear light from a float render written to PNG, TIFF
// or JPEG gets the sRGB transfer curve, as viewers expect; through OpenImageIO's colour
// conversion.
#include <string>
#include <vector>

namespace cli {

// Linear 0..1 values, `channels` per pixel, of which the first three are colour, turned into
// sRGB-encoded 0..1 values in place; alpha and other channels stay. False with why on failure.
bool EncodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why);
// The inverse: sRGB-encoded 0..1 colour (an integer file's, as stored) back to linear light.
bool DecodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why);

}  // namespace cli
