// kelvo render on the sample frames: warnings where a filter will do nothing, the reasons of
// failed filters, settings checked against their dialog ranges, files without background or
// depth channels, where the sources land (-n), --hdr and bad outputs.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace fs = std::filesystem;

namespace {

using cli_run::Result;

// Runs the kelvo program as a separate process and checks its exit code, its messages and the
// files it leaves. The suite's setup renders two sample frames and a scene once, then derives two
// inputs with fewer channels, and the tests read these from one shared folder. Most tests walk a
// table of argument strings, each paired with an expected exit code or message. Count serves where
// a message must appear an exact number of times, not just once or more.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search moves on by one character after a match, so overlapping matches count: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Render : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kelvo_render_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // P("") is the folder with a trailing separator. This command has to come first: it writes the
    // frames that the channel copies below are made from, and the scene file that Scene() names.
    ASSERT_EQ(Kelvo("sample -q -o " + P("") + " --frames 1-2").code, 0);
    // The sample without its background channels, as a render with a transparent film writes it,
    // and with colour alone.
    for (const auto& [name, channels] : std::vector<std::pair<std::string, std::vector<int>>>{
             {"nobg.0001.exr", {0, 1, 2, 3, 4, 5, 6, 7}}, {"rgb.0001.exr", {0, 1, 2, 3}}}) {
      // The numbers are positions in the reader's channel order, which starts with R, G, B, A and
      // Z. Keeping 0 to 3 therefore drops depth and object ids as well as the background.
      OIIO::ImageBuf in(P("sample.0001.exr"));
      OIIO::ImageBuf out = OIIO::ImageBufAlgo::channels(in, static_cast<int>(channels.size()), channels);
      ASSERT_TRUE(out.write(P(name))) << out.geterror();
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The arguments go through a shell, so names with spaces need quotes. Each call overwrites
  // out.txt and err.txt in the folder, but the Result holds its own copy of both.
  static Result Kelvo(const std::string& args) { return cli_run::Run(dir_, args); }
  static std::string P(const std::string& name) { return (dir_ / name).string(); }
  // Starts with a space so that it can be appended straight to other arguments.
  static std::string Scene() { return " --scene " + P("scene.json"); }

  static fs::path dir_;
};
fs::path Render::dir_;

TEST_F(Render, WarningsNameTheFixOncePerRun) {
  struct Case {
    std::string args, says;
    int code;
  };
  const std::string two = "render -q " + P("sample.####.exr") + " -o " + P("w.####.exr") + " --frames 1-2 ";
  const std::string one = "render -q " + P("rgb.0001.exr") + " -o " + P("w.exr") + " ";
  const Case cases[] = {
      {two + "--filter flare" + Scene(), "--set \"flare.Rend.Node Sources=", 0},
      {two + "--filter focus --set \"focus.Focal Object=Blue Box\"" + Scene(), "--set \"focus.Mode=Focal Node\"", 0},
      {two + "--filter focus --set focus.Mode=2" + Scene(), "--set \"focus.Focal Object=", 0},
      {one + "--filter glow", "no object-id channel", 0},
      {one + "--filter flare --set \"flare.Rend.Node Sources=Key Light\"" + Scene(), "no depth channel", 0},
      // The sample's normals taken as world space, with no camera to turn them: once, not per frame.
      {two + "--filter glow --set \"glow.Rend.Source=Surf Norm\" --normals world", "--normals camera", 0},
  };
  for (const Case& c : cases) {
    const Result r = Kelvo(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_EQ(Count(r.err, c.says), 1u) << c.args << "\n" << r.err;
    EXPECT_EQ(Count(r.err, "warning:"), 1u) << c.args << "\n" << r.err;
  }
  // Normals no queued filter reads: their space does not matter.
  const Result unread = Kelvo(two + "--filter glow --normals world");
  EXPECT_EQ(unread.err.find("normals"), std::string::npos) << unread.err;
}

// A flare source or focal object the run cannot find is the same failure for both filters: a
// usage error before any frame, the dry run alike, naming the name and the fix.
TEST_F(Render, NamesTheRunCannotFindAreRefusedBeforeAnyFrame) {
  struct Case {
    std::string args, says, fix;
  };
  const Case cases[] = {
      {"--filter flare --set \"flare.Rend.Node Sources=Nobody\"" + Scene(), "source \"Nobody\" is not in the scene",
       "--set \"flare.Rend.Node Sources=NAME\""},
      {"--filter flare --set \"flare.Rend.Node Sources=Key Light\"", "source \"Key Light\"", "--scene FILE"},
      {"--filter focus --set focus.Mode=2 --set \"focus.Focal Object=Nobody\"" + Scene(),
       "focal object \"Nobody\" is not in the scene", "--set \"focus.Focal Object=NAME\""},
      {"--filter focus --set focus.Mode=2 --set \"focus.Focal Object=Red Ball\"", "focal object \"Red Ball\"",
       "--scene FILE"},
  };
  for (const Case& c : cases)
    for (const char* dry : {"", "-n "}) {
      const Result r =
          Kelvo("render -q " + std::string(dry) + P("sample.0001.exr") + " -o " + P("u.exr") + " " + c.args);
      EXPECT_EQ(r.code, 2) << dry << c.args << "\n" << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.fix), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("frame 1"), std::string::npos) << "no plan for a run that is refused\n" << r.out;
      EXPECT_FALSE(fs::exists(P("u.exr")));
    }
}

TEST_F(Render, FailedFiltersSayWhy) {
  struct Case {
    std::string args, says;
  };
  const std::string in = "render -q " + P("sample.0001.exr") + " -o " + P("f.exr") + " ";
  const Case cases[] = {
      {in + "--filter focus --set \"focus.Mode=Radial Blur\" --set \"focus.Focal Range=300\"",
       "Focal Limit (200) above Focal Range (300)"},
      {"render -q " + P("rgb.0001.exr") + " -o " + P("f.exr") + " --filter focus --set focus.Mode=2" + Scene(),
       "needs a depth channel"},
  };
  for (const Case& c : cases) {
    const Result r = Kelvo(c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_NE(r.err.find("filter failed on"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_FALSE(fs::exists(P("f.exr")));
  }
}

TEST_F(Render, SettingsTakeCaptionsAndTheirDialogRanges) {
  struct Case {
    std::string set;
    int code;
    std::string says;
  };
  // Values on both sides of 0..100 are refused, while the upper end, 100, is still allowed. A
  // choice can be given by its caption, and an unknown caption is answered with the list of
  // choices.
  const Case cases[] = {
      {"glow.Rend.Size=-50", 2, "outside the range 0..100"},
      {"glow.Rend.Size=1e9", 2, "outside the range 0..100"},
      {"glow.Rend.Color=Sideways", 2, "0 Gradient, 1 Pixel, 2 User"},
      {"glow.Rend.Color=User", 0, ""},
      {"\"glow.Rend.Mask Invert=on\"", 0, ""},
      {"glow.Rend.Size=100", 0, ""},
  };
  for (const Case& c : cases) {
    const Result r = Kelvo("render -q " + P("sample.0001.exr") + " -o " + P("s.exr") + " --filter glow --set " + c.set);
    EXPECT_EQ(r.code, c.code) << c.set << "\n" << r.err;
    if (!c.says.empty()) EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Removes the output of the accepted cases; for refused ones there is no file, which remove
    // takes without an error.
    fs::remove(P("s.exr"));
  }
  // The flare's source list by its caption is what the flare draws from.
  const Result flare = Kelvo("render -q " + P("sample.0001.exr") + " -o " + P("s.exr") +
                             " --filter flare --set \"flare.Node Sources=Key Light\"" + Scene());
  EXPECT_NE(flare.code, 0) << "Node Sources is a child of Rend, not of the root";
  // The message has to mention Rend, the parent that is absent from the path given.
  EXPECT_NE(flare.err.find("Rend"), std::string::npos) << flare.err;
}

// A file without the background channel renders the Focal Node focus as the same file with the
// channel holding the scene's background would.
TEST_F(Render, AMissingBackgroundIsFilledFromTheScene) {
  // Both renders use these same arguments, so the input file is the only thing that differs. A
  // setting can be named by its number as well as by its caption.
  const std::string sets =
      " --filter focus --set focus.Mode=2 --set \"focus.Focal Object=Red Ball\" --set focus.7=2 --set focus.8=6" +
      Scene();
  const Result full = Kelvo("render -q " + P("sample.0001.exr") + " -o " + P("full.exr") + sets);
  ASSERT_EQ(full.code, 0) << full.err;
  const Result filled = Kelvo("render -q " + P("nobg.0001.exr") + " -o " + P("filled.exr") + sets);
  ASSERT_EQ(filled.code, 0) << filled.err;
  EXPECT_NE(filled.err.find("filled with the scene's background"), std::string::npos) << filled.err;
  OIIO::ImageBuf a(P("full.exr")), b(P("filled.exr"));
  // Cuts both results down to R, G, B and A, so other channels play no part in the comparison.
  OIIO::ImageBuf ca = OIIO::ImageBufAlgo::channels(a, 4, {0, 1, 2, 3});
  OIIO::ImageBuf cb = OIIO::ImageBufAlgo::channels(b, 4, {0, 1, 2, 3});
  // With both thresholds at 0 the smallest difference counts, so the two renders must match
  // exactly.
  const auto diff = OIIO::ImageBufAlgo::compare(ca, cb, 0.0f, 0.0f);
  EXPECT_EQ(diff.nfail + diff.nwarn, 0u) << "max error " << diff.maxerror;
  EXPECT_GT(diff.maxerror, -1.0);
}

TEST_F(Render, DryRunShowsWhereSourcesLand) {
  const Result r = Kelvo("render -n " + P("sample.####.exr") + " -o " + P("n.####.exr") +
                         " --frames 1-2 --filter flare --filter focus --set \"flare.Rend.Node Sources=Key Light\" "
                         "--set focus.Mode=2 --set \"focus.Focal Object=Red Ball\"" +
                         Scene());
  ASSERT_EQ(r.code, 0) << r.err;
  // Two frames give two lines for the light and two for the focal object, hence four "in front of
  // the camera" lines below. Only the light has no object behind it, so that remark comes twice.
  EXPECT_EQ(Count(r.out, "flare source \"Key Light\": pixel ("), 2u) << r.out;
  EXPECT_EQ(Count(r.out, "in front of the camera, inside the frame"), 4u) << r.out;
  EXPECT_EQ(Count(r.out, "no object in the depth channel there: not hidden"), 2u) << "the light hangs in the sky";
  EXPECT_EQ(Count(r.out, "focal object \"Red Ball\""), 2u) << r.out;
  // The dry run exits with 0 and reports positions but writes no image.
  EXPECT_FALSE(fs::exists(P("n.0001.exr")));
}

// Two sources in one list both draw: the sample scene with its fill light moved into view, beside
// the key light.
TEST_F(Render, TheFlareDrawsEverySourceItNames) {
  std::string scene = cli_run::ReadAll(P("scene.json"));
  const std::string fill = R"("position": [5, 6, 8])";
  ASSERT_NE(scene.find(fill), std::string::npos);
  scene.replace(scene.find(fill), fill.size(), R"("position": [3.5, 3.2, -5])");
  std::ofstream(P("two.json")) << scene;
  std::vector<OIIO::ImageBuf> out;
  for (const std::string sources : {"Key Light", "Fill Light", "Key Light,Fill Light"}) {
    const std::string name = "src" + std::to_string(out.size()) + ".exr";
    const Result r = Kelvo("render -q " + P("sample.0001.exr") + " -o " + P(name) + " --filter flare --scene " +
                           P("two.json") + " --set \"flare.Rend.Node Sources=" + sources + "\"");
    ASSERT_EQ(r.code, 0) << sources << "\n" << r.err;
    EXPECT_EQ(r.err.find("warning:"), std::string::npos) << sources << "\n" << r.err;
    OIIO::ImageBuf image(P(name));
    out.push_back(OIIO::ImageBufAlgo::channels(image, 3, {0, 1, 2}));
  }
  OIIO::ImageBuf in(P("sample.0001.exr"));
  const OIIO::ImageBuf plate = OIIO::ImageBufAlgo::channels(in, 3, {0, 1, 2});
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(OIIO::ImageBufAlgo::compare(out[i], plate, 0.01f, 0.01f).nfail, 0u) << "source " << i << " draws";
    EXPECT_GT(OIIO::ImageBufAlgo::compare(out[2], out[i], 0.01f, 0.01f).nfail, 0u) << "both draw, not only " << i;
  }
}

TEST_F(Render, OptionsThatCannotWorkAreRefused) {
  struct Case {
    std::string args, says;
    int code;
  };
  const std::string in = "render -q " + P("sample.0001.exr");
  const Case cases[] = {
      {in + " -o " + P("") + " --filter glow", "is a folder", 2},
      {in + " -o " + P("noext") + " --filter glow", "no extension", 2},
      {in + " -o " + P("h.exr") + " --filter glow --threads 0", "1 to 65536", 2},
      {in + " -o " + P("h.exr") + " --filter glow --jobs 0", "a whole number of frames, 1 or more", 2},
      {in + " -o " + P("h.png") + " --filter glow --hdr keep", "\"" + P("h.png") + "\" cannot hold", 2},
      {"settings new glow -o " + P("nodir/x.kvg"), "the folder", 1},
  };
  for (const Case& c : cases) {
    const Result r = Kelvo(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(P("h.exr")) || fs::exists(P("h.png")));
}

// --hdr keep through the focus: a float of 10 spreads as 10 x its weight (a box of 3: 10 / 9
// over 3 x 3), and any thread count gives the same bytes.
TEST_F(Render, HdrKeepSpreadsFloatsAboveOneThroughTheFocus) {
  OIIO::ImageBuf spike(OIIO::ImageSpec(21, 21, 4, OIIO::TypeFloat));
  OIIO::ImageBufAlgo::fill(spike, {0.0f, 0.0f, 0.0f, 1.0f});
  const float ten[4] = {10, 0, 0, 1};
  spike.setpixel(10, 10, ten);
  ASSERT_TRUE(spike.write(P("spike.exr"))) << spike.geterror();
  const Result r = Kelvo("render -q " + P("spike.exr") + " -o " + P("disc.exr") +
                         " --filter focus --set \"focus.Horiz Focal Loss=3\" --set \"focus.Vert Focal Loss=3\" "
                         "--hdr keep");
  ASSERT_EQ(r.code, 0) << r.err;
  OIIO::ImageBuf disc(P("disc.exr"));
  for (int y = 8; y <= 12; ++y)
    for (int x = 8; x <= 12; ++x) {
      const bool inside = x >= 9 && x <= 11 && y >= 9 && y <= 11;
      EXPECT_FLOAT_EQ(disc.getchannel(x, y, 0, 0), inside ? 10 / 9.0f : 0) << x << "," << y;
    }

  std::string bytes[2];
  for (int i = 0; i < 2; ++i) {
    const std::string out = P("threads" + std::to_string(i) + ".exr");
    const Result t = Kelvo("render -q " + P("sample.0001.exr") + " -o " + out + " --filter focus --hdr keep" +
                           (i ? " --threads 1" : " --threads 8"));
    ASSERT_EQ(t.code, 0) << t.err;
    bytes[i] = cli_run::ReadAll(out);
  }
  EXPECT_TRUE(bytes[0] == bytes[1]) << "one thread and eight give the same bytes";
}

// A frame within 0..1 comes out of the focus with --hdr keep as with --hdr clip, up to the
// 16-bit path's rounding: half a step on the way in, and below one step for each truncation
// (two blur passes; Focal Node's split and blend add two). Filters before the focus reach its
// floats, and those after it add onto them.
TEST_F(Render, HdrKeepThroughTheFocusMatchesClipOnA16BitRangeFrame) {
  OIIO::ImageBuf in(P("sample.0001.exr"));
  std::vector<float> lo(in.nchannels(), -1e30f), hi(in.nchannels(), 1e30f);
  for (int c = 0; c < 3; ++c) lo[c] = 0, hi[c] = 1;
  OIIO::ImageBuf ldr = OIIO::ImageBufAlgo::clamp(in, lo, hi);
  ASSERT_TRUE(ldr.write(P("ldr.exr"))) << ldr.geterror();
  const std::string ball =
      " --set focus.Mode=2 --set \"focus.Focal Object=Red Ball\" --set \"focus.Focal Range=2\" "
      "--set \"focus.Focal Limit=6\"" +
      Scene();
  // Sources by colour: the copy's ids went through floats.
  const std::string glow = " --filter glow --set glow.Rend.Source=Unclamped --set \"glow.Rend.Unclamped Color=0.8\"";
  struct Case {
    std::string queue;
    float truncations;
  };
  const Case cases[] = {
      {"--filter focus", 2},
      {"--filter focus" + ball, 4},
      {glow + " --filter focus", 2},
      {"--filter focus" + glow, 2},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    OIIO::ImageBuf out[2];
    for (int keep = 0; keep < 2; ++keep) {
      // A fresh name each time: the image cache would hand back an earlier case's pixels.
      const std::string name = P(std::to_string(run++) + (keep ? "keep.exr" : "clip.exr"));
      const Result r = Kelvo("render -q " + P("ldr.exr") + " -o " + name + " " + c.queue + (keep ? " --hdr keep" : ""));
      ASSERT_EQ(r.code, 0) << r.err;
      OIIO::ImageBuf file(name);
      out[keep] = OIIO::ImageBufAlgo::channels(file, 3, {0, 1, 2});
    }
    const OIIO::ImageBuf diff = OIIO::ImageBufAlgo::sub(out[1], out[0]);
    const auto stats = OIIO::ImageBufAlgo::computePixelStats(diff);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_GT(stats.min[ch] * 65535, -0.5f) << ch;
      EXPECT_LT(stats.max[ch] * 65535, c.truncations + 0.5f) << ch;
    }
    EXPECT_GT(stats.max[0] * 65535, 0.1f) << "the floats are not the 16-bit values";
  }
}

}  // namespace
