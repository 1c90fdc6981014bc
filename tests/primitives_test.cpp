// Effect primitives: table square root, ramps, bias, gradient tables, mixes, hue shift, corner
// coverage, the frame descriptor and saturating accumulation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/gradient_table.h"
#include "kelvo/toolkit/primitives.h"
#include "tavrin/filter/colour.h"
#include "tavrin/gradient/gradctl.h"
#include "tavrin/plugin.h"

namespace {

TEST(FastSqrtTest, ExactPointsAndError) {
  EXPECT_EQ(FastSqrt(0), 0);
  EXPECT_EQ(FastSqrt(4), 2);
  EXPECT_EQ(FastSqrt(1), 1);
  // The tolerance is tighter than the sweep below allows: a relative error of 1/16000 at this
  // point would be about 9e-5.
  EXPECT_NEAR(FastSqrt(2), 1.41421, 5e-6);
  double worst = 0;
  // Steps grow by a constant factor, so each decade gets equal weight, about 2500 samples in all.
  // The error is taken relative to std::sqrt, which puts tiny and huge inputs under the same
  // bound.
  for (double x = 1e-6; x < 1e9; x *= 1.0137) worst = std::max(worst, std::fabs(FastSqrt(x) / std::sqrt(x) - 1));
  EXPECT_LT(worst, 1.0 / 16000);
}

TEST(RampTest, EndsAndMiddles) {
  EXPECT_FLOAT_EQ(SmoothRampUp(0, 10, 5), 0.5f);
  EXPECT_FLOAT_EQ(SmoothRampUp(0, 10, 10), 1);
  EXPECT_FLOAT_EQ(SmoothRampUp(0, 10, -1), 0);
  EXPECT_FLOAT_EQ(RampDown(0, 10, -1), 1);
  EXPECT_FLOAT_EQ(RampDown(0, 10, 10), 0);
  EXPECT_FLOAT_EQ(RampDown(0, 10, 2.5f), 0.75f);
  EXPECT_FLOAT_EQ(RampUp(0, 10, 2.5f), 0.25f);
  EXPECT_FLOAT_EQ(SmoothRampDown(0, 10, 5), 0.5f);
  EXPECT_FLOAT_EQ(SmoothRampDown(0, 10, 2), 1 - SmoothRampUp(0, 10, 2));
  EXPECT_EQ(ClampInt(-3, 0, 9), 0);
  EXPECT_EQ(ClampInt(12, 0, 9), 9);
  EXPECT_FLOAT_EQ(ClampFloat(0.5f, 0, 1), 0.5f);
}

TEST(BiasTest, HalfIsIdentityAndBends) {
  // With a first argument of 0.5 the second comes back unchanged, both ends included. Above 0.5
  // the result is pushed up, below it down.
  for (float b : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) EXPECT_FLOAT_EQ(Bias(0.5f, b), b);
  EXPECT_GT(Bias(0.8f, 0.5f), 0.5f);
  EXPECT_LT(Bias(0.2f, 0.5f), 0.5f);
  EXPECT_EQ(Bias(0, 0.5f), 0);
  EXPECT_NEAR(Bias(0.5f, 0.96f), 0.96f, 1e-6);
}

TEST(MixValuesTest, FiveModes) {
  struct Case {
    int mode, a, b, want;
  };
  // The operands sit on the edges of the rules. Average truncates: 301 / 2 gives 150. Additive
  // stops at 65535, and 65534 shows that a sum just below is left alone. Subtractive is a + b -
  // 65535, so 40000 and 30000 give 4465.
  const Case cases[] = {
      {kMixHigh, 100, 200, 200},           {kMixAverage, 101, 200, 150},        {kMixLow, 100, 200, 100},
      {kMixAdditive, 40000, 30000, 65535}, {kMixAdditive, 30000, 35534, 65534}, {kMixSubtractive, 40000, 30000, 4465},
      {kMixSubtractive, 30000, 35535, 0},  {kMixSubtractive, 30000, 35536, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(MixValues(c.mode, c.a, c.b), c.want) << c.mode << " " << c.a << " " << c.b;
}

TEST(GradientTableTest, LookupBounds) {
  GradientTable t{};
  // Red identifies the entry (modulo 256) while green and blue stay constant, so a wrong index and
  // a wrong channel show up as different values.
  for (int k = 0; k < kGradientTableSize; ++k) t.entry[k] = {static_cast<unsigned char>(k % 256), 7, 9};
  EXPECT_EQ(GradientTableValue(&t, 1001, 1, 1.0f), (1000 % 256) * 256);
  // Channel 4 is the entry's first byte, not an average: entry 500 holds 244, 7, 9 and the result
  // is 244 * 256.
  EXPECT_EQ(GradientTableValue(&t, 1001, 4, 0.5f), (500 % 256) * 256);
  EXPECT_EQ(GradientTableValue(&t, 1001, 2, 0.3f), 7 * 256);
  EXPECT_EQ(GradientTableValue(&t, 1001, 3, 0.0f), 9 * 256);
  EXPECT_EQ(GradientTableValue(&t, 1001, 1, 0.0019f), 1 * 256);  // truncated index
  // The literal rounds to the first float above 1. Reading 0 shows that the position is rejected,
  // not clamped, since the last entry would give 232 * 256.
  EXPECT_EQ(GradientTableValue(&t, 1001, 1, 1.0000001f), 0);
  EXPECT_EQ(GradientTableValue(&t, 1001, 1, -0.0000001f), 0);
  // NaN compares false with everything, so a check that only rejects values below 0 or above 1
  // would let it through to the index conversion.
  EXPECT_EQ(GradientTableValue(&t, 1001, 1, std::numeric_limits<float>::quiet_NaN()), 0);
  // The size argument must match the table exactly; 1000 is refused even though position 0.5 would
  // lie within it.
  EXPECT_EQ(GradientTableValue(&t, 1000, 1, 0.5f), 0);
  EXPECT_EQ(GradientTableValue(&t, 1001, 5, 0.5f), 0);
}

TEST(GradientTableTest, RendersGradientInColourAndGrey) {
  TavrinRegisterClasses();
  JGradCtlData* grad = Create_JGradCtlData();  // two grey flags by default
  // ASSERT leaves the test here on null, before the flags are dereferenced.
  ASSERT_NE(grad, nullptr);
  // Both flags get the same red, which makes the gradient constant and the position 0.7 used below
  // arbitrary.
  grad->GetFlag(0)->SetColor(0, Point3(1, 0, 0));
  grad->GetFlag(1)->SetColor(0, Point3(1, 0, 0));
  GradientTable colour{}, grey{};
  EXPECT_EQ(RenderGradientTable(grad, &colour, 0, 0), 1);
  EXPECT_EQ(RenderGradientTable(grad, &grey, 0, 1), 1);
  EXPECT_EQ(GradientTableValue(&colour, 1001, 1, 0.7f), 255 * 256);
  EXPECT_EQ(GradientTableValue(&colour, 1001, 2, 0.7f), 0);
  // Grey holds the luminosity, (max + min) / 2 of pure red.
  EXPECT_EQ(GradientTableValue(&grey, 1001, 4, 0.7f), GradientTableValue(&grey, 1001, 2, 0.7f));
  // Dividing by 256 undoes the table's scaling. Half of 255 is 127.5, so the tolerance accepts
  // rounding either way.
  EXPECT_NEAR(GradientTableValue(&grey, 1001, 4, 0.7f) / 256, 127, 1);
  EXPECT_EQ(RenderGradientTable(nullptr, &colour, 0, 0), 0);
  EXPECT_EQ(RenderGradientTable(grad, nullptr, 0, 0), 0);
  grad->DeleteMe();
}

TEST(HueShiftTest, AmountZeroUntouchedOneTakesTargetHue) {
  // Uneven values would reveal rounding from a trip through HLS and back, so amount 0 has to leave
  // the integers exactly as they were.
  int r = 12345, g = 100, b = 54321;
  HueShift(&r, &g, &b, 0, 120);
  EXPECT_EQ(r, 12345);
  EXPECT_EQ(g, 100);
  EXPECT_EQ(b, 54321);
  r = 60000, g = 0, b = 0;  // red, hue 0
  HueShift(&r, &g, &b, 1, 120);
  float h, l, s;
  rgb2hls(r / 65535.0f, g / 65535.0f, b / 65535.0f, &h, &l, &s);
  EXPECT_NEAR(h, 120, 0.5);
  EXPECT_GT(g, 59000);
  // A straight blend of the hue numbers: 350 and 10 meet at 180, not at 0.
  r = 60000, g = 0, b = 10000;  // hue about 350
  rgb2hls(r / 65535.0f, g / 65535.0f, b / 65535.0f, &h, &l, &s);
  // The starting hue is measured, not assumed to be 350, so rounding in the conversion doesn't eat
  // into the tolerance.
  float start = h;
  HueShift(&r, &g, &b, 0.5f, 10);
  rgb2hls(r / 65535.0f, g / 65535.0f, b / 65535.0f, &h, &l, &s);
  EXPECT_NEAR(h, (start + 10) / 2, 0.5);
}

TEST(CornerCoverageTest, Patterns) {
  // Arguments are signed distances from the edge, negative inside, in the order LT, LB, RB, RT.
  EXPECT_EQ(CornerCoverage(1, 1, 1, 1), 0);
  EXPECT_EQ(CornerCoverage(-1, -1, -1, -1), 1);
  EXPECT_EQ(CornerCoverage(0, 0, 0, 0), 0);  // on the edge is not inside
  // One corner (LT) at depth 1; neighbours LB at 3 and RT at 1: max(1/4, 1/2) / 2.
  EXPECT_FLOAT_EQ(CornerCoverage(-1, 3, 5, 1), 0.25f);
  // Left edge inside: LT 1 deep with LB... neighbours out: LT's outside neighbour RT, LB's RB.
  EXPECT_FLOAT_EQ(CornerCoverage(-1, -1, 1, 1), 0.5f);
  // Each inside corner gives depth / (depth + outside distance): LT 1 / (1 + 3), LB 3 / (3 + 1),
  // and the two are averaged.
  EXPECT_FLOAT_EQ(CornerCoverage(-1, -3, 1, 3), (0.25f + 0.75f) / 2);
  // Three inside, RT outside at 1 with LT 1 deep and RB 3 deep: max(1/2, 3/4) / 2 + 0.5.
  EXPECT_FLOAT_EQ(CornerCoverage(-1, -2, -3, 1), 0.875f);
  // Diagonal pairs stay within 0..1 whichever pair.
  for (float c : {CornerCoverage(-1, 1, -1, 1), CornerCoverage(1, -5, 1, -5), CornerCoverage(-9, 0.1f, -9, 0.1f)}) {
    EXPECT_GE(c, 0);
    EXPECT_LE(c, 1);
  }
}

TEST(EffectFrameTest, FieldRows) {
  struct Case {
    int height, lastOdd, lastEven;
  };
  // Height 6 has rows 0 to 5, so the last odd row is 5 and the last even one 4. A single row has
  // no odd row, which is reported as -1.
  for (Case c : {Case{6, 5, 4}, Case{7, 5, 6}, Case{1, -1, 0}}) {
    EffectFrame f = MakeEffectFrame(4, c.height, 1, 1);
    EXPECT_EQ(f.lastOddRow, c.lastOdd) << c.height;
    EXPECT_EQ(f.lastEvenRow, c.lastEven) << c.height;
    EXPECT_EQ(f.rowStep, 2);
    EXPECT_EQ(f.currentField, kFieldOdd);
  }
  EffectFrame plain = MakeEffectFrame(4, 3, 0, 1);
  EXPECT_EQ(plain.rowStep, 1);
  EXPECT_EQ(plain.currentField, kFieldAll);
  EXPECT_EQ(plain.pixelCount, 12);
  EXPECT_EQ(MakeEffectFrame(4, 3, 1, 0).fieldOrder, 2);
}

TEST(AccumulateTest, SaturationAlphaAndFields) {
  EffectFrame f = MakeEffectFrame(3, 2, 0, 1);
  std::vector<BMM_Color_64> buf(6);
  // Index 4 is pixel (1, 1) in a frame 3 wide: 1 + 1 * 3.
  buf[4] = {65000, 65000, 100, 7};
  ElementContext ctx;
  const int add[4] = {600, 534, 5, 9};
  // Red would reach 65600 and stops at 65535; green reaches 65534 and must not be clamped.
  EXPECT_EQ(AccumulateElementPixel(1, 1, add, kElementGlow, buf.data(), f, ctx), 1);
  EXPECT_EQ(buf[4].r, 65535);
  EXPECT_EQ(buf[4].g, 65534);
  EXPECT_EQ(buf[4].b, 105);
  EXPECT_EQ(buf[4].a, 7);  // alpha only with the context's flag
  ctx.affectAlpha = 1;
  AccumulateElementPixel(1, 1, add, kElementStreak, buf.data(), f, ctx);
  EXPECT_EQ(buf[4].a, 16);
  // Each axis needs its own check: (3, 0) would give index 3, which is inside the buffer but
  // belongs to pixel (0, 1).
  for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}})
    EXPECT_EQ(AccumulateElementPixel(x, y, add, kElementGlow, buf.data(), f, ctx), 0);
  // The return value tells that the pixel lies in the frame and current field, not that something
  // was added.
  EXPECT_EQ(AccumulateElementPixel(0, 0, add, 2, buf.data(), f, ctx), 1);  // unknown kind: nothing
  EXPECT_EQ(buf[0], BMM_Color_64{});

  EffectFrame fields = MakeEffectFrame(3, 2, 1, 1);  // current field 1: odd rows
  std::vector<BMM_Color_64> fb(6);
  EXPECT_EQ(AccumulateElementPixel(0, 0, add, kElementGlow, fb.data(), fields, ctx), 0);
  EXPECT_EQ(AccumulateElementPixel(0, 1, add, kElementGlow, fb.data(), fields, ctx), 1);
  EXPECT_EQ(fb[0], BMM_Color_64{});
  EXPECT_EQ(fb[3].r, 600);
}

TEST(AccumulateTest, HilightSetsMaskBitAndLeavesAlpha) {
  EffectFrame f = MakeEffectFrame(3, 2, 0, 1);
  std::vector<BMM_Color_64> buf(6);
  std::vector<unsigned char> mask(6, 0x01);
  ElementContext ctx{1, mask.data(), 0x08};
  const int add[4] = {10, 20, 30, 40};
  EXPECT_EQ(AccumulateElementPixel(2, 1, add, kElementHilight, buf.data(), f, ctx), 1);
  // The bit is OR-ed in, 0x01 | 0x08, so bits already set survive, and only the drawn pixel's mask
  // changes.
  EXPECT_EQ(mask[5], 0x09);
  EXPECT_EQ(mask[4], 0x01);
  EXPECT_EQ(buf[5], (BMM_Color_64{10, 20, 30, 0}));
}

// The rasterisers' angle and coordinate helpers.
TEST(RasterHelpers, WrapTurnClockAngleAndCoordinates) {
  constexpr float kPi = 3.14159265f;
  EXPECT_FLOAT_EQ(WrapTurn(-kPi / 2), 3 * kPi / 2);
  EXPECT_FLOAT_EQ(WrapTurn(3 * kPi), kPi);            // one step
  EXPECT_NEAR(WrapTurn(-7 * kPi / 2), kPi / 2, 1e-5);  // two steps
  const float far = WrapTurn(1e6f);                  // fmod first, then at most a step
  // The upper end is inclusive to leave room for float rounding at a full turn.
  EXPECT_TRUE(far >= 0 && far <= 2 * kPi);
  EXPECT_TRUE(std::isnan(WrapTurn(std::numeric_limits<float>::infinity())));
  // The cases fit pi/2 minus both arguments: the first runs counterclockwise from the right, the
  // result clockwise from the top.
  EXPECT_FLOAT_EQ(ClockAngle(kPi / 2, 0), 0);         // straight up
  EXPECT_FLOAT_EQ(ClockAngle(0, 0), kPi / 2);         // right: a quarter turn clockwise
  EXPECT_FLOAT_EQ(ClockAngle(0, kPi / 2), 0);         // turned up
  EXPECT_FLOAT_EQ(ClockAngle(-kPi / 2, 0), kPi);      // down
  // Conversion truncates towards zero; rounding down would give -3.
  EXPECT_EQ(CoordinateToInt(-2.7), -2);
  EXPECT_EQ(CoordinateToInt(3.9), 3);
  // Converting a double beyond int's range is undefined in C++, so large values are limited to a
  // billion either way first.
  EXPECT_EQ(CoordinateToInt(1e20), 1000000000);
  EXPECT_EQ(CoordinateToInt(-1e20), -1000000000);
}

}  // namespace
