// The README's command-line examples, each run as written in an empty folder, in order; where an
// example promises an effect, the files it writes show it.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace fs = std::filesystem;

namespace {

using cli_run::ReadAll;
using cli_run::Result;

// The lines of the first sh block after the heading, without their comments.
std::vector<std::string> Examples(const std::string& readme, const std::string& heading) {
  // Returns an empty list when the heading or the block is not found; the caller's minimum count
  // turns that into a failure.
  std::vector<std::string> lines;
  const std::size_t at = readme.find(heading);
  if (at == std::string::npos) return lines;
  std::size_t open = readme.find("```sh\n", at);
  if (open == std::string::npos) return lines;
  // The 6 is the length of the opening fence with its newline. Without a closing fence the count
  // is huge and substr stops at the end of the text.
  std::istringstream block(readme.substr(open + 6, readme.find("```", open + 6) - open - 6));
  for (std::string line; std::getline(block, line);) {
    // Two spaces must stand before the hash, so frame patterns such as name.####.exr are not cut.
    if (const std::size_t hash = line.find("  #"); hash != std::string::npos) line.resize(hash);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// An image that could not be opened keeps zero sizes and an empty rgb, which callers test for.
struct Image {
  int width = 0, height = 0, channels = 0;
  std::vector<float> rgb;  // R, G, B of each pixel
};

Image ReadRgb(const fs::path& path) {
  Image im;
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) {
    // Fetching the message clears OpenImageIO's pending error, which is of no use here.
    OIIO::geterror();
    return im;
  }
  const OIIO::ImageSpec& s = in->spec();
  im.width = s.width;
  im.height = s.height;
  // The cast makes the product size_t before it can overflow an int; 320 x 180 gives 172800
  // floats.
  im.rgb.resize(static_cast<std::size_t>(s.width) * s.height * 3);
  // Channels 0 up to but not including 3 are read. A failed read empties rgb but leaves the sizes
  // set.
  if (!in->read_image(0, 0, 0, 3, OIIO::TypeFloat, im.rgb.data())) im.rgb.clear();
  return im;
}

// Counts pixels where at least one of the three values differs, by exact comparison. Images that
// are empty or of unequal size count as 0, so a missing output fails the "greater than 0" checks
// instead of passing as different.
std::size_t DifferentPixels(const Image& a, const Image& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

TEST(Readme, EveryCommandLineExampleDoesWhatItSays) {
  const std::vector<std::string> lines = Examples(ReadAll(KELVO_README), "## The command line");
  // Without this, a renamed heading would leave nothing to run and the loop would pass.
  ASSERT_GE(lines.size(), 10u);
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("kelvo_readme_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<Result> results;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind("kelvo ", 0), 0u) << "an example that is not a kelvo command";
    // Drops the leading "kelvo ", since Run puts the path of the built program there.
    const Result r = cli_run::Run(dir, line.substr(6));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << "an example that does less than it says:\n" << r.err;
    // One result per line, in the same order: the last loop pairs results[i] with lines[i].
    results.push_back(r);
  }

  const Image in = ReadRgb(dir / "frames/sample.0001.exr");
  ASSERT_FALSE(in.rgb.empty());
  // Renders that promise an effect on the first frame.
  for (const char* out : {"glow.0001.exr", "big.0001.exr", "round.exr", "soft.0001.exr", "flare.exr", "focus.exr",
                          "stars.exr", "layer.exr"}) {
    SCOPED_TRACE(out);
    EXPECT_GT(DifferentPixels(in, ReadRgb(dir / out)), 0u);
  }
  EXPECT_GT(DifferentPixels(ReadRgb(dir / "glow.0001.exr"), ReadRgb(dir / "big.0001.exr")), 0u) << "a larger glow";
  EXPECT_GT(DifferentPixels(ReadRgb(dir / "glow.0001.exr"), ReadRgb(dir / "round.exr")), 0u) << "another glow";
  const Image light = ReadRgb(dir / "light.0001.exr");
  ASSERT_FALSE(light.rgb.empty());
  bool lit = false;
  // One value above zero in any pixel is enough.
  for (float v : light.rgb) lit = lit || v > 0;
  EXPECT_TRUE(lit) << "the effect alone is not black";
  const Image png = ReadRgb(dir / "glow.png");
  EXPECT_EQ(png.width, in.width);
  EXPECT_FALSE(fs::exists(dir / "flare.0001.exr")) << "-n renders nothing";
  EXPECT_TRUE(fs::exists(dir / "demo/focus.0002.png"));

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("settings show soft.kvg") != std::string::npos && lines[i].find("--json") == std::string::npos) {
      EXPECT_NE(results[i].out.find("26 Size (JFloatData) = 12"), std::string::npos) << results[i].out;
      EXPECT_NE(results[i].out.find("28 Color (JFloatData) = 0 (Gradient)"), std::string::npos) << results[i].out;
    }
    if (lines[i].find("--stats") != std::string::npos) EXPECT_NE(results[i].err.find("focus"), std::string::npos);
    if (lines[i].find("classes") != std::string::npos) EXPECT_NE(results[i].out.find("Focus"), std::string::npos);
  }
  // After a failed check the folder stays, with the images and the last command's output files.
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
