#pragma once
// Colour encoding of integer image files: linear light from a float render written to PNG, TIFF
// or JPEG gets the sRGB transfer curve, as viewers expect; through OpenImageIO's colour
// conversion. With a colour config (OpenColorIO, through OpenImageIO's ColorConfig), the run's
// colour spaces: what the input holds, what integer outputs get, and the display's view.
#include <OpenImageIO/color.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// Linear 0..1 values, `channels` per pixel, of which the first three are colour, turned into
// sRGB-encoded 0..1 values in place; alpha and other channels stay. False with why on failure.
bool EncodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why);
// The inverse: sRGB-encoded 0..1 colour (an integer file's, as stored) back to linear light.
bool DecodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why);

// What the options ask of colour.
struct ColourOptions {
  std::string config;         // --colorconfig FILE; "": $OCIO, else OpenImageIO's built-in spaces
  std::string in;             // --in-colorspace; "": the file's own colour space, else as stored
  std::string out = "auto";   // --out-colorspace: auto (sRGB), linear, or a colour space
  std::string display, view;  // --display, --view: integer outputs and previews through a view
};

// A run's colour spaces: a config's, or without one OpenImageIO's built-in linear, sRGB and
// Rec709. The filters work in the working space, the config's scene_linear. Made once, before any
// frame, and shared read-only by the threads that read and write frames.
class ColourSpaces {
 public:
  // Null with why when the config cannot be read or a name is not one of its own; why then
  // names what the config has.
  static std::shared_ptr<const ColourSpaces> Open(const ColourOptions& options, std::string& why);
  ~ColourSpaces();

  bool HasConfig() const { return hasConfig_; }
  const std::string& Working() const { return working_; }
  const std::string& In() const { return in_; }  // "" when not given
  // What integer outputs get: "" the working space itself (linear), else a colour space;
  // through the view instead when HasView.
  const std::string& Out() const { return out_; }
  bool OutIsAuto() const { return outAuto_; }
  bool HasView() const { return view_ != nullptr; }
  // The integer outputs' transform cannot be made: --out-colorspace auto with a config that has
  // no sRGB; "" when it can.
  const std::string& OutFault() const { return outFault_; }

  // The config's own name for a colour space (or role, or alias) given in any case; "" for none.
  std::string Resolve(const std::string& name) const;
  // Whether the name stands for the working space: linear, scene_linear, or its own name.
  bool IsWorking(const std::string& name) const;
  // Colour of n pixels (the first three of `channels` floats each) from one space to another,
  // in place; false with why when the config cannot make the conversion.
  bool Convert(const std::string& from, const std::string& to, float* pixels, std::size_t n, int channels,
               std::string& why) const;
  // Working-space colour made what an integer output holds: the view, else Out(); in place.
  bool ToOutput(float* pixels, std::size_t n, int channels, std::string& why) const;

  // For messages: the config as given and its colour spaces.
  std::string ConfigName() const;
  std::string SpaceList() const;

 private:
  ColourSpaces();
  std::unique_ptr<OIIO::ColorConfig> config_;
  bool hasConfig_ = false, outAuto_ = true;
  std::string name_;  // the config as the user gave it, for messages
  std::string working_ = "linear", in_, out_, outFault_;
  OIIO::ColorProcessorHandle view_;
};

// A small colour config for a start, under the names Blender's config gives them: Linear (the
// scene_linear role), sRGB and Non-Color, and an sRGB display of Standard and Raw views.
std::string SampleColourConfig();

// The built-in spaces (or $OCIO's config) with no option given, made once; null with why when
// $OCIO names a config that cannot be read.
std::shared_ptr<const ColourSpaces> BuiltInColourSpaces(std::string& why);

}  // namespace cli
