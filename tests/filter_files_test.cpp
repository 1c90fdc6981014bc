// The glow and the focus filters on a frame read from a multi-layer EXR, as the command line
// hands them over: colour, depth and object ids from the file's layers.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_data.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 24, kH = 16;

// Grey background, a bright 4 x 4 object of id 1 at (10..13, 6..9) at distance 50, the rest at 200.
std::string WriteFrame() {
  const fs::path path = fs::temp_directory_path() / ("kelvo_filter_files_" + std::to_string(getpid()) + ".exr");
  OIIO::ImageSpec spec(kW, kH, 6, OIIO::TypeFloat);
  spec.channelnames = {"R", "G", "B", "A", "Z", "objectId"};
  spec.alpha_channel = 3;
  spec.z_channel = 4;
  std::vector<float> data;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool object = x >= 10 && x < 14 && y >= 6 && y < 10;
      const float v = object ? 0.9f : 0.1f;
      data.insert(data.end(), {v, v, v, 1.0f, object ? 50.0f : 200.0f, object ? 1.0f : 0.0f});
    }
  auto out = OIIO::ImageOutput::create(path.string());
  if (!out || !out->open(path.string(), spec) || !out->write_image(OIIO::TypeFloat, data.data())) return "";
  out->close();
  return path.string();
}

class FilterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterKelvoClasses();
    path_ = WriteFrame();
    ASSERT_FALSE(path_.empty());
    BitmapInfo bi;
    bi.SetName(path_.c_str());
    std::string why;
    frame_.reset(BitmapManager::Load(&bi, nullptr, &why));
    ASSERT_TRUE(frame_) << why;
    ASSERT_EQ(frame_->ChannelsPresent() & (BMM_CHAN_Z | BMM_CHAN_NODE_ID), BMM_CHAN_Z | BMM_CHAN_NODE_ID);
    before_ = FramePixels(*frame_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const BMM_Color_64& Before(int x, int y) const { return before_[y * kW + x]; }
  BMM_Color_64 After(int x, int y) {
    BMM_Color_64 p;
    frame_->GetLinearPixels(x, y, 1, &p);
    return p;
  }

  std::string path_;
  std::unique_ptr<Bitmap> frame_;
  std::vector<BMM_Color_64> before_;
};

TEST_F(FilterFiles, GlowGrowsAroundTheObjectOnly) {
  KVGlow_Filter* glow = Create_KVGlow_Filter();
  ASSERT_NE(glow, nullptr);
  auto* rend = dynamic_cast<JDataNode*>((*dynamic_cast<JDataNode*>(glow->Data()))(1));
  dynamic_cast<JFloatData*>((*rend)(26))->SetValue(0, 25.0f);  // 6 pixels across at this width
  glow->SetSource(frame_.get());
  RecordingWindow wnd;
  EXPECT_EQ(glow->Render(&wnd), 1);
  EXPECT_GT(After(9, 8).r, Before(9, 8).r);    // next to the object
  EXPECT_GT(After(12, 8).r, Before(12, 8).r);  // on it
  EXPECT_EQ(After(0, 0).r, Before(0, 0).r);    // far from it
  EXPECT_EQ(After(23, 15).r, Before(23, 15).r);
  EXPECT_FALSE(wnd.progress.empty());
  glow->DeleteThis();
}

TEST_F(FilterFiles, FocusBlursTheObjectsEdges) {
  KVFocus_Filter* focus = Create_KVFocus_Filter();
  ASSERT_NE(focus, nullptr);
  auto* data = dynamic_cast<JDataNode*>(focus->Data());
  dynamic_cast<JFloatData*>((*data)(4))->SetValue(0, 3.0f);
  dynamic_cast<JFloatData*>((*data)(5))->SetValue(0, 3.0f);
  focus->SetSource(frame_.get());
  RecordingWindow wnd;
  EXPECT_EQ(focus->Render(&wnd), 1);
  EXPECT_GT(After(9, 8).r, Before(9, 8).r);    // background next to the object brightens
  EXPECT_LT(After(10, 8).r, Before(10, 8).r);  // the object's edge darkens
  EXPECT_EQ(After(0, 0).r, Before(0, 0).r);    // flat background stays
  ASSERT_FALSE(wnd.texts.empty());
  EXPECT_EQ(wnd.texts.front(), "Solvane Focus");
  focus->DeleteThis();
}

}  // namespace
