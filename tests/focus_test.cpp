// The focus filter: its parameter tree and filter class, and the renderer on small frames whose
// expected pixels follow from the blur and compositing rules by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/anim_time.h"
#include "host/bitmap.h"
#include "host/control.h"
#include "host/imagefilter.h"
#include "host/interface.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/focus/focus_render.h"
#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/maps.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"

namespace {

using namespace focus;

constexpr ULONG kFocusChannels = BMM_CHAN_Z | BMM_CHAN_COVERAGE | BMM_CHAN_BG;

JFloatData* FloatChild(JDataNode* data, int child) { return dynamic_cast<JFloatData*>((*data)(child)); }
void Set(JDataNode* data, int child, float value) { FloatChild(data, child)->SetValue(0, value); }
void SetLoss(JDataNode* data, float loss) {
  Set(data, kHorizLoss, loss);
  Set(data, kVertLoss, loss);
}

BMM_Color_64& At(Bitmap& bm, int x, int y) { return bm.Pixels()[static_cast<std::size_t>(y) * bm.Width() + x]; }
USHORT R(const std::vector<BMM_Color_64>& px, const Bitmap& bm, int x, int y) {
  return px[static_cast<std::size_t>(y) * bm.Width() + x].r;
}

// r and a 60000 on odd columns, 0 on even ones: any horizontal blur changes every pixel it
// reaches, and a vertical blur changes nothing.
void Stripes(Bitmap& bm) {
  for (int y = 0; y < bm.Height(); ++y)
    for (int x = 0; x < bm.Width(); ++x) {
      const USHORT v = x % 2 ? 60000 : 0;
      At(bm, x, y) = {v, 0, 0, v};
    }
}

class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterKelvoClasses();
    data = Create_KVFocus_Data();
    ASSERT_NE(data, nullptr);
  }
  void TearDown() override {
    AnimateOff();
    data->DeleteMe();
    GetCOREInterface()->ClearScene();
  }
  int Render(Bitmap& bm, HWND window = nullptr, ImageFilterInfo* info = nullptr) {
    return RenderFocus(window, data, &bm, info);
  }
  KVFocus_Data* data = nullptr;
};

// --- The tree and the filter class ---

TEST_F(FocusTest, TreeHasTenChildrenInOrderWithDefaultsAndNames) {
  struct Leaf {
    int child;
    const char* name;
    float value;
  };
  const Leaf leaves[] = {{kPreview, "", 0},
                         {kHostPreview, "", 0},
                         {kMode, "", 0},
                         {kAffectAlpha, "", 0},
                         {kHorizLoss, "Horiz Focal Loss", 30},
                         {kVertLoss, "Vert Focal Loss", 30},
                         {kLock, "", 1},
                         {kFocalRange, "Focal Range", 100},
                         {kFocalLimit, "Focal Limit", 200}};
  ASSERT_EQ(data->Count(), 10);
  for (int i = 0; i < 9; ++i) {
    const Leaf& c = leaves[i];
    EXPECT_EQ(c.child, i);  // the child numbers are the stored order
    auto* leaf = FloatChild(data, i);
    ASSERT_NE(leaf, nullptr) << i;
    ASSERT_NE(leaf->GetController(), nullptr) << i;
    EXPECT_EQ(leaf->GetController()->ClassID(), FLOAT_CONTROL_CLASS_ID) << i;
    EXPECT_STREQ(data->GetName(i), c.name) << i;
    EXPECT_EQ(leaf->GetFValue(0), c.value) << i;
  }
  EXPECT_EQ(kNodeName, 9);
  auto* name = dynamic_cast<JBinaryData*>((*data)(kNodeName));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name->GetText(), "");
  EXPECT_STREQ(data->GetName(kNodeName), "");
}

TEST_F(FocusTest, SettingsStreamKeepsEveryChild) {
  const float values[9] = {1, 1, 2, 1, 12.5f, 7.25f, 0, 40, 80};
  for (int i = 0; i < 9; ++i) Set(data, i, values[i]);
  dynamic_cast<JBinaryData*>((*data)(kNodeName))->SetText("Camera Target");

  JMemBlock* block = SaveRefMaker(data);
  ASSERT_NE(block, nullptr);
  auto* loaded = dynamic_cast<KVFocus_Data*>(LoadRefMaker(block));
  delete block;
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->Count(), 10);
  for (int i = 0; i < 9; ++i) {
    ASSERT_NE(FloatChild(loaded, i), nullptr) << i;
    EXPECT_EQ(FloatChild(loaded, i)->GetFValue(0), values[i]) << i;
    EXPECT_STREQ(loaded->GetName(i), data->GetName(i)) << i;
  }
  auto* name = dynamic_cast<JBinaryData*>((*loaded)(kNodeName));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name->GetText(), "Camera Target");
  loaded->DeleteMe();
}

TEST_F(FocusTest, ClassesAndFilterAnswers) {
  JClassDescBase* dataCd = KVFocus_Data::Desc();
  EXPECT_STREQ(dataCd->ClassName(), "KVFocus_Data");
  EXPECT_EQ(dataCd->SuperClassID(), 512u);
  EXPECT_EQ(dataCd->ClassID(), Class_ID(0x643d793d, 0x79a103bb));
  EXPECT_EQ(data->GetCD(), dataCd);

  KVFocus_Filter* filter = Create_KVFocus_Filter();
  ASSERT_NE(filter, nullptr);
  JClassDescBase* cd = KVFocus_Filter::Desc();
  EXPECT_STREQ(cd->ClassName(), "Solvane Focus Filter");
  EXPECT_STREQ(cd->Category(), "Image Filter");
  EXPECT_EQ(cd->SuperClassID(), 3584u);
  EXPECT_EQ(cd->ClassID(), Class_ID(0x55f05dd5, 0x325c2b57));
  EXPECT_STREQ(filter->GetFilterDescription(), "Solvane Focus");
  EXPECT_EQ(filter->GetFilterVersion(), 200u);
  EXPECT_EQ(filter->GetFilterCapabilities(), 7u);
  EXPECT_EQ(filter->ChannelsRequired(), 193u);
  EXPECT_NE(dynamic_cast<KVFocus_Data*>(filter->Data()), nullptr);
  filter->DeleteThis();
}

// Through the filter's Render, with the parameters taken at the queue's current frame.
TEST_F(FocusTest, FilterRendersAtTheQueuesCurrentFrame) {
  KVFocus_Filter* filter = Create_KVFocus_Filter();
  ASSERT_NE(filter, nullptr);
  auto* tree = dynamic_cast<KVFocus_Data*>(filter->Data());
  ASSERT_NE(tree, nullptr);
  AnimateOn();  // loss 30 at frame 0, 3 at frame 2
  for (int child : {kHorizLoss, kVertLoss}) {
    FloatChild(tree, child)->SetValue(0, 30.0f);
    FloatChild(tree, child)->SetValue(2 * GetTicksPerFrame(), 3.0f);
  }
  AnimateOff();

  Bitmap bm(5, 5);
  At(bm, 2, 2).r = 9000;
  ImageFilterInfo info;
  info.QueueRange.SetLast(4);
  info.QueueRange.SetCurrent(2);
  filter->SetSource(&bm);
  filter->SetFilterInfo(&info);
  RecordingWindow window;
  EXPECT_EQ(filter->Render(&window), 1);
  // A 3 x 3 box: 9000 / 3 across, then / 3 down.
  const auto px = FramePixels(bm);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_EQ(R(px, bm, x, y), inside ? 1000 : 0) << x << "," << y;
    }
  EXPECT_EQ(window.texts, std::vector<std::string>{"Solvane Focus"});
  filter->DeleteThis();
}

// --- Scene Blur ---

// One spike of 63000 in the middle of an 81 x 81 frame. Box of width d: d samples of 1/d;
// tent of half-width d: weight (d - |offset|) / d^2, across first and truncated, then down.
TEST_F(FocusTest, SceneBlurRadiusFollowsTheLoss) {
  struct Probe {
    int x, y;
    USHORT r;
  };
  struct Case {
    float loss;
    std::vector<Probe> probes;  // empty: the frame comes back unchanged
  };
  const Case cases[] = {
      {0, {}},
      {0.5f, {}},  // radius below one pixel
      {3, {{40, 40, 7000}, {39, 41, 7000}, {41, 39, 7000}, {42, 40, 0}, {40, 38, 0}}},
      {30,
       {{40, 40, 70},  // 63000 / 30 / 30
        {41, 40, 67},  // 2030 / 30
        {40, 41, 67},  // 2100 * 29 / 900
        {55, 40, 35},  // 1050 / 30
        {69, 40, 2},   // 70 / 30
        {40, 11, 2},   // 2100 / 900
        {70, 40, 0},   // the tent ends at 30 pixels
        {40, 10, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    Bitmap bm(81, 81);
    At(bm, 40, 40).r = 63000;
    const auto before = FramePixels(bm);
    SetLoss(data, c.loss);
    ASSERT_EQ(Render(bm), 1);
    const auto px = FramePixels(bm);
    if (c.probes.empty()) {
      EXPECT_EQ(px, before);
    }
    for (const Probe& p : c.probes) EXPECT_EQ(R(px, bm, p.x, p.y), p.r) << p.x << "," << p.y;
  }
}

// The horizontal loss blurs across and the vertical one down: a one-pixel line spreads by the
// loss across it, and the loss along it leaves its middle as it was.
TEST_F(FocusTest, SceneBlurTakesTheHorizontalLossAcrossAndTheVerticalDown) {
  struct Case {
    float horiz, vert;
    bool vertical;               // the line: column 4 of 9 x 9, or row 4
    std::vector<USHORT> across;  // its cross-section through the middle
  };
  const Case cases[] = {
      {3, 0, true, {0, 0, 0, 3000, 3000, 3000, 0, 0, 0}},
      {0, 3, true, {0, 0, 0, 0, 9000, 0, 0, 0, 0}},
      {0, 5, false, {0, 0, 1800, 1800, 1800, 1800, 1800, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.horiz << " across, " << c.vert << " down");
    Set(data, kHorizLoss, c.horiz);
    Set(data, kVertLoss, c.vert);
    Bitmap bm(9, 9);
    for (int i = 0; i < 9; ++i) (c.vertical ? At(bm, 4, i) : At(bm, i, 4)).r = 9000;
    ASSERT_EQ(Render(bm), 1);
    const auto px = FramePixels(bm);
    std::vector<USHORT> across;
    for (int i = 0; i < 9; ++i) across.push_back(c.vertical ? R(px, bm, i, 4) : R(px, bm, 4, i));
    EXPECT_EQ(across, c.across);
  }
}

// --- Radial Blur ---

TEST_F(FocusTest, RadialBlurKeepsTheMiddleSharp) {
  // 48 x 32: half = 24 (the larger side), centre (24, 16); defaults 100 and 200.
  Set(data, kMode, kRadialBlur);
  Bitmap bm(48, 32);
  Stripes(bm);
  const auto before = FramePixels(bm);
  ASSERT_EQ(Render(bm), 1);
  const auto px = FramePixels(bm);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const int m = (x - 24) * (x - 24) + (y - 16) * (y - 16);
      if (m < 24 * 24) {
        EXPECT_EQ(R(px, bm, x, y), R(before, bm, x, y)) << x << "," << y;
      }
    }
  for (auto [x, y] : {std::pair{0, 0}, {47, 0}, {0, 31}, {47, 31}})
    EXPECT_NE(R(px, bm, x, y), R(before, bm, x, y)) << x << "," << y;
  // Everywhere the blur of the radial amount map with the losses of 30.
  std::vector<float> amount(48 * 32);
  ASSERT_EQ(RadialAmountMap(amount.data(), 48, 32, 100, 200), 1);
  std::vector<BMM_Color_64> expected = before;
  const EffectFrame f = MakeEffectFrame(48, 32, 0, 0);
  ASSERT_EQ(BlurImageScaled(expected.data(), expected.data(), amount.data(), nullptr, 0, 48, 32, 30, 30, f), 1);
  EXPECT_EQ(px, expected);
}

TEST_F(FocusTest, RadialBlurRefusesALimitNotAboveTheRange) {
  Set(data, kMode, kRadialBlur);
  for (auto [range, limit] : {std::pair{300.0f, 200.0f}, {150.0f, 150.0f}}) {
    Set(data, kFocalRange, range);
    Set(data, kFocalLimit, limit);
    Bitmap bm(16, 8);
    Stripes(bm);
    const auto before = FramePixels(bm);
    RecordingWindow window;
    EXPECT_EQ(Render(bm, &window), 0) << range << " " << limit;
    EXPECT_EQ(FramePixels(bm), before);
    ASSERT_EQ(window.texts.size(), 1u);
    EXPECT_NE(window.texts[0].find("Focal Limit"), std::string::npos) << window.texts[0];
  }
}

// --- Focal Node ---

// 30 x 5: columns 0-9 at depth -200, 10-19 at -30, 20-29 without an object; stripes in r and a;
// full coverage but for a bare pixel at (2, 2); background colour r = 100 in column 2 only.
void DepthFrame(Bitmap& bm, ULONG channels = kFocusChannels) {
  Stripes(bm);
  bm.CreateChannels(channels);
  auto* depth = static_cast<float*>(bm.GetChannel(BMM_CHAN_Z));
  auto* coverage = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_COVERAGE));
  auto* bg = static_cast<BMM_Color_24*>(bm.GetChannel(BMM_CHAN_BG));
  for (int y = 0; y < bm.Height(); ++y)
    for (int x = 0; x < bm.Width(); ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * bm.Width() + x;
      if (depth) depth[i] = x < 10 ? -200.0f : x < 20 ? -30.0f : BMM_NO_Z;
      if (coverage) coverage[i] = x == 2 && y == 2 ? 0 : 255;
      if (bg) bg[i] = {static_cast<unsigned char>(x == 2 ? 100 : 0), 0, 0};
    }
}

// The first field's camera sits 120 in front of the world origin, the second field's 520.
RenderInfo* PlaceCamera(Bitmap& bm) {
  RenderInfo* ri = bm.AllocRenderInfo();
  ri->worldToCam[0].SetTrans({0, 0, -120});
  ri->worldToCam[1].SetTrans({0, 0, -520});
  return ri;
}
// A focal object that moves between frame 0 and frame 2 (the frame rendered).
void PlaceNode(const char* name, Point3 atFrame2) {
  INode* node = GetCOREInterface()->CreateNode(name, NodeKind::Helper);
  Matrix3 tm;
  tm.SetTrans({0, 0, -380});  // 500 in front of the first camera
  node->SetNodeTM(0, tm);
  tm.SetTrans(atFrame2);
  node->SetNodeTM(2 * GetTicksPerFrame(), tm);
}

// Range 100 and limit 200: sharp within 50 of the focal distance, fully blurred from 100 away.
// At distance 200 the band at -200 is sharp, the others blurred; at 0 only the band at -30.
TEST_F(FocusTest, FocalNodeKeepsTheFocalDepthSharp) {
  struct Case {
    const char* what;
    const char* name;
    Point3 node;     // world position at frame 2
    int sharpFirst;  // first of the ten sharp columns
  };
  const Case cases[] = {
      {"object 200 in front", "Target", {3, 4, -80}, 0},
      {"object behind the camera: distance 0", "Target", {0, 0, 220}, 10},
      {"no object named: distance 0", "", {}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GetCOREInterface()->ClearScene();
    PlaceNode("Target", c.node);
    dynamic_cast<JBinaryData*>((*data)(kNodeName))->SetText(c.name);
    Set(data, kMode, kFocalNode);
    Set(data, kAffectAlpha, 1);
    SetLoss(data, 3);
    Bitmap bm(30, 5);
    DepthFrame(bm);
    PlaceCamera(bm);
    ImageFilterInfo info;
    info.QueueRange.SetCurrent(2);
    const auto before = FramePixels(bm);
    ASSERT_EQ(Render(bm, nullptr, &info), 1);
    const auto px = FramePixels(bm);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 30; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * 30 + x;
        EXPECT_EQ(px[i].a, before[i].a) << x << "," << y;  // alpha stays, even with Affect Alpha on
        const bool sharp = x >= c.sharpFirst && x < c.sharpFirst + 10;
        const bool bare = x == 2 && y == 2;
        if (sharp && !bare) {
          EXPECT_EQ(px[i], before[i]) << x << "," << y;
        } else if (!sharp && x % 10 != 0 && x % 10 != 9) {
          // Away from band edges a box of 3 over the stripes.
          EXPECT_EQ(px[i].r, x % 2 ? 20000 : 40000) << x << "," << y;
        }
      }
    if (c.sharpFirst == 0) {
      // The bare sharp pixel shows the background behind it, blurred like the last blurred pixel
      // before it (row 1's right side): 25600 / 3 across, constant down.
      EXPECT_EQ(R(px, bm, 2, 2), 8533);
    }
  }
}

TEST_F(FocusTest, FocalNodeRefusesWhatItCannotSetUp) {
  const std::string longName(78, 'n');
  struct Case {
    const char* what;
    ULONG channels;
    bool renderInfo;
    std::string name;
    int result;
    const char* says;  // the reason given as the status text
  };
  const Case cases[] = {
      {"no render information", kFocusChannels, false, "", 0, "needs the render's camera"},
      {"no depth channel", kFocusChannels & ~BMM_CHAN_Z, true, "", 0, "needs a depth channel"},
      {"no coverage channel", kFocusChannels & ~BMM_CHAN_COVERAGE, true, "", 0, "needs a coverage channel"},
      {"no background channel", kFocusChannels & ~BMM_CHAN_BG, true, "", 0, "needs a background-colour channel"},
      {"focal object not in the scene", kFocusChannels, true, "Nobody", 0, "\"Nobody\" is not in the scene"},
      {"long name looked up by its first 75 characters", kFocusChannels, true, longName, 1, ""},
  };
  PlaceNode(longName.substr(0, 75).c_str(), {0, 0, 20});
  Set(data, kMode, kFocalNode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dynamic_cast<JBinaryData*>((*data)(kNodeName))->SetText(c.name.c_str());
    Bitmap bm(30, 5);
    DepthFrame(bm, c.channels);
    if (c.renderInfo) PlaceCamera(bm);
    const auto before = FramePixels(bm);
    RecordingWindow window;
    EXPECT_EQ(Render(bm, &window), c.result);
    if (c.result == 0) {
      EXPECT_EQ(FramePixels(bm), before);
      ASSERT_FALSE(window.texts.empty());
      EXPECT_NE(window.texts.back().find(c.says), std::string::npos) << window.texts.back();
    }
  }
}

// --- Affect Alpha, in every mode; the status text ---

// Alpha starts equal to r: blurred with the colour it stays equal to r; left alone it keeps the
// stripes. Focal Node: no object anywhere, so the whole frame is blurred.
TEST_F(FocusTest, AffectAlphaBlursAlphaWithTheColourOutsideFocalNode) {
  struct Case {
    int mode;
    float affectAlpha;
    bool alphaBlurred;
  };
  const Case cases[] = {{kSceneBlur, 0, false}, {kRadialBlur, 0, false}, {kFocalNode, 0, false},
                        {kSceneBlur, 1, true},  {kRadialBlur, 1, true},  {kFocalNode, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " alpha " << c.affectAlpha);
    Set(data, kMode, static_cast<float>(c.mode));
    Set(data, kAffectAlpha, c.affectAlpha);
    Bitmap bm(48, 32);
    Stripes(bm);
    bm.CreateChannels(kFocusChannels);
    bm.AllocRenderInfo();
    const auto before = FramePixels(bm);
    RecordingWindow window;
    ASSERT_EQ(Render(bm, &window), 1);
    EXPECT_EQ(window.texts, std::vector<std::string>{"Solvane Focus"});
    const auto px = FramePixels(bm);
    EXPECT_NE(px[0].r, before[0].r);  // the corner is blurred in every mode
    for (std::size_t i = 0; i < px.size(); ++i) {
      if (c.alphaBlurred)
        ASSERT_EQ(px[i].a, px[i].r) << i;
      else
        ASSERT_EQ(px[i].a, before[i].a) << i;
    }
  }
}

// --- Fields ---

// 9 x 8 with a line of 9000 in column 4. The loss is 3 at time and 5 half a frame later: the
// first field gets a box of 3 (3000 on columns 3-5), the second a box of 5 (1800 on 2-6).
void FieldFrame(Bitmap& bm, int fieldOdd) {
  for (int y = 0; y < bm.Height(); ++y) At(bm, 4, y).r = 9000;
  bm.CreateChannels(kFocusChannels);  // Focal Node: no object, all blurred
  RenderInfo* ri = bm.AllocRenderInfo();
  ri->fieldRender = 1;
  ri->fieldOdd = fieldOdd;
}
void AnimateLoss(JDataNode* data, float atTime = 3) {
  AnimateOn();
  for (int child : {kHorizLoss, kVertLoss}) {
    FloatChild(data, child)->SetValue(0, atTime);
    FloatChild(data, child)->SetValue(GetTicksPerFrame() / 2, 5.0f);
    FloatChild(data, child)->SetValue(GetTicksPerFrame(), 7.0f);  // a whole frame later: not read
  }
  AnimateOff();
}
std::vector<USHORT> Row(const std::vector<BMM_Color_64>& px, int width, int y) {
  std::vector<USHORT> r;
  for (int x = 0; x < width; ++x) r.push_back(px[static_cast<std::size_t>(y) * width + x].r);
  return r;
}
const std::vector<USHORT> kBox3 = {0, 0, 0, 3000, 3000, 3000, 0, 0, 0};
const std::vector<USHORT> kBox5 = {0, 0, 1800, 1800, 1800, 1800, 1800, 0, 0};
const std::vector<USHORT> kLine = {0, 0, 0, 0, 9000, 0, 0, 0, 0};

TEST_F(FocusTest, SecondFieldTakesTheParametersHalfAFrameLater) {
  struct Case {
    int mode;
    int fieldOdd;
    float firstLoss;  // 0: the first field stays, yet the second is blurred
  };
  for (const Case& c :
       {Case{kSceneBlur, 1, 3}, Case{kSceneBlur, 0, 3}, Case{kFocalNode, 1, 3}, Case{kSceneBlur, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " odd first " << c.fieldOdd << " loss " << c.firstLoss);
    AnimateLoss(data, c.firstLoss);
    Set(data, kMode, static_cast<float>(c.mode));
    Bitmap bm(9, 8);
    FieldFrame(bm, c.fieldOdd);
    ASSERT_EQ(Render(bm), 1);
    const auto px = FramePixels(bm);
    for (int y = 0; y < 8; ++y) {
      const bool firstField = (y % 2 == 1) == (c.fieldOdd != 0);
      EXPECT_EQ(Row(px, 9, y), firstField ? (c.firstLoss > 0 ? kBox3 : kLine) : kBox5) << y;
    }
  }
}

// A stop during the write-back leaves exactly the first field's rows written.
TEST_F(FocusTest, FirstFieldIsWrittenFirst) {
  AnimateLoss(data);
  Bitmap full(9, 8);
  FieldFrame(full, 0);  // even rows first
  RecordingWindow count;
  ASSERT_EQ(Render(full, &count), 1);

  Bitmap bm(9, 8);
  FieldFrame(bm, 0);
  RecordingWindow window;
  window.stopAfter = count.queries - 8 + 4;  // one stop question per written row
  EXPECT_EQ(Render(bm, &window), 0);
  const auto px = FramePixels(bm);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(Row(px, 9, y), y % 2 ? kLine : kBox3) << y;
}

// --- Stopping ---

TEST_F(FocusTest, StopBeforeARowEndsTheRender) {
  SetLoss(data, 3);
  // The box reaches the last row: (2, 4) becomes 1000 once written.
  Bitmap bm(5, 5);
  At(bm, 2, 3).r = 9000;
  RecordingWindow first;
  first.stopAfter = 0;
  EXPECT_EQ(Render(bm, &first), 0);
  EXPECT_EQ(first.queries, 1);
  EXPECT_TRUE(first.texts.empty());
  EXPECT_EQ(R(FramePixels(bm), bm, 2, 3), 9000);

  Bitmap done(5, 5);
  At(done, 2, 3).r = 9000;
  RecordingWindow count;
  ASSERT_EQ(Render(done, &count), 1);
  EXPECT_EQ(R(FramePixels(done), done, 2, 4), 1000);
  RecordingWindow last;
  last.stopAfter = count.queries - 1;  // stop before writing the last row
  EXPECT_EQ(Render(bm, &last), 0);
  const auto px = FramePixels(bm);
  EXPECT_EQ(R(px, bm, 2, 3), 1000);  // written
  EXPECT_EQ(R(px, bm, 2, 4), 0);     // not reached
}

// A stop answered inside the blur does not end the render; only the next stop question would.
class StopOnceWindow : public HostWindow {
 public:
  LRESULT Receive(UINT msg, WPARAM, LPARAM l) override {
    if (msg == FLT_CHECKABORT && ++queries == stopAt) *reinterpret_cast<int*>(l) = 1;
    return 0;
  }
  int stopAt = 0;
  int queries = 0;
};

TEST_F(FocusTest, StopInsideTheBlurStillWritesTheFrame) {
  SetLoss(data, 3);
  Bitmap bm(5, 5);
  At(bm, 2, 2).r = 9000;
  StopOnceWindow window;
  window.stopAt = 6;  // after five row reads: the blur's first line
  EXPECT_EQ(Render(bm, &window), 1);
  EXPECT_EQ(window.queries, 5 + 1 + 5);  // reads, the stopped blur, writes
  EXPECT_EQ(R(FramePixels(bm), bm, 2, 2), 9000);
}

// --- Float colour ---

// The float pixels of the 16-bit ones, v / 65535.
void FloatsOf16Bit(Bitmap& bm) {
  BMM_Color_fl* f = bm.CreateFloatPixels();
  const BMM_Color_64* px = bm.Pixels();
  for (std::size_t i = 0; i < static_cast<std::size_t>(bm.Width()) * bm.Height(); ++i)
    f[i] = {px[i].r / 65535.0f, px[i].g / 65535.0f, px[i].b / 65535.0f, px[i].a / 65535.0f};
}

// The same frame both ways: the 16-bit bytes do not change for the floats beside them, and the
// floats are the 16-bit result before its truncations, each of which loses less than a step
// (one per blur pass; Focal Node truncates the split and the blend as well).
TEST_F(FocusTest, FloatsTakeTheStepsOfThe16BitPath) {
  struct Case {
    const char* what;
    int mode;
    float horiz, vert;
    bool fields;
    int truncations;
  };
  const Case cases[] = {
      {"box across", kSceneBlur, 3, 0, false, 1},
      {"tent both ways", kSceneBlur, 30, 30, false, 2},
      {"fractional box and tent", kSceneBlur, 4.5f, 7.25f, false, 2},
      {"fields", kSceneBlur, 5, 5, true, 2},
      {"radial map", kRadialBlur, 9, 9, false, 2},
      {"focal node: sharp band, bare pixel, background colour", kFocalNode, 3, 5, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(data, kMode, static_cast<float>(c.mode));
    Set(data, kHorizLoss, c.horiz);
    Set(data, kVertLoss, c.vert);
    Bitmap with(30, 24), without(30, 24);
    for (Bitmap* bm : {&with, &without}) {
      DepthFrame(*bm);
      PlaceCamera(*bm)->fieldRender = c.fields;
      unsigned seed = 7;
      for (BMM_Color_64& p : std::span(bm->Pixels(), 30 * 24)) {
        auto next = [&] { return static_cast<USHORT>((seed = seed * 1103515245u + 12345u) >> 16); };
        p = {next(), next(), next(), 65535};
      }
    }
    FloatsOf16Bit(with);
    ASSERT_EQ(Render(with), 1);
    ASSERT_EQ(Render(without), 1);
    const auto px = FramePixels(with);
    EXPECT_EQ(px, FramePixels(without));
    const BMM_Color_fl* f = with.FloatPixels();
    double lowest = 0, highest = 0;
    for (std::size_t i = 0; i < px.size(); ++i)
      for (auto [q, v] : {std::pair{px[i].r, f[i].r}, {px[i].g, f[i].g}, {px[i].b, f[i].b}}) {
        lowest = std::min(lowest, v * 65535.0 - q);
        highest = std::max(highest, v * 65535.0 - q);
      }
    EXPECT_GT(lowest, -0.01);
    EXPECT_LT(highest, c.truncations + 0.01);
  }
}

// A sample of 10 (65535 in 16 bits) spreads as 10 x its weight: a box of 3 gives 10 / 9 over
// 3 x 3, a tent of 30 (30 - |dx|)(30 - |dy|) / 30^4 of it; the frame's total stays 10.
TEST_F(FocusTest, AFloatAboveOneSpreadsByItsWeights) {
  struct Probe {
    int x, y;
    double weight;
  };
  struct Case {
    float loss;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {3, {{40, 40, 1 / 9.0}, {39, 41, 1 / 9.0}, {41, 39, 1 / 9.0}, {42, 40, 0}, {40, 38, 0}}},
      {30,
       {{40, 40, 900 / 810000.0},
        {41, 40, 870 / 810000.0},
        {55, 52, 15 * 18 / 810000.0},
        {69, 40, 30 / 810000.0},
        {70, 40, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    SetLoss(data, c.loss);
    Bitmap bm(81, 81);
    At(bm, 40, 40) = {65535, 0, 0, 65535};
    bm.CreateFloatPixels()[40 * 81 + 40] = {10, 0, 0, 1};
    ASSERT_EQ(Render(bm), 1);
    const BMM_Color_fl* f = bm.FloatPixels();
    for (const Probe& p : c.probes) EXPECT_NEAR(f[p.y * 81 + p.x].r, 10 * p.weight, 1e-6) << p.x << "," << p.y;
    double total = 0;
    for (int i = 0; i < 81 * 81; ++i) total += f[i].r;
    EXPECT_NEAR(total, 10, 1e-4);
  }
}

// Focal Node: a 10 in the blurred band spreads by the box; HDR in the sharp band keeps its
// float bit for bit; NaN and infinity enter as 0.
TEST_F(FocusTest, FocalNodeKeepsSharpFloatsAndBlursTheRest) {
  Set(data, kMode, kFocalNode);
  SetLoss(data, 3);
  Bitmap bm(30, 5);
  DepthFrame(bm);
  PlaceCamera(bm);
  for (BMM_Color_64& p : std::span(bm.Pixels(), 150)) p = {0, 0, 0, 65535};
  BMM_Color_fl* f = bm.CreateFloatPixels();
  for (int y = 0; y < 5; ++y) f[y * 30 + 14] = {3.5f, 0, 0, 1};  // sharp
  f[2 * 30 + 5] = {10, 0, 0, 1};                                 // blurred
  f[2 * 30 + 25] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0, 1};
  ASSERT_EQ(Render(bm), 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 30; ++x) {
      const BMM_Color_fl& v = f[y * 30 + x];
      const bool disc = x >= 4 && x <= 6 && y >= 1 && y <= 3;
      if (x == 14)
        EXPECT_EQ(v.r, 3.5f) << y;
      else
        EXPECT_FLOAT_EQ(v.r, disc ? 10 / 9.0f : 0) << x << "," << y;
      EXPECT_EQ(v.g, 0) << x << "," << y;
    }
}

}  // namespace
