// Frames and image files: the core Bitmap functions, pixel encodings and projection, and
// BitmapManager::Load / Write through OpenImageIO. Every image file is written at test time.
#include "host/bitmap.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/report.h"

namespace fs = std::filesystem;

// OpenImageIO 2.4's PNG reader leaks its error text when libpng jumps out of a read of a truncated
// file (PNGInput::PngReadCallback); not ours to fix, so the leak checker is told. The suppression
// needs full stacks (libstdc++ has no frame pointers). Both hooks only matter in sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // The pattern is matched against the frames of a leak's stack, so only leaks that pass through
  // this callback are hidden.
  return "leak:PngReadCallback\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace {

// ---- Core bitmap functions ---------------------------------------------------------------------

BMM_Color_64 Px(int v) { return {USHORT(v), USHORT(v + 1), USHORT(v + 2), USHORT(v + 3)}; }

// A w x h bitmap whose pixel (x, y) is Px(10 * (y * w + x)).
std::unique_ptr<Bitmap> Numbered(int w, int h) {
  // Steps of 10 leave room for the four component values, so no two pixels share a value. In a 4 x
  // 3 bitmap pixel (2, 1) is Px(60), that is {60, 61, 62, 63}.
  auto bm = std::make_unique<Bitmap>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bm->Pixels()[y * w + x] = Px(10 * (y * w + x));
  return bm;
}

// A read that starts inside the bitmap is cut at the end of its row and still succeeds. A start
// outside, or a count of 0, returns 0 and leaves the buffer alone.
TEST(Bitmap, SpansAreClippedToTheRow) {
  auto bm = Numbered(4, 3);
  const BMM_Color_64 mark{7, 7, 7, 7};
  struct Case {
    int x, y, n;
    bool ok;
    int got;  // pixels read from (x, y)
  } cases[] = {{0, 0, 4, true, 4}, {2, 1, 10, true, 2}, {3, 2, 1, true, 1}, {4, 0, 1, false, 0},
               {0, 3, 1, false, 0}, {0, -1, 1, false, 0}, {0, 0, 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " n " << c.n);
    // The buffer is longer than the longest request (10), and the mark shows any element written
    // past the clipped span.
    std::vector<BMM_Color_64> out(12, mark);
    EXPECT_EQ(bm->GetLinearPixels(c.x, c.y, c.n, out.data()) != 0, c.ok);
    // For x 2, y 1, n 10 the row has two pixels left: out[0] is Px(60), out[1] is Px(70), and the
    // other ten stay marked.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], i < c.got ? Px(10 * (c.y * 4 + c.x + i)) : mark) << i;
    std::vector<BMM_Color_64> single(12, mark);
    EXPECT_EQ(bm->GetPixels(c.x, c.y, c.n, single.data()) != 0, c.ok);
    EXPECT_EQ(single, out);
  }

  std::vector<BMM_Color_64> in(6, BMM_Color_64{1, 2, 3, 4});
  // Writes report differently from reads: 1 means that the whole span fitted. A clipped write
  // returns 0 although the pixels inside the row are stored, so 0 does not mean that nothing
  // changed.
  EXPECT_EQ(bm->PutPixels(1, 1, 3, in.data()), 1);
  EXPECT_EQ(bm->PutPixels(2, 2, 6, in.data()), 0);  // clipped: two written
  EXPECT_EQ(bm->PutPixels(4, 0, 2, in.data()), 0);
  EXPECT_EQ(bm->PutPixels(0, 3, 2, in.data()), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // Row 1 took three pixels from x 1, row 2 took two from x 2. Clipped pixels must not run on
      // into the next row, and the calls that start outside must leave no trace.
      bool written = (y == 1 && x >= 1) || (y == 2 && x >= 2);
      EXPECT_EQ(bm->Pixels()[y * 4 + x], written ? in[0] : Px(10 * (y * 4 + x))) << x << "," << y;
    }
}

TEST(Bitmap, GreyIsTheWeightedSum) {
  Bitmap bm(3, 1);
  BMM_Color_64 in[3] = {{1000, 2000, 3000, 0}, {65535, 65535, 65535, 0}, {1, 1, 1, 0}};
  bm.PutPixels(0, 0, 3, in);
  USHORT grey[3] = {};
  EXPECT_NE(bm.Get16Gray(0, 0, 3, grey), 0);
  // The sum is 299000 + 1174000 + 342000 = 1815000, which gives 1815. The weights add up to 1000,
  // so equal components keep their value and white stays 65535 without overflowing.
  EXPECT_EQ(grey[0], (299 * 1000 + 587 * 2000 + 114 * 3000) / 1000);
  EXPECT_EQ(grey[1], 65535);
  EXPECT_EQ(grey[2], 1);
}

TEST(Bitmap, CopyImageCropsAndResizes) {
  auto from = Numbered(2, 2);
  const BMM_Color_64 fill{9, 9, 9, 9};
  Bitmap big(3, 3);
  // Cropping copies the shared top left area at its own size; here the third column and row lie
  // outside the source and take the fill colour.
  EXPECT_EQ(big.CopyImage(from.get(), COPY_IMAGE_CROP, fill), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(big.Pixels()[y * 3 + x], x < 2 && y < 2 ? Px(10 * (y * 2 + x)) : fill);
  Bitmap small(1, 1);
  EXPECT_EQ(small.CopyImage(from.get(), COPY_IMAGE_CROP), 1);
  EXPECT_EQ(small.Pixels()[0], Px(0));
  Bitmap larger(3, 3);  // nearest: 0, 0, 1 across and down; the corners stay the corners
  EXPECT_EQ(larger.CopyImage(from.get(), COPY_IMAGE_RESIZE), 1);
  const int source[3] = {0, 0, 1};
  // Pixel (2, 1) of the enlarged image reads source column 1 and row 0, so it must be Px(10).
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(larger.Pixels()[y * 3 + x], Px(10 * (source[y] * 2 + source[x])));
  Bitmap& twice = larger;
  // A missing source and an unknown operation are both refused with 0.
  EXPECT_EQ(twice.CopyImage(nullptr, COPY_IMAGE_CROP), 0);
  EXPECT_EQ(twice.CopyImage(from.get(), 17), 0);
}

TEST(Bitmap, ChannelsHaveTheirElementSizes) {
  const struct {
    ULONG bit;
    int size;
  } sizes[] = {{BMM_CHAN_Z, 4},      {BMM_CHAN_MTL_ID, 1},   {BMM_CHAN_NODE_ID, 2},
               {BMM_CHAN_UV, 8},     {BMM_CHAN_NORMAL, 4},   {BMM_CHAN_REALPIX, 4},
               {BMM_CHAN_COVERAGE, 1}, {BMM_CHAN_BG, 3},     {BMM_CHAN_NODE_RENDER_ID, 2},
               {BMM_CHAN_NONE, 0},   {BMM_CHAN_Z | BMM_CHAN_UV, 0}, {512, 0}};
  // A size exists for a single known channel bit only; no bit, two bits together or an unknown bit
  // give 0.
  for (const auto& s : sizes) EXPECT_EQ(GBufferChannelSize(s.bit), s.size) << s.bit;

  Bitmap bm(3, 2);
  EXPECT_EQ(bm.ChannelsPresent(), BMM_CHAN_NONE);
  EXPECT_EQ(bm.GetChannel(BMM_CHAN_Z), nullptr);
  EXPECT_EQ(bm.CreateChannels(BMM_CHAN_Z | BMM_CHAN_NODE_ID), BMM_CHAN_Z | BMM_CHAN_NODE_ID);
  // Two of these channels exist already. Asking for them again is no error, and the result still
  // names the full set.
  EXPECT_EQ(bm.CreateChannels(BMM_CHAN_ALL), BMM_CHAN_ALL);
  // Visits the channels one bit at a time. The two-argument GetChannel also reports the type of
  // the data it returns, which has to be the bit asked for.
  for (ULONG bit = 1; bit <= BMM_CHAN_NODE_RENDER_ID; bit <<= 1) {
    ULONG type = 0;
    auto* data = static_cast<unsigned char*>(bm.GetChannel(bit, type));
    ASSERT_NE(data, nullptr) << bit;
    EXPECT_EQ(type, bit);
    for (int i = 0; i < 6; ++i) {
      // New channels are zeroed except depth, which starts at BMM_NO_Z: a depth of 0 would look
      // like a real value.
      if (bit == BMM_CHAN_Z) {
        EXPECT_EQ(reinterpret_cast<float*>(data)[i], BMM_NO_Z);
      } else {
        for (int k = 0; k < GBufferChannelSize(bit); ++k) EXPECT_EQ(data[i * GBufferChannelSize(bit) + k], 0) << bit;
      }
    }
  }
  bm.DeleteChannels(BMM_CHAN_Z | BMM_CHAN_BG);
  // Deleting takes away the named channels and no others; a deleted one reads as null again.
  EXPECT_EQ(bm.ChannelsPresent(), BMM_CHAN_ALL & ~(BMM_CHAN_Z | BMM_CHAN_BG));
  EXPECT_EQ(bm.GetChannel(BMM_CHAN_Z), nullptr);
}

TEST(Pixel, NormalsAndRealPixelsComeBack) {
  // Components of -1, 0 and 1 must come back exactly, even in vectors that are not of unit length.
  // Other values may be off by one step of 1/511.
  const Point3 exact[] = {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0, 0, 0}, {-1, 1, -1}};
  for (const Point3& n : exact) EXPECT_EQ(DeCompressNormal(CompressNormal(n)), n);
  Point3 n = DeCompressNormal(CompressNormal({0.6f, -0.8f, 0.3f}));
  EXPECT_NEAR(n.x, 0.6f, 1.0f / 511);
  EXPECT_NEAR(n.y, -0.8f, 1.0f / 511);
  EXPECT_NEAR(n.z, 0.3f, 1.0f / 511);

  const float values[] = {1e-4f, 0.003f, 0.5f, 1.0f, 2.5f, 37.0f, 1000.0f, 1e6f};
  for (float v : values) {
    float r, g, b;
    // The tolerance of all three components follows the largest one, since they share one
    // exponent. For v = 1000 the blue part, 125, may be off by up to 3.9.
    ExpandRealPixel(MakeRealPixel(v, v / 2, v / 8), r, g, b);
    EXPECT_NEAR(r, v, v / 256) << v;
    EXPECT_NEAR(g, v / 2, v / 256) << v;
    EXPECT_NEAR(b, v / 8, v / 256) << v;
  }
  RealPixel black = MakeRealPixel(0, 0, 0);
  EXPECT_EQ(black.e, 0);
  // Starting from 1 proves that the call writes all three components; black has to overwrite them
  // with 0.
  float r = 1, g = 1, b = 1;
  ExpandRealPixel(black, r, g, b);
  EXPECT_EQ(r + g + b, 0.0f);
  // A negative component becomes 0 and does not disturb the others.
  ExpandRealPixel(MakeRealPixel(-3, 2, 0), r, g, b);
  EXPECT_EQ(r, 0.0f);
  EXPECT_NEAR(g, 2.0f, 2.0f / 256);
}

TEST(RenderInfo, CameraAxisMapsToTheCentreAndUpIsUp) {
  RenderInfo ri;
  // A 90 degree view over 640 pixels gives a scale of 320. At a distance of 10, one unit therefore
  // covers 32 pixels.
  ri.SetPerspective(std::numbers::pi_v<float> / 2, 640, 480);
  Point2 c = ri.MapCamToScreen({0, 0, -10});
  EXPECT_NEAR(c.x, 320, 1e-3);
  EXPECT_NEAR(c.y, 240, 1e-3);
  Point2 up = ri.MapCamToScreen({0, 1, -10});
  EXPECT_NEAR(up.x, 320, 1e-3);
  // The camera looks along -z with y up, while screen rows count downwards, so a point above the
  // axis lands at row 208.
  EXPECT_NEAR(up.y, 240 - 32, 1e-2);  // xscale = 320 / tan(45 deg)
  Point2 right = ri.MapCamToScreen({1, 0, -10});
  EXPECT_NEAR(right.x, 320 + 32, 1e-2);
  // At distance 0 the projection would divide by zero; the result must still be finite.
  Point2 atCamera = ri.MapCamToScreen({1, 1, 0});
  EXPECT_TRUE(std::isfinite(atCamera.x) && std::isfinite(atCamera.y));
}

// ---- Image files -------------------------------------------------------------------------------

std::atomic<int> g_messages{0};
// Written by the handler without a lock, so at most one thread at a time may raise messages in a
// test. In TwoThreadsLoadAtOnce the silent thread raises none.
std::string g_lastCaption;

void CountMessages(const HostReport& r) {
  if (r.kind == HostReport::Message) {
    ++g_messages;
    g_lastCaption = r.source ? r.source : "";
  }
}

// One subimage for WriteParts. The data holds all channels of a pixel together, in the order of
// the channel names, and must cover the full w x h.
struct Part {
  std::string name;  // subimage name, or empty
  std::vector<std::string> channels;
  OIIO::TypeDesc format = OIIO::TypeFloat;
  std::vector<float> data;  // interleaved, width * height * channels
};

// Writes parts (several: a multi-part file) of w x h pixels; data converted by OIIO.
bool WriteParts(const std::string& path, int w, int h, const std::vector<Part>& parts, bool uncompressed = false) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return false;
  std::vector<OIIO::ImageSpec> specs;
  for (const Part& p : parts) {
    OIIO::ImageSpec spec(w, h, static_cast<int>(p.channels.size()), p.format);
    spec.channelnames = p.channels;
    spec.alpha_channel = -1;
    for (size_t i = 0; i < p.channels.size(); ++i)
      if (p.channels[i] == "A") spec.alpha_channel = static_cast<int>(i);
    if (!p.name.empty()) spec.attribute("oiio:subimagename", p.name);
    // Marks the colours as not multiplied by alpha, so that the library stores the numbers as
    // given and the tests can compare them exactly.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (uncompressed) spec.attribute("compression", "none");
    specs.push_back(spec);
  }
  if (parts.size() > 1 && !out->supports("multiimage")) return false;
  // A multi-part file needs the specs of all its parts at the first open. The later parts are then
  // reached one by one with AppendSubimage, in the same order.
  bool ok = out->open(path, static_cast<int>(specs.size()), specs.data());
  for (size_t i = 0; ok && i < parts.size(); ++i) {
    if (i > 0) ok = out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage);
    ok = ok && out->write_image(OIIO::TypeFloat, parts[i].data.data());
  }
  // close() stands first so that it runs even after a failed write; its own failure counts as
  // well.
  ok = out->close() && ok;
  if (!ok) ADD_FAILURE() << path << ": " << out->geterror();
  return ok;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  return static_cast<bool>(f);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A PNG that claims w x h pixels and stops at its (empty) first data chunk.
std::string PngHeaderOnly(std::uint32_t w, std::uint32_t h) {
  // The CRC-32 that PNG puts after each chunk, computed bit by bit. The term 0u - (c & 1) is all
  // ones when the low bit is set and 0 otherwise, so it switches the polynomial on or off without
  // a branch.
  auto crc = [](const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  };
  // PNG numbers are stored with the high byte first: 40000 becomes 00 00 9C 40.
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // The length counts the data alone, while the checksum covers type and data.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  std::string ihdr = be32(w) + be32(h) + std::string{8, 6, 0, 0, 0};  // 8-bit RGBA
  // Signature and checksums are valid, so a reader gets as far as the claimed size before it
  // notices that there are no pixels.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "");
}

// Counts the direct entries, folders included, without descending into them. The write tests use
// it to find leftover files.
int Files(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Gives each test an empty folder of its own, counts the messages reported to the host and keeps
// loading silent. SetUp saves the previous handler and silent mode, and TearDown puts them back,
// so tests do not affect one another.
class ImageFile : public testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running side by side apart, the counter the tests within
    // one process.
    dir_ = fs::temp_directory_path() /
           ("kelvo_bitmap_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    fs::create_directories(dir_);
    g_messages = 0;
    prevHandler_ = SetHostReportHandler(&CountMessages);
    // Silent mode belongs to the calling thread, so a test that starts threads has to set it in
    // each of them.
    prevSilent_ = BitmapManager::SetSilentMode(1);
  }
  void TearDown() override {
    BitmapManager::SetSilentMode(prevSilent_);
    SetHostReportHandler(prevHandler_);
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& leaf) const { return (dir_ / leaf).string(); }

  // Loads and expects success; the result is owned by the caller.
  std::unique_ptr<Bitmap> Load(const std::string& path) {
    BitmapInfo bi;
    bi.SetName(path.c_str());
    // Both outputs start with values that mean failure, so a load that forgets to set them is
    // noticed.
    BMMRES status = BMMRES_IOERROR;
    std::string why = "unset";
    std::unique_ptr<Bitmap> bm(BitmapManager::Load(&bi, &status, &why));
    EXPECT_TRUE(bm) << why;
    EXPECT_EQ(status, BMMRES_SUCCESS);
    EXPECT_TRUE(why.empty()) << why;
    if (bm) {
      // Loading also fills in the descriptor: it must report the size of the bitmap returned.
      EXPECT_EQ(bi.Width(), bm->Width());
      EXPECT_EQ(bi.Height(), bm->Height());
    }
    return bm;
  }

  fs::path dir_;
  HostReportHandler prevHandler_ = nullptr;
  int prevSilent_ = 0;
};

USHORT Q(float v) { return static_cast<USHORT>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f); }

TEST_F(ImageFile, FloatExrKeepsUnclampedColourDepthAndIds) {
  // 3 x 2: R G B A Z objectId materialId N.X N.Y N.Z
  const float inf = std::numeric_limits<float>::infinity();
  // Each row mixes ordinary values with one or more that cannot be stored as they are: colours
  // outside 0..1, NaN, and depths and ids out of range.
  struct PixelIn {
    float r, g, b, a, z, id, mtl, nx, ny, nz;
  } in[6] = {
      {2.5f, 0.5f, 0.25f, 1.0f, 10.0f, 3.6f, 7, 0, 0, -1},   {0.1f, 0.2f, 0.3f, 0.5f, inf, 0, 0, 1, 0, 0},
      {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f, -2, 300, 0, -1, 0},    {0.75f, 0.75f, 0.75f, 1, 1e30f, 70000, 1.4f, 0, 0, 1},
      {1e3f, 4.0f, 0.0f, 2.0f, 2.5f, 65535, 255, 0, 0, -1},  {NAN, 0.5f, 0.5f, 1, -5.0f, 12, 3, 0, 0, -1}};
  Part p{"", {"R", "G", "B", "A", "Z", "objectId", "materialId", "N.X", "N.Y", "N.Z"}, OIIO::TypeFloat, {}};
  for (const PixelIn& v : in) p.data.insert(p.data.end(), {v.r, v.g, v.b, v.a, v.z, v.id, v.mtl, v.nx, v.ny, v.nz});
  const std::string path = Path("float.exr");
  ASSERT_TRUE(WriteParts(path, 3, 2, {p}));

  auto bm = Load(path);
  ASSERT_TRUE(bm);
  ASSERT_EQ(bm->Width(), 3);
  ASSERT_EQ(bm->Height(), 2);
  // The three N channels become one packed normal channel, and float colour adds the real pixels,
  // which keep the range that 16 bits cut off.
  const ULONG want = BMM_CHAN_Z | BMM_CHAN_NODE_ID | BMM_CHAN_MTL_ID | BMM_CHAN_NORMAL | BMM_CHAN_REALPIX;
  EXPECT_EQ(bm->ChannelsPresent(), want);
  auto* z = static_cast<float*>(bm->GetChannel(BMM_CHAN_Z));
  auto* id = static_cast<USHORT*>(bm->GetChannel(BMM_CHAN_NODE_ID));
  auto* mtl = static_cast<unsigned char*>(bm->GetChannel(BMM_CHAN_MTL_ID));
  auto* nrm = static_cast<std::uint32_t*>(bm->GetChannel(BMM_CHAN_NORMAL));
  auto* rp = static_cast<RealPixel*>(bm->GetChannel(BMM_CHAN_REALPIX));
  ASSERT_TRUE(z && id && mtl && nrm && rp);

  // The file holds distances, the bitmap camera z, so 10 becomes -10. Infinite, zero, huge (1e30)
  // and negative distances count as no depth.
  const float wantZ[6] = {-10.0f, BMM_NO_Z, BMM_NO_Z, BMM_NO_Z, -2.5f, BMM_NO_Z};
  // Ids are rounded and then limited to their type: 3.6 gives 4, -2 gives 0 and 70000 gives 65535.
  // Material ids have one byte, so 300 becomes 255.
  const USHORT wantId[6] = {4, 0, 0, 65535, 65535, 12};
  const unsigned char wantMtl[6] = {7, 0, 255, 1, 255, 3};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const PixelIn& v = in[i];
    const BMM_Color_64 c = bm->Pixels()[i];
    EXPECT_EQ(c.r, std::isnan(v.r) ? 0 : Q(v.r));
    EXPECT_EQ(c.g, Q(v.g));
    EXPECT_EQ(c.b, Q(v.b));
    EXPECT_EQ(c.a, Q(v.a));
    EXPECT_EQ(z[i], wantZ[i]);
    EXPECT_EQ(id[i], wantId[i]);
    EXPECT_EQ(mtl[i], wantMtl[i]);
    EXPECT_EQ(DeCompressNormal(nrm[i]), Point3(v.nx, v.ny, v.nz));
    float r, g, b;
    ExpandRealPixel(rp[i], r, g, b);
    // The largest component sets the precision of the whole pixel. In pixel 4 red is 1000, so
    // green, 4, is only known to within 3.9. NaN is left out because it would spoil the maximum.
    const float big = std::max({std::isnan(v.r) ? 0 : v.r, v.g, v.b});
    // Real pixels have no sign, so a negative or NaN red is expected as 0.
    EXPECT_NEAR(r, std::isnan(v.r) || v.r < 0 ? 0 : v.r, big / 256);
    EXPECT_NEAR(g, v.g, big / 256);
  }
  EXPECT_EQ(bm->Pixels()[0].r, 65535);  // 2.5 clamped ...
  float r, g, b;
  ExpandRealPixel(rp[0], r, g, b);
  EXPECT_NEAR(r, 2.5f, 2.5f / 256);  // ... and kept
  EXPECT_EQ(g_messages, 0);
}

TEST_F(ImageFile, MultiPartExrFindsLayersInEveryPart) {
  const int n = 4;  // 2 x 2
  Part beauty{"beauty", {"R", "G", "B", "A"}, OIIO::TypeHalf, {}};
  Part normal{"N", {"X", "Y", "Z"}, OIIO::TypeHalf, {}};  // its Z is a normal component, not depth
  Part depth{"depth", {"Z"}, OIIO::TypeFloat, {}};
  // A second spelling of the object id channel, next to objectId in the single-part test; both
  // must fill the node id channel.
  Part ids{"ids", {"object_id"}, OIIO::TypeFloat, {}};
  for (int i = 0; i < n; ++i) {
    beauty.data.insert(beauty.data.end(), {0.25f * i, 0.5f, 0.125f, 1.0f});
    normal.data.insert(normal.data.end(), {0, 0, -1});
    depth.data.push_back(i == 3 ? std::numeric_limits<float>::infinity() : 1.0f + i);
    ids.data.push_back(static_cast<float>(100 + i));
  }
  const std::string path = Path("parts.exr");
  ASSERT_TRUE(WriteParts(path, 2, 2, {beauty, normal, depth, ids}));
  {
    // Makes sure that the file really has a fourth part. Otherwise a writer that merged or dropped
    // parts would make the checks below meaningless.
    auto probe = OIIO::ImageInput::open(path);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->seek_subimage(3, 0)) << "OIIO wrote no four-part file";
  }

  auto bm = Load(path);
  ASSERT_TRUE(bm);
  EXPECT_EQ(bm->ChannelsPresent(), BMM_CHAN_Z | BMM_CHAN_NORMAL | BMM_CHAN_NODE_ID | BMM_CHAN_REALPIX);
  auto* z = static_cast<float*>(bm->GetChannel(BMM_CHAN_Z));
  auto* id = static_cast<USHORT*>(bm->GetChannel(BMM_CHAN_NODE_ID));
  auto* nrm = static_cast<std::uint32_t*>(bm->GetChannel(BMM_CHAN_NORMAL));
  ASSERT_TRUE(z && id && nrm);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bm->Pixels()[i], (BMM_Color_64{Q(0.25f * i), 32768, 8192, 65535}));
    // The depths 1, 2 and 3 become -1, -2 and -3, and the infinite one no depth. Taking Z from the
    // normal part would give the same value for all four pixels.
    EXPECT_EQ(z[i], i == 3 ? BMM_NO_Z : -(1.0f + i));
    EXPECT_EQ(id[i], 100 + i);
    EXPECT_EQ(DeCompressNormal(nrm[i]), Point3(0, 0, -1));
  }
}

TEST_F(ImageFile, HalfExrWithoutAlphaIsOpaque) {
  Part p{"", {"R", "G", "B"}, OIIO::TypeHalf, {0.5f, 0.25f, 1.0f, 3.0f, 0.0f, 0.125f}};
  const std::string path = Path("half.exr");
  ASSERT_TRUE(WriteParts(path, 2, 1, {p}));
  auto bm = Load(path);
  ASSERT_TRUE(bm);
  // Without an alpha channel the pixels must be opaque, not transparent.
  EXPECT_EQ(bm->Pixels()[0], (BMM_Color_64{32768, 16384, 65535, 65535}));
  EXPECT_EQ(bm->Pixels()[1], (BMM_Color_64{65535, 0, 8192, 65535}));
  EXPECT_EQ(bm->ChannelsPresent(), BMM_CHAN_REALPIX);
  float r, g, b;
  ExpandRealPixel(static_cast<RealPixel*>(bm->GetChannel(BMM_CHAN_REALPIX))[1], r, g, b);
  // The red value of 3 is cut to 65535 in the 16-bit pixel above but survives here. Blue gets the
  // same tolerance, since red sets the shared exponent.
  EXPECT_NEAR(r, 3.0f, 3.0f / 256);
  EXPECT_NEAR(b, 0.125f, 3.0f / 256);
}

TEST_F(ImageFile, DataWindowIsPlacedInTheDisplayWindow) {
  // Display window 4 x 2 at (10, 20); data: the 2 x 1 pixels at (11, 21) and (12, 21).
  OIIO::ImageSpec spec(2, 1, 4, OIIO::TypeFloat);
  // Relative to the display window the data starts at column 1, row 1, so its two pixels have the
  // indices 1 * 4 + 1 = 5 and 6.
  spec.x = 11, spec.y = 21;
  spec.full_x = 10, spec.full_y = 20, spec.full_width = 4, spec.full_height = 2;
  spec.channelnames = {"R", "G", "B", "Z"};
  const float data[] = {1, 0, 0, 5, 0, 1, 0, 6};
  const std::string path = Path("window.exr");
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeFloat, data) && out->close());

  auto bm = Load(path);
  ASSERT_TRUE(bm);
  ASSERT_EQ(bm->Width(), 4);
  ASSERT_EQ(bm->Height(), 2);
  auto* z = static_cast<float*>(bm->GetChannel(BMM_CHAN_Z));
  ASSERT_TRUE(z);
  for (int i = 0; i < 8; ++i) {
    // Pixels without data are transparent black with no depth. Covered pixels are opaque, although
    // the file has no alpha.
    const BMM_Color_64 want = i == 5 ? BMM_Color_64{65535, 0, 0, 65535}
                              : i == 6 ? BMM_Color_64{0, 65535, 0, 65535}
                                       : BMM_Color_64{};
    EXPECT_EQ(bm->Pixels()[i], want) << i;
    EXPECT_EQ(z[i], i == 5 ? -5.0f : (i == 6 ? -6.0f : BMM_NO_Z)) << i;
  }
}

TEST_F(ImageFile, IntegerImagesScaleExactly) {
  // 8-bit RGBA over every value (alpha kept as stored), 16-bit RGBA, 8-bit grey.
  std::vector<float> rgba8, rgba16, grey8;
  // Alpha is v / 2 and so differs from the colours; multiplying or dividing by it on the way in or
  // out would show up in the comparison.
  for (int v = 0; v < 256; ++v) rgba8.insert(rgba8.end(), {v / 255.0f, (255 - v) / 255.0f, v / 255.0f, (v / 2) / 255.0f});
  const int values16[] = {0, 1, 2, 255, 256, 12345, 32767, 32768, 65534, 65535};
  for (int v : values16) rgba16.insert(rgba16.end(), {v / 65535.0f, (65535 - v) / 65535.0f, v / 65535.0f, v / 65535.0f});
  for (int v = 0; v < 256; ++v) grey8.push_back(v / 255.0f);
  ASSERT_TRUE(WriteParts(Path("rgba8.png"), 256, 1, {{"", {"R", "G", "B", "A"}, OIIO::TypeUInt8, rgba8}}));
  ASSERT_TRUE(WriteParts(Path("rgba16.png"), 10, 1, {{"", {"R", "G", "B", "A"}, OIIO::TypeUInt16, rgba16}}));
  ASSERT_TRUE(WriteParts(Path("grey8.png"), 16, 16, {{"", {"Y"}, OIIO::TypeUInt8, grey8}}));
  ASSERT_TRUE(WriteParts(Path("rgba16.tif"), 10, 1, {{"", {"R", "G", "B", "A"}, OIIO::TypeUInt16, rgba16}}));

  auto bm = Load(Path("rgba8.png"));
  ASSERT_TRUE(bm);
  // Widening 8 bits to 16 multiplies by 257, which maps 255 to 65535 exactly; 128 becomes 32896.
  for (int v = 0; v < 256; ++v)
    ASSERT_EQ(bm->Pixels()[v], (BMM_Color_64{USHORT(v * 257), USHORT((255 - v) * 257), USHORT(v * 257), USHORT(v / 2 * 257)}))
        << v;
  // Integer files have no range beyond 16 bits, so no real pixel channel is made for them.
  EXPECT_EQ(bm->ChannelsPresent(), BMM_CHAN_NONE);
  for (const char* leaf : {"rgba16.png", "rgba16.tif"}) {
    bm = Load(Path(leaf));
    ASSERT_TRUE(bm);
    for (int i = 0; i < 10; ++i) {
      const USHORT v = USHORT(values16[i]);
      EXPECT_EQ(bm->Pixels()[i], (BMM_Color_64{v, USHORT(65535 - v), v, v})) << leaf << " " << v;
    }
  }
  bm = Load(Path("grey8.png"));
  ASSERT_TRUE(bm);
  // A single grey channel is copied to red, green and blue, and alpha is opaque.
  for (int v = 0; v < 256; ++v) ASSERT_EQ(bm->Pixels()[v], (BMM_Color_64{USHORT(v * 257), USHORT(v * 257), USHORT(v * 257), 65535}));
}

TEST_F(ImageFile, BadFilesFailWithTheirReason) {
  // A valid uncompressed EXR and PNG to cut short.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<float> noise(64 * 64 * 4);
  // Noise hardly compresses, so the PNG stays large and half of it still ends inside the pixel
  // data. The fixed seed keeps the files the same from run to run.
  for (float& v : noise) v = unit(rng);
  ASSERT_TRUE(WriteParts(Path("whole.exr"), 64, 64, {{"", {"R", "G", "B", "A"}, OIIO::TypeHalf, noise}}, true));
  ASSERT_TRUE(WriteParts(Path("whole.png"), 64, 64, {{"", {"R", "G", "B", "A"}, OIIO::TypeUInt16, noise}}));
  const std::string exr = ReadBytes(Path("whole.exr")), png = ReadBytes(Path("whole.png"));
  ASSERT_GT(exr.size(), 20000u);
  ASSERT_GT(png.size(), 20000u);
  std::string random(5000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  ASSERT_TRUE(WriteBytes(Path("short.exr"), exr.substr(0, exr.size() / 2)));
  // Forty bytes keep the signature but cut the header, so the format is recognised and reading is
  // what fails.
  ASSERT_TRUE(WriteBytes(Path("header.exr"), exr.substr(0, 40)));
  ASSERT_TRUE(WriteBytes(Path("short.png"), png.substr(0, png.size() / 2)));
  ASSERT_TRUE(WriteBytes(Path("random.exr"), random));
  ASSERT_TRUE(WriteBytes(Path("random.png"), random));
  ASSERT_TRUE(WriteBytes(Path("text.png"), "not an image\n"));
  ASSERT_TRUE(WriteBytes(Path("empty.tif"), ""));
  // 40000 x 40000 pixels of four 16-bit components would take 12.8 GB. The size has to be refused
  // from the header, before any pixel is read.
  ASSERT_TRUE(WriteBytes(Path("huge.png"), PngHeaderOnly(40000, 40000)));
  fs::create_directories(Path("folder.exr"));

  // The statuses tell apart a path that is no file (a folder included), content that is no image
  // of a known format, and a known format that breaks off.
  const struct {
    const char* leaf;  // null: the descriptor names no file
    BMMRES status;
  } cases[] = {{nullptr, BMMRES_NOFILE},
               {"missing.exr", BMMRES_FILENOTFOUND},
               {"missing", BMMRES_FILENOTFOUND},
               {"folder.exr", BMMRES_FILENOTFOUND},
               {"random.exr", BMMRES_INVALIDFORMAT},
               {"random.png", BMMRES_INVALIDFORMAT},
               {"text.png", BMMRES_INVALIDFORMAT},
               {"empty.tif", BMMRES_INVALIDFORMAT},
               {"short.exr", BMMRES_IOERROR},
               {"header.exr", BMMRES_IOERROR},
               {"short.png", BMMRES_IOERROR},
               {"huge.png", BMMRES_MEMORYERROR}};
  // Runs the table twice: silent mode may suppress the message but must not change the status or
  // the reason.
  for (int silent = 1; silent >= 0; --silent) {
    BitmapManager::SetSilentMode(silent);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (c.leaf ? c.leaf : "(none)") << (silent ? " silent" : ""));
      g_messages = 0;
      g_lastCaption.clear();
      BitmapInfo bi;
      if (c.leaf) bi.SetName(Path(c.leaf).c_str());
      // Preset to success, so that a failing load has to overwrite it.
      BMMRES status = BMMRES_SUCCESS;
      std::string why;
      Bitmap* bm = BitmapManager::Load(&bi, &status, &why);
      EXPECT_EQ(bm, nullptr);
      if (bm) bm->DeleteThis();
      EXPECT_EQ(status, c.status) << why;
      EXPECT_FALSE(why.empty());
      // The reason must be a single line that names the file, so it can be shown or logged as it
      // is.
      EXPECT_EQ(why.find('\n'), std::string::npos) << why;
      if (c.leaf) {
        EXPECT_NE(why.find(c.leaf), std::string::npos) << why;
      }
      // Exactly one message per failure when not silent: neither none nor one from each layer that
      // passes the error on.
      EXPECT_EQ(g_messages, silent ? 0 : 1);
      if (!silent) {
        EXPECT_EQ(g_lastCaption, "Image file");
      }
    }
  }
  // The fixture's Load below expects silent mode again, and the table ended with it off.
  BitmapManager::SetSilentMode(1);
  BMMRES status = BMMRES_SUCCESS;
  EXPECT_EQ(BitmapManager::Load(nullptr, &status), nullptr);
  EXPECT_EQ(status, BMMRES_NOFILE);
  // A failure leaves nothing behind for the next load.
  EXPECT_TRUE(Load(Path("whole.png")));
  EXPECT_FALSE(OIIO::has_error());
}

TEST_F(ImageFile, TwoThreadsLoadAtOnce) {
  std::vector<float> px = {0.2f, 0.4f, 0.6f, 1.0f};
  ASSERT_TRUE(WriteParts(Path("a.png"), 1, 1, {{"", {"R", "G", "B", "A"}, OIIO::TypeUInt16, px}}));
  ASSERT_TRUE(WriteParts(Path("b.exr"), 1, 1, {{"", {"R", "G", "B", "A"}, OIIO::TypeFloat, px}}));
  std::atomic<int> good{0}, failed{0};
  // Each thread sets its own silent mode, and both read the same two files at the same time.
  auto work = [&](bool silent) {
    BitmapManager::SetSilentMode(silent);
    for (int i = 0; i < 40; ++i) {
      BitmapInfo bi;
      // Of the numbers 0 to 39, thirteen leave remainder 2 and ask for the missing file; the other
      // 27 load one of the two images.
      const char* leaf = i % 3 == 2 ? "none.exr" : (i % 3 ? "b.exr" : "a.png");
      bi.SetName(Path(leaf).c_str());
      BMMRES status;
      std::unique_ptr<Bitmap> bm(BitmapManager::Load(&bi, &status));
      if (bm && bm->Pixels()[0] == BMM_Color_64{Q(0.2f), Q(0.4f), Q(0.6f), 65535}) ++good;
      if (!bm && status == BMMRES_FILENOTFOUND) ++failed;
    }
  };
  g_messages = 0;
  std::thread loud(work, false), quiet(work, true);
  loud.join();
  quiet.join();
  EXPECT_EQ(good, 2 * 27);
  EXPECT_EQ(failed, 2 * 13);
  EXPECT_EQ(g_messages, 13);  // only the loud thread's failures
}

TEST_F(ImageFile, WriteAndLoadAgain) {
  Bitmap bm(5, 3, 1.25f);
  for (int i = 0; i < 15; ++i)
    bm.Pixels()[i] = {USHORT(i * 4369), USHORT(65535 - i * 4000), USHORT(i * i * 291), USHORT(i == 4 ? 0 : 65535 - i)};
  bm.CreateChannels(BMM_CHAN_Z);
  auto* z = static_cast<float*>(bm.GetChannel(BMM_CHAN_Z));
  // Mixes missing and real depths. The real ones are multiples of 0.5, which floats hold exactly,
  // so they can be compared for equality after the round trip.
  for (int i = 0; i < 15; ++i) z[i] = i % 4 == 0 ? BMM_NO_Z : -0.5f * (i + 1);

  for (const char* leaf : {"out.exr", "out.png", "out.tif", "out.tiff"}) {
    SCOPED_TRACE(leaf);
    const std::string path = Path(leaf);
    std::string why = "unset";
    ASSERT_EQ(BitmapManager::Write(&bm, path.c_str(), &why), 1) << why;
    EXPECT_TRUE(why.empty());
    auto back = Load(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Width(), 5);
    ASSERT_EQ(back->Height(), 3);
    const bool exr = std::string(leaf).ends_with(".exr");
    for (int i = 0; i < 15; ++i) {
      const BMM_Color_64 a = bm.Pixels()[i], b = back->Pixels()[i];
      if (exr) {  // half float: 11 significant bits
        // The allowance grows with the value: 61166 may be off by about 31, small values by little
        // more than 1.
        EXPECT_NEAR(b.r, a.r, a.r / 2048.0 + 1) << i;
        EXPECT_NEAR(b.g, a.g, a.g / 2048.0 + 1) << i;
        EXPECT_NEAR(b.b, a.b, a.b / 2048.0 + 1) << i;
        EXPECT_NEAR(b.a, a.a, a.a / 2048.0 + 1) << i;
      } else {
        EXPECT_EQ(b, a) << i;
      }
    }
    if (exr) {
      EXPECT_NEAR(back->Aspect(), 1.25f, 1e-6);
      // The source has no real pixels; they appear because loading a float file creates them.
      ASSERT_EQ(back->ChannelsPresent(), BMM_CHAN_Z | BMM_CHAN_REALPIX);
      auto* z2 = static_cast<float*>(back->GetChannel(BMM_CHAN_Z));
      for (int i = 0; i < 15; ++i) EXPECT_EQ(z2[i], z[i]) << i;
    } else {
      EXPECT_EQ(back->ChannelsPresent(), BMM_CHAN_NONE);
    }
  }
  // Overwriting replaces the file; no temporary file stays.
  ASSERT_EQ(BitmapManager::Write(&bm, Path("out.png").c_str()), 1);
  // One file for each of the four names. A leftover temporary file, or a second out.png under
  // another name, would raise the count.
  EXPECT_EQ(Files(dir_), 4);
}

TEST_F(ImageFile, FailedWriteLeavesNothing) {
  Bitmap bm(2, 2);
  Bitmap empty(0, 0);
  const struct {
    Bitmap* bm;
    std::string path;
  } cases[] = {{&bm, Path("no/such/folder/out.exr")},
               {&bm, Path("out.unknownformat")},
               {&bm, Path("noextension")},
               {&bm, ""},
               {nullptr, Path("null.png")},
               {&empty, Path("empty.png")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(BitmapManager::Write(c.bm, c.path.c_str(), &why), 0);
    EXPECT_FALSE(why.empty());
    // Checked after each case, so a partly written or temporary file is traced to the case that
    // left it.
    EXPECT_EQ(Files(dir_), 0);
  }
  EXPECT_EQ(BitmapManager::Write(&bm, nullptr), 0);
  // A file that cannot be replaced stays as it was.
  fs::create_directories(Path("taken.png"));
  std::string why;
  EXPECT_EQ(BitmapManager::Write(&bm, Path("taken.png").c_str(), &why), 0);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(Files(dir_), 1);
  EXPECT_TRUE(fs::is_directory(Path("taken.png")));
  EXPECT_EQ(g_messages, 0);
}

TEST(BitmapInfo, NamesAreCutAndDataCopied) {
  BitmapInfo bi;
  std::string longName(300, 'n');
  bi.SetName(longName.c_str());
  // Longer names are cut without an error: a file name keeps 259 characters, a device name 255.
  EXPECT_EQ(std::string(bi.Name()), longName.substr(0, 259));
  bi.SetDevice(longName.c_str());
  EXPECT_EQ(std::string(bi.Device()), longName.substr(0, 255));
  bi.SetName(nullptr);
  EXPECT_STREQ(bi.Name(), "");
  const char data[] = "private";
  // sizeof counts the terminating zero too, so all 8 bytes are copied and the string comparison
  // below can rely on it.
  bi.SetPiData(data, sizeof data);
  bi.SetWidth(12);
  BitmapInfo copy(bi);
  // The copy owns a buffer of its own; with a shared one, changing or resetting the copy would
  // damage the original.
  EXPECT_NE(copy.GetPiData(), bi.GetPiData());
  EXPECT_EQ(copy.GetPiDataSize(), sizeof data);
  EXPECT_STREQ(static_cast<const char*>(copy.GetPiData()), "private");
  EXPECT_EQ(copy.Width(), 12);
  // Source and target are the same buffer, so the new data has to be copied before the old is
  // released. Three bytes have no terminating zero, hence the comparison by length.
  copy.SetPiData(copy.GetPiData(), 3);  // from its own data
  EXPECT_EQ(std::string(static_cast<const char*>(copy.GetPiData()), 3), "pri");
  copy.ResetPiData();
  EXPECT_EQ(copy.GetPiData(), nullptr);

  BitmapInfo sized;
  // A new descriptor has no size yet, and Create refuses it with null instead of making an empty
  // bitmap.
  EXPECT_EQ(BitmapManager::Create(&sized), nullptr);
  sized.SetWidth(3);
  sized.SetHeight(2);
  sized.SetAspect(2);
  std::unique_ptr<Bitmap> bm(BitmapManager::Create(&sized));
  ASSERT_TRUE(bm);
  EXPECT_EQ(bm->Width(), 3);
  EXPECT_EQ(bm->Height(), 2);
  EXPECT_EQ(bm->Aspect(), 2);
  EXPECT_EQ(BitmapManager::Create(nullptr), nullptr);

  // SetSilentMode returns the previous mode. The expected 0 relies on earlier tests on this thread
  // having put theirs back.
  EXPECT_EQ(BitmapManager::SetSilentMode(1), 0);
  // The new thread starts with messages on although this one has just turned them off.
  std::thread([] { EXPECT_EQ(BitmapManager::SilentMode(), 0); }).join();
  EXPECT_EQ(BitmapManager::SetSilentMode(0), 1);
  EXPECT_NE(BitmapManager::Max(), nullptr);
}

}  // namespace
