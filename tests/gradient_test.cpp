// Gradients: flags and their sorting, rendered rows, image-mapped modes, default-gradient
// resources, the bitmap reference and gradient files.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/anim_time.h"
#include "host/byteorder.h"
#include "host/module.h"
#include "tavrin/data/stream.h"
#include "tavrin/gradient/gradctl.h"
#include "tree_fixture.h"

namespace {

namespace fs = std::filesystem;

// One flag as it is laid out in a resource: five 16-bit fields, then a NUL-terminated name.
// Percent runs 0 to 100 and loads as position 0 to 1; r, g and b are byte values.
struct FlagRecord {
  unsigned tag, percent, r, g, b;
  std::string name;
};

// A default-gradient resource: version, records, terminator.
std::vector<unsigned char> Resource(unsigned version, const std::vector<FlagRecord>& records, bool terminate = true) {
  std::vector<unsigned char> out(2);
  PutU16(out.data(), version);
  for (const FlagRecord& rec : records) {
    // Kept as an offset, not a pointer, because the resize below may move the buffer.
    std::size_t at = out.size();
    out.resize(at + 10);
    unsigned fields[] = {rec.tag, rec.percent, rec.r, rec.g, rec.b};
    for (int i = 0; i < 5; ++i) PutU16(out.data() + at + 2 * i, fields[i]);
    out.insert(out.end(), rec.name.begin(), rec.name.end());
    out.push_back(0);
  }
  // The terminator is two zero bytes, standing where the next record's tag would be. Leaving it
  // out builds the truncated resources used for the failure cases.
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

// The module is created on first use and then shared, so resources added by earlier tests stay in
// it.
HINSTANCE TestModule() {
  static HINSTANCE module = CreateModuleInstance("gradient_test");
  return module;
}

// Returns the id the bytes were stored under. Ids count up from 5000 and are not reused, which
// leaves 4998 and 4999 free to stand for resources that do not exist.
int AddResource(const std::vector<unsigned char>& bytes) {
  static int next = 5000;
  AddModuleRCData(TestModule(), next, bytes.data(), bytes.size());
  return next++;
}

// White at 0 and black at 100, the plain pair the resource tests start from or damage.
const std::vector<FlagRecord> kEndFlags = {{1, 0, 255, 255, 255, "Flag #1"}, {1, 100, 0, 0, 0, "Flag #2"}};

// An image whose pixel (x, y) has r = 10 + x, g = 50 + y, b = 200, written as 8-bit PNG.
std::string WritePng(const fs::path& dir, const char* name, int w, int h) {
  std::string path = (dir / name).string();
  auto out = OIIO::ImageOutput::create(path);
  EXPECT_TRUE(out);
  // The EXPECT above does not leave the function, and ASSERT cannot be used in a function that
  // returns a value, so the null case returns by hand.
  if (!out) return path;
  OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      // Position is coded in the colour, so a test can tell which pixel was read: r = 12, g = 51
      // means column 2, row 1. The images here are small enough that neither sum overflows a byte.
      p[0] = static_cast<unsigned char>(10 + x);
      p[1] = static_cast<unsigned char>(50 + y);
      p[2] = 200;
    }
  EXPECT_TRUE(out->open(path, spec));
  EXPECT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()));
  out->close();
  return path;
}

// Scales byte values by 1/255 rounded to float; ExpectColor's tolerance absorbs the rounding.
Point3 Bytes(int r, int g, int b) { return Point3(r * 0.003921569f, g * 0.003921569f, b * 0.003921569f); }

// The tolerance of 1e-5 is far below one byte step (about 0.0039), so a neighbouring pixel or row
// cannot pass by accident.
void ExpectColor(const Point3& got, const Point3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// Gives each test a fresh default gradient and a scratch directory. The helpers that set end
// colours rely on flags 0 and 1, which the default gradient already has.
class GradientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterTreeClasses(); }
  void SetUp() override {
    grad = Create_JGradCtlData();
    ASSERT_NE(grad, nullptr);
    // The process id keeps test processes running at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("gradient_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    // TearDown also runs when the ASSERT in SetUp has failed, so grad may still be null here.
    if (grad) grad->DeleteMe();
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up cannot turn into a test
    // failure.
    fs::remove_all(dir, ec);
  }
  void SetEnds(const Point3& left, const Point3& right) {
    grad->GetFlag(0)->SetColor(0, left);
    grad->GetFlag(1)->SetColor(0, right);
  }
  // Position and colour are set before the flag joins the gradient. The flag is returned so that a
  // test can go on to rename it.
  JFlagCtlData* AddFlag(float pos, const Point3& c) {
    JFlagCtlData* f = Create_JFlagCtlData();
    f->SetPos(0, pos);
    f->SetColor(0, c);
    grad->AddFlag(f, "_");
    return f;
  }
  Point3 At(float x, TimeValue t = 0) {
    // Starts outside the colour range, so a GetColor that reports success without writing a result
    // is noticed.
    Point3 c(-1, -1, -1);
    EXPECT_EQ(grad->GetColor(c, x, t), 1);
    return c;
  }
  // Points the gradient at an image and switches mode: 2 picks the image row by frame, 3 always
  // reads the first row. A failed ASSERT leaves only this helper, with the mode unchanged.
  void UseImage(const std::string& path, int mode) {
    BitmapInfo bi;
    bi.SetName(path.c_str());
    grad->FreeBitmapData();
    ASSERT_EQ(grad->SetBitmapInfo(bi), 1);
    grad->SetMode(mode);
  }

  JGradCtlData* grad = nullptr;
  fs::path dir;
  // As a member it is constructed before SetUp creates the gradient and destroyed after TearDown
  // has deleted it.
  ReportCounter reports;
};

TEST_F(GradientTest, DefaultGradient) {
  EXPECT_EQ(grad->GetMode(), 1);
  ASSERT_EQ(grad->GetFlagCount(), 2);
  const char* names[] = {"Flag #1", "Flag #2"};
  for (int i = 0; i < 2; ++i) {
    JFlagCtlData* f = grad->GetFlag(i);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->GetName(), names[i]);
    float pos = -1, pos2 = -1;
    f->GetPos(0, pos, pos2);
    // The two default flags sit at the ends, 0 and 1, so the index doubles as the expected
    // position.
    EXPECT_EQ(pos, static_cast<float>(i));
    EXPECT_EQ(pos2, 0.0f);
    Point3 c;
    f->GetColor(0, c);
    EXPECT_EQ(c, Point3(0.5f, 0.5f, 0.5f));
    EXPECT_TRUE(f->GetPositionData()->GetBypassTree());
    EXPECT_FALSE(f->GetColorData()->GetBypassTree());
  }
  JFlagSetData* set = grad->GetFlagSet();
  EXPECT_TRUE(set->GetBypassThis());
  EXPECT_FALSE(set->GetBypassTree());
  BitmapInfo bi;
  EXPECT_EQ(grad->GetBitmapInfo(bi), 0);
  EXPECT_EQ(reports.Assertions(), 0);
}

TEST_F(GradientTest, WhiteToBlackRow) {
  SetEnds(Point3(1, 1, 1), Point3(0, 0, 0));
  std::vector<BMM_Color_24> px(1001 * 2);
  ASSERT_EQ(grad->Render(px.data(), 0, 1001, 2, 1.0f, 0), 1);
  EXPECT_EQ(px[0], (BMM_Color_24{255, 255, 255}));
  // Column i of a row is looked up at i / width: 500 / 1001 = 0.4995 leaves 0.5005 of white, and
  // 0.5005 * 255 = 127.6 is cut to 127.
  EXPECT_EQ(px[500], (BMM_Color_24{127, 127, 127}));
  EXPECT_EQ(px[1000], (BMM_Color_24{0, 0, 0}));
  EXPECT_TRUE(std::equal(px.begin(), px.begin() + 1001, px.begin() + 1001));  // second row copied

  // Grey rows carry the luminosity of a red-to-green ramp: (max + min) / 2.
  SetEnds(Point3(1, 0, 0), Point3(0, 1, 0));
  ASSERT_EQ(grad->Render(px.data(), 0, 1001, 1, 1.0f, 1), 1);
  EXPECT_EQ(px[0], (BMM_Color_24{127, 127, 127}));
  EXPECT_EQ(px[500], (BMM_Color_24{63, 63, 63}));  // (0.5005 + 0) / 2
}

TEST_F(GradientTest, ResourceFlagsAreSortedByPosition) {
  std::vector<FlagRecord> recs = kEndFlags;
  // 78 is listed before 24 on purpose: GetFlag keeps the order of the records, while colour lookup
  // goes by position.
  recs.push_back({1, 78, 200, 0, 0, "Flag #3"});
  recs.push_back({1, 24, 0, 100, 0, "Flag #4"});
  JGradCtlData* g = Create_JGradCtlData(TestModule(), AddResource(Resource(1, recs)));
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->GetFlagCount(), 4);
  EXPECT_STREQ(g->GetFlag(2)->GetName(), "Flag #3");
  EXPECT_STREQ(g->GetFlag(3)->GetName(), "Flag #4");
  // Only the two end flags have their position leaf bypassed; flags from later records keep theirs
  // visible.
  EXPECT_TRUE(g->GetFlag(1)->GetPositionData()->GetBypassTree());
  EXPECT_FALSE(g->GetFlag(2)->GetPositionData()->GetBypassTree());
  Point3 c;
  g->GetColor(c, 0.24f, 0);
  ExpectColor(c, Bytes(0, 100, 0));
  g->GetColor(c, 0.78f, 0);
  ExpectColor(c, Bytes(200, 0, 0));
  // 0.51 is the mean of 0.24 and 0.78, so the result is the mean of (0, 100, 0) and (200, 0, 0),
  // which is (100, 50, 0).
  g->GetColor(c, 0.51f, 0);  // halfway between Flag #4 and Flag #3
  ExpectColor(c, Point3(100 / 255.0f, 50 / 255.0f, 0));
  // Green is (255 + 100) / 2 = 177.5; red and blue are 255 / 2 = 127.5.
  g->GetColor(c, 0.12f, 0);  // halfway between white and Flag #4
  ExpectColor(c, Point3(127.5f / 255.0f, 177.5f / 255.0f, 127.5f / 255.0f));
  g->DeleteMe();
}

TEST_F(GradientTest, TwoFlagsAtOnePositionMakeAHardStep) {
  SetEnds(Point3(0, 0, 0), Point3(1, 1, 1));
  AddFlag(0.5f, Point3(1, 0, 0));  // added first: stands second, right of the step
  AddFlag(0.5f, Point3(0, 0, 1));  // added later: left of the step
  ExpectColor(At(0.25f), Point3(0, 0, 0.5f));
  // GetColor exactly on the step gives the left flag's colour, whereas Render at the same
  // position, column 5 below, gives the right one's.
  ExpectColor(At(0.5f), Point3(0, 0, 1));
  ExpectColor(At(0.75f), Point3(1, 0.5f, 0.5f));

  std::vector<BMM_Color_24> px(10);
  grad->Render(px.data(), 0, 10, 1, 1.0f, 0);
  // Column 4 of 10 lies at 0.4, and 0.4 / 0.5 = 0.8 of the way from black to blue; 0.8 * 255 =
  // 204.
  EXPECT_EQ(px[4], (BMM_Color_24{0, 0, 204}));  // 0.8 of the way to blue
  EXPECT_EQ(px[5], (BMM_Color_24{255, 0, 0}));  // right side starts at red
  EXPECT_EQ(px[9], (BMM_Color_24{255, 204, 204}));
}

TEST_F(GradientTest, FlagPositionsClampedLookupNot) {
  JFlagCtlData* f = grad->GetFlag(0);
  struct {
    float set, want;
  } cases[] = {{-0.5f, 0.0f}, {1.5f, 1.0f}, {NAN, 0.0f}, {0.3f, 0.3f}};
  for (const auto& c : cases) {
    f->SetPos(0, c.set, c.set);
    float pos = -1, pos2 = -1;
    f->GetPos(0, pos, pos2);
    EXPECT_EQ(pos, c.want) << c.set;
    EXPECT_EQ(pos2, c.want) << c.set;
  }
  f->SetPos(0, 0.2f);
  // Red and green lie outside 0 to 1 and are read back by the lookups below as 1 and 0.
  f->SetColor(0, Point3(2.0f, -1.0f, 0.25f));
  grad->GetFlag(1)->SetPos(0, 0.8f);
  grad->GetFlag(1)->SetColor(0, Point3(0, 1, 0));
  Point3 first(1.0f, 0.0f, 0.25f), last(0, 1, 0);
  ExpectColor(At(-3.0f), first);
  ExpectColor(At(0.1f), first);
  ExpectColor(At(0.9f), last);
  ExpectColor(At(7.0f), last);
  // Halfway between 0.2 and 0.8. The colours are clamped before blending: red is (1 + 0) / 2 =
  // 0.5, where blending the raw 2 would give 1.
  ExpectColor(At(0.5f), Point3(0.5f, 0.5f, 0.125f));
}

TEST_F(GradientTest, EmptyFlagSetIsBlack) {
  grad->DelAllFlags();
  EXPECT_EQ(grad->GetFlagCount(), 0);
  ExpectColor(At(0.5f), Point3(0, 0, 0));
  // Filled with 9 so that pixels Render leaves untouched would not pass for black.
  std::vector<BMM_Color_24> px(4, BMM_Color_24{9, 9, 9});
  EXPECT_EQ(grad->Render(px.data(), 0, 2, 2, 1.0f, 0), 1);
  for (const auto& p : px) EXPECT_EQ(p, BMM_Color_24{});
}

TEST_F(GradientTest, ModeValues) {
  struct {
    float stored;
    int mode;
  } cases[] = {{0, 1}, {4, 1}, {2.5f, 2}, {3.9f, 3}, {-1, 1}, {NAN, 1}};
  for (const auto& c : cases) {
    grad->GetModeData()->SetValue(0, c.stored);
    EXPECT_EQ(grad->GetMode(), c.mode) << c.stored;
  }
  // SetMode replaces an invalid mode before storing it, so the leaf itself holds 1, not 7.
  grad->SetMode(7);
  EXPECT_EQ(grad->GetModeData()->GetFValue(0), 1.0f);
}

TEST_F(GradientTest, SetModeHidesFlagsInBitmapModes) {
  JFlagSetData* set = grad->GetFlagSet();
  for (int mode : {2, 3}) {
    grad->SetMode(mode);
    EXPECT_EQ(grad->GetMode(), mode);
    EXPECT_TRUE(set->GetBypassTree());
    EXPECT_TRUE(set->GetBypassTreeMask());
  }
  UseImage(WritePng(dir, "m.png", 2, 2), 3);
  // Fills the cache, so that the later failure proves the old image is no longer served.
  ASSERT_EQ(grad->GetBitmapData(nullptr, nullptr), 1);
  grad->SetMode(1);
  EXPECT_FALSE(set->GetBypassTree());
  EXPECT_FALSE(set->GetBypassTreeMask());
  EXPECT_TRUE(set->GetBypassThis());
  // The cache was emptied: a changed reference is read afresh.
  BitmapInfo bi;
  bi.SetName((dir / "gone.png").string().c_str());
  grad->SetBitmapInfo(bi);
  grad->SetMode(3);
  BitmapManager::SetSilentMode(1);
  EXPECT_EQ(grad->GetBitmapData(nullptr, nullptr), 0);
  BitmapManager::SetSilentMode(0);
}

TEST_F(GradientTest, UVMapRowsFollowFrames) {
  UseImage(WritePng(dir, "uv.png", 3, 4), 2);
  JGradBitmapHeader* h = nullptr;
  BMM_Color_32* px = nullptr;
  ASSERT_EQ(grad->GetBitmapData(&h, &px), 1);
  // The cache is one block: a 12-byte header followed directly by the pixels, row by row.
  EXPECT_EQ(h->headerSize, 12);
  EXPECT_EQ(h->width, 3);
  EXPECT_EQ(h->height, 4);
  EXPECT_EQ(reinterpret_cast<char*>(px) - reinterpret_cast<char*>(h), 12);
  // Row 2, column 1 of a 3-pixel-wide image, so r = 10 + 1 and g = 50 + 2.
  EXPECT_EQ(px[3 * 2 + 1].r, 11);
  EXPECT_EQ(px[3 * 2 + 1].g, 52);

  const int tpf = GetTicksPerFrame();
  struct {
    TimeValue t;
    int row;
  } frames[] = {{0, 0},  {4 * tpf, 0}, {8 * tpf, 0},  {5 * tpf, 1}, {5 * tpf + tpf - 1, 1},
                {-1, 0}, {-tpf, 3},    {-5 * tpf, 3}, {-4 * tpf, 0}};
  for (const auto& f : frames) ExpectColor(At(0.0f, f.t), Bytes(10, 50 + f.row, 200));
  struct {
    float x;
    int column;
  } columns[] = {{0.5f, 1}, {0.49f, 0}, {1.0f, 2}, {-2.0f, 0}, {3.0f, 2}};
  for (const auto& c : columns) ExpectColor(At(c.x, 5 * tpf), Bytes(10 + c.column, 51, 200));

  std::vector<BMM_Color_24> row(3 * 2);
  ASSERT_EQ(grad->Render(row.data(), 5 * tpf, 3, 2, 1.0f, 0), 1);
  // A row as wide as the image maps pixel for pixel, and both output rows show the same image row,
  // 51 for frame 5.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(row[i], (BMM_Color_24{static_cast<unsigned char>(10 + i % 3), 51, 200}));
}

// The cache follows the mode and the image, however they change; the next use rebuilds it.
TEST_F(GradientTest, CacheFollowsModeAndImage) {
  UseImage(WritePng(dir, "uv4.png", 3, 4), 2);
  const std::string wide = WritePng(dir, "wide.png", 5, 2);
  JGradBitmapHeader* h = nullptr;
  // Clears h first, so a failed request yields (0, 0) instead of reading a header from an earlier
  // cache.
  auto cached = [&] {
    h = nullptr;
    EXPECT_EQ(grad->GetBitmapData(&h, nullptr), 1);
    return h ? std::make_pair(h->width, h->height) : std::make_pair(0, 0);
  };
  EXPECT_EQ(cached(), std::make_pair(3, 4));
  grad->SetMode(3);
  // Mode 3 caches a single row, so a cache left over from it would be too short for mode 2.
  EXPECT_EQ(cached(), std::make_pair(3, 1));
  grad->SetMode(2);
  EXPECT_EQ(cached(), std::make_pair(3, 4));
  // Frame 3 needs the fourth row, which exists only if the cache was rebuilt at full height.
  ExpectColor(At(0.0f, 3 * GetTicksPerFrame()), Bytes(10, 53, 200));
  BitmapInfo bi;
  bi.SetName(wide.c_str());
  ASSERT_EQ(grad->SetBitmapInfo(bi), 1);
  EXPECT_EQ(cached(), std::make_pair(5, 2));
  // The mode leaf set directly (as undo does) is followed as well.
  grad->GetModeData()->SetValue(0, 3.0f);
  EXPECT_EQ(cached(), std::make_pair(5, 1));
}

TEST_F(GradientTest, BitmapModeReadsFirstRowOnly) {
  UseImage(WritePng(dir, "bm.png", 3, 4), 3);
  JGradBitmapHeader* h = nullptr;
  ASSERT_EQ(grad->GetBitmapData(&h, nullptr), 1);
  EXPECT_EQ(h->height, 1);
  // The time has no effect in this mode: g stays 50 for every frame, negative ones included.
  for (TimeValue t : {0, 1 * 160, 5 * 160, -7 * 160}) ExpectColor(At(1.0f, t), Bytes(12, 50, 200));
}

TEST_F(GradientTest, OnePixelWideImage) {
  UseImage(WritePng(dir, "thin.png", 1, 2), 2);
  // With one column, width - 1 is 0, so every x must land on column 0. Time 160 is frame 1, hence
  // row 1 and g = 51.
  for (float x : {0.0f, 0.5f, 1.0f}) ExpectColor(At(x, 160), Bytes(10, 51, 200));
  std::vector<BMM_Color_24> row(5);
  ASSERT_EQ(grad->Render(row.data(), 160, 1, 1, 1.0f, 0), 1);
  // A one-pixel output row is the matching edge case on the Render side.
  EXPECT_EQ(row[0], (BMM_Color_24{10, 51, 200}));
  ASSERT_EQ(grad->Render(row.data(), 160, 5, 1, 1.0f, 0), 1);
  for (const auto& p : row) EXPECT_EQ(p, (BMM_Color_24{10, 51, 200}));
}

TEST_F(GradientTest, MissingImageRendersBlackSilently) {
  UseImage((dir / "missing.png").string(), 2);
  std::vector<BMM_Color_24> row(8, BMM_Color_24{7, 7, 7});
  ASSERT_EQ(grad->Render(row.data(), 0, 4, 2, 1.0f, 0), 1);
  for (const auto& p : row) EXPECT_EQ(p, BMM_Color_24{});
  EXPECT_EQ(reports.Messages(), 0);
  EXPECT_EQ(BitmapManager::SilentMode(), 0);  // restored

  Point3 c(0.1f, 0.2f, 0.3f);
  // Unlike Render, which succeeds with black, GetColor returns 0 and leaves the caller's colour as
  // it was.
  EXPECT_EQ(grad->GetColor(c, 0.5f, 0), 0);
  EXPECT_EQ(c, Point3(0.1f, 0.2f, 0.3f));

  grad->SetMode(3);
  grad->GetBitmapRefData()->SetText("");  // no reference at all
  EXPECT_EQ(grad->GetBitmapColor(c, 0.5f, 0), 0);
}

TEST_F(GradientTest, ResourceFailures) {
  std::vector<FlagRecord> tag2 = kEndFlags;
  tag2[1].tag = 2;
  std::vector<unsigned char> cutName = Resource(1, kEndFlags, false);
  // Drops "#2" and the NUL, so the data ends inside the name.
  cutName.resize(cutName.size() - 3);  // second name loses its end and NUL
  std::vector<unsigned char> cutFields = Resource(1, {kEndFlags[0]}, false);
  // The extra bytes hold a whole tag but only the first of the two length-critical bytes that
  // follow it in the percent field.
  cutFields.insert(cutFields.end(), {1, 0, 50});  // a second record cut inside its fields
  struct {
    const char* what;
    std::vector<unsigned char> bytes;
    // The result LoadResource must return, and the number of flags the gradient must hold
    // afterwards.
    int result, flags;
  } cases[] = {
      {"version 0", Resource(0, kEndFlags), 1, 3},
      {"version 2", Resource(2, kEndFlags), 0, 3},
      {"one byte", {1}, 0, 3},
      {"second tag 2", Resource(1, tag2), 0, 1},
      {"no terminator", Resource(1, kEndFlags, false), 0, 2},
      {"name cut", cutName, 0, 1},
      {"fields cut", cutFields, 0, 1},
      {"no records", Resource(1, {}), 1, 0},
  };
  for (const auto& c : cases) {
    JGradCtlData* g = Create_JGradCtlData();
    // A third flag makes the counts telling: 3 means the old flags were left alone, as for version
    // 0, version 2 or a single byte. Lower counts mean they were dropped and only complete records
    // with tag 1 were added, even when the load then fails.
    g->AddFlag(Create_JFlagCtlData(), "third");
    EXPECT_EQ(g->LoadResource(TestModule(), AddResource(c.bytes)), c.result) << c.what;
    EXPECT_EQ(g->GetFlagCount(), c.flags) << c.what;
    if (c.flags == 1) {
      EXPECT_STREQ(g->GetFlag(0)->GetName(), "Flag #1") << c.what;
    }
    g->DeleteMe();
  }
  EXPECT_EQ(grad->LoadResource(TestModule(), 4999), 0);  // no such resource
  EXPECT_EQ(grad->ResourceData(), nullptr);
}

TEST_F(GradientTest, TwoFlagResource) {
  std::vector<unsigned char> bytes = Resource(1, {{1, 0, 255, 128, 0, "Flag #1"}, {1, 100, 0, 64, 255, "Flag #2"}});
  // 2 for the version, two records of 10 + 7 + 1 bytes, and 2 for the terminator.
  ASSERT_EQ(bytes.size(), 40u);
  JGradCtlData* g = Create_JGradCtlData(TestModule(), AddResource(bytes));
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->ResourceData(), nullptr);  // kept for a later reset
  ASSERT_EQ(g->GetFlagCount(), 2);
  EXPECT_STREQ(g->GetFlag(0)->GetName(), "Flag #1");
  EXPECT_STREQ(g->GetFlagSet()->GetName(1), "Flag #2");
  float pos;
  g->GetFlag(1)->GetPos(0, pos);
  EXPECT_EQ(pos, 1.0f);
  Point3 c;
  g->GetFlag(0)->GetColor(0, c);
  ExpectColor(c, Point3(1, 128 / 255.0f, 0));
  EXPECT_TRUE(g->GetFlag(0)->GetPositionData()->GetBypassTree());
  EXPECT_TRUE(g->GetFlag(1)->GetPositionData()->GetBypassTree());
  g->DeleteMe();

  // Without the resource the gradient keeps its two grey flags.
  g = Create_JGradCtlData(TestModule(), 4998);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->GetFlagCount(), 2);
  g->GetFlag(1)->GetColor(0, c);
  EXPECT_EQ(c, Point3(0.5f, 0.5f, 0.5f));
  g->DeleteMe();
}

TEST_F(GradientTest, FlagNames) {
  JFlagCtlData* f = grad->GetFlag(0);
  const std::string longName(30, 'n');
  f->SetName(longName.c_str());
  EXPECT_EQ(std::string(f->GetNameData()->GetText()), longName);
  // GetName returns at most 23 characters, while the name leaf keeps all 30.
  EXPECT_EQ(std::string(f->GetName()), longName.substr(0, 23));
  f->SetName(nullptr);
  EXPECT_STREQ(f->GetName(), "");
  EXPECT_STREQ(grad->GetFlagSet()->GetName(1), "Flag #2");
}

TEST_F(GradientTest, BitmapInfoRoundTrip) {
  BitmapInfo in;
  in.SetName("maps/ramp.png");
  in.SetDevice("disk");
  // The zero in the middle shows that the data is carried by length and not as a string.
  const unsigned char pi[] = {1, 2, 0, 4, 5};
  in.SetPiData(pi, sizeof pi);
  ASSERT_EQ(grad->SetBitmapInfo(in), 1);

  const JMemBlock& blob = grad->GetBitmapRefData()->Blob();
  // The fixed part takes 520 bytes: name at 0, device at 260, and the data length in four bytes at
  // 516. The data itself follows.
  ASSERT_EQ(blob.Size(), 520u + sizeof pi);
  const auto* b = reinterpret_cast<const unsigned char*>(blob.Data());
  EXPECT_STREQ(blob.Data(), "maps/ramp.png");
  EXPECT_STREQ(blob.Data() + 260, "disk");
  EXPECT_EQ(GetU32(b + 516), sizeof pi);
  EXPECT_EQ(std::memcmp(b + 520, pi, sizeof pi), 0);

  BitmapInfo out;
  ASSERT_EQ(grad->GetBitmapInfo(out), 1);
  EXPECT_STREQ(out.Name(), "maps/ramp.png");
  EXPECT_STREQ(out.Device(), "disk");
  ASSERT_EQ(out.GetPiDataSize(), sizeof pi);
  EXPECT_EQ(std::memcmp(out.GetPiData(), pi, sizeof pi), 0);

  // A stored length past the blob's end is refused rather than read.
  JMemBlock bad = blob;
  // Claims 6 bytes where only 5 follow the fixed part: 520 + 6 is one past the blob's 525.
  PutU32(reinterpret_cast<unsigned char*>(bad.Data()) + 516, 6);
  Interval iv = FOREVER;
  grad->GetBitmapRefData()->SetValue(&bad, 0, iv, CTRL_ABSOLUTE);
  EXPECT_EQ(grad->GetBitmapInfo(out), 0);
  // One byte short of the fixed part, so even the length field is incomplete.
  bad.Alloc(519);
  grad->GetBitmapRefData()->SetValue(&bad, 0, iv, CTRL_ABSOLUTE);
  EXPECT_EQ(grad->GetBitmapInfo(out), 0);
}

TEST_F(GradientTest, GradientFileRoundTrip) {
  AddFlag(0.25f, Point3(0.2f, 0.4f, 0.6f))->SetName("Flag #3");
  BitmapInfo bi;
  bi.SetName("ramp.png");
  const unsigned char pi[] = {9, 8, 7};
  bi.SetPiData(pi, sizeof pi);
  grad->SetBitmapInfo(bi);
  grad->SetMode(3);
  const std::string path = (dir / "g.dgr").string();
  ASSERT_EQ(JSaveGradientFile(grad, path.c_str()), 1);

  JGradCtlData* back = JLoadGradientFile(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetMode(), 3);
  EXPECT_TRUE(back->GetFlagSet()->GetBypassTree());
  ASSERT_EQ(back->GetFlagCount(), 3);
  const char* names[] = {"Flag #1", "Flag #2", "Flag #3"};
  // Flags come back in the order they were added, not sorted by position, so 0.25 stays last.
  const float positions[] = {0, 1, 0.25f};
  for (int i = 0; i < 3; ++i) {
    JFlagCtlData* f = back->GetFlag(i);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->GetName(), names[i]);
    float pos;
    f->GetPos(0, pos);
    EXPECT_EQ(pos, positions[i]);
  }
  Point3 c;
  back->GetFlag(2)->GetColor(0, c);
  EXPECT_EQ(c, Point3(0.2f, 0.4f, 0.6f));
  BitmapInfo out;
  ASSERT_EQ(back->GetBitmapInfo(out), 1);
  EXPECT_STREQ(out.Name(), "ramp.png");
  ASSERT_EQ(out.GetPiDataSize(), sizeof pi);
  EXPECT_EQ(std::memcmp(out.GetPiData(), pi, sizeof pi), 0);
  back->DeleteMe();

  // A settings file of another class is not a gradient.
  auto* other = new TestNode(0);
  const std::string otherPath = (dir / "other.dgr").string();
  ASSERT_EQ(SaveRefMaker(other, otherPath.c_str()), 1);
  other->DeleteMe();
  EXPECT_EQ(JLoadGradientFile(otherPath.c_str()), nullptr);
  EXPECT_EQ(JLoadGradientFile((dir / "none.dgr").string().c_str()), nullptr);
  // Both refused loads report through the null result alone, with no message raised.
  EXPECT_EQ(reports.Messages(), 0);
}

// The cache may be asked for by a render thread while the editor empties it.
TEST_F(GradientTest, CacheSharedBetweenThreads) {
  UseImage(WritePng(dir, "t.png", 8, 4), 2);
  std::thread render([&] {
    std::vector<BMM_Color_24> row(8);
    for (int i = 0; i < 200; ++i) grad->Render(row.data(), i * 160, 8, 1, 1.0f, 0);
  });
  for (int i = 0; i < 200; ++i) {
    grad->FreeBitmapData();
    Point3 c;
    // The result is not checked, as the other thread runs at the same time; what matters is that
    // both threads get through and the cache still works afterwards.
    grad->GetBitmapColor(c, 0.5f, 0);
  }
  // The thread uses grad by reference, so it must end before the final check and before TearDown
  // deletes the gradient.
  render.join();
  // x = 1 is column 7 of 8, so r = 17; frame 3 is row 3, so g = 53.
  ExpectColor(At(1.0f, 3 * 160), Bytes(17, 53, 200));
}

}  // namespace
