// The command line's frame files: reading a file into a bitmap by full channel names (plain,
// multi-part and Blender-style layers, --channel choices) and writing the filtered frame back
// with every other channel carried on. Every image file is written at test time.
#include <OpenImageIO/deepdata.h>
#include <OpenImageIO/half.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "colour_encoding.h"
#include "frame_file.h"
#include "frame_memory.h"
#include "hand_exr.h"

namespace fs = std::filesystem;
using cli::FrameFile;
using cli::ReadOptions;
using cli::Role;

namespace {

// ---- Files --------------------------------------------------------------------------------------

struct Chan {
  std::string name;
  // Half and 32-bit unsigned have their own branch in WriteExr. Other types are copied as a 4-byte
  // float, so a type of another size would not fit its slot.
  OIIO::TypeDesc type;
  // Row by row, w * h values. WriteExr indexes this without a check, so a shorter list would be
  // read past its end.
  std::vector<float> v;  // over the data window
};

// Filled by position in braces, so the member order matters: name, channels, w, h, then x, y,
// fullW, fullH. Left out at the end, the offsets are 0 and the display window falls back to the
// data window's size.
struct PartIn {
  std::string name;  // the part name; only multi-part files
  std::vector<Chan> chans;
  int w, h, x = 0, y = 0;    // data window
  int fullW = 0, fullH = 0;  // display window from 0, 0; 0: the data window
};

// Writes an EXR in the channels' own types (so an integer channel holds exactly its integers).
bool WriteExr(const std::string& path, const std::vector<PartIn>& parts, const std::string& compression = "") {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return false;
  std::vector<OIIO::ImageSpec> specs;
  for (const PartIn& p : parts) {
    // The first channel's type becomes the spec's overall format, with the channels' own types
    // listed beside it. A part therefore needs at least one channel, or front() has nothing to
    // return.
    OIIO::ImageSpec s(p.w, p.h, static_cast<int>(p.chans.size()), p.chans.front().type);
    s.x = p.x, s.y = p.y;
    s.full_x = s.full_y = 0;
    s.full_width = p.fullW ? p.fullW : p.w, s.full_height = p.fullH ? p.fullH : p.h;
    s.channelnames.clear();
    for (const Chan& c : p.chans) s.channelnames.push_back(c.name), s.channelformats.push_back(c.type);
    if (!p.name.empty()) s.attribute("oiio:subimagename", p.name);
    if (!compression.empty()) s.attribute("compression", compression);
    specs.push_back(s);
  }
  // A multi-part EXR needs the headers of its parts up front, so this first open is given the
  // specs of the whole list and leaves part 0 ready for writing.
  bool ok = out->open(path, static_cast<int>(specs.size()), specs.data());
  for (size_t i = 0; ok && i < parts.size(); ++i) {
    const PartIn& p = parts[i];
    size_t stride = 0;
    // Samples are packed by pixel without padding, each in its own width: two halves and a float
    // take 2 + 2 + 4 = 8 bytes. With TypeUnknown, write_image takes the buffer as this native
    // layout.
    for (const Chan& c : p.chans) stride += c.type.size();
    std::vector<unsigned char> data(stride * p.w * p.h);
    for (int px = 0; px < p.w * p.h; ++px) {
      unsigned char* d = data.data() + px * stride;
      for (const Chan& c : p.chans) {
        const float v = c.v[px];
        if (c.type == OIIO::TypeHalf) {
          // Rounding to half happens here, so a value such as 0.1 is already changed in the file.
          // Expected values for half channels must go through the same rounding.
          Imath::half hv(v);
          std::memcpy(d, &hv, 2);
        } else if (c.type == OIIO::TypeUInt32) {
          // The value arrives as a float, so integers are exact up to 16777216 (2 to the 24th). It
          // must not be negative, since that conversion has no defined result.
          auto u = static_cast<std::uint32_t>(v);
          std::memcpy(d, &u, 4);
        } else {
          std::memcpy(d, &v, 4);
        }
        d += c.type.size();
      }
    }
    // Part 0 is open already. Each later part is entered by appending, in the order in which the
    // specs were declared.
    if (i > 0) ok = out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage);
    ok = ok && out->write_image(OIIO::TypeUnknown, data.data());
  }
  // close() stands first so that it runs after a failed write too, and its own result counts
  // because the file is only finished there.
  ok = out->close() && ok;
  if (!ok) ADD_FAILURE() << path << ": " << out->geterror();
  return ok;
}

// A file as OpenImageIO reads it: per part its spec and each channel by name (integers exact).
struct PartOut {
  OIIO::ImageSpec spec;
  std::map<std::string, std::vector<double>> chans;
};

// Samples are returned as double, which holds both a 32-bit integer and a float exactly, so
// callers can compare with plain equality.
std::vector<PartOut> ReadBack(const std::string& path) {
  std::vector<PartOut> parts;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);  // alpha as stored, nothing premultiplied
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    ADD_FAILURE() << path << ": " << OIIO::geterror();
    return parts;
  }
  // Seeking past the last part returns false, and that ends the loop; the number of parts is not
  // asked for.
  for (int s = 0; in->seek_subimage(s, 0); ++s) {
    PartOut p{in->spec(), {}};
    const size_t n = static_cast<size_t>(p.spec.width) * p.spec.height;
    for (int c = 0; c < p.spec.nchannels; ++c) {
      std::vector<double>& out = p.chans[p.spec.channelnames[c]];
      out.resize(n);
      // Read in its own type because a float has 24 bits of precision and would round a large id.
      if (p.spec.channelformat(c) == OIIO::TypeUInt32) {
        std::vector<std::uint32_t> u(n);
        EXPECT_TRUE(in->read_image(s, 0, c, c + 1, OIIO::TypeUInt32, u.data()));
        std::copy(u.begin(), u.end(), out.begin());
      } else if (p.spec.channelformat(c) == OIIO::TypeUInt16) {
        // Read as float, a 16-bit sample would be scaled to 0..1. Its own type returns the stored
        // count, such as 32768.
        std::vector<std::uint16_t> u(n);
        EXPECT_TRUE(in->read_image(s, 0, c, c + 1, OIIO::TypeUInt16, u.data()));
        std::copy(u.begin(), u.end(), out.begin());
      } else {
        std::vector<float> f(n);
        EXPECT_TRUE(in->read_image(s, 0, c, c + 1, OIIO::TypeFloat, f.data()));
        std::copy(f.begin(), f.end(), out.begin());
      }
    }
    parts.push_back(std::move(p));
  }
  return parts;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Names directly inside the folder, subfolders included but not their contents. Comparing the
// whole set also shows a leftover temporary file whose name the caller does not know.
std::set<std::string> Leaves(const fs::path& dir) {
  std::set<std::string> s;
  for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
  return s;
}

class FrameFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps apart test programs running at the same time, and the counter keeps
    // apart the tests within one program.
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("kelvo_cli_frame_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& leaf) const { return (dir_ / leaf).string(); }

  // The reason starts as "unset", so a successful read has to clear it as well as return true. A
  // function returning a value cannot use ASSERT, so callers check the bitmap before they use it.
  FrameFile Read(const std::string& path, const ReadOptions& options = {}) {
    FrameFile f;
    std::string why = "unset";
    EXPECT_TRUE(cli::ReadFrameFile(path, options, f, why)) << why;
    EXPECT_TRUE(why.empty()) << why;
    return f;
  }

  fs::path dir_;
};

USHORT Q(float v) { return static_cast<USHORT>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f); }

// Follows a role to the channel that feeds it: the part index picks the spec, and the channel
// index picks the name within it. A role without a source gives an empty string.
std::string SourceName(const FrameFile& f, Role r) {
  const cli::ChannelSource s = f.source[static_cast<int>(r)];
  return s.ok() ? f.parts[s.part].spec.channelnames[s.channel] : "";
}

// ---- A Blender-style multilayer file --------------------------------------------------------------

// 3 x 2 pixels of one part, its channels in no particular order. Pixel 0 is HDR, pixel 1 empty
// background (distance 1e10); the mist pass looks like depth to OpenImageIO's guess.
constexpr int kW = 3, kH = 2;
// Red at pixel 0 lies above 1, so the 16-bit bitmap cannot hold it. The writing tests use it to
// tell a kept float from one rebuilt out of 65535.
const std::vector<float> kRed = {5.123457f, 0.3f, 0.5f, 0.0f, 1.0f, 0.25f};
const std::vector<float> kAlpha = {1.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.2f};
const std::vector<float> kDist = {2.0f, 1e10f, 4.5f, 8.0f, 16.0f, 0.5f};

PartIn BlenderPart() {
  const float up[3] = {0, 0, 1};  // world up everywhere but pixel 5: (0, 0.6, 0.8)
  PartIn p{"", {}, kW, kH};
  // The layers' order is mixed so that a lookup by position would fail, and Mist.Z comes before
  // Depth.Z so that taking the first name ending in Z would pick the wrong channel.
  p.chans = {
      {"ViewLayer.Mist.Z", OIIO::TypeFloat, std::vector<float>(6, 0.75f)},
      {"ViewLayer.Normal.Z", OIIO::TypeFloat, {up[2], up[2], up[2], up[2], up[2], 0.8f}},
      {"ViewLayer.Combined.A", OIIO::TypeFloat, kAlpha},
      {"ViewLayer.IndexOB.X", OIIO::TypeFloat, {3, 0, 7.6f, 70000, -2, 12}},
      {"ViewLayer.Depth.Z", OIIO::TypeFloat, kDist},
      {"ViewLayer.Combined.B", OIIO::TypeHalf, std::vector<float>(6, 0.25f)},
      {"ViewLayer.Normal.X", OIIO::TypeFloat, {up[0], up[0], up[0], up[0], up[0], 0}},
      {"ViewLayer.Combined.R", OIIO::TypeFloat, kRed},
      {"ViewLayer.IndexMA.X", OIIO::TypeFloat, {1, 0, 300, 2, 255, 4}},
      {"ViewLayer.Combined.G", OIIO::TypeFloat, {0.5f, 0, 2.0f, 0.5f, 0.5f, 0.5f}},
      {"ViewLayer.Normal.Y", OIIO::TypeFloat, {up[1], up[1], up[1], up[1], up[1], 0.6f}},
  };
  return p;
}

// World to camera: a quarter turn about x (world z up becomes camera y up, world y points into
// the screen) with a uniform scale of 2, which the renormalising must take out.
Matrix3 QuarterTurn() {
  Matrix3 m;
  // Each row is where a world axis lands. World up (0, 0, 1) becomes row 2, (0, 2, 0), and after
  // normalising (0, 1, 0). Pixel 5, (0, 0.6, 0.8), becomes (0, 1.6, -1.2), whose length is 2, so
  // (0, 0.8, -0.6).
  m.SetRow(0, {2, 0, 0});
  m.SetRow(1, {0, 0, -2});
  m.SetRow(2, {0, 2, 0});
  return m;
}

// Packing a normal into 32 bits loses precision, so each component may differ by 1/511 instead of
// having to match exactly.
void ExpectNormal(std::uint32_t packed, Point3 want) {
  Point3 got = DeCompressNormal(packed);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1.0f / 511) << k;
}

TEST_F(FrameFileTest, BlenderLayersFeedColourDepthIdsAndCameraNormals) {
  const std::string path = Path("blender.exr");
  ASSERT_TRUE(WriteExr(path, {BlenderPart()}));
  const Matrix3 toCam = QuarterTurn();
  ReadOptions options;
  // The options keep a pointer, so the matrix has to live until the read is done.
  options.worldToCam = &toCam;
  FrameFile f = Read(path, options);
  ASSERT_TRUE(f.bitmap);
  Bitmap& bm = *f.bitmap;
  ASSERT_EQ(bm.Width(), kW);
  ASSERT_EQ(bm.Height(), kH);
  EXPECT_TRUE(f.isExr);
  EXPECT_EQ(SourceName(f, Role::R), "ViewLayer.Combined.R");
  EXPECT_EQ(SourceName(f, Role::A), "ViewLayer.Combined.A");
  // Both Mist.Z and Depth.Z end in Z; the distance must come from the depth layer.
  EXPECT_EQ(SourceName(f, Role::Depth), "ViewLayer.Depth.Z");
  EXPECT_EQ(SourceName(f, Role::NormalY), "ViewLayer.Normal.Y");
  // The file has no coverage channel, yet the bitmap gets one: it is filled from alpha, as the
  // loop below checks.
  EXPECT_FALSE(f.source[static_cast<int>(Role::Coverage)].ok());
  EXPECT_TRUE(f.worldNormals);
  EXPECT_TRUE(f.warning.empty()) << f.warning;
  // Compared for equality, so a channel without a source, such as the background colour, must not
  // be created either.
  EXPECT_EQ(bm.ChannelsPresent(),
            BMM_CHAN_Z | BMM_CHAN_NODE_ID | BMM_CHAN_MTL_ID | BMM_CHAN_NORMAL | BMM_CHAN_REALPIX | BMM_CHAN_COVERAGE);

  // These pointers lead into the bitmap's own storage and are good only while f is alive.
  const BMM_Color_64* px = bm.Pixels();
  const auto* rp = static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX));
  const auto* z = static_cast<float*>(bm.GetChannel(BMM_CHAN_Z));
  const auto* id = static_cast<USHORT*>(bm.GetChannel(BMM_CHAN_NODE_ID));
  const auto* mtl = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_MTL_ID));
  const auto* n = static_cast<std::uint32_t*>(bm.GetChannel(BMM_CHAN_NORMAL));
  const auto* cov = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_COVERAGE));
  const float green[6] = {0.5f, 0, 2.0f, 0.5f, 0.5f, 0.5f};
  // From the layer's 3, 0, 7.6, 70000, -2, 12: 7.6 rounds to 8, 70000 stops at the 16-bit limit of
  // 65535, and -2 stops at 0 instead of wrapping round.
  const USHORT ids[6] = {3, 0, 8, 65535, 0, 12};
  // Material ids have one byte, so 300 is held at 255. Wrapping would have given 44, the id of
  // some other material.
  const unsigned char mtls[6] = {1, 0, 255, 2, 255, 4};
  // The file stores positive distances, while the bitmap stores camera z, which is negative in
  // front of the camera: 2 becomes -2. The background's 1e10 becomes BMM_NO_Z and not a very
  // distant surface.
  const float depth[6] = {-2.0f, BMM_NO_Z, -4.5f, -8.0f, -16.0f, -0.5f};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // The 16-bit colour is clamped, so red at pixel 0 is 65535 here while the real-pixel channel
    // just below still has about 5.12.
    EXPECT_EQ(px[i], (BMM_Color_64{Q(kRed[i]), Q(green[i]), Q(0.25f), Q(kAlpha[i])}));
    float r, g, b;
    ExpandRealPixel(rp[i], r, g, b);
    // The packed pixel is not exact. The margin is 1/256 of a value just above the largest red,
    // 5.2 / 256 or about 0.02.
    EXPECT_NEAR(r, kRed[i], 5.2f / 256);
    EXPECT_NEAR(g, green[i], 5.2f / 256);
    EXPECT_EQ(z[i], depth[i]);
    EXPECT_EQ(id[i], ids[i]);
    EXPECT_EQ(mtl[i], mtls[i]);
    // Alpha scaled to a byte and rounded: 0.5 gives 127.5 + 0.5 = 128, and 0.2 gives 51.
    EXPECT_EQ(cov[i], static_cast<unsigned char>(kAlpha[i] * 255 + 0.5f));
    // World up is camera up, world y points along -z.
    ExpectNormal(n[i], i == 5 ? Point3(0, 0.8f, -0.6f) : Point3(0, 1, 0));
  }
  // Right after reading, the saved copies equal the bitmap. They must not be views of it, or a
  // later change by a filter could not be told from the original.
  EXPECT_EQ(f.before, std::vector<BMM_Color_64>(px, px + 6));
  EXPECT_EQ(f.depthBefore, std::vector<float>(z, z + 6));
}

TEST_F(FrameFileTest, NormalSpaceFollowsTheOptions) {
  const std::string path = Path("blender.exr");
  ASSERT_TRUE(WriteExr(path, {BlenderPart()}));
  const Matrix3 toCam = QuarterTurn();
  const struct {
    cli::NormalSpace space;
    const Matrix3* toCam;
    bool converted, asStored;
  } cases[] = {{cli::NormalSpace::Auto, nullptr, false, true},
               {cli::NormalSpace::Camera, &toCam, false, false},
               {cli::NormalSpace::World, &toCam, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.space));
    ReadOptions options;
    options.normals = c.space;
    options.worldToCam = c.toCam;
    FrameFile f = Read(path, options);
    ASSERT_TRUE(f.bitmap);
    EXPECT_EQ(f.worldNormals, c.converted);
    // The run says so, once and only where a filter reads them: the frame only tells.
    EXPECT_EQ(f.worldNormalsAsStored, c.asStored);
    EXPECT_TRUE(f.warning.empty()) << f.warning;
    ExpectNormal(static_cast<std::uint32_t*>(f.bitmap->GetChannel(BMM_CHAN_NORMAL))[0],
                 c.converted ? Point3(0, 1, 0) : Point3(0, 0, 1));
  }
}

// ---- Several render layers ----------------------------------------------------------------------

// 2 x 1, Blender's names for three layers: Composite with colour alone (the compositor's
// output), Fore with depth and ids, Main with depth; and a depth channel of no layer.
PartIn LayersPart() {
  auto c = [](const std::string& name, std::vector<float> v) { return Chan{name, OIIO::TypeFloat, std::move(v)}; };
  return {"",
          {c("Composite.Combined.R", {0.1f, 0.2f}), c("Composite.Combined.G", {0.1f, 0.2f}),
           c("Composite.Combined.B", {0.1f, 0.2f}), c("Composite.Combined.A", {1, 1}),
           c("Fore.Combined.R", {0.3f, 0.4f}), c("Fore.Combined.G", {0.3f, 0.4f}), c("Fore.Combined.B", {0.3f, 0.4f}),
           c("Fore.Combined.A", {1, 0.5f}), c("Fore.Depth.Z", {2, 3}), c("Fore.IndexOB.X", {1, 1}),
           c("Main.Combined.R", {0.5f, 0.6f}), c("Main.Combined.G", {0.5f, 0.6f}), c("Main.Combined.B", {0.5f, 0.6f}),
           c("Main.Depth.Z", {4, 5}), c("Z", {9, 9})},
          2,
          1};
}

// Colour and G-buffer come from the chosen layer, or from channels of no layer, never from
// another layer; without a choice, the first layer with a G-buffer of its own.
TEST_F(FrameFileTest, EachLayerReadsItsOwnColourAndGBuffer) {
  const std::string path = Path("layers.exr");
  ASSERT_TRUE(WriteExr(path, {LayersPart()}));
  const struct {
    std::optional<std::string> layer;
    std::string read, r, a, depth, id;
  } cases[] = {
      {std::nullopt, "Fore", "Fore.Combined.R", "Fore.Combined.A", "Fore.Depth.Z", "Fore.IndexOB.X"},
      {"fore", "Fore", "Fore.Combined.R", "Fore.Combined.A", "Fore.Depth.Z", "Fore.IndexOB.X"},
      {"Main", "Main", "Main.Combined.R", "", "Main.Depth.Z", ""},
      {"Composite", "Composite", "Composite.Combined.R", "Composite.Combined.A", "Z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer.value_or("(none)"));
    ReadOptions options;
    options.layer = c.layer;
    FrameFile f = Read(path, options);
    ASSERT_TRUE(f.bitmap);
    EXPECT_EQ(f.layers, (std::vector<std::string>{"Composite", "Fore", "Main"}));
    EXPECT_EQ(f.layer, c.read);
    EXPECT_EQ(SourceName(f, Role::R), c.r);
    EXPECT_EQ(SourceName(f, Role::B), c.read + ".Combined.B");
    EXPECT_EQ(SourceName(f, Role::A), c.a);
    EXPECT_EQ(SourceName(f, Role::Depth), c.depth);
    EXPECT_EQ(SourceName(f, Role::ObjectId), c.id);
  }

  std::vector<std::string> layers;
  std::string chosen, why;
  ASSERT_TRUE(cli::FrameLayers(path, layers, chosen, why)) << why;
  EXPECT_EQ(layers, (std::vector<std::string>{"Composite", "Fore", "Main"}));
  EXPECT_EQ(chosen, "Fore");
  for (const std::string unknown : {"Back", ""}) {
    ReadOptions options;
    options.layer = unknown;
    FrameFile f;
    EXPECT_FALSE(cli::ReadFrameFile(path, options, f, why));
    EXPECT_NE(why.find("no layer \"" + unknown + "\""), std::string::npos) << why;
    EXPECT_NE(why.find("\"Composite\", \"Fore\", \"Main\""), std::string::npos) << why;
    EXPECT_FALSE(f.bitmap);
  }
}

// What the filters change goes into the chosen layer; every other layer keeps its values bit
// for bit.
TEST_F(FrameFileTest, TheOtherLayersAreCarriedThroughUntouched) {
  const std::string in = Path("layers.exr");
  ASSERT_TRUE(WriteExr(in, {LayersPart()}));
  for (const std::string layer : {"Fore", "Main"}) {
    SCOPED_TRACE(layer);
    ReadOptions options;
    options.layer = layer;
    FrameFile f = Read(in, options);
    ASSERT_TRUE(f.bitmap);
    f.bitmap->Pixels()[0].r = 65535;
    static_cast<float*>(f.bitmap->GetChannel(BMM_CHAN_Z))[1] = -7.5f;
    std::string why;
    ASSERT_TRUE(cli::WriteFrameFile(f, Path("out.exr"), false, why)) << why;
    auto want = ReadBack(in);
    const auto got = ReadBack(Path("out.exr"));
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    want[0].chans[layer + ".Combined.R"][0] = 1.0;
    want[0].chans[layer + ".Depth.Z"][1] = 7.5;
    EXPECT_EQ(got[0].chans, want[0].chans);
  }
}

// ---- Plain names, several parts, --channel ----------------------------------------------------------

// 2 x 1: plain names, no alpha, camera-space normals, a second depth-like channel.
PartIn PlainPart() {
  // The depth of -1 stands for a pixel without a usable distance, and the blue background of 2.0
  // lies above what a byte can hold. The channels other.Z and alt.R match no role by default and
  // are there to be chosen by option.
  return {"",
          {{"Z", OIIO::TypeFloat, {3.0f, -1.0f}},
           {"B", OIIO::TypeHalf, {0.5f, 0.25f}},
           {"G", OIIO::TypeHalf, {0.5f, 0.25f}},
           {"R", OIIO::TypeHalf, {1.0f, 0.5f}},
           {"other.Z", OIIO::TypeFloat, {6.0f, 7.0f}},
           {"alt.R", OIIO::TypeFloat, {0.0f, 0.125f}},
           {"N.x", OIIO::TypeFloat, {0, 1}},
           {"N.y", OIIO::TypeFloat, {1, 0}},
           {"N.z", OIIO::TypeFloat, {0, 0}},
           {"coverage", OIIO::TypeFloat, {0.5f, 1.0f}},
           {"background.R", OIIO::TypeFloat, {1.0f, 0}},
           {"background.G", OIIO::TypeFloat, {0.2f, 0}},
           {"background.B", OIIO::TypeFloat, {0, 2.0f}},
           {"id", OIIO::TypeFloat, {4, 5}}},
          2,
          1};
}

TEST_F(FrameFileTest, PlainNamesAndTheirChannels) {
  const std::string path = Path("plain.exr");
  ASSERT_TRUE(WriteExr(path, {PlainPart()}));
  const Matrix3 toCam = QuarterTurn();
  ReadOptions options;
  options.worldToCam = &toCam;  // plain normals are camera space already
  FrameFile f = Read(path, options);
  ASSERT_TRUE(f.bitmap);
  Bitmap& bm = *f.bitmap;
  EXPECT_FALSE(f.source[static_cast<int>(Role::A)].ok());
  EXPECT_FALSE(f.worldNormals);
  // Without an alpha channel the frame counts as opaque, so alpha is 65535 in both pixels.
  EXPECT_EQ(bm.Pixels()[0], (BMM_Color_64{65535, Q(0.5f), Q(0.5f), 65535}));
  EXPECT_EQ(bm.Pixels()[1], (BMM_Color_64{Q(0.5f), Q(0.25f), Q(0.25f), 65535}));
  const auto* z = static_cast<float*>(bm.GetChannel(BMM_CHAN_Z));
  ASSERT_TRUE(z);
  EXPECT_EQ(z[0], -3.0f);
  // A distance of -1 is not in front of the camera, so it is read as no object instead of being
  // negated to +1.
  EXPECT_EQ(z[1], BMM_NO_Z);
  ExpectNormal(static_cast<std::uint32_t*>(bm.GetChannel(BMM_CHAN_NORMAL))[0], {0, 1, 0});
  ExpectNormal(static_cast<std::uint32_t*>(bm.GetChannel(BMM_CHAN_NORMAL))[1], {1, 0, 0});
  const auto* cov = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_COVERAGE));
  EXPECT_EQ(cov[0], 128);  // the coverage channel, not the (missing) alpha
  EXPECT_EQ(cov[1], 255);
  // Background colour is held in bytes: 0.2 gives 51, and 2.0 is clamped to 255.
  const auto* bg = static_cast<BMM_Color_24*>(bm.GetChannel(BMM_CHAN_BG));
  EXPECT_EQ(bg[0], (BMM_Color_24{255, 51, 0}));
  EXPECT_EQ(bg[1], (BMM_Color_24{0, 0, 255}));
  EXPECT_EQ(static_cast<USHORT*>(bm.GetChannel(BMM_CHAN_NODE_ID))[1], 5);
}

TEST_F(FrameFileTest, ChannelOptionsOverrideTheTable) {
  const std::string path = Path("plain.exr");
  ASSERT_TRUE(WriteExr(path, {PlainPart()}));
  {
    ReadOptions options;
    options.channel[static_cast<int>(Role::R)] = "ALT.r";  // case does not matter
    options.channel[static_cast<int>(Role::Depth)] = "other.Z";
    FrameFile f = Read(path, options);
    ASSERT_TRUE(f.bitmap);
    EXPECT_EQ(SourceName(f, Role::R), "alt.R");
    // An option replaces the source of its own role only; green is still found through the table.
    EXPECT_EQ(SourceName(f, Role::G), "G");
    EXPECT_EQ(f.bitmap->Pixels()[1].r, Q(0.125f));
    EXPECT_EQ(static_cast<float*>(f.bitmap->GetChannel(BMM_CHAN_Z))[0], -6.0f);
  }
  ReadOptions options;
  // A chosen channel that does not exist must fail the read. Falling back to the file's Z would
  // quietly use a depth the user did not ask for.
  options.channel[static_cast<int>(Role::Depth)] = "nothere";
  FrameFile f;
  std::string why;
  EXPECT_FALSE(cli::ReadFrameFile(path, options, f, why));
  // The message uses the option's spelling of the role, Z, and not the enumerator Depth, so the
  // user can match it to what was typed.
  EXPECT_NE(why.find("no channel \"nothere\" for --channel Z=nothere"), std::string::npos) << why;
  EXPECT_NE(why.find(path), std::string::npos) << why;
  EXPECT_FALSE(f.bitmap);

  // Without colour: the names looked for are listed.
  const std::string depthOnly = Path("depth.exr");
  ASSERT_TRUE(WriteExr(depthOnly, {{"", {{"Z", OIIO::TypeFloat, {1, 2}}}, 2, 1}}));
  EXPECT_FALSE(cli::ReadFrameFile(depthOnly, {}, f, why));
  EXPECT_NE(why.find("R, G, B"), std::string::npos) << why;
  EXPECT_NE(why.find("Combined.R"), std::string::npos) << why;
}

TEST_F(FrameFileTest, RoleNamesRoundTrip) {
  // Casting the index to a Role relies on the enumerators running from 0 to kRoleCount - 1 without
  // gaps.
  for (int i = 0; i < cli::kRoleCount; ++i) {
    Role r;
    ASSERT_TRUE(cli::RoleFromName(cli::RoleName(static_cast<Role>(i)), r)) << i;
    EXPECT_EQ(static_cast<int>(r), i);
  }
  Role r;
  EXPECT_TRUE(cli::RoleFromName("OBJECTID", r));
  EXPECT_EQ(r, Role::ObjectId);
  // On the command line the depth role is called Z, so its enumerator's name is not accepted.
  EXPECT_FALSE(cli::RoleFromName("depth", r));
}

// Three parts: colour "rgba" over a 4 x 3 display window with a 2 x 2 data window at (1, 1),
// normals in part "N" and depth in part "depth": the bare "Z" of each is known by its full name.
std::vector<PartIn> TwoParts() {
  // The numbers after the channels are size 2 x 2, offset (1, 1) and display window 4 x 3.
  PartIn colour{"rgba",
                {{"R", OIIO::TypeHalf, {0.1f, 0.2f, 0.3f, 0.4f}},
                 {"G", OIIO::TypeHalf, {0, 0, 0, 0}},
                 {"B", OIIO::TypeHalf, {1, 1, 1, 1}},
                 {"A", OIIO::TypeHalf, {1, 1, 1, 0.5f}}},
                2,
                2,
                1,
                1,
                4,
                3};
  PartIn normal{"N",
                {{"X", OIIO::TypeHalf, std::vector<float>(12, 0)},
                 {"Y", OIIO::TypeHalf, std::vector<float>(12, 0)},
                 {"Z", OIIO::TypeHalf, std::vector<float>(12, 1)}},
                4,
                3};
  PartIn depth{"depth", {{"Z", OIIO::TypeFloat, std::vector<float>(12, 9.0f)}}, 4, 3};
  // Index 5 in a row length of 4 is x 1, y 1, the pixel where the colour part's data window
  // begins.
  depth.chans[0].v[5] = 1.5f;
  return {colour, normal, depth};
}

TEST_F(FrameFileTest, PartsAreNamedAndPlacedInTheDisplayWindow) {
  const std::string path = Path("parts.exr");
  ASSERT_TRUE(WriteExr(path, TwoParts()));
  FrameFile f = Read(path);
  ASSERT_TRUE(f.bitmap);
  ASSERT_EQ(f.parts.size(), 3u);
  Bitmap& bm = *f.bitmap;
  ASSERT_EQ(bm.Width(), 4);
  ASSERT_EQ(bm.Height(), 3);
  // Part indices follow the order in the file: colour 0, normals 1, depth 2.
  EXPECT_EQ(f.source[static_cast<int>(Role::Depth)].part, 2);
  EXPECT_EQ(f.source[static_cast<int>(Role::NormalZ)].part, 1);
  const BMM_Color_64* px = bm.Pixels();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // The data window covers x 1..2 and y 1..2. The upper bound of y needs no check because the
      // loop stops at 2.
      const bool inside = x >= 1 && x <= 2 && y >= 1;
      // Turns a display position into the colour part's own index: (2, 2) gives 1 * 2 + 1 = 3, the
      // pixel with red 0.4 and alpha 0.5. Outside the window i has no meaning and is not used.
      const int i = (y - 1) * 2 + (x - 1);
      const BMM_Color_64 want =
          inside ? BMM_Color_64{Q(Imath::half(0.1f * (i + 1))), 0, 65535, Q(i == 3 ? 0.5f : 1.0f)} : BMM_Color_64{};
      EXPECT_EQ(px[y * 4 + x], want) << x << "," << y;
    }
  EXPECT_EQ(static_cast<float*>(bm.GetChannel(BMM_CHAN_Z))[5], -1.5f);
  ASSERT_TRUE(bm.GetChannel(BMM_CHAN_NORMAL));
  ExpectNormal(static_cast<std::uint32_t*>(bm.GetChannel(BMM_CHAN_NORMAL))[5], {0, 0, 1});
}

// For an output that carries no part on, a part no role reads is not decoded; the bitmap is the
// same, an image of it the same bytes, and carrying the parts on is refused, not half done.
TEST_F(FrameFileTest, PartsNoRoleReadsCanStayUndecoded) {
  const std::string path = Path("extra.exr");
  std::vector<PartIn> parts = TwoParts();
  // Its full name is extra.X, which no role looks for, so this is the part that may be skipped.
  parts.push_back({"extra", {{"X", OIIO::TypeHalf, std::vector<float>(12, 0.25f)}}, 4, 3});
  ASSERT_TRUE(WriteExr(path, parts));
  ReadOptions some;
  some.everyPart = false;
  FrameFile all = Read(path), used = Read(path, some);
  ASSERT_TRUE(all.bitmap && used.bitmap);
  ASSERT_EQ(used.parts.size(), 4u);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(used.parts[p].planes, all.parts[p].planes) << p;
  // The skipped part is still listed with its index, so part numbers stay the same; only its
  // planes are empty.
  EXPECT_TRUE(used.parts[3].planes.empty());
  EXPECT_EQ(used.before, all.before);
  EXPECT_EQ(used.depthBefore, all.depthBefore);
  std::string why;
  // A PNG is made from the bitmap alone, so the missing planes do not matter to it.
  ASSERT_TRUE(cli::WriteFrameFile(all, Path("all.png"), false, why)) << why;
  ASSERT_TRUE(cli::WriteFrameFile(used, Path("used.png"), false, why)) << why;
  std::ifstream a(Path("all.png"), std::ios::binary), b(Path("used.png"), std::ios::binary);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files into the log.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(a), {}) == std::string(std::istreambuf_iterator<char>(b), {}));
  EXPECT_FALSE(cli::WriteFrameFile(used, Path("carried.exr"), false, why));
  EXPECT_NE(why.find("every part"), std::string::npos) << why;
  // The refusal has to come before the target appears, or a file lacking a part would remain.
  EXPECT_FALSE(fs::exists(Path("carried.exr")));
}

TEST_F(FrameFileTest, IntegerIdsStayExact) {
  // The planes are floats, and 16777216 is the end of the range in which a float holds each whole
  // number. 12345 fits the bitmap's 16 bits, while 70000 does not.
  const std::vector<float> ids = {0, 12345, 70000, 16777216};
  const std::string path = Path("ids.exr");
  ASSERT_TRUE(WriteExr(path, {{"",
                               {{"R", OIIO::TypeFloat, {0, 0, 0, 0}},
                                {"G", OIIO::TypeFloat, {0, 0, 0, 0}},
                                {"B", OIIO::TypeFloat, {0, 0, 0, 0}},
                                {"objectId", OIIO::TypeUInt32, ids},
                                {"materialId", OIIO::TypeUInt32, {0, 7, 300, 255}}},
                               4,
                               1}}));
  FrameFile f = Read(path);
  ASSERT_TRUE(f.bitmap);
  const cli::ChannelSource s = f.source[static_cast<int>(Role::ObjectId)];
  ASSERT_TRUE(s.ok());
  // The plane keeps the full id. Only the bitmap's copy is limited, so 70000 is 70000 here and
  // 65535 below.
  EXPECT_EQ(f.parts[s.part].planes[s.channel], ids);
  const auto* id = static_cast<USHORT*>(f.bitmap->GetChannel(BMM_CHAN_NODE_ID));
  const auto* mtl = static_cast<unsigned char*>(f.bitmap->GetChannel(BMM_CHAN_MTL_ID));
  const USHORT wantId[4] = {0, 12345, 65535, 65535};
  const unsigned char wantMtl[4] = {0, 7, 255, 255};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(id[i], wantId[i]) << i;
    EXPECT_EQ(mtl[i], wantMtl[i]) << i;
  }
  // Carried on into the output as the integers they are.
  std::string why;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("out.exr"), false, why)) << why;
  auto back = ReadBack(Path("out.exr"));
  ASSERT_EQ(back.size(), 1u);
  // The output must take ids from the planes. Taken from the bitmap, both 70000 and 16777216 would
  // have come back as 65535.
  EXPECT_EQ(back[0].chans["objectId"], std::vector<double>(ids.begin(), ids.end()));
}

// Each channel's samples as OpenImageIO reads them in a type, bit for bit (NaN payloads too).
std::vector<std::uint32_t> ChannelBits(const std::string& path, int c, OIIO::TypeDesc type) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return {};
  const size_t n = static_cast<size_t>(in->spec().width) * in->spec().height;
  // Cleared first, because a half fills just two of the four bytes and the rest must be the same
  // on both sides.
  std::vector<std::uint32_t> bits(n, 0);
  std::vector<unsigned char> raw(n * type.size());
  EXPECT_TRUE(in->read_image(0, 0, c, c + 1, type, raw.data()));
  for (size_t i = 0; i < n; ++i) std::memcpy(&bits[i], raw.data() + i * type.size(), type.size());
  return bits;
}

// Chunks of every size the compressions use (the last one short), halves with every kind of
// special value: the planes hold what OpenImageIO reads, and a frame the filters leave alone is
// written back with the same samples, bit for bit.
TEST_F(FrameFileTest, EveryCompressionReadsAndCarriesOnTheSamples) {
  // In EXR, zip packs 16 rows at a time and piz 32, so 37 rows give 16 + 16 + 5 and 32 + 5, each
  // with a short last chunk. The other three work row by row.
  const int w = 19, h = 37, n = w * h;
  // Both zeros, values at the small end of the half range, its largest finite value 65504, both
  // infinities and two ordinary numbers.
  const float specials[] = {0.0f, -0.0f, 5.96e-8f, 6.1e-5f, 65504.0f, INFINITY, -INFINITY, 0.333f, -2.5f};
  std::vector<float> r(n), a(n), x(n), id(n);
  for (int i = 0; i < n; ++i) {
    r[i] = 0.01f * i - 0.7f;
    a[i] = specials[i % 9];
    // Spreads the ids over the range below 2 to the 24th, where a float is exact: i = 300 gives
    // 19661100 - 16777216 = 2883884. The largest product, 702 * 65537, still fits an int.
    id[i] = static_cast<float>(i * 65537 % 16777216);
    x[i] = i * 0.37f;
  }
  std::uint32_t nanBits[] = {0x7f802000u, 0x7fc02000u, 0xffa00000u};  // signalling, quiet, negative
  // Copied as bytes, since moving a signalling NaN as a number may change its bits. The payloads
  // use bit 13 and above, the ones a half has room for.
  for (int k = 0; k < 3; ++k) std::memcpy(&a[10 + k], &nanBits[k], 4);
  const std::vector<PartIn> parts = {{"",
                                      {{"R", OIIO::TypeFloat, r},
                                       {"G", OIIO::TypeHalf, x},
                                       {"B", OIIO::TypeFloat, x},
                                       {"A", OIIO::TypeHalf, a},
                                       {"objectId", OIIO::TypeUInt32, id},
                                       {"N.x", OIIO::TypeHalf, a}},
                                      w,
                                      h}};
  // These five are lossless. A lossy compression could not meet a comparison bit for bit.
  for (const char* compression : {"zip", "zips", "none", "piz", "rle"}) {
    SCOPED_TRACE(compression);
    const std::string in = Path(std::string("c_") + compression + ".exr"), out = Path("out.exr");
    ASSERT_TRUE(WriteExr(in, parts, compression));
    FrameFile f = Read(in);
    ASSERT_TRUE(f.bitmap);
    const OIIO::ImageSpec& spec = f.parts[0].spec;
    for (int c = 0; c < spec.nchannels; ++c) {
      const bool integral = spec.channelformat(c) == OIIO::TypeUInt32;
      // The expected samples come from OpenImageIO's reading of the file and not from the arrays
      // above, because the half channels were rounded on writing.
      std::vector<std::uint32_t> expect = ChannelBits(in, c, integral ? OIIO::TypeUInt32 : OIIO::TypeFloat);
      std::vector<std::uint32_t> got(n);
      for (int i = 0; i < n; ++i) {
        const float v = f.parts[0].planes[c][i];
        // An integer sample sits in the plane as a float of the same value, so it is converted; a
        // float sample is compared by its bit pattern.
        if (integral)
          got[i] = static_cast<std::uint32_t>(v);
        else
          std::memcpy(&got[i], &v, 4);
      }
      EXPECT_EQ(got, expect) << spec.channelnames[c];
    }
    std::string why;
    ASSERT_TRUE(cli::WriteFrameFile(f, out, false, why)) << why;
    // Each channel is compared in its stored type, so a half that went through a float plane must
    // return to the same 16 bits.
    for (int c = 0; c < spec.nchannels; ++c) {
      const OIIO::TypeDesc type = spec.channelformat(c);
      EXPECT_EQ(ChannelBits(out, c, type), ChannelBits(in, c, type)) << spec.channelnames[c];
    }
  }
}

TEST_F(FrameFileTest, BadFilesFailWithTheirReason) {
  std::ofstream(Path("text.exr")) << "not an image at all";
  ASSERT_TRUE(WriteExr(Path("whole.exr"), {BlenderPart()}));
  const std::string whole = ReadBytes(Path("whole.exr"));
  std::ofstream(Path("cut.exr"), std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
  // A part of no known type with a channel of a sample type the format does not have: the EXR
  // library passes it on, and the image library stops the process on it.
  ASSERT_TRUE(WriteExr(Path("parts.exr"), TwoParts()));
  std::string typed = ReadBytes(Path("parts.exr"));
  const size_t list = typed.find(std::string("chlist") + '\0'), kind = typed.find("scanlineimage");
  ASSERT_NE(list, std::string::npos);
  ASSERT_NE(kind, std::string::npos);
  typed[typed.find('\0', list + 7 + 4) + 1] = 3;  // past the list's size and its first name
  typed[kind] = '?';
  std::ofstream(Path("sample_type.exr"), std::ios::binary) << typed;
  // A channel list whose declared size runs past its contents: the EXR library reads the list by
  // its contents and the header after it from there, which the size checks could not follow (the
  // fuzzer found a string attribute of 1.9 GB behind one).
  std::string padded = whole;
  const size_t chlist = padded.find(std::string("chlist") + '\0');
  ASSERT_NE(chlist, std::string::npos);
  std::int32_t listSize = 0;
  std::memcpy(&listSize, padded.data() + chlist + 7, 4);
  const std::int32_t longer = listSize + 2;
  std::memcpy(padded.data() + chlist + 7, &longer, 4);
  padded.insert(chlist + 11 + static_cast<size_t>(listSize), 2, '\0');
  std::ofstream(Path("padded.exr"), std::ios::binary) << padded;
  fs::create_directories(Path("folder.exr"));
  {
    OIIO::ImageSpec spec(2, 1, 1, OIIO::TypeFloat);
    spec.channelnames = {"R"};
    spec.deep = true;
    OIIO::DeepData deep(spec);
    auto out = OIIO::ImageOutput::create(Path("deep.exr"));
    ASSERT_TRUE(out && out->open(Path("deep.exr"), spec) && out->write_deep_image(deep) && out->close());
  }
  // A PNG cut inside its pixels, and one cut after its header: refused before the image library
  // reads past the end (where it loses memory and prints to the terminal). One that only lacks
  // its end chunk is still read.
  const std::vector<float> grey(6, 0.5f);
  ASSERT_TRUE(WriteExr(
      Path("whole.png"),
      {{"", {{"R", OIIO::TypeFloat, grey}, {"G", OIIO::TypeFloat, grey}, {"B", OIIO::TypeFloat, grey}}, 3, 2}}));
  const std::string png = ReadBytes(Path("whole.png"));
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  ASSERT_EQ(png.substr(png.size() - 8, 4), "IEND");
  std::ofstream(Path("cut.png"), std::ios::binary) << png.substr(0, idat + 8);
  std::ofstream(Path("header.png"), std::ios::binary) << png.substr(0, 8 + 25);  // signature, IHDR
  std::ofstream(Path("no_end.png"), std::ios::binary) << png.substr(0, png.size() - 12);
  const struct {
    std::string leaf, reason;
  } cases[] = {{"missing.exr", "not found"},
               {"text.exr", "not an image"},
               {"cut.exr", "damaged"},
               {"folder.exr", "folder"},
               {"deep.exr", "deep"},
               {"sample_type.exr", "sample type"},
               {"padded.exr", "channel list"},
               {"cut.png", "cut short"},
               {"header.png", "cut short"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    FrameFile f;
    std::string why;
    EXPECT_FALSE(cli::ReadFrameFile(Path(c.leaf), {}, f, why));
    EXPECT_NE(why.find(Path(c.leaf)), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_FALSE(f.bitmap);
  }
  EXPECT_TRUE(Read(Path("no_end.png")).bitmap);
}

// Headers that claim more than the file holds, or more memory than the budget allows, are refused
// with their reason before the image library or the reader allocates what they claim (tens of
// gigabytes each: a test that allocated them would not get to its end).
TEST_F(FrameFileTest, SizesBeyondTheFileOrTheBudgetAreRefusedBeforeAnyPixelIsRead) {
  using hand_exr::Attr;
  using hand_exr::Exr;
  using hand_exr::Le32;
  Exr display;  // two by two pixels in a frame of 32768 x 32768
  display.displayWidth = display.displayHeight = 32768;
  Exr piz;  // 32768 x 32768 pixels in empty chunks: piz bounds nothing, the budget does
  piz.width = piz.height = piz.displayWidth = piz.displayHeight = 32768;
  piz.compression = 4;
  piz.linesPerChunk = 32;
  piz.stored = 0;
  Exr zip = piz;  // the same in one byte a chunk: deflate never comes to that many pixels
  zip.compression = 3;
  zip.linesPerChunk = 16;
  zip.stored = 1;
  Exr attribute;  // a comment said to be 2 GiB long
  attribute.attributes = std::string("comments") + '\0' + "string" + '\0' + Le32(0x7ffffff0) + "x";
  attribute.chunks = false;
  Exr table;  // 2^30 lines, one a chunk, and no table
  table.height = 1 << 30;
  table.width = table.displayWidth = table.displayHeight = 1;
  table.chunks = false;
  Exr chunk;  // its first chunk said to be 2 GiB long
  chunk.firstSize = 0x7ffffff0;
  // Two parts, the second counting 2^31 - 1 chunks.
  std::string parts = std::string("\x76\x2f\x31\x01", 4) + Le32(2 | 0x1000);
  for (const auto& [name, count] : {std::pair{"a", 2}, std::pair{"b", 0x7fffffff}}) {
    Exr p;
    p.attributes =
        Attr("name", "string", name) + Attr("type", "string", "scanlineimage") + Attr("chunkCount", "int", Le32(count));
    parts += p.Header();
  }
  parts += '\0';

  const struct {
    std::string leaf, bytes, reason;
  } cases[] = {
      {"display.exr", display.Bytes(), "needs"},
      {"piz.exr", piz.Bytes(), "needs"},
      {"zip.exr", zip.Bytes(), "cannot hold 32768 x 32768 pixels of 3 channels"},
      {"attribute.exr", attribute.Bytes(), "header attribute \"comments\" claims 2.0 GiB"},
      {"table.exr", table.Bytes(), "offset table lists 1073741824 chunks"},
      {"chunk.exr", chunk.Bytes(), "chunk 0 claims 2.0 GiB"},
      {"parts.exr", parts, "offset tables list 2147483649 chunks"},
  };
  ReadOptions options;
  options.memory.bytes = 1LL << 30;
  options.memory.source = "--max-memory";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    std::ofstream(Path(c.leaf), std::ios::binary) << c.bytes;
    FrameFile f;
    std::string why;
    EXPECT_FALSE(cli::ReadFrameFile(Path(c.leaf), options, f, why));
    EXPECT_NE(why.find(Path(c.leaf)), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_FALSE(f.bitmap);
    if (c.reason == "needs") {
      EXPECT_NE(why.find("32768 x 32768 pixels"), std::string::npos) << why;
      EXPECT_NE(why.find("the memory budget is 1.0 GiB (--max-memory)"), std::string::npos) << why;
    }
  }
  // The same hand-built file without the lies reads, with its pixels.
  Exr plain;
  plain.Write(Path("plain.exr"));
  const FrameFile f = Read(Path("plain.exr"), options);
  ASSERT_TRUE(f.bitmap);
  EXPECT_EQ(f.bitmap->Width(), 2);
}

// A frame is held against the budget with every frame in flight beside it, by the same measure
// the run takes before its first frame.
TEST_F(FrameFileTest, TheBudgetCountsEveryFrameInFlight) {
  ASSERT_TRUE(WriteExr(Path("plain.exr"), {PlainPart()}));
  cli::FrameMeasure m;
  std::string why;
  ASSERT_TRUE(cli::MeasureFrameFile(Path("plain.exr"), {}, m, why)) << why;
  EXPECT_GT(m.planeBytes, 0);
  EXPECT_GT(m.frameBytes, m.planeBytes);
  ReadOptions options;
  options.memory.held = 1000;
  options.memory.perPixel = 50;
  options.memory.bytes = cli::MemoryNeed(m, options.memory);
  EXPECT_TRUE(Read(Path("plain.exr"), options).bitmap);
  options.memory.frames = 2;
  FrameFile f;
  EXPECT_FALSE(cli::ReadFrameFile(Path("plain.exr"), options, f, why));
  EXPECT_NE(why.find("2 frames in flight"), std::string::npos) << why;
  EXPECT_NE(why.find("the memory budget is " + cli::MemoryText(options.memory.bytes)), std::string::npos) << why;
}

TEST(MemorySizes, ReadAsTheCommandLineWritesThem) {
  const struct {
    const char* text;
    long long bytes;
  } sizes[] = {{"512M", 512LL << 20}, {"8G", 8LL << 30},  {"1.5G", 3LL << 29}, {"1024", 1024},
               {"64KiB", 64 << 10},   {"2tb", 2LL << 40}, {"1k", 1024}};
  for (const auto& s : sizes) {
    long long bytes = 0;
    std::string why;
    EXPECT_TRUE(cli::ParseMemorySize(s.text, bytes, why)) << s.text << ": " << why;
    EXPECT_EQ(bytes, s.bytes) << s.text;
  }
  for (const char* text : {"", "8X", "-1", "0", "1.5", "G", "1..5G", ".5G", "1e9", " 8G", "8 G", "99999999999T"}) {
    long long bytes = 0;
    std::string why;
    EXPECT_FALSE(cli::ParseMemorySize(text, bytes, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
  EXPECT_EQ(cli::MemoryText(684), "684 bytes");
  EXPECT_EQ(cli::MemoryText(24LL << 30), "24.0 GiB");
}

// What the machine leaves: MemAvailable, or less where a control group the process is in has
// less room (v2 at any level up from its own group, v1 by its hierarchical limit), the group's
// inactive file cache counted as room.
TEST_F(FrameFileTest, AvailableMemoryKeepsToTheControlGroup) {
  const auto write = [&](const std::string& leaf, const std::string& text) {
    fs::create_directories(fs::path(Path(leaf)).parent_path());
    std::ofstream(Path(leaf)) << text;
  };
  const struct {
    std::string name, self;
    std::vector<std::pair<std::string, std::string>> files;
    long long bytes;
  } cases[] = {
      {"none", "0::/\n", {}, 8LL << 30},
      {"v2",
       "0::/job/step\n",
       {{"job/memory.max", "2147483648\n"},
        {"job/memory.current", "1073741824\n"},
        {"job/memory.stat", "anon 1\ninactive_file 268435456\n"},
        {"job/step/memory.max", "max\n"},
        {"job/step/memory.current", "1073741824\n"}},
       (1LL << 30) + (256LL << 20)},
      {"v1",
       "5:cpu,cpuacct:/\n4:memory:/job\n",
       {{"memory/job/memory.stat", "hierarchical_memory_limit 4294967296\ntotal_inactive_file 0\n"},
        {"memory/job/memory.usage_in_bytes", "1073741824\n"}},
       3LL << 30},
      {"v1 without a limit",
       "4:memory:/job\n",
       {{"memory/job/memory.stat", "hierarchical_memory_limit 9223372036854771712\n"},
        {"memory/job/memory.usage_in_bytes", "1073741824\n"}},
       8LL << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = c.name + "/";
    write(root + "proc/meminfo", "MemTotal:       16777216 kB\nMemAvailable:    8388608 kB\n");
    write(root + "proc/self/cgroup", c.self);
    fs::create_directories(Path(root + "cgroup"));
    for (const auto& [leaf, text] : c.files) write(root + "cgroup/" + leaf, text);
    EXPECT_EQ(cli::AvailableMemory(Path(root + "proc"), Path(root + "cgroup")), c.bytes);
  }
}

// ---- Writing ------------------------------------------------------------------------------------

TEST_F(FrameFileTest, ExrKeepsEveryChannelAndTheFloatsTheFiltersLeftAlone) {
  const std::string in = Path("blender.exr");
  ASSERT_TRUE(WriteExr(in, {BlenderPart()}));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  BMM_Color_64* px = f.bitmap->Pixels();
  // Whether a sample changed is decided for each colour channel on its own, so a pixel can mix new
  // 16-bit values with an original float.
  px[2] = {1000, px[2].g, 3000, px[2].a};  // green stays: 2.0 survives beside new red and blue
  px[3].r = 12345;
  auto* z = static_cast<float*>(f.bitmap->GetChannel(BMM_CHAN_Z));
  // Camera z is negated on the way out, so this is expected as distance 7.5.
  z[3] = -7.5f;
  z[4] = BMM_NO_Z;  // no object: the original distance stays
  z[5] = 1.0f;      // behind the camera: likewise

  std::string why;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("out.exr"), false, why)) << why;
  // The expectation is the input itself with just the changed samples patched, so a channel the
  // writer drops, renames or alters shows up as well.
  auto want = ReadBack(in);
  auto got = ReadBack(Path("out.exr"));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(got[0].spec.channelformat(0), want[0].spec.channelformat(0));
  std::vector<double> r = want[0].chans["ViewLayer.Combined.R"], b = want[0].chans["ViewLayer.Combined.B"];
  std::vector<double> dist = want[0].chans["ViewLayer.Depth.Z"];
  // A changed sample is rebuilt from 16 bits: 1000 / 65535, about 0.01526.
  r[2] = 1000 / 65535.0f, r[3] = 12345 / 65535.0f;
  b[2] = static_cast<float>(Imath::half(3000 / 65535.0f));  // a half channel stays half
  dist[3] = 7.5f;
  want[0].chans["ViewLayer.Combined.R"] = r;
  want[0].chans["ViewLayer.Combined.B"] = b;
  want[0].chans["ViewLayer.Depth.Z"] = dist;
  EXPECT_EQ(got[0].chans, want[0].chans);  // names, and every value bit for bit
  // The bitmap held 65535 for this pixel; the original 5.123457 returns because the value was not
  // touched.
  EXPECT_EQ(got[0].chans["ViewLayer.Combined.R"][0], 5.123457f);
  EXPECT_EQ(got[0].spec.format, want[0].spec.format);
  for (const auto& [name, v] : want[0].chans) {
    const int c = got[0].spec.channelindex(name);
    // channelindex gives -1 for a missing name, which must not reach channelformat.
    ASSERT_GE(c, 0) << name;
    EXPECT_EQ(got[0].spec.channelformat(c), want[0].spec.channelformat(want[0].spec.channelindex(name))) << name;
  }
}

// With HDR kept, a changed float channel takes its original value plus the 16-bit change, so a
// value above 1 survives; unchanged channels and alpha follow the plain rule.
TEST_F(FrameFileTest, KeptHdrAddsTheChangeOntoTheOriginalFloats) {
  const std::string in = Path("blender.exr");
  ASSERT_TRUE(WriteExr(in, {BlenderPart()}));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  f.keepHdr = true;
  BMM_Color_64* px = f.bitmap->Pixels();
  // The change is (60000 - 65535) / 65535, about -0.0845, so the result is about 5.039. Under the
  // plain rule it would be 60000 / 65535, about 0.916, and the highlight would be lost.
  px[0].r = 60000;  // 5.12 read as 65535, lowered by a blend
  px[3].r = static_cast<USHORT>(px[3].r + 1000);
  std::string why;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("hdr.exr"), false, why)) << why;
  const auto want = ReadBack(in), got = ReadBack(Path("hdr.exr"));
  const std::vector<double>& r0 = want[0].chans.at("ViewLayer.Combined.R");
  const std::vector<double>& r = got[0].chans.at("ViewLayer.Combined.R");
  // Compared with a small tolerance because the sum is formed here in double and may round
  // differently from the writer's.
  EXPECT_FLOAT_EQ(r[0], r0[0] + (60000.0 - 65535.0) / 65535.0);
  EXPECT_FLOAT_EQ(r[3], r0[3] + 1000.0 / 65535.0);
  EXPECT_EQ(r[1], r0[1]);
  EXPECT_EQ(got[0].chans.at("ViewLayer.Combined.G"), want[0].chans.at("ViewLayer.Combined.G"));
}

TEST_F(FrameFileTest, ExrWithoutAlphaGainsOneWhenTheFiltersChangeIt) {
  const std::string in = Path("plain.exr");
  ASSERT_TRUE(WriteExr(in, {PlainPart()}));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  std::string why;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("same.exr"), false, why)) << why;
  // Alpha was filled in as opaque on reading and is unchanged, so no channel is invented for it.
  EXPECT_EQ(ReadBack(Path("same.exr"))[0].chans.count("A"), 0u);

  f.bitmap->Pixels()[1].a = 32768;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("alpha.exr"), false, why)) << why;
  auto got = ReadBack(Path("alpha.exr"));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].chans.count("A"), 1u);
  // One changed pixel brings in the whole channel, so the untouched pixel is written too, as 1.
  // The other is 32768 / 65535, which rounds to 0.5 as a half.
  EXPECT_EQ(got[0].chans["A"], (std::vector<double>{1.0, static_cast<float>(Imath::half(32768 / 65535.0f))}));
  EXPECT_EQ(got[0].chans.size(), PlainPart().chans.size() + 1);
}

TEST_F(FrameFileTest, MultiPartExrKeepsItsParts) {
  const std::string in = Path("parts.exr");
  ASSERT_TRUE(WriteExr(in, TwoParts()));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  // Display position (2, 1) less the offset (1, 1) is data position (1, 0), hence index 1 in the
  // part.
  f.bitmap->Pixels()[1 * 4 + 2].r = 0;  // data pixel 1 of the colour part
  std::string why;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("out.exr"), false, why)) << why;
  auto want = ReadBack(in);
  auto got = ReadBack(Path("out.exr"));
  ASSERT_EQ(got.size(), 3u);
  want[0].chans["R"][1] = 0;
  // The parts must also keep their order, names and windows; a data window grown to the display
  // size would fail here even with the right colours.
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(got[p].spec.get_string_attribute("oiio:subimagename"),
              want[p].spec.get_string_attribute("oiio:subimagename"));
    EXPECT_EQ(got[p].spec.x, want[p].spec.x);
    EXPECT_EQ(got[p].spec.y, want[p].spec.y);
    EXPECT_EQ(got[p].spec.width, want[p].spec.width);
    EXPECT_EQ(got[p].spec.full_width, want[p].spec.full_width);
    EXPECT_EQ(got[p].chans, want[p].chans);
  }
}

TEST_F(FrameFileTest, EffectOnlyIsTheDifference) {
  const std::string in = Path("plain.exr");
  ASSERT_TRUE(WriteExr(in, {PlainPart()}));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  BMM_Color_64* px = f.bitmap->Pixels();
  px[0].b += 6000;  // brighter
  px[1].g -= 1000;  // darker
  px[1].r += 500;
  std::string why;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("fx.exr"), true, why)) << why;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("fx.png"), true, why)) << why;

  auto exr = ReadBack(Path("fx.exr"));
  ASSERT_EQ(exr.size(), 1u);
  EXPECT_EQ(exr[0].spec.nchannels, 4);
  EXPECT_EQ(exr[0].spec.format, OIIO::TypeFloat);
  auto F = [](double v) { return static_cast<double>(static_cast<float>(v) / 65535.0f); };
  EXPECT_EQ(exr[0].chans["R"], (std::vector<double>{0, F(500)}));
  EXPECT_EQ(exr[0].chans["G"], (std::vector<double>{0, F(-1000)}));
  EXPECT_EQ(exr[0].chans["B"], (std::vector<double>{F(6000), 0}));
  EXPECT_EQ(exr[0].chans["A"], (std::vector<double>{F(6000), F(500)}));

  auto png = ReadBack(Path("fx.png"));
  ASSERT_EQ(png.size(), 1u);
  EXPECT_EQ(png[0].spec.format, OIIO::TypeUInt16);
  // Straight colour: the effect over its own alpha, the brightest of its three.
  EXPECT_EQ(png[0].chans["R"], (std::vector<double>{0, 65535}));
  EXPECT_EQ(png[0].chans["G"], (std::vector<double>{0, 0}));  // a darkening cannot be added
  EXPECT_EQ(png[0].chans["B"], (std::vector<double>{65535, 0}));
  EXPECT_EQ(png[0].chans["A"], (std::vector<double>{6000, 500}));
}

TEST_F(FrameFileTest, OtherFormatsAre16BitFromTheBitmap) {
  const std::string in = Path("plain.exr");
  ASSERT_TRUE(WriteExr(in, {PlainPart()}));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  f.bitmap->Pixels()[0] = {1, 2, 3, 4};
  f.colourAsStored = true;  // the 16-bit values, not encoded; the sRGB encoding is tested below
  std::string why;
  // PNG holds straight colour: premultiplied 1 of alpha 4 is a quarter, as its writer divides
  // it. TIFF holds it associated, and says so.
  for (auto [leaf, red] : {std::pair{"out.png", 16383}, {"out.tif", 1}}) {
    SCOPED_TRACE(leaf);
    ASSERT_TRUE(cli::WriteFrameFile(f, Path(leaf), false, why)) << why;
    auto back = ReadBack(Path(leaf));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].spec.format, OIIO::TypeUInt16);
    EXPECT_EQ(back[0].chans["R"], (std::vector<double>{double(red), double(Q(0.5f))}));
    EXPECT_EQ(back[0].chans["A"], (std::vector<double>{4, 65535}));
  }

  // A PNG read back as stored and written as EXR: premultiplied again, one part, half colour,
  // and depth the filters added.
  ReadOptions asStored;
  std::string open;
  ASSERT_TRUE(asStored.colour = cli::ColourSpaces::Open({"", "linear"}, open)) << open;
  FrameFile png = Read(Path("out.png"), asStored);
  ASSERT_TRUE(png.bitmap);
  EXPECT_FALSE(png.isExr);
  EXPECT_EQ(png.bitmap->Pixels()[0], (BMM_Color_64{1, 2, 3, 4}));
  png.bitmap->CreateChannels(BMM_CHAN_Z);
  static_cast<float*>(png.bitmap->GetChannel(BMM_CHAN_Z))[1] = -2.5f;
  ASSERT_TRUE(cli::WriteFrameFile(png, Path("again.exr"), false, why)) << why;
  auto exr = ReadBack(Path("again.exr"));
  ASSERT_EQ(exr.size(), 1u);
  EXPECT_EQ(exr[0].spec.channelformat(exr[0].spec.channelindex("R")), OIIO::TypeHalf);
  EXPECT_EQ(exr[0].spec.channelformat(exr[0].spec.channelindex("Z")), OIIO::TypeFloat);
  EXPECT_EQ(exr[0].chans["Z"], (std::vector<double>{1e10f, 2.5}));
  EXPECT_EQ(exr[0].chans["G"][1], static_cast<float>(Imath::half(Q(0.25f) / 65535.0f)));
}

// Linear light from a float file gets the sRGB curve in an integer file; an integer file's
// values are display values already and are written as they were read.
TEST_F(FrameFileTest, IntegerFilesFromFloatInputAreSrgbEncoded) {
  const std::string in = Path("plain.exr");
  ASSERT_TRUE(WriteExr(in, {PlainPart()}));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  std::string why;
  ASSERT_TRUE(cli::WriteFrameFile(f, Path("srgb.png"), false, why)) << why;
  auto back = ReadBack(Path("srgb.png"));
  ASSERT_EQ(back.size(), 1u);
  // 0.5 linear is 0.7354 encoded; 1 stays 1.
  EXPECT_NEAR(back[0].chans["R"][1], 0.735357 * 65535, 1.0);
  EXPECT_EQ(back[0].chans["R"][0], 65535);
  EXPECT_EQ(back[0].chans["A"][1], 65535) << "alpha is not light";

  // This input has integer samples, so its values count as encoded already. A second curve would
  // lift 0.735 to about 0.873.
  FrameFile png = Read(Path("srgb.png"));
  ASSERT_TRUE(png.bitmap);
  ASSERT_TRUE(cli::WriteFrameFile(png, Path("again.png"), false, why)) << why;
  EXPECT_EQ(ReadBack(Path("again.png"))[0].chans["R"], back[0].chans["R"]);
}

TEST_F(FrameFileTest, TheInputIsNeverWrittenOver) {
  const std::string in = Path("plain.exr");
  ASSERT_TRUE(WriteExr(in, {PlainPart()}));
  const std::string bytes = ReadBytes(in);
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  // The frame is changed so that there is something to write; the refusal must not depend on the
  // frame being untouched.
  f.bitmap->Pixels()[0].r = 0;
  // The second path names the same file through a "." folder, so comparing the two strings would
  // not recognise it as the input.
  for (const std::string& target : {in, (dir_ / "." / "plain.exr").string()}) {
    SCOPED_TRACE(target);
    std::string why;
    EXPECT_FALSE(cli::WriteFrameFile(f, target, false, why));
    EXPECT_NE(why.find("input"), std::string::npos) << why;
    EXPECT_EQ(ReadBytes(in), bytes);
    // The refusal must not leave a temporary file beside the input either.
    EXPECT_EQ(Leaves(dir_), std::set<std::string>{"plain.exr"});
  }
}

TEST_F(FrameFileTest, FailedWriteLeavesNothing) {
  const std::string in = Path("plain.exr");
  ASSERT_TRUE(WriteExr(in, {PlainPart()}));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  fs::create_directories(Path("taken.exr"));  // the temporary is written, the rename fails
  // Three stages of failure: the folder does not exist, no format fits the extension, and a folder
  // stands where the finished file should go. The first reason names the missing folder.
  const struct {
    std::string path, reason;
  } cases[] = {{Path("no/such/out.exr"), Path("no/such")},
               {Path("out.unknownformat"), ".unknownformat"},
               {Path("taken.exr"), "replace"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_FALSE(cli::WriteFrameFile(f, c.path, false, why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(Leaves(dir_), (std::set<std::string>{"plain.exr", "taken.exr"}));
    // The folder in the way must stay as it was, with nothing moved into it.
    EXPECT_TRUE(fs::is_empty(Path("taken.exr")));
  }
}

// A frame written again keeps the permission bits the file had (shared with a group, made
// read-only); a new file gets the umask's.
TEST_F(FrameFileTest, AFileWrittenAgainKeepsItsPermissions) {
  const std::string in = Path("plain.exr"), out = Path("out.exr");
  ASSERT_TRUE(WriteExr(in, {PlainPart()}));
  FrameFile f = Read(in);
  ASSERT_TRUE(f.bitmap);
  std::string why;
  ASSERT_TRUE(cli::WriteFrameFile(f, out, false, why)) << why;
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::permissions(out, mode);
    ASSERT_TRUE(cli::WriteFrameFile(f, out, false, why)) << why;
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, mode);
  }
  EXPECT_EQ(Leaves(dir_), (std::set<std::string>{"out.exr", "plain.exr"}));
}

}  // namespace
