// `kelvo sample` (the built-in sample sequence) and `kelvo demo` (every filter on it).
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "colour_encoding.h"
#include "commands.h"
#include "filter_queue.h"
#include "host/image_common.h"
#include "sample_render.h"
#include "sequence.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// Prints the reason to stderr under the command's name and hands back the exit code, so a caller
// reports and leaves in one return statement. RunSample passes kExitUsage for a bad scene or frame
// list; other failures take the default.
int Fail(const char* command, const std::string& why, int code = kExitFailed) {
  std::fprintf(stderr, "kelvo %s: %s\n", command, why.c_str());
  return code;
}

// An empty path selects the built-in scene, so only a named file can fail. The file is read in
// binary, byte for byte, which lets RunSample compare a scene.json on disk with the built-in text
// by plain equality. On failure text is left as it was.
bool ReadSceneText(const std::string& path, std::string& text, std::string& why) {
  if (path.empty()) {
    text = DefaultSampleScene();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "scene file \"" + path + "\": cannot be read";
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// An 8-bit sRGB picture of an EXR's colour for looking at (the EXR holds linear light).
// view: the display's view the preview goes through (--display/--view); null: the sRGB curve on
// colour clipped to 1, as before.
bool WritePreview(const std::string& exr, const std::string& png, const ColourSpaces* view, std::string& why) {
  auto in = OIIO::ImageInput::open(exr);
  if (!in) {
    why = "cannot read \"" + exr + "\" for its preview";
    OIIO::geterror();
    return false;
  }
  const OIIO::ImageSpec spec = in->spec();
  int channel[4] = {-1, -1, -1, -1};
  const char* names[4] = {"R", "G", "B", "A"};
  for (int c = 0; c < spec.nchannels; ++c)
    for (int k = 0; k < 4; ++k)
      if (spec.channelnames[c] == names[k]) channel[k] = c;
  if (channel[0] < 0 || channel[1] < 0 || channel[2] < 0) {
    why = "\"" + exr + "\" has no R, G, B channels for a preview";
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(spec.width) * spec.height;
  std::vector<float> all(n * spec.nchannels);
  if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeFloat, all.data())) {
    why = "cannot read \"" + exr + "\" for its preview";
    in->geterror();
    return false;
  }
  std::vector<float> linear(n * 3);
  // A view takes light above 1 (its tone curve is made for it); the plain curve clips it first.
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const float v = all[i * spec.nchannels + channel[k]];
      linear[i * 3 + k] = view ? std::max(v, 0.0f) : std::clamp(v, 0.0f, 1.0f);
    }
  if (view ? !view->ToOutput(linear.data(), n, 3, why) : !EncodeSrgb(linear, spec.width, spec.height, 3, why))
    return false;
  std::vector<unsigned char> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k)
      rgb[i * 3 + k] = static_cast<unsigned char>(std::clamp(linear[i * 3 + k], 0.0f, 1.0f) * 255 + 0.5f);
  std::string reason;
  const bool ok = WriteAtomically(
      png,
      [&](const std::string& temp, std::string& r) {
        auto out = OIIO::ImageOutput::create(temp);
        const OIIO::ImageSpec outSpec(spec.width, spec.height, 3, OIIO::TypeUInt8);
        if (out && out->open(temp, outSpec) && out->write_image(OIIO::TypeUInt8, rgb.data()) && out->close())
          return true;
        r = image_io::OneLine(out ? out->geterror() : OIIO::geterror());
        return false;
      },
      reason);
  if (!ok) {
    why = "cannot write \"" + png + "\"" + (reason.empty() ? "" : ": " + reason);
    return false;
  }
  return true;
}

// One render of the demo: the name of its output and what it changes from the filter's defaults.
struct DemoRun {
  std::string name;
  std::vector<std::string> sets;
  std::string look;  // what sets it apart from the filter's other run, if it has one
};

// What the demo renders of a filter, each with the changes that make its effect show on the sample.
std::vector<DemoRun> DemoRuns(const std::string& shortName) {
  // Focal Node on the ball, with a range that fits the sample's few units of depth.
  if (shortName == "focus")
    return {{"focus",
             {"focus.Mode=Focal Node", "focus.Focal Object=Red Ball", "focus.Focal Range=2", "focus.Focal Limit=6"},
             ""}};
  if (shortName == "flare") return {{"flare", {"flare.Rend.Node Sources=Key Light"}, ""}};  // at the scene's light
  // The colour mode is also the glow's shape, and the default's box spread is not the look
  // everyone expects of a glow: both, side by side.
  if (shortName == "glow")
    return {{"glow", {}, "the Pixel colour mode: a square glow"},
            {"glow-round", {"glow.Rend.Color=Gradient"}, "the Gradient colour mode: a round glow"}};
  return {{shortName, {}, ""}};
}

// An argument as a shell takes it back: quoted when it holds anything but plain characters.
std::string ShellWord(const std::string& word) {
  // The plain set includes # and %, so a frame pattern such as sample.####.exr stays unquoted,
  // while "focus.Mode=Focal Node" is quoted for its space. An empty word skips this return and
  // comes out as a pair of quotes, so it still counts as an argument.
  if (!word.empty() &&
      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/=#%") ==
          std::string::npos)
    return word;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The render the demo runs, as a command a user can paste.
std::string CommandLine(const RenderOptions& o) {
  // Covers the fields RunDemo fills in. A further option set there has to be added here as well,
  // or the printed command would no longer match the render that is run.
  std::string line = "kelvo render " + ShellWord(o.input) + " -o " + ShellWord(o.output) + " --frames " + o.frames +
                     " --scene " + ShellWord(o.scene);
  for (const std::string& f : o.filters) line += " --filter " + ShellWord(f);
  for (const std::string& s : o.sets) line += " --set " + ShellWord(s);
  return line;
}

}  // namespace

int RunSample(const std::string& scenePath, const std::string& outDir, const std::string& frames, bool quiet) {
  std::string text, why;
  Scene scene;
  if (!ReadSceneText(scenePath, text, why)) return Fail("sample", why, kExitUsage);
  if (!ParseScene(text, scene, why))
    return Fail("sample", (scenePath.empty() ? "the built-in scene" : "\"" + scenePath + "\"") + ": " + why,
                kExitUsage);
  std::vector<int> list;
  if (frames.empty()) {
    for (int f = scene.firstFrame; f <= scene.lastFrame; ++f) list.push_back(f);
  } else if (!ParseFrames(frames, list, why)) {
    return Fail("sample", why, kExitUsage);
  }
  if (!MakeFolder(outDir, why)) return Fail("sample", why);
  if (scenePath.empty()) {
    // The frames' scene beside them, for --scene; a scene.json already there is left alone.
    const std::string copy = (fs::path(outDir) / "scene.json").string();
    std::error_code ec;
    if (!fs::exists(copy, ec)) {
      if (!WriteTextFile(copy, text, why)) return Fail("sample", why);
    } else if (!quiet) {
      std::string have, ignored;
      if (!ReadSceneText(copy, have, ignored) || have != text)
        std::fprintf(stderr, "kelvo sample: \"%s\" is not the built-in scene and is left as it is\n", copy.c_str());
    }
  }
  if (scenePath.empty()) {
    // A colour config to start from, for --colorconfig; one already there is left alone.
    const std::string config = (fs::path(outDir) / "colour.ocio").string();
    std::error_code ec;
    if (!fs::exists(config, ec) && !WriteTextFile(config, SampleColourConfig(), why)) return Fail("sample", why);
  }
  // The folder as it is named: a # or % in it is no frame field.
  const std::string folder = EscapePattern((fs::path(outDir) / "").string());
  FramePattern pattern;
  ParsePattern(folder + "sample.####.exr", pattern, why);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (Interrupted()) return kExitInterrupted;
    const std::string path = pattern.Resolve(list[i]);
    if (!RenderSampleFrame(scene, list[i], path, why)) return Fail("sample", why);
    if (!quiet) std::fprintf(stderr, "[%zu/%zu] frame %d: %s\n", i + 1, list.size(), list[i], path.c_str());
  }
  return kExitDone;
}

int RunDemo(const std::string& outDir, bool quiet, const ColourOptions& colour) {
  std::string why;
  std::shared_ptr<const ColourSpaces> spaces;
  if (!colour.display.empty() || !colour.view.empty() || !colour.config.empty()) {
    if (!(spaces = ColourSpaces::Open(colour, why))) return Fail("demo", why, kExitUsage);
    if (!spaces->HasView()) spaces = nullptr;
  }
  if (!MakeFolder(outDir, why)) return Fail("demo", why);
  const fs::path dir(outDir);
  const std::string scenePath = (dir / "scene.json").string();
  if (!WriteTextFile(scenePath, DefaultSampleScene(), why)) return Fail("demo", why);
  std::printf("Rendering the sample scene into %s\n", outDir.c_str());
  std::fflush(stdout);  // progress goes to stderr; keep the two in order when both are piped
  if (int rc = RunSample(scenePath, outDir, "", quiet); rc != kExitDone) return rc;

  Scene scene;
  ParseScene(DefaultSampleScene(), scene, why);
  const std::string frames = std::to_string(scene.firstFrame) + "-" + std::to_string(scene.lastFrame);
  const std::string folder = EscapePattern((dir / "").string());  // # and % in it stay literal
  const std::string input = folder + "sample.####.exr";
  std::vector<std::string> made;
  FramePattern sample, samplePng;
  ParsePattern(input, sample, why);
  ParsePattern(folder + "sample.####.png", samplePng, why);
  for (int f = scene.firstFrame; f <= scene.lastFrame; ++f) {
    const std::string png = samplePng.Resolve(f);
    if (!WritePreview(sample.Resolve(f), png, spaces.get(), why)) return Fail("demo", why);
    made.push_back(png);
  }
  const std::vector<FilterClass> classes = FilterClasses();
  if (classes.empty()) return Fail("demo", "no filter is registered: the plug-in modules were not found");
  for (const FilterClass& cls : classes)
    for (const DemoRun& run : DemoRuns(cls.shortName)) {
      RenderOptions o;
      o.input = input;
      o.output = folder + run.name + ".####.exr";
      o.frames = frames;
      o.scene = scenePath;
      o.filters = {cls.shortName};
      o.sets = run.sets;
      o.quiet = quiet;
      o.colorConfig = colour.config;
      std::printf("Applying the %s filter%s%s:\n  %s\n", cls.shortName.c_str(),
                  o.sets.empty() ? " with its defaults" : " with the settings below",
                  run.look.empty() ? "" : (" (" + run.look + ")").c_str(), CommandLine(o).c_str());
      std::fflush(stdout);
      if (int rc = RunRender(o); rc != kExitDone) return rc;
      FramePattern out, outPng;
      ParsePattern(o.output, out, why);
      ParsePattern(folder + run.name + ".####.png", outPng, why);
      for (int f = scene.firstFrame; f <= scene.lastFrame; ++f) {
        const std::string png = outPng.Resolve(f);
        if (!WritePreview(out.Resolve(f), png, spaces.get(), why)) return Fail("demo", why);
        made.push_back(out.Resolve(f));
        made.push_back(png);
      }
    }
  std::printf("\nThe demo's pictures (EXR with every layer, PNG previews %s):\n",
              spaces ? "through the view" : "in sRGB");
  for (const std::string& m : made) std::printf("  %s\n", m.c_str());
  return kExitDone;
}

}  // namespace cli
