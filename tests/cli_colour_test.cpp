// Colour of kelvo render's outputs against the image library's own tool on the same files:
// straight alpha in integer files, premultiplied on reading, and colour spaces of a small
// OpenColorIO config the test writes.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "colour_config.h"

namespace fs = std::filesystem;

namespace {

using cli_run::Result;


class Colour : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kelvo_colour_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(P("test.ocio")) << kTestColourConfig;
    // Premultiplied colour over alpha from 0 (a sky of colour and no coverage) to 1, every
    // value between: transparent, semi-transparent and opaque pixels, some brighter than
    // their alpha. No object id: the glow selects nothing and changes no pixel.
    ASSERT_EQ(Tool("--pattern fill:left=0.3,0.2,0.1,0:right=0.02,0.6,0.9,1 64x4 4 -d float -o " + P("semi.exr")), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string P(const std::string& name) { return (dir_ / name).string(); }
  static Result Kelvo(const std::string& args) { return cli_run::Run(dir_, args); }
  static int Tool(const std::string& args) {
    return std::system(("oiiotool " + args + " >/dev/null 2>&1").c_str());
  }
  static Result Render(const std::string& out, const std::string& options) {
    return Kelvo("render -q " + P("semi.exr") + " -o " + P(out) + " --filter glow " + options);
  }

  // The files' samples as stored, alpha not applied, and how many differ.
  static std::string Differences(const std::string& a, const std::string& b) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageBuf x(P(a), 0, 0, nullptr, &config), y(P(b), 0, 0, nullptr, &config);
    if (!x.read(0, 0, true, OIIO::TypeFloat) || !y.read(0, 0, true, OIIO::TypeFloat)) return "unreadable";
    if (x.nchannels() != y.nchannels() || x.spec().width != y.spec().width) return "different shapes";
    const auto r = OIIO::ImageBufAlgo::compare(x, y, 0, 0);
    if (r.nfail == 0) return "";
    return std::to_string(r.nfail) + " samples differ, at most " + std::to_string(r.maxerror) + " at (" +
           std::to_string(r.maxx) + ", " + std::to_string(r.maxy) + ") channel " + std::to_string(r.maxc);
  }

  static fs::path dir_;
};
fs::path Colour::dir_;

// Every format holds what the image tool writes of the same frame, sample for sample: straight
// colour in PNG, associated (and said so) in TIFF, the colour over black in JPEG, and the floats
// themselves in EXR.
TEST_F(Colour, IntegerFilesHoldWhatTheImageToolWritesOfTheSameFrame) {
  const struct {
    const char* ext;
    std::string tool;  // what the tool does to the frame
  } cases[] = {
      {"png", "--colorconvert:unpremult=1 linear sRGB -d uint16"},
      {"tif", "--colorconvert:unpremult=1 linear sRGB -d uint16"},
      {"jpg", "--colorconvert:unpremult=1 linear sRGB --ch R,G,B"},
      {"exr", "-d float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string mine = std::string("mine.") + c.ext, theirs = std::string("theirs.") + c.ext;
    const Result r = Render(mine, "");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Tool(P("semi.exr") + " " + c.tool + " -o " + P(theirs)), 0);
    EXPECT_EQ(Differences(mine, theirs), "");
  }
  // Straight: a pixel of alpha a quarter holds four times its premultiplied colour.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  OIIO::ImageBuf png(P("mine.png"), 0, 0, nullptr, &config);
  float px[4];
  png.getpixel(16, 0, px, 4);
  EXPECT_NEAR(px[3], 16 / 63.0, 1e-4);
  EXPECT_GT(px[0], 0.95f) << "0.229 premultiplied over alpha 0.254 is 0.90 straight, 0.955 in sRGB";
  EXPECT_EQ(px[1], 1.0f) << "brighter than its alpha: clipped straight";
}

// Straight alpha is premultiplied on reading, after its colour is made linear: what the tool
// makes of the PNG, to a step of the half floats the EXR holds.
TEST_F(Colour, StraightAlphaIsPremultipliedOnReading) {
  ASSERT_EQ(Render("straight.png", "").code, 0);
  const Result r = Kelvo("render -q " + P("straight.png") + " -o " + P("again.exr") + " --filter glow");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(Tool("--iconfig oiio:UnassociatedAlpha 1 " + P("straight.png") +
                 " --colorconvert sRGB linear --premult -d half -o " + P("premult.exr")),
            0);
  OIIO::ImageBuf a(P("again.exr")), b(P("premult.exr"));
  const auto cmp = OIIO::ImageBufAlgo::compare(a, b, 1.3e-4f, 0);
  EXPECT_EQ(cmp.nfail, 0u) << cmp.maxerror << " at " << cmp.maxx;
  // No colour is left where alpha is 0.
  float px[4];
  a.getpixel(0, 0, px, 4);
  EXPECT_EQ(px[0], 0.0f);
}

// Each colour option against the tool given the same config and the same names.
TEST_F(Colour, ConfigSpacesAndViewsAreTheToolsOwn) {
  const std::string config = " --colorconfig " + P("test.ocio");
  const struct {
    std::string name, options, ocio, tool, ext;  // ocio: $OCIO for the run
  } cases[] = {
      {"sRGB of the config", config, "", "--colorconvert:unpremult=1 Linear sRGB -d uint16", "png"},
      {"the config from $OCIO", "", P("test.ocio"),
       "--colorconvert:unpremult=1 Linear sRGB -d uint16", "png"},
      {"--out-colorspace", config + " --out-colorspace Half", "", "--colorconvert:unpremult=1 Linear Half -d uint16",
       "png"},
      {"--view", config + " --display sRGB --view Dim", "", "--ociodisplay:unpremult=1 sRGB Dim -d uint16", "png"},
      {"--in-colorspace", config + " --in-colorspace Half", "", "--colorconvert:unpremult=1 Half Linear -d float",
       "exr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mine = "cs_mine." + c.ext, theirs = "cs_theirs." + c.ext;
    if (!c.ocio.empty()) setenv("OCIO", c.ocio.c_str(), 1);
    const Result r = Render(mine, c.options);
    unsetenv("OCIO");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Tool("--colorconfig " + P("test.ocio") + " " + P("semi.exr") + " " + c.tool + " -o " + P(theirs)), 0);
    EXPECT_EQ(Differences(mine, theirs), "");
  }
}

TEST_F(Colour, UnknownNamesAreRefusedWithTheConfigsList) {
  const std::string config = " --colorconfig " + P("test.ocio");
  const struct {
    std::string options, says;
  } cases[] = {
      {config + " --in-colorspace ACEScg",
       "--in-colorspace \"ACEScg\": the colour config \"" + P("test.ocio") +
           "\" has no such colour space; its colour spaces are Linear, sRGB, Half, Dim, Non-Color"},
      {config + " --out-colorspace Filmic", "--out-colorspace \"Filmic\": the colour config"},
      {config + " --display P3", "its displays are sRGB"},
      {config + " --view Filmic", "--view \"Filmic\": the display \"sRGB\" of the colour config \"" + P("test.ocio") +
                                      "\" has no such view; its views are Standard, Dim, Raw"},
      {" --out-colorspace ACEScg", "the built-in colour config has no such colour space; its colour spaces are"},
      {" --colorconfig " + P("none.ocio"), "no such colour config file"},
      {config + " --out-colorspace Half --view Dim", "give one of them"},
      {" --view Filmic", "the built-in colour config has no displays or views: name a config with --colorconfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const Result r = Render("refused.png", c.options);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("refused.png")));
  }
}

// The demo's previews through a view: the Dim view shows half the light of the sRGB curve's.
TEST_F(Colour, DemoPreviewsGoThroughTheView) {
  double mean[2] = {};
  for (int dim = 0; dim < 2; ++dim) {
    const std::string out = P(dim ? "demo_dim" : "demo_plain");
    const Result r = Kelvo("demo -q --out " + out + (dim ? " --colorconfig " + P("test.ocio") + " --view Dim" : ""));
    ASSERT_EQ(r.code, 0) << r.err;
    OIIO::ImageBuf png(out + "/sample.0001.png");
    const auto stats = OIIO::ImageBufAlgo::computePixelStats(png);
    ASSERT_FALSE(stats.avg.empty()) << png.geterror();
    mean[dim] = stats.avg[0] + stats.avg[1] + stats.avg[2];
  }
  EXPECT_LT(mean[1], 0.9 * mean[0]);
  EXPECT_GT(mean[1], 0.5 * mean[0]) << "half the light is more than half the encoded value";
}

}  // namespace
