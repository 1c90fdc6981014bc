// The kelvo program end to end: the sample sequence through each filter, a Blender-style
// multilayer file, the settings commands, and bad inputs with their exit codes.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "hand_exr.h"
#include "output_guard.h"
#include "render_pipeline.h"
#include "sample_render.h"
#include "scene.h"
#include "sequence.h"

namespace fs = std::filesystem;

namespace {

// Runs the kelvo binary as a child process and judges it from outside, by exit code, captured text
// and the files it leaves. A test first puts input into its own temporary folder, either sample
// frames written by the program or a small image built through OpenImageIO, then runs one or more
// command lines there. Results are read back in two ways: as raw bytes where two runs must agree
// exactly, and as float channels by name where single pixels matter. To know which pixels a filter
// should touch, the built-in scene is parsed in-process and a node's position is projected to the
// frame. The interrupt test starts the program directly instead of through a shell, because it
// needs the program's own process id.
struct Result {
  int code = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so the tests check the exit code or the
// file's existence as well as its bytes.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a folder of its own, a way to run the program there and a shorthand for paths
// inside it.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name: tests running at the same time in different processes do not
    // share a folder.
    dir_ = fs::temp_directory_path() / ("kelvo_cli_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder kept by an earlier failed run may bear the same name;
    // its files would spoil the checks for absent outputs.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // After a failure the folder stays, with the images that led to it.
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Runs kelvo with the arguments (words separated by spaces; paths here have none).
  Result Kelvo(const std::string& args) {
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    // The line goes through a shell, which is why quotes inside args work: --set "focus.9=Red
    // Ball" reaches the program as one argument. The binary and the two capture files are not
    // quoted, so their paths must be free of spaces too.
    const std::string cmd = std::string(KELVO_BINARY) + " " + args + " >" + out.string() + " 2>" + err.string();
    const int status = std::system(cmd.c_str());
    Result r;
    // A run that did not end in a normal exit gives -1, a code no test expects, so it cannot pass
    // for one of the program's own codes.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    // The captures are removed once read, which leaves in dir_ just what the test and the program
    // wrote.
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  // Joins text only; nothing is created or checked, so patterns such as sample.####.exr pass
  // through as well.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Writes sample.0001.exr and sample.0002.exr into the test's folder. ASSERT_EQ needs a function
  // returning void, hence no result here.
  void Sample() { ASSERT_EQ(Kelvo("sample -q -o " + dir_.string() + " --frames 1-2").code, 0); }

  fs::path dir_;
};

// Channels of an EXR by name.
struct Exr {
  // Pixels are interleaved: the channels of one pixel lie side by side in the order of names, then
  // comes the next pixel of the row.
  int width = 0, height = 0;
  std::vector<std::string> names;
  std::vector<float> data;
  // Finds the channel's index c, then reads (y * width + x) * channels + c. With 48 pixels a row
  // and 8 channels, channel 1 at (19, 14) is (14 * 48 + 19) * 8 + 1 = 5529. x and y must lie
  // inside the frame. An unknown channel fails the test and gives NAN, which equals nothing,
  // itself included.
  float At(int x, int y, const std::string& channel) const {
    for (std::size_t c = 0; c < names.size(); ++c)
      if (names[c] == channel) return data[(static_cast<std::size_t>(y) * width + x) * names.size() + c];
    ADD_FAILURE() << "no channel " << channel;
    return NAN;
  }
};

// Reads every channel of the first image as float, whatever type is stored; half to float is
// exact, so values can be compared with ==. A file that does not open fails the test and yields an
// Exr without channels or pixels.
Exr ReadExr(const std::string& path) {
  Exr e;
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    // Fetching the message also clears it, so OpenImageIO is not left with a pending error.
    OIIO::geterror();
    return e;
  }
  // A reference into the open reader: it is valid only while in lives.
  const OIIO::ImageSpec& s = in->spec();
  e.width = s.width;
  e.height = s.height;
  e.names = s.channelnames;
  e.data.resize(static_cast<std::size_t>(s.width) * s.height * s.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, s.nchannels, OIIO::TypeFloat, e.data.data()));
  return e;
}

// Where a node of the built-in scene lands on the frame.
Point2 NodeOnScreen(const std::string& name, int frame) {
  // Parses the scene, sets up the camera for the frame at the scene's own size and pixel aspect,
  // then takes the node's translation at that frame from world to camera to screen. The result is
  // in pixels with fractions. An unknown name fails the test and gives a default point.
  cli::Scene scene;
  std::string why;
  EXPECT_TRUE(cli::ParseScene(cli::DefaultSampleScene(), scene, why)) << why;
  RenderInfo ri;
  cli::FillRenderInfo(scene, frame, scene.width, scene.height, scene.pixelAspect, ri);
  for (const cli::SceneNode& n : scene.nodes)
    if (n.name == name) return ri.MapCamToScreen(ri.worldToCam[0].PointTransform(cli::NodeAt(n, frame).GetTrans()));
  ADD_FAILURE() << "no node " << name;
  return {};
}

}  // namespace

namespace {

// Short names of the registered filters, from `kelvo classes`.
std::vector<std::string> FilterNames(const std::string& classesOutput) {
  // Keeps the lines that contain both " Filter " and "Image Filter", and takes the word just
  // before the first " Filter ", in lower case.
  std::vector<std::string> names;
  std::istringstream lines(classesOutput);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" Filter ");
    if (at == std::string::npos || line.find("Image Filter") == std::string::npos) continue;
    // In a made-up line "a Glow Filter b", at is 6 and the space before the word is at 1, so the
    // name is the 4 characters from 2: "Glow". If the word opens the line, rfind gives npos; npos
    // + 1 wraps to 0 and the word is still cut out whole.
    const std::size_t space = line.rfind(' ', at - 1);
    std::string name = line.substr(space + 1, at - space - 1);
    // tolower is undefined for negative values, which a plain char may hold, hence the step
    // through unsigned char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

// What each filter must change on the sample and what it must leave alone, by node.
struct Expectation {
  // Must match the lower-case form FilterNames gives, or the row is not found.
  const char* filter;
  // Pasted as it stands into the shell command, so values with spaces carry their own quotes.
  const char* sets;
  const char* changedNear;  // a node whose screen position changes (offset by dx)
  // Pixels to the right of the node's projected centre.
  int dx;
  const char* unchangedAt;  // a node whose pixel stays as it was, or null
};
// The thread test also takes its runs from these rows, so a new row is rendered there too. A
// registered filter without a row is still rendered on the sample, but then the test asks only
// that some value changed.
const Expectation kExpectations[] = {
    {"glow", "", "Lamp", 12, "Red Ball"},  // the default glow lights object id 1, the lamp
    {"flare", "--set \"flare.Rend.4=Key Light\"", "Key Light", 0, nullptr},
    {"focus", "--set focus.2=2 --set \"focus.9=Red Ball\" --set focus.7=2 --set focus.8=6", "Blue Box", 0, "Red Ball"},
    // Full-length stars of 500 rays light a disc around the lamp's edge, as the default selects.
    {"hilight", "--set hilight.Rend.Points=500 --set hilight.Rend.22=0", "Lamp", 20, "Red Ball"},
};

TEST_F(Cli, SampleFramesGoIntoAFolderWithHashAndPercentAsItIsNamed) {
  const fs::path folder = dir_ / "shot #12 at 100%";
  ASSERT_EQ(Kelvo("sample -q -o '" + folder.string() + "' --frames 1").code, 0);
  EXPECT_TRUE(fs::exists(folder / "sample.0001.exr"));
}

// The filter list comes from the program itself, so a newly registered image filter is covered
// without an edit here.
TEST_F(Cli, EverySampleFrameThroughEachFilter) {
  Sample();
  const Result classes = Kelvo("classes");
  ASSERT_EQ(classes.code, 0);
  const std::vector<std::string> filters = FilterNames(classes.out);
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_GE(filters.size(), 2u);
  for (const std::string& f : filters) {
    SCOPED_TRACE(f);
    std::string sets;
    const Expectation* e = nullptr;
    for (const Expectation& x : kExpectations)
      if (f == x.filter) e = &x;
    if (e) sets = e->sets;
    // The output pattern is written as %04d while the input uses ####, so both spellings are
    // exercised in one run.
    const std::string out = P(f + ".%04d.exr");
    const Result r = Kelvo("render -q " + P("sample.####.exr") + " -o " + out + " --frames 1-2 --filter " + f +
                           " --scene " + std::string(KELVO_SAMPLE_SCENE) + " " + sets);
    ASSERT_EQ(r.code, 0) << r.err;
    for (int frame : {1, 2}) {
      char name[64];
      std::snprintf(name, sizeof name, "%s.%04d.exr", f.c_str(), frame);
      char input[64];
      std::snprintf(input, sizeof input, "sample.%04d.exr", frame);
      const Exr before = ReadExr(P(input)), after = ReadExr(P(name));
      // The loop below walks both arrays with one index, which means something only if the
      // channels correspond.
      ASSERT_EQ(after.names.size(), before.names.size()) << "every layer is kept";
      std::size_t changed = 0;
      // Each comparison adds 0 or 1, so this counts differing values over all channels, not
      // pixels.
      for (std::size_t i = 0; i < before.data.size(); ++i) changed += before.data[i] != after.data[i];
      EXPECT_GT(changed, 0u);
      if (!e) continue;
      const Point2 near = NodeOnScreen(e->changedNear, frame);
      const Point2 still = e->unchangedAt ? NodeOnScreen(e->unchangedAt, frame) : Point2{};
      // The cast drops the fraction before the offset is added: a centre at x = 100.7 with dx = 12
      // gives pixel 112.
      const int nx = static_cast<int>(near.x) + e->dx, ny = static_cast<int>(near.y);
      EXPECT_NE(after.At(nx, ny, "G"), before.At(nx, ny, "G")) << e->changedNear;
      if (!e->unchangedAt) continue;  // a flare lights the whole frame
      const int sx = static_cast<int>(still.x), sy = static_cast<int>(still.y);
      // Exact equality, alpha included: the filter must leave this pixel as it was, not merely
      // close to it.
      for (const char* c : {"R", "G", "B", "A"}) EXPECT_EQ(after.At(sx, sy, c), before.At(sx, sy, c)) << c;
    }
  }
}

// The demo shows the glow both ways its colour mode draws it, each run listed with its previews:
// the default Pixel mode spreads by a box, square; Gradient spreads round.
TEST_F(Cli, DemoRendersTheGlowSquareAndRound) {
  const Result r = Kelvo("demo --out " + P("demo"));
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string name : {"glow", "glow-round"})
    for (const char* file : {".0001.exr", ".0001.png", ".0002.exr", ".0002.png"}) {
      EXPECT_TRUE(fs::exists(P("demo/" + name + file))) << name << file;
      EXPECT_NE(r.out.find("demo/" + name + file + "\n"), std::string::npos) << name << file << " is not listed";
    }
  // How much of its bounding box the glow changes on the first frame: a square nearly all of it
  // (the lamp's round edge rounds its corners a little), a disc about pi/4.
  const Exr before = ReadExr(P("demo/sample.0001.exr"));
  auto filled = [&](const std::string& name) {
    const Exr after = ReadExr(P("demo/" + name + ".0001.exr"));
    int x0 = before.width, y0 = before.height, x1 = -1, y1 = -1, changed = 0;
    for (int y = 0; y < before.height; ++y)
      for (int x = 0; x < before.width; ++x) {
        bool differs = false;
        for (const char* c : {"R", "G", "B"}) differs = differs || after.At(x, y, c) != before.At(x, y, c);
        if (!differs) continue;
        ++changed;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    return changed ? static_cast<double>(changed) / ((x1 - x0 + 1) * (y1 - y0 + 1)) : 0.0;
  };
  const double square = filled("glow"), round = filled("glow-round");
  EXPECT_GT(square, 0.85);
  EXPECT_GT(round, 0.6);
  EXPECT_LT(round, 0.85);
}

TEST_F(Cli, VersionNamesTheProgramAndTheLibrariesItRunsWith) {
  const int oiio = OIIO::openimageio_version();
  const std::string ours = "OpenImageIO " + std::to_string(oiio / 10000) + "." + std::to_string(oiio / 100 % 100) +
                           "." + std::to_string(oiio % 100) + ",";
  for (const char* flag : {"--version", "-V"}) {
    const Result r = Kelvo(flag);
    EXPECT_EQ(r.code, 0) << flag << "\n" << r.err;
    EXPECT_EQ(r.out.rfind("kelvo ", 0), 0u) << r.out;
    for (const std::string& library :
         {ours, std::string("OpenEXR 3."), std::string("OpenColorIO "), std::string("oneTBB 20"),
          std::string("libdeflate 1."), std::string("CLI11 2."), std::string("nlohmann-json 3.")})
      EXPECT_NE(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
  }
}

TEST_F(Cli, DemoQuietShowsNoProgress) {
  const Result r = Kelvo("demo -q --out " + P("demo"));
  ASSERT_EQ(r.code, 0) << r.err;
  // Nothing of the program's own; the race detector's symbolizer may add a note of its own.
  std::string err;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("LLVMSymbolizer:", 0) != 0) err += line + "\n";
  EXPECT_EQ(err, "");
  EXPECT_NE(r.out.find(P("demo/focus.0002.png")), std::string::npos) << "the pictures are still listed\n" << r.out;
}

// Without a display the editor does not start, and says how to run it without one rather than
// leaving Qt to abort.
TEST_F(Cli, EditWithoutADisplaySaysHowToRunIt) {
  if (!fs::exists(fs::path(KELVO_BINARY).parent_path() / "kelvo-edit")) GTEST_SKIP() << "the editor is not built";
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::pair<std::string, std::string>> kept;
  for (const char* name : names)
    if (const char* v = std::getenv(name)) kept.emplace_back(name, v);
  for (const char* name : names) unsetenv(name);
  const Result r = Kelvo("edit " + P("sample.%04d.exr"));
  for (const auto& [name, value] : kept) setenv(name.c_str(), value.c_str(), 1);
  EXPECT_EQ(r.code, 1) << r.err;
  for (const char* part : {"no display", "xvfb-run", "QT_QPA_PLATFORM=offscreen"})
    EXPECT_NE(r.err.find(part), std::string::npos) << part << " in\n" << r.err;
}

// Two filters in one run, done twice. The pause is longer than one second because a time stamp in
// whole seconds could otherwise be the same in both files.
TEST_F(Cli, SameInputsGiveTheSameBytes) {
  Sample();
  for (const char* out : {"a.exr", "b.exr"}) {
    ASSERT_EQ(Kelvo("render -q " + P("sample.0001.exr") + " -o " + P(out) + " --filter glow --filter focus").code, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a time stamp would now differ
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
  EXPECT_TRUE(ReadAll(P("a.exr")) == ReadAll(P("b.exr")));
}

// The filters' loops run on all cores; every filter, in each of its main paths, gives the same
// bytes on one thread as on several.
TEST_F(Cli, OneThreadAndSeveralGiveTheSameBytes) {
  Sample();
  // Seven runs: the four rows above plus three with other settings.
  std::vector<std::pair<std::string, std::string>> runs;
  for (const Expectation& e : kExpectations) runs.emplace_back(e.filter, e.sets);
  runs.emplace_back("glow", "--set glow.1.28=0");  // Gradient mode: the splat and the soften
  runs.emplace_back("focus", "");                  // Scene Blur
  runs.emplace_back("hilight", "");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& [filter, sets] = runs[i];
    SCOPED_TRACE(filter + " " + sets);
    std::string out[2];
    for (int k = 0; k < 2; ++k) {
      // The index i is part of the name because glow, focus and hilight each occur twice in runs;
      // the filter name alone would make the later run overwrite the earlier one.
      out[k] = P("threads" + std::to_string(i) + "_" + std::to_string(k) + ".exr");
      const Result r =
          Kelvo("render -q " + P("sample.0001.exr") + " -o " + out[k] + " --threads " + (k == 0 ? "1" : "4") +
                " --filter " + filter + " --scene " + std::string(KELVO_SAMPLE_SCENE) + " " + sets);
      ASSERT_EQ(r.code, 0) << r.err;
    }
    EXPECT_TRUE(ReadAll(out[0]) == ReadAll(out[1]));
  }
}

// A Blender-style multilayer file: colour with an HDR pixel, depth with 1e10 for the sky, object
// ids as float, world normals, and an extra layer the output must carry on untouched.
std::string WriteBlenderFile(const std::string& path) {
  // The object is a 6 by 6 square, x 20 to 25 and y 12 to 17, with value 0.9, depth 5 and id 1.
  // The rest is 0.1 with id 0, apart from one pixel of 3.0 at (2, 2). Mist is 0.25 everywhere and
  // Other is 0 everywhere. Returns the path, or an empty string if the file could not be written.
  constexpr int w = 48, h = 32;
  OIIO::ImageSpec spec(w, h, 0, OIIO::TypeFloat);
  spec.channelnames = {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B", "ViewLayer.Combined.A",
                       "ViewLayer.Depth.Z",    "ViewLayer.IndexOB.X",  "ViewLayer.Mist.Z",     "ViewLayer.Other.X"};
  // Taken from the name list, so count and names cannot disagree when a channel is added.
  spec.nchannels = static_cast<int>(spec.channelnames.size());
  std::vector<float> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool object = x >= 20 && x < 26 && y >= 12 && y < 18;
      const float v = object ? 0.9f : (x == 2 && y == 2 ? 3.0f : 0.1f);
      // The values must follow the order of channelnames; a test below finds Mist at index 6 of 8
      // by this order.
      px.insert(px.end(), {v, v, v, 1.0f, object ? 5.0f : 1e10f, object ? 1.0f : 0.0f, 0.25f, 0.0f});
    }
  auto out = OIIO::ImageOutput::create(path);
  if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeFloat, px.data())) return "";
  // The program under test opens the file next, so it has to be complete on disk before the path
  // is returned.
  out->close();
  return path;
}

TEST_F(Cli, BlenderMultilayerChannelsAreFoundByName) {
  const std::string in = WriteBlenderFile(P("blender.exr"));
  ASSERT_FALSE(in.empty());
  ASSERT_EQ(Kelvo("render -q " + in + " -o " + P("glow.exr") + " --filter glow --set glow.1.26=10").code, 0);
  const Exr before = ReadExr(in), after = ReadExr(P("glow.exr"));
  ASSERT_EQ(after.names, before.names);
  // Pixel (19, 14) lies one column left of the object, whose first column is 20: background that
  // the glow must brighten.
  EXPECT_GT(after.At(19, 14, "ViewLayer.Combined.G"), before.At(19, 14, "ViewLayer.Combined.G"));
  // (2, 2) is 18 columns from the object. Its value above 1 must come through without being
  // clamped.
  EXPECT_EQ(after.At(2, 2, "ViewLayer.Combined.R"), 3.0f) << "HDR outside the glow survives";
  // Index 6 of each group of 8 is ViewLayer.Mist.Z, a layer the glow has no business changing.
  for (int i = 0; i < 48 * 32; ++i) EXPECT_EQ(after.data[i * 8 + 6], 0.25f);

  // The ids read from another channel: nothing is of object 1 there, so nothing glows.
  ASSERT_EQ(Kelvo("render -q " + in + " -o " + P("none.exr") +
                  " --filter glow --set glow.1.26=10 --channel objectId=ViewLayer.Other.X")
                .code,
            0);
  // The whole image is compared: a glow that finds no source must return every channel exactly as
  // it came in.
  EXPECT_EQ(ReadExr(P("none.exr")).data, before.data);
}

// Two render layers as Blender names them, "Other" and "ViewLayer", each with colour, depth and
// object ids, object 1 at a place of its own in each.
std::string WriteLayersFile(const std::string& path) {
  constexpr int w = 48, h = 32;
  OIIO::ImageSpec spec(w, h, 0, OIIO::TypeFloat);
  for (const char* layer : {"Other", "ViewLayer"})
    for (const char* pass : {"Combined.R", "Combined.G", "Combined.B", "Combined.A", "Depth.Z", "IndexOB.X"})
      spec.channelnames.push_back(std::string(layer) + "." + pass);
  spec.nchannels = static_cast<int>(spec.channelnames.size());
  std::vector<float> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (const int x0 : {4, 30}) {
        const bool object = x >= x0 && x < x0 + 6 && y >= 12 && y < 18;
        const float v = object ? 0.9f : 0.1f + 0.01f * x0;
        px.insert(px.end(), {v, v, v, 1.0f, object ? 5.0f : 1e10f, object ? 1.0f : 0.0f});
      }
  auto out = OIIO::ImageOutput::create(path);
  if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeFloat, px.data())) return "";
  out->close();
  return path;
}

// --layer filters one layer, its colour by its own ids, and carries the other through bit for
// bit; without it the run says once which one it filters. -n lists them; a layer the input does
// not have is refused before any frame, naming those it has.
TEST_F(Cli, ALayerIsChosenAndTheOthersCarriedThrough) {
  for (const char* frame : {"layers.0001.exr", "layers.0002.exr"}) ASSERT_FALSE(WriteLayersFile(P(frame)).empty());
  const std::string in = P("layers.####.exr") + " --frames 1-2 --filter glow --set glow.1.26=10";
  const Exr before = ReadExr(P("layers.0001.exr"));
  const struct {
    std::string option, filtered, kept;
  } cases[] = {
      {"", "Other", "ViewLayer"}, {"--layer ViewLayer", "ViewLayer", "Other"}, {"--layer Other", "Other", "ViewLayer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const Result r = Kelvo("render -q " + in + " -o " + P("out.####.exr") + " " + c.option);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string note = "the input has the layers \"Other\", \"ViewLayer\": filtering \"Other\"; --layer NAME";
    std::size_t notes = 0;
    for (std::size_t at = r.err.find(note); at != std::string::npos; at = r.err.find(note, at + 1)) ++notes;
    EXPECT_EQ(notes, c.option.empty() ? 1u : 0u) << r.err;
    const Exr after = ReadExr(P("out.0001.exr"));
    ASSERT_EQ(after.names, before.names);
    std::size_t lit = 0, moved = 0;
    for (int y = 0; y < before.height; ++y)
      for (int x = 0; x < before.width; ++x)
        for (const std::string& name : before.names) {
          const float a = before.At(x, y, name), b = after.At(x, y, name);
          if (name.rfind(c.kept + ".", 0) == 0) moved += std::memcmp(&a, &b, sizeof a) != 0;
          if (name == c.filtered + ".Combined.G") lit += b > a;
        }
    EXPECT_EQ(moved, 0u) << c.kept << " changed";
    EXPECT_GT(lit, 0u) << c.filtered << " has no glow";
  }

  for (const std::string option : {"", " --layer viewlayer"}) {
    const Result r = Kelvo("render -n " + in + " -o " + P("dry.####.exr") + option);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("layers of frame 1: \"Other\", \"ViewLayer\"; filtering \"" +
                         std::string(option.empty() ? "Other" : "ViewLayer") + "\""),
              std::string::npos)
        << r.out;
  }
  for (const char* dry : {"", "-n "}) {
    const Result r = Kelvo("render -q " + std::string(dry) + in + " -o " + P("bad.####.exr") + " --layer Nope");
    EXPECT_EQ(r.code, 2) << dry << r.err;
    EXPECT_NE(r.err.find("--layer \"Nope\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("its layers are \"Other\", \"ViewLayer\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("bad.0001.exr")));
  }
}

// Follows one settings file through new, set, show, export to JSON and import, then uses the
// result in renders.
TEST_F(Cli, SettingsRoundTripAndLoad) {
  ASSERT_EQ(Kelvo("settings new glow -o " + P("a.kvg")).code, 0);
  ASSERT_EQ(Kelvo("settings set " + P("a.kvg") + " 1.26=20 -o " + P("b.kvg")).code, 0);
  const Result shown = Kelvo("settings show " + P("b.kvg"));
  ASSERT_EQ(shown.code, 0);
  EXPECT_NE(shown.out.find("= 20"), std::string::npos) << shown.out;
  ASSERT_EQ(Kelvo("settings export " + P("b.kvg") + " -o " + P("b.json")).code, 0);
  ASSERT_EQ(Kelvo("settings import " + P("b.json") + " -o " + P("c.kvg")).code, 0);
  // JSON must lose nothing: the imported file equals the exported one byte for byte. The next
  // check shows that set did change something and wrote it to b.kvg, not back into a.kvg.
  EXPECT_TRUE(ReadAll(P("c.kvg")) == ReadAll(P("b.kvg")));
  EXPECT_FALSE(ReadAll(P("a.kvg")) == ReadAll(P("b.kvg")));

  // The file drives a render; a file of another filter is refused.
  const std::string in = WriteBlenderFile(P("in.exr"));
  EXPECT_EQ(Kelvo("render -q " + in + " -o " + P("out.exr") + " --filter glow=" + P("c.kvg")).code, 0);
  const Result wrong = Kelvo("render -q " + in + " -o " + P("wrong.exr") + " --filter focus=" + P("c.kvg"));
  // c.kvg holds glow settings. Giving it to focus ends with code 2, a message that names glow, and
  // no output file.
  EXPECT_EQ(wrong.code, 2);
  EXPECT_NE(wrong.err.find("glow"), std::string::npos) << wrong.err;
  EXPECT_FALSE(fs::exists(P("wrong.exr")));
}

TEST_F(Cli, BadInputsTellByExitCodeAndLeaveNoOutput) {
  const std::string in = WriteBlenderFile(P("in.exr"));
  ASSERT_EQ(Kelvo("settings new glow -o " + P("g.kvg")).code, 0);
  ASSERT_EQ(Kelvo("settings new focus -o " + P("f.kvo")).code, 0);
  const std::string out = P("out.exr");
  struct Case {
    std::string args;
    int code;
  };
  const Case cases[] = {
      {"render " + P("missing.exr") + " -o " + out + " --filter glow", 1},
      {"render " + in + " -o " + out + " --filter sparkle", 2},
      {"render " + in + " -o " + out, 2},
      {"render " + in + " -o " + out + " --filter glow=" + P("f.kvo"), 2},
      {"render " + in + " -o " + out + " --filter glow=" + P("nothing.kvg"), 2},
      {"render " + in + " -o " + out + " --filter glow --set glow.Rend.Nothing=1", 2},
      {"render " + in + " -o " + out + " --filter glow --set glow.1.26=big", 2},
      {"render " + in + " -o " + out + " --filter glow --frames 3-x", 2},
      {"render " + P("in.%04d.exr") + " -o " + P("out.%04d.exr") + " --filter glow", 2},
      {"render " + in + " -o " + out + " --frames 1-2 --filter glow", 2},
      {"render " + in + " -o " + out + " --filter glow --scene " + P("missing.json"), 2},
      {"render " + in + " -o " + out + " --filter glow --channel Z=ViewLayer.Nothing.Z", 1},
      {"render " + in + " -o " + out + " --filter glow --channel Q=ViewLayer.Mist.Z", 2},
      {"render " + in + " -o " + in + " --filter glow", 2},
      {"render -n " + in + " -o " + in + " --filter glow", 2},
      {"render " + in + " -o " + P("out.#.@.exr") + " --filter glow", 2},  // two frame fields
      {"render " + in + " -o " + P("no/such/folder/out.exr") + " --filter glow", 1},
      {"render " + in + " -o " + out + " --filter glow --bogus", 2},
      {"render " + in + " -o " + out + " --filter glow --compression zap", 2},
      {"render " + in + " -o " + out + " --filter glow --compression zip:12", 2},
      {"render " + in + " -o " + out + " --filter glow --compression piz:3", 2},
      {"render " + in + " -o " + P("out.png") + " --filter glow --compression zip", 2},
      {"render " + in + " -o " + out + " --filter glow --jobs 0", 2},
      {"render " + in + " -o " + out + " --filter glow --max-memory 8X", 2},
      {"render " + in + " -o " + out + " --filter glow --max-memory 1K", 1},
      {"settings show " + P("in.exr"), 1},
      {"settings set " + P("g.kvg") + " 1.26", 2},
  };
  const std::string original = ReadAll(in);
  for (const Case& c : cases) {
    const Result r = Kelvo(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_FALSE(r.err.empty()) << c.args;
    EXPECT_FALSE(fs::exists(out)) << c.args;
  }
  EXPECT_TRUE(ReadAll(in) == original) << "the input is never written";
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Frame 2 is missing between two good ones. By default the run ends there and frame 3 is not
// written; with --skip-bad-frames it goes on to frame 3, yet still exits with 1, so a caller
// learns that a frame was lost.
TEST_F(Cli, BadFramesStopTheRunUnlessSkipped) {
  const std::string one = WriteBlenderFile(P("in.0001.exr"));
  WriteBlenderFile(P("in.0003.exr"));
  const std::string args = "render -q " + P("in.####.exr") + " -o " + P("out.####.exr") + " --frames 1-3 --filter glow";
  EXPECT_EQ(Kelvo(args).code, 1);
  EXPECT_TRUE(fs::exists(P("out.0001.exr")));
  EXPECT_FALSE(fs::exists(P("out.0003.exr")));
  EXPECT_EQ(Kelvo(args + " --skip-bad-frames").code, 1);
  EXPECT_TRUE(fs::exists(P("out.0003.exr")));

  // 1-3x2 means every second frame, 1 and 3, so the missing frame 2 is not asked for and the code
  // is 0. With -n the pairs of input and output are listed and nothing is written.
  const Result dry =
      Kelvo("render " + P("in.####.exr") + " -o " + P("dry.####.exr") + " --frames 1-3x2 --filter glow -n");
  EXPECT_EQ(dry.code, 0);
  EXPECT_NE(dry.out.find("in.0003.exr -> " + P("dry.0003.exr")), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("in.0002.exr"), std::string::npos) << dry.out;
  EXPECT_FALSE(fs::exists(P("dry.0001.exr")));
}

// The frames in flight and the threads of each: any number of either gives the bytes one frame
// at a time on one thread gives.
TEST_F(Cli, FramesInFlightGiveTheSameBytes) {
  ASSERT_EQ(Kelvo("sample -q -o " + dir_.string() + " --frames 1-4").code, 0);
  // All four filters in one chain, so a result that depended on which frame ran first would show
  // in the bytes.
  const std::string queue = " --frames 1-4 --scene " + std::string(KELVO_SAMPLE_SCENE) +
                            " --filter glow --filter focus --set \"focus.9=Red Ball\" --set focus.2=2"
                            " --filter hilight --filter flare --set \"flare.Rend.4=Key Light\"";
  // Run 0 is the reference. Run 1 leaves the thread count to the program, and run 2 allows more
  // jobs than there are frames.
  const char* const runs[] = {"--jobs 1 --threads 1", "--jobs 3", "--jobs 8 --threads 2"};
  for (int k = 0; k < 3; ++k) {
    const Result r = Kelvo("render -q " + P("sample.####.exr") + " -o " + P("run" + std::to_string(k) + ".####.exr") +
                           " " + runs[k] + queue);
    ASSERT_EQ(r.code, 0) << runs[k] << "\n" << r.err;
  }
  for (int frame = 1; frame <= 4; ++frame)
    for (int k = 1; k < 3; ++k) {
      char a[32], b[32];
      std::snprintf(a, sizeof a, "run0.%04d.exr", frame);
      std::snprintf(b, sizeof b, "run%d.%04d.exr", k, frame);
      EXPECT_TRUE(ReadAll(P(a)) == ReadAll(P(b))) << runs[k] << ", frame " << frame;
    }
}

// Where in the text each frame's report line starts, in frame order; npos for a frame not reported.
std::vector<std::size_t> ReportLines(const std::string& err, int count) {
  // For frame 3 of 6 the text searched for is "[3/6] frame 3". Position and frame number are the
  // same f, so this suits only runs that start at frame 1.
  std::vector<std::size_t> at;
  for (int f = 1; f <= count; ++f)
    at.push_back(err.find("[" + std::to_string(f) + "/" + std::to_string(count) + "] frame " + std::to_string(f)));
  return at;
}

TEST_F(Cli, ABadFrameAmongFramesInFlightStopsEveryFrameAfterIt) {
  ASSERT_EQ(Kelvo("sample -q -o " + dir_.string() + " --frames 1-6").code, 0);
  const std::string damaged = ReadAll(P("sample.0003.exr"));
  // The front half of the file is written back, so the file exists but its data breaks off. The
  // temporary stream closes at the end of this statement, which puts the bytes on disk before the
  // program runs.
  std::ofstream(P("sample.0003.exr"), std::ios::binary | std::ios::trunc) << damaged.substr(0, damaged.size() / 2);
  // No -q here: the report lines on stderr are what the test reads.
  const std::string args = "render " + P("sample.####.exr") + " -o " + P("out.####.exr") +
                           " --frames 1-6 --jobs 4 --filter glow --filter focus --set focus.2=2";
  const Result stopped = Kelvo(args);
  EXPECT_EQ(stopped.code, 1);
  for (int f = 1; f <= 6; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "out.%04d.exr", f);
    // Exactly frames 1 and 2 remain. With four jobs, later frames may already be in work when
    // frame 3 fails, and they must not leave an output.
    EXPECT_EQ(fs::exists(P(name)), f < 3) << name;
  }
  const std::vector<std::size_t> lines = ReportLines(stopped.err, 6);
  EXPECT_LT(lines[0], lines[1]);
  EXPECT_LT(lines[1], lines[2]);
  // The search starts at frame 3's own line, so the word must come there or later. If frame 3 had
  // no line, the start would be npos and the search would find nothing.
  EXPECT_NE(stopped.err.find("failed", lines[2]), std::string::npos) << stopped.err;
  EXPECT_EQ(lines[3], std::string::npos) << stopped.err;
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  const Result skipped = Kelvo(args + " --skip-bad-frames");
  EXPECT_EQ(skipped.code, 1);
  const std::vector<std::size_t> all = ReportLines(skipped.err, 6);
  // Frames may finish in any order, but their lines must rise in frame order; the damaged frame 3
  // has its line among them.
  for (int f = 1; f < 6; ++f) EXPECT_LT(all[f - 1], all[f]) << skipped.err;
  EXPECT_TRUE(fs::exists(P("out.0006.exr")));
}

// A frame whose header claims more than the file holds, or more memory than the budget allows, is
// a bad frame like any other, refused with its reason before its memory is taken: the run stops
// there or, with --skip-bad-frames, goes on to the next.
TEST_F(Cli, OversizedFramesAreBadFramesRefusedBeforeTheirMemoryIsTaken) {
  WriteBlenderFile(P("in.0001.exr"));
  hand_exr::Exr huge;  // 2 x 2 pixels in a frame of 32768 x 32768
  huge.displayWidth = huge.displayHeight = 32768;
  huge.Write(P("in.0002.exr"));
  hand_exr::Exr bomb;  // a comment said to be 2 GiB long
  bomb.attributes = std::string("comments") + '\0' + "string" + '\0' + hand_exr::Le32(0x7ffffff0);
  bomb.chunks = false;
  bomb.Write(P("in.0003.exr"));
  WriteBlenderFile(P("in.0004.exr"));
  // A budget far below what the large frame needs and far above the others' on any machine.
  const std::string args =
      "render -q " + P("in.####.exr") + " -o " + P("out.####.exr") + " --frames 1-4 --filter glow --max-memory 16G";
  const Result stopped = Kelvo(args);
  EXPECT_EQ(stopped.code, 1);
  EXPECT_TRUE(fs::exists(P("out.0001.exr")));
  EXPECT_FALSE(fs::exists(P("out.0004.exr")));
  for (const char* part :
       {"in.0002.exr\": the frame needs ", "(32768 x 32768 pixels, ", "; the memory budget is 16.0 GiB (--max-memory)"})
    EXPECT_NE(stopped.err.find(part), std::string::npos) << stopped.err;

  const Result skipped = Kelvo(args + " --skip-bad-frames");
  EXPECT_EQ(skipped.code, 1);
  EXPECT_TRUE(fs::exists(P("out.0004.exr")));
  EXPECT_FALSE(fs::exists(P("out.0002.exr")));
  EXPECT_FALSE(fs::exists(P("out.0003.exr")));
  for (const char* part :
       {"in.0003.exr\": the file is damaged: its header attribute \"comments\" claims 2.0 GiB", "2 of 4 frames failed"})
    EXPECT_NE(skipped.err.find(part), std::string::npos) << skipped.err;

  // A small frame under a budget it cannot fit in.
  const Result tight =
      Kelvo("render -q " + P("in.0001.exr") + " -o " + P("tight.exr") + " --filter glow --max-memory 1K");
  EXPECT_EQ(tight.code, 1);
  EXPECT_FALSE(fs::exists(P("tight.exr")));
  for (const char* part :
       {"in.0001.exr\": the frame needs ", "iB of memory", "; the memory budget is 1.0 KiB (--max-memory)"})
    EXPECT_NE(tight.err.find(part), std::string::npos) << tight.err;
}

// A frame of one very long line, its zip chunk damaged: the decoder's room on each thread is a
// chunk of the image's own lines, not of sixteen (the fuzzer's 3 GB for a 90 MB frame).
TEST_F(Cli, AWideFrameOfOneLineTakesNoRoomForSixteen) {
  hand_exr::Exr wide;
  wide.width = 7500000;
  wide.height = 1;
  wide.displayWidth = wide.displayHeight = 1;
  wide.compression = 3;
  wide.linesPerChunk = 16;
  wide.stored = 50000;  // zeros: enough for the ratio a zip chunk may have, and no deflate stream
  wide.Write(P("wide.exr"));
  const Result r = Kelvo("render -q " + P("wide.exr") + " -o " + P("out.exr") + " --filter glow");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot decode the pixels"), std::string::npos) << r.err;
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 1024L * 1024) << "peak " << children.ru_maxrss / 1024 << " MB";  // KiB
}

// The frames in flight by default: as many as the cores keep busy while half the budget holds
// them, and one however small the budget.
TEST(RenderJobs, DefaultFramesInFlightKeepToTheBudget) {
  cli::RenderPlan p;
  cli::FrameMeasure first;
  first.width = first.height = 1000;
  first.frameBytes = 1LL << 30;
  const struct {
    long long budget;
    int jobs;
  } cases[] = {{0, 5}, {64LL << 30, 5}, {6LL << 30, 3}, {1LL << 20, 1}};
  for (const auto& c : cases) {
    p.read.memory.bytes = c.budget;
    EXPECT_EQ(cli::DefaultJobs(p, 15, &first), c.jobs) << c.budget;
  }
}

// The input's compression is kept unless --compression chooses; a lossless one keeps every value.
TEST_F(Cli, CompressionIsTheInputsUnlessChosen) {
  Sample();
  // Gives the compression name stored in a file's header, or a marker text that matches no real
  // name if the file does not open.
  const auto compression = [](const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    return in ? std::string(in->spec().get_string_attribute("compression")) : std::string("(unreadable)");
  };
  const std::string in = P("sample.0001.exr");
  for (const char* c : {"", "piz", "dwaa:45", "none"}) {
    // *c is false for the entry without text: that run writes c_input.exr and gets no
    // --compression option.
    const std::string out = P(std::string("c_") + (*c ? c : "input") + ".exr");
    const Result r = Kelvo("render -q " + in + " -o " + out + " --filter glow" + (*c ? " --compression " : "") + c);
    ASSERT_EQ(r.code, 0) << c << "\n" << r.err;
    // The part from the colon on is a setting, not part of the name: "dwaa:45" is compared as
    // "dwaa". Without a colon, find gives npos and substr keeps the whole text.
    EXPECT_EQ(compression(out), *c ? std::string(c).substr(0, std::string(c).find(':')) : compression(in));
  }
  // Only the piz result is compared with the kept compression; dwaa is lossy, so its values may
  // differ.
  EXPECT_EQ(ReadExr(P("c_piz.exr")).data, ReadExr(P("c_input.exr")).data);
}

TEST_F(Cli, AnInterruptStopsTheRunWithoutPartialFiles) {
  // Many frames, large enough that the run is still busy long after its first frame is written:
  // the interrupt comes then, however fast the machine. The frames are links to one file.
  constexpr int w = 2048, h = 2048, frames = 24;
  OIIO::ImageSpec spec(w, h, 4, OIIO::TypeHalf);
  std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
  {
    auto out = OIIO::ImageOutput::create(P("in.0001.exr"));
    ASSERT_TRUE(out && out->open(P("in.0001.exr"), spec) && out->write_image(OIIO::TypeFloat, px.data()) &&
                out->close());
  }
  const auto Name = [this](const char* stem, int f) {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%04d.exr", stem, f);
    return P(name);
  };
  for (int f = 2; f <= frames; ++f) fs::create_hard_link(P("in.0001.exr"), Name("in", f));
  const std::string bin = KELVO_BINARY, in = P("in.####.exr"), outPattern = P("out.####.exr");
  const std::string range = "1-" + std::to_string(frames);
  std::vector<std::string> args = {bin,   "render",   "-q",    in,      "-o",          outPattern, "--frames",
                                   range, "--filter", "focus", "--set", "focus.4=100", "--set",    "focus.5=100"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Interrupted as soon as the first frame is in place.
  for (int i = 0; i < 60000 && !fs::exists(Name("out", 1)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_FALSE(fs::exists(Name("out", frames)));
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

std::set<std::string> Leaves(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// An output that is an input of the run, of its own frame or of another one still to be read,
// is refused before any frame is read: nothing is written and the inputs stay as they were.
TEST_F(Cli, OutputsOverTheRunsInputsAreRefusedBeforeAnythingIsWritten) {
  Sample();
  fs::copy_file(P("sample.0001.exr"), P("in.0001.exr"));
  fs::copy_file(P("sample.0002.exr"), P("in.0010.exr"));
  fs::create_directory_symlink(dir_, P("link"));
  const std::string first = ReadAll(P("in.0001.exr")), tenth = ReadAll(P("in.0010.exr"));
  const std::set<std::string> before = Leaves(dir_);
  const struct {
    std::string output;
    std::vector<std::string> named;
  } cases[] = {
      // Frame 1's output in.0010.exr is what frame 10 reads.
      {P("in.%03d0.exr"), {"frame 1's output \"" + P("in.0010.exr") + "\" is frame 10's input"}},
      {P("link/in.####.exr"), {"frame 1's output", "frame 10's output", "its own input"}},
  };
  for (const auto& c : cases) {
    for (const char* dry : {"", " -n"}) {
      const Result r =
          Kelvo("render -q " + P("in.%04d.exr") + " -o " + c.output + " --frames 1,10 --filter glow" + dry);
      EXPECT_EQ(r.code, 2) << c.output << dry << "\n" << r.err;
      for (const std::string& text : c.named) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
    EXPECT_TRUE(ReadAll(P("in.0001.exr")) == first && ReadAll(P("in.0010.exr")) == tenth) << c.output;
    EXPECT_EQ(Leaves(dir_), before) << c.output;
  }
}

// A run is refused the frames of an output another run holds, with a message naming that run;
// other frames of the same output pass, as a farm job's chunks rendering side by side do. The
// holder here is the test itself.
TEST_F(Cli, FramesAnotherRunHoldsAreRefusedNamingIt) {
  ASSERT_EQ(Kelvo("sample -q -o " + dir_.string() + " --frames 1-6").code, 0);
  fs::create_directory_symlink(dir_, P("link"));
  cli::FramePattern sequence, still;
  std::string why;
  ASSERT_TRUE(cli::ParsePattern(P("out.%04d.exr"), sequence, why) && cli::ParsePattern(P("still.exr"), still, why));
  cli::OutputLock held, heldStill;
  ASSERT_EQ(held.Take(sequence, {1, 2, 3, 4}, P("out.%04d.exr"), why), cli::OutputLock::Outcome::Held) << why;
  ASSERT_EQ(heldStill.Take(still, {1}, P("still.exr"), why), cli::OutputLock::Outcome::Held) << why;
  const struct {
    std::string input, output, frames;
    int code;
    const char* named;  // the frames refused; null: the run renders
  } cases[] = {
      {"sample.####.exr", "out.%04d.exr", "2-6", 4, "frames 2-4 of"},
      {"sample.####.exr", "link/./out.####.exr", "2", 4, "frame 2 of"},
      // One file whatever the frame.
      {"sample.0001.exr", "still.exr", "5", 4, "still.exr\" is"},
      {"sample.####.exr", "out.%04d.exr", "5-6", 0, nullptr},
      {"sample.####.exr", "other.%04d.exr", "1-2", 0, nullptr},
  };
  // A dry run tells the same, looking without taking the frames.
  for (const char* dry : {" -n", ""})
    for (const auto& c : cases) {
      const Result r =
          Kelvo("render -q " + P(c.input) + " -o " + P(c.output) + " --frames " + c.frames + " --filter glow" + dry);
      EXPECT_EQ(r.code, c.code) << c.output << " " << c.frames << dry << "\n" << r.err;
      if (!c.named) continue;
      EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("pid " + std::to_string(getpid())), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("cli_test"), std::string::npos) << "the holder's command\n" << r.err;
    }
  EXPECT_FALSE(fs::exists(P("out.0002.exr")) || fs::exists(P("out.0003.exr")) || fs::exists(P("still.exr")));
  EXPECT_TRUE(fs::exists(P("out.0006.exr")));
  held.Release();
  heldStill.Release();
  EXPECT_EQ(
      Kelvo("render -q " + P("sample.####.exr") + " -o " + P("out.####.exr") + " --frames 1-4 --filter glow").code, 0);
  for (const std::string& name : Leaves(dir_))
    EXPECT_EQ(name.find("kelvo-lock"), std::string::npos) << "the last run out removes the lock file: " << name;
}

// A render killed outright holds nothing any more: the next run into its output renders, and
// removes what the killed one left half-written.
TEST_F(Cli, AKilledRenderHoldsNoFrames) {
  Sample();
  // Frames large enough that the run is still busy after its first is written; links to one file.
  constexpr int w = 2048, h = 2048, frames = 48;
  OIIO::ImageSpec spec(w, h, 4, OIIO::TypeHalf);
  std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
  {
    auto out = OIIO::ImageOutput::create(P("big.0001.exr"));
    ASSERT_TRUE(out && out->open(P("big.0001.exr"), spec) && out->write_image(OIIO::TypeFloat, px.data()) &&
                out->close());
  }
  for (int f = 2; f <= frames; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "big.%04d.exr", f);
    fs::create_hard_link(P("big.0001.exr"), P(name));
  }
  const std::string bin = KELVO_BINARY;
  std::vector<std::string> args = {bin,        "render",          "-q",       P("big.####.exr"),
                                   "-o",       P("out.####.exr"), "--frames", "1-" + std::to_string(frames),
                                   "--filter", "focus",           "--set",    "focus.4=100",
                                   "--set",    "focus.5=100"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  struct Reaper {  // the render does not outlive a failed assertion
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  // Stopped once its first frame is in place: it holds its frames for as long as the test wants.
  for (int i = 0; i < 60000 && !fs::exists(P("out.0001.exr")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the render ended before it was stopped";

  const std::string again =
      "render -q " + P("sample.####.exr") + " -o " + P("out.####.exr") + " --frames 1-2 --filter glow";
  const Result refused = Kelvo(again);
  EXPECT_EQ(refused.code, 4) << refused.err;
  EXPECT_NE(refused.err.find("frames 1,2 of"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("pid " + std::to_string(pid)), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("big.####.exr"), std::string::npos) << "its command\n" << refused.err;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  reaper.pid = 0;
  const Result after = Kelvo(again);
  EXPECT_EQ(after.code, 0) << after.err;
  for (const std::string& name : Leaves(dir_)) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_EQ(name.find("kelvo-lock"), std::string::npos) << name;
  }
}

// What a killed writer left under its temporary name goes with the next run into the folder;
// a live writer's temporary, one from another machine and files of other names stay.
TEST_F(Cli, TemporariesOfDeadWritersAreRemoved) {
  Sample();
  const std::string live = cli::TemporaryNameFor(P("out.0001.exr"));
  std::ofstream(live) << "a writer at work";
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream(cli::TemporaryNameFor(P("out.0002.exr"))) << "left by a killed writer";
    _exit(0);
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  std::string dead;
  for (const std::string& name : Leaves(dir_))
    if (name.find(".tmp" + std::to_string(child) + "-") != std::string::npos) dead = P(name);
  ASSERT_FALSE(dead.empty());
  // The same writer's name with another machine's tag (the field before the counter).
  std::string elsewhere = dead;
  const std::size_t tag = elsewhere.rfind('-', elsewhere.rfind('-') - 1) + 1;
  elsewhere[tag] = elsewhere[tag] == '0' ? '1' : '0';
  fs::copy_file(dead, elsewhere);
  const std::string unnamed = P(".out.0003.exr.tmp" + std::to_string(child) + "-1.exr");
  std::ofstream(unnamed) << "not of the writer's naming";

  const Result r = Kelvo("render -q " + P("sample.0001.exr") + " -o " + P("glow.exr") + " --filter glow");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::exists(unnamed));
  fs::remove(live);
}

}  // namespace
