// The gradient bar's rules without a window: where markers sit (rounding halves away from zero),
// the marker's pentagon, the click's position, flag numbers, the flags a click adds, when a flag
// may be deleted, the label's text and the bar's grey image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/anim_time.h"
#include "tavrin/gradient/grad_edit.h"
#include "tree_fixture.h"

namespace {

JGradCtlData* NewGradient() {
  RegisterTreeClasses();
  return Create_JGradCtlData();
}

void SetEnds(JGradCtlData* g, Point3 first, Point3 second) {
  g->GetFlag(0)->SetColor(0, first);
  g->GetFlag(1)->SetColor(0, second);
}

}  // namespace

TEST(GradBarRow, MarkersSitTwoThirdsDownAndSpanTheStrip) {
  // A strip of 300 x 18 at (5, 7): hot spots from 5 to 304, 12 down (markers 9 x 12).
  const JFlagRow row = JFlagRowOf(5, 7, 300, 18);
  EXPECT_EQ(row.left, 5);
  EXPECT_EQ(row.right, 304);
  EXPECT_EQ(row.top, 19);
  EXPECT_EQ(row.bottom, 19 + kJFlagMarkerHeight);
  EXPECT_EQ(kJFlagMarkerWidth, 9);
  EXPECT_EQ(kJFlagMarkerHeight, 12);
}

TEST(GradBarRow, HotSpotsRoundHalvesAwayFromZero) {
  const struct {
    int left, right;
    float pos, pos2;
    int x, y;
  } cases[] = {
      {0, 2, 0.25f, 0, 1, 0},       // 0.5 -> 1
      {0, 2, 0.75f, 0, 2, 0},       // 1.5 -> 2
      {0, 6, 0.25f, 0, 2, 0},       // 1.5 -> 2
      {0, 6, 0.75f, 0, 5, 0},       // 4.5 -> 5
      {10, 110, 0.0f, 0, 10, 0},    // the left end
      {10, 110, 1.0f, 0, 110, 0},   // the right end
      {10, 110, 0.124f, 0, 22, 0},  // 12.4 -> 12
      {0, 6, 0.0f, 0.125f, 0, 2},   // 12 * 0.125 = 1.5 -> 2 down
  };
  for (const auto& c : cases) {
    JFlagRow row{c.left, 0, c.right, 12};
    int x = -1, y = -1;
    JFlagMarkerSpot(row, c.pos, c.pos2, x, y);
    EXPECT_EQ(x, c.x) << c.left << ".." << c.right << " at " << c.pos;
    EXPECT_EQ(y, c.y) << c.pos2;
  }
}

TEST(GradBarRow, AClickIsAPositionAlongTheRowClampedToItsEnds) {
  const JFlagRow row{10, 0, 110, 12};
  const struct {
    int x;
    float pos;
  } cases[] = {{-5, 0.0f}, {10, 0.0f}, {35, 0.25f}, {60, 0.5f}, {110, 1.0f}, {400, 1.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(JFlagRowPosition(row, c.x), c.pos) << c.x;
}

TEST(GradBarRow, TheMarkerIsAPentagonPointingUp) {
  int xs[5], ys[5];
  JFlagMarkerShape(9, 12, xs, ys);
  EXPECT_EQ(std::vector<int>(xs, xs + 5), (std::vector<int>{4, 8, 8, 0, 0}));
  EXPECT_EQ(std::vector<int>(ys, ys + 5), (std::vector<int>{0, 4, 11, 11, 4}));
  // Flatter than wide: the shoulders sit on the last row.
  JFlagMarkerShape(9, 3, xs, ys);
  EXPECT_EQ(ys[1], 2);
}

TEST(GradBarFlags, NumbersComeFromTheNamesAndANewFlagTakesTheNext) {
  JGradCtlData* g = NewGradient();
  EXPECT_EQ(JFlagNumber("Flag #12"), 12u);
  EXPECT_EQ(JFlagNumber("Glow"), 0u);
  EXPECT_EQ(JFlagNumber(nullptr), 0u);
  EXPECT_EQ(JHighestFlagNumber(g), 2u);
  g->GetFlag(1)->SetName("Edge");
  g->GetFlag(0)->SetName("Core");
  EXPECT_EQ(JHighestFlagNumber(g), 1u);  // none parses
  g->DeleteMe();
}

TEST(GradBarFlags, AClickAddsAFlagOfTheGradientsColourThereAsABaseValue) {
  JGradCtlData* g = NewGradient();
  SetEnds(g, Point3(1, 1, 1), Point3(0, 0, 0));
  AnimateOn();
  const TimeValue t = 10 * GetTicksPerFrame();
  const int i = JAddGradFlag(g, 0.25f, t, JHighestFlagNumber(g) + 1);
  AnimateOff();
  ASSERT_EQ(i, 2);
  JFlagCtlData* f = g->GetFlag(2);
  EXPECT_STREQ(f->GetName(), "Flag #3");
  float pos = -1, pos2 = -1;
  f->GetPos(0, pos, pos2);  // the same at frame 0: no key was set at frame 10
  EXPECT_FLOAT_EQ(pos, 0.25f);
  EXPECT_EQ(pos2, 0.0f);
  Point3 c;
  f->GetColor(0, c);
  EXPECT_NEAR(c.x, 0.75f, 1e-6);
  EXPECT_FALSE(f->GetPositionData()->JIsAnimated());
  // At the left edge: position 0 with the colour there; outside the row, clamped.
  EXPECT_EQ(JAddGradFlag(g, -3.0f, 0, 4), 3);
  g->GetFlag(3)->GetPos(0, pos);
  g->GetFlag(3)->GetColor(0, c);
  EXPECT_EQ(pos, 0.0f);
  EXPECT_FLOAT_EQ(c.x, 1.0f);
  // Image modes take no flags.
  g->SetMode(kJGradModeBitmap);
  EXPECT_EQ(JAddGradFlag(g, 0.5f, 0, 5), -1);
  g->DeleteMe();
}

TEST(GradBarFlags, OnlyFlagModeWithMoreThanTwoFlagsMayDelete) {
  JGradCtlData* g = NewGradient();
  EXPECT_FALSE(JGradMayDelete(g));
  JAddGradFlag(g, 0.5f, 0, 3);
  EXPECT_TRUE(JGradMayDelete(g));
  g->SetMode(kJGradModeUVMap);
  EXPECT_FALSE(JGradMayDelete(g));
  EXPECT_FALSE(JGradMayDelete(nullptr));
  g->DeleteMe();
}

TEST(GradBarLabel, TheLineDescribesTheActiveFlagTheImageAndTheMix) {
  JGradCtlData* g = NewGradient();
  SetEnds(g, Point3(1.0f, 0.5f, 0.2f), Point3(0, 0, 0));
  g->GetFlag(1)->SetPos(0, 0.296f);  // 29.6: the position is truncated
  const struct {
    int flag, style, composite;
    const char* text;
  } flagCases[] = {
      {0, kJGradStyleActiveLook, -1, "R=255,G=128,B=51, Pos=0"},
      {1, kJGradStyleActiveLook, -1, "R=0,G=0,B=0, Pos=29"},
      {0, kJGradStyleGrey, -1, "Val=153, Pos=0"},
      {0, 0, 1, "R=255,G=128,B=51, Pos=0, Avg"},
      {0, 0, 0, "R=255,G=128,B=51, Pos=0, High"},
      {0, 0, 4, "R=255,G=128,B=51, Pos=0, Sub"},
      {5, 0, 2, "Low"},  // no such flag: the mix alone
  };
  for (const auto& c : flagCases) EXPECT_EQ(JGradLabelText(g, c.flag, 0, c.style, c.composite), c.text);
  BitmapInfo bi;
  bi.SetName("/maps/ramp.png");
  g->SetBitmapInfo(bi);
  g->SetMode(kJGradModeUVMap);
  EXPECT_EQ(JGradLabelText(g, 0, 0, 0, -1), "UV Map=ramp.png");
  g->SetMode(kJGradModeBitmap);
  EXPECT_EQ(JGradLabelText(g, 0, 0, 0, 3), "Bitmap=ramp.png, Add");
  EXPECT_STREQ(JMixShortName(7), "High");
  EXPECT_STREQ(JMixShortName(-1), "High");
  g->DeleteMe();
}

TEST(GradBarImage, TheGreyStyleRendersLuminance) {
  JGradCtlData* g = NewGradient();
  SetEnds(g, Point3(1, 0, 0), Point3(1, 0, 0));
  std::vector<BMM_Color_24> colour(4 * 2), grey(4 * 2);
  ASSERT_TRUE(JGradCtlRender(g, colour.data(), 0, 4, 2, 1.0f, kJGradStyleActiveLook));
  ASSERT_TRUE(JGradCtlRender(g, grey.data(), 0, 4, 2, 1.0f, kJGradStyleActiveLook | kJGradStyleGrey));
  EXPECT_EQ(colour[7], (BMM_Color_24{255, 0, 0}));
  EXPECT_EQ(grey[7].r, grey[7].g);
  EXPECT_EQ(grey[7].g, grey[7].b);
  EXPECT_LT(grey[7].r, 255);
  EXPECT_GT(grey[7].r, 0);
  EXPECT_FALSE(JGradCtlRender(g, colour.data(), 0, 0, 2, 1.0f, 0));
  g->DeleteMe();
}
