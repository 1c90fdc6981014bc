/*
 * Converts float pixels in place between colour spaces, through OpenImageIO. Two plain functions
 * switch a whole image between linear and sRGB without any options. ColourSpaces does the same for
 * spaces named by a colour config: Open reads the config, checks the options against it and
 * settles the working, input and output spaces, and Convert and ToOutput then use what it stored.
 * The other methods look into config_, which Open fills, so they need an object that Open
 * returned.
 */
#include "colour_encoding.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "host/image_common.h"

namespace cli {

namespace {

// what: "encode" or "decode", for the messages.
bool Convert(std::vector<float>& pixels, int width, int height, int channels, const char* from, const char* to,
             const std::string& what, std::string& why) {
  // The buffer below has no size of its own to check against, so the vector must hold exactly
  // width * height * channels floats: 24 for a 4 by 2 image of three channels.
  if (channels < 3 || pixels.size() != static_cast<std::size_t>(width) * height * channels) {
    why = "no colour to " + what;
    return false;
  }
  // Wraps the vector's memory instead of copying it, so converting buf onto itself changes the
  // caller's pixels.
  OIIO::ImageBuf buf(OIIO::ImageSpec(width, height, channels, OIIO::TypeFloat), pixels.data());
  // Colour only: alpha is coverage, not light, and the values are not premultiplied here.
  OIIO::ROI colour = buf.roi();
  colour.chbegin = 0;
  colour.chend = 3;
  if (!OIIO::ImageBufAlgo::colorconvert(buf, buf, from, to, false, "", "", nullptr, colour)) {
    why = "cannot " + what + " the colour as sRGB: " + buf.geterror();
    return false;
  }
  return true;
}

}  // namespace

// Linear 0.5 comes out as about 0.735.
bool EncodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why) {
  return Convert(pixels, width, height, channels, "linear", "sRGB", "encode", why);
}

// The inverse of EncodeSrgb: 0.5 comes out as about 0.214.
bool DecodeSrgb(std::vector<float>& pixels, int width, int height, int channels, std::string& why) {
  return Convert(pixels, width, height, channels, "sRGB", "linear", "decode", why);
}

}  // namespace cli

namespace cli {

namespace {

// Ignores case. The sizes are compared first because std::equal reads as many characters of b as a
// has.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Join(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s.empty() ? "(none)" : s;
}

// Channels handed to a processor: RGBA as four, as the image library's own conversion of an
// RGBA image hands them (its processors leave alpha alone, and give the same values it gives),
// else the colour alone.
int Applied(int channels) { return channels == 4 ? 4 : 3; }

}  // namespace

ColourSpaces::ColourSpaces() = default;
ColourSpaces::~ColourSpaces() = default;

std::string ColourSpaces::ConfigName() const {
  return hasConfig_ ? "the colour config \"" + name_ + "\"" : "the built-in colour config";
}

std::string ColourSpaces::SpaceList() const { return Join(config_->getColorSpaceNames()); }

// Gives the config's own spelling of a space, or "" when nothing matches. Spaces are tried in the
// config's order, each by name and then by aliases, and roles come last, so a role never hides a
// space of the same name. With the sample config below, "linear" gives Linear and "color_picking"
// gives sRGB.
std::string ColourSpaces::Resolve(const std::string& name) const {
  if (name.empty()) return "";
  for (const std::string& n : config_->getColorSpaceNames()) {
    if (SameName(n, name)) return n;
    for (const std::string& alias : config_->getAliases(n))
      if (SameName(alias, name)) return n;
  }
  for (const std::string& role : config_->getRoles())
    if (SameName(role, name))
      if (const char* n = config_->getColorSpaceNameByRole(role)) return n;
  return "";
}

// An empty name means the working space, and so do "linear" and "scene_linear", even where the
// config calls that space something else.
bool ColourSpaces::IsWorking(const std::string& name) const {
  return name.empty() || SameName(name, "linear") || SameName(name, "scene_linear") || SameName(name, working_) ||
         Resolve(name) == working_;
}

bool ColourSpaces::Convert(const std::string& from, const std::string& to, float* pixels, std::size_t n, int channels,
                           std::string& why) const {
  // Two unknown names both resolve to "", which must not pass for the same space; they go on to
  // the processor, whose failure gives the message.
  if (n == 0 || IsWorking(from) && IsWorking(to) || Resolve(from) == Resolve(to) && !Resolve(from).empty()) return true;
  const std::string a = IsWorking(from) ? working_ : from, b = IsWorking(to) ? working_ : to;
  OIIO::ColorProcessorHandle p = config_->createColorProcessor(a, b);
  if (!p) {
    why = "cannot convert colour from \"" + a + "\" to \"" + b + "\" with " + ConfigName() + ": " +
          config_->geterror();
    return false;
  }
  if (p->isNoOp()) return true;
  // Rows of a plain image, so a frame of any size stays within the processor's int sizes.
  constexpr std::size_t kRun = 1 << 14;
  // 40000 pixels go as runs of 16384, 16384 and 7232.
  for (std::size_t at = 0; at < n; at += kRun) {
    const std::size_t count = std::min(kRun, n - at);
    // The strides are in bytes and step over whole pixels: with five channels each step is 20
    // bytes and only the first three floats change.
    p->apply(pixels + at * channels, static_cast<int>(count), 1, Applied(channels), sizeof(float),
             channels * sizeof(float), OIIO::AutoStride);
  }
  return true;
}

// Pixels must be in the working space. A view, when one was chosen, takes the place of the output
// space.
bool ColourSpaces::ToOutput(float* pixels, std::size_t n, int channels, std::string& why) const {
  if (!view_) return Convert(working_, out_, pixels, n, channels, why);
  constexpr std::size_t kRun = 1 << 14;
  for (std::size_t at = 0; at < n; at += kRun)
    view_->apply(pixels + at * channels, static_cast<int>(std::min(kRun, n - at)), 1, Applied(channels),
                 sizeof(float), channels * sizeof(float), OIIO::AutoStride);
  return true;
}

// Each stage relies on the one before: the config must be readable before its roles can name the
// working space, and names are checked against both. The first fault returns null with why set.
std::shared_ptr<const ColourSpaces> ColourSpaces::Open(const ColourOptions& o, std::string& why) {
  std::shared_ptr<ColourSpaces> cs(new ColourSpaces);
  const char* env = std::getenv("OCIO");
  // The option wins over the environment, and an empty $OCIO counts as none.
  const std::string file = !o.config.empty() ? o.config : env ? env : "";
  const std::string from = !o.config.empty() ? "--colorconfig" : "$OCIO";
  if (!file.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      why = from + " \"" + file + "\": no such colour config file";
      return nullptr;
    }
  }
  cs->config_ = std::make_unique<OIIO::ColorConfig>(file);
  // Without a file the library says it has none, and gives its built-in spaces.
  if (file.empty()) cs->config_->geterror();
  // geterror clears what it returns, so the expected complaint about having no file is gone by now
  // and an error here is a real one.
  if (cs->config_->has_error()) {
    why = from + " \"" + file + "\": the colour config cannot be read: " + image_io::OneLine(cs->config_->geterror());
    return nullptr;
  }
  cs->hasConfig_ = !file.empty();
  cs->name_ = file;
  if (cs->hasConfig_) {
    const char* linear = cs->config_->getColorSpaceNameByRole("scene_linear");
    if (!linear) linear = cs->config_->getColorSpaceNameByRole("linear");
    if (!linear) {
      why = from + " \"" + file + "\": the colour config has no scene_linear role, the space the filters work in";
      return nullptr;
    }
    cs->working_ = linear;
  }
  // Returns nullptr so that a caller can set why and leave Open in one statement.
  auto unknown = [&](const char* option, const std::string& name) {
    why = std::string(option) + " \"" + name + "\": " + cs->ConfigName() + " has no such colour space; its colour spaces are " +
          cs->SpaceList();
    return nullptr;
  };
  if (!o.in.empty()) {
    if (!cs->IsWorking(o.in) && cs->Resolve(o.in).empty()) return unknown("--in-colorspace", o.in);
    // Stored in the config's spelling, whichever alias, role or case the user typed.
    cs->in_ = cs->IsWorking(o.in) ? cs->working_ : cs->Resolve(o.in);
  }
  cs->outAuto_ = o.out == "auto";
  if (o.out == "auto") {
    // A config without sRGB does not fail here, since auto may not have been asked for; the
    // message waits in outFault_, and a view chosen below clears it.
    cs->out_ = cs->Resolve("sRGB");
    if (cs->out_.empty())
      cs->outFault_ = "--out-colorspace auto means sRGB, which " + cs->ConfigName() +
                      " does not have: name the colour space integer outputs get; its colour spaces are " +
                      cs->SpaceList();
  } else if (cs->IsWorking(o.out)) {
    cs->out_ = cs->working_;
  } else {
    cs->out_ = cs->Resolve(o.out);
    if (cs->out_.empty()) return unknown("--out-colorspace", o.out);
  }
  if (!o.display.empty() || !o.view.empty()) {
    if (o.out != "auto") {
      why = "--out-colorspace and --display/--view both say what integer outputs get: give one of them";
      return nullptr;
    }
    const std::vector<std::string> displays = cs->config_->getDisplayNames();
    if (displays.empty()) {
      why = std::string(o.view.empty() ? "--display" : "--view") + ": " + cs->ConfigName() +
            " has no displays or views: name a config with --colorconfig FILE or $OCIO";
      return nullptr;
    }
    // With only --view given, the config's default display is used; likewise --display alone takes
    // that display's default view below. A null default becomes "", which then has to match a
    // listed name.
    std::string display = o.display.empty() ? (cs->config_->getDefaultDisplayName() ?: "") : o.display;
    auto known = std::find_if(displays.begin(), displays.end(), [&](const std::string& d) { return SameName(d, display); });
    if (known == displays.end()) {
      why = "--display \"" + display + "\": " + cs->ConfigName() + " has no such display; its displays are " +
            Join(displays);
      return nullptr;
    }
    // The config's spelling replaces the user's, because the lookups below hand the name to the
    // library.
    display = *known;
    const std::vector<std::string> views = cs->config_->getViewNames(display);
    std::string view = o.view.empty() ? (cs->config_->getDefaultViewName(display) ?: "") : o.view;
    auto v = std::find_if(views.begin(), views.end(), [&](const std::string& n) { return SameName(n, view); });
    if (v == views.end()) {
      why = "--view \"" + view + "\": the display \"" + display + "\" of " + cs->ConfigName() +
            " has no such view; its views are " + Join(views);
      return nullptr;
    }
    cs->view_ = cs->config_->createDisplayTransform(display, *v, cs->working_);
    if (!cs->view_) {
      why = "--view \"" + *v + "\": " + cs->ConfigName() + " cannot make the view of \"" + display +
            "\": " + image_io::OneLine(cs->config_->geterror());
      return nullptr;
    }
    // The view now decides the output, so a missing sRGB space no longer matters.
    cs->outFault_.clear();
  }
  return cs;
}

std::shared_ptr<const ColourSpaces> BuiltInColourSpaces(std::string& why) {
  static std::string fault;
  // Opened once, on the first call, and shared after that; a failure is kept too, so later calls
  // get the same null and the same reason.
  static const std::shared_ptr<const ColourSpaces> spaces = ColourSpaces::Open(ColourOptions{}, fault);
  why = fault;
  return spaces;
}

std::string SampleColourConfig() {
  // Open needs the scene_linear role, and --out-colorspace auto needs a space that resolves from
  // sRGB. The transfer curve's forward direction decodes to linear, hence the inverse for a space
  // described from the scene reference. The '#' lines belong to the text returned.
  return R"(ocio_profile_version: 2
# kelvo's sample colour config. For Blender's own, give --colorconfig the config.ocio in Blender's
# datafiles/colormanagement folder (or set $OCIO to it): its views include Filmic and Standard.

roles:
  default: Linear
  scene_linear: Linear
  data: Non-Color
  color_picking: sRGB

file_rules:
  - !<Rule> {name: Default, colorspace: default}

displays:
  sRGB:
    - !<View> {name: Standard, colorspace: sRGB}
    - !<View> {name: Raw, colorspace: Non-Color}

active_displays: [sRGB]
active_views: [Standard, Raw]

colorspaces:
  - !<ColorSpace>
    name: Linear
    family: linear
    description: Linear light, Rec.709 primaries; what the filters work on

  - !<ColorSpace>
    name: sRGB
    family: display
    description: The sRGB transfer curve
    from_scene_reference: !<ExponentWithLinearTransform> {gamma: 2.4, offset: 0.055, direction: inverse}

  - !<ColorSpace>
    name: Non-Color
    family: data
    isdata: true
    description: Data, never converted
)";
}

}  // namespace cli
