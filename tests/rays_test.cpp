// Rays and spikes: the weights a ray line and a box splat give their pixels, the flare's and the
// hilight's ray shading, the spike outline tests, spike shading and rasterising, and a spike's
// length at its angle.
#include "kelvo/toolkit/rays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kelvo/toolkit/flare_state.h"
#include "kelvo/toolkit/primitives.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kWidth = 48, kHeight = 32;
constexpr unsigned char kMaskBit = 0x08;

void Fill(GradientTable& t, unsigned char r, unsigned char g, unsigned char b) {
  for (BMM_Color_24& e : t.entry) e = {r, g, b};
}
void Fill(GradientTable& t, unsigned char v) { Fill(t, v, v, v); }

// Every table at full value: an element shaded from it depends only on its strength.
void FillConstant(ElementGradients& g) {
  Fill(g.radialColour, 255);
  Fill(g.radialTransparency, 255);
  Fill(g.circularColour, 255);
  Fill(g.circularTransparency, 255);
  Fill(g.radialSize, 255);
}

struct Canvas {
  EffectFrame frame = MakeEffectFrame(kWidth, kHeight, 0, 1);
  std::vector<BMM_Color_64> pixels = std::vector<BMM_Color_64>(kWidth * kHeight);
  std::vector<unsigned char> mask = std::vector<unsigned char>(kWidth * kHeight);
  const BMM_Color_64& At(int x, int y) const { return pixels[x + y * kWidth]; }
  bool Masked(int x, int y) const { return mask[x + y * kWidth] & kMaskBit; }
};

// A plain hilight ray so long and so far away that a pixel's red is its weight (to within the
// float strength's rounding) and its mask bit says it was touched.
struct WeightProbe : Canvas {
  HilightRayContext ray;
  ElementShade white{65535, 65535, 65535, 65535};
  WeightProbe() {
    ray.centreX = ray.centreY = -1000;
    ray.rayLength = 1e30f;
    ray.plain = 1;
    ray.mask = mask.data();
    ray.maskBit = kMaskBit;
  }
  void Line(float x0, float y0, float x1, float y1, float width, int intensity) {
    DrawRayLine(x0, y0, x1, y1, width, white, intensity, pixels.data(), frame, ray);
  }
  void Box(float cx, float cy, float w, float h, int weight) {
    SplatBox(cx, cy, w, h, white, weight, pixels.data(), frame, ray);
  }
};

struct Weight {
  int x, y, w;
};

// The probe holds exactly these weights and touched nothing else.
void ExpectWeights(const WeightProbe& p, const std::vector<Weight>& expected) {
  std::vector<int> want(kWidth * kHeight, -1);
  for (const Weight& e : expected) want[e.x + e.y * kWidth] = e.w;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int w = want[x + y * kWidth];
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      EXPECT_EQ(p.Masked(x, y), w >= 0);
      EXPECT_NEAR(p.At(x, y).r, w < 0 ? 0 : w, 1);
      EXPECT_EQ(p.At(x, y).a, 0);
    }
}

// A column of rows y0.. with the given weights.
void AddColumn(std::vector<Weight>& out, int x, int y0, std::initializer_list<int> weights) {
  for (int w : weights) out.push_back({x, y0++, w});
}

TEST(RayLineTest, HorizontalLineWeightsItsEndColumnsByCoverage) {
  // Width 1.5 from 10 to 20 covers x 9.25..20.75 and rows 4.75..6.25; both directions alike.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "right to left" : "left to right");
    WeightProbe p;
    if (reversed)
      p.Line(20, 5.5f, 10, 5.5f, 1.5f, 40000);
    else
      p.Line(10, 5.5f, 20, 5.5f, 1.5f, 40000);
    std::vector<Weight> want;
    for (int x = 9; x <= 20; ++x) {
      const int column = (x == 9 || x == 20) ? 30000 : 40000;
      AddColumn(want, x, 4, {column / 4, column, column / 4});
    }
    AddColumn(want, 21, 4, {0, 0, 0});  // the last box ends on column 21's edge
    ExpectWeights(p, want);
  }
}

TEST(RayLineTest, VerticalLineWeightsItsEndRowsByCoverage) {
  // Drawn upwards; width 1 centred on column 5 covers that column, rows 9.5..20.5, and ends on
  // column 6's edge, which every box touches with weight 0; so does the last box row 21.
  WeightProbe p;
  p.Line(5.5f, 20, 5.5f, 10, 1, 40000);
  std::vector<Weight> want{{5, 9, 20000}, {5, 20, 20000}, {5, 21, 0}};
  for (int y = 10; y <= 19; ++y) want.push_back({5, y, 40000});
  for (int y = 9; y <= 21; ++y) want.push_back({6, y, 0});
  ExpectWeights(p, want);
}

TEST(RayLineTest, CoincidentEndsDrawOneSquareBox) {
  WeightProbe p;
  p.Line(10.5f, 5.5f, 10.5f, 5.5f, 2, 40000);
  std::vector<Weight> want;
  AddColumn(want, 9, 4, {10000, 20000, 10000});
  AddColumn(want, 10, 4, {20000, 40000, 20000});
  AddColumn(want, 11, 4, {10000, 20000, 10000});
  ExpectWeights(p, want);
}

TEST(RayLineTest, SlopedLineKeepsEachColumnsWeightAndFollowsTheLine) {
  // Slope 0.5 from (10.5, 2.5) to (30.5, 12.5), width 1: every column between the ends carries
  // the full intensity, spread over the rows the line passes.
  WeightProbe p;
  p.Line(10.5f, 2.5f, 30.5f, 12.5f, 1, 40000);
  for (int x = 10; x <= 30; ++x) {
    SCOPED_TRACE(testing::Message() << "column " << x);
    double sum = 0, moment = 0;
    for (int y = 0; y < kHeight; ++y) {
      sum += p.At(x, y).r;
      moment += p.At(x, y).r * (y + 0.5);
    }
    EXPECT_NEAR(sum, 40000, 3);
    EXPECT_NEAR(moment / sum, 2.5 + 0.5 * (x - 10), 1e-3);
  }
  for (int y = 0; y < kHeight; ++y) EXPECT_EQ(p.At(9, y).r, 0);
}

TEST(SplatBoxTest, PixelsGetTheirShareOfTheBox) {
  struct Case {
    const char* what;
    float cx, cy, w, h;
    std::vector<Weight> want;
  };
  const Case cases[] = {
      // A box's far edge on a pixel boundary touches the pixel beyond with a share of 0.
      {"unit box on a pixel centre", 7.5f, 3.5f, 1, 1, {{7, 3, 40000}, {8, 3, 0}, {7, 4, 0}, {8, 4, 0}}},
      {"unit box straddling two columns",
       7.75f,
       3.5f,
       1,
       1,
       {{7, 3, 30000}, {8, 3, 10000}, {7, 4, 0}, {8, 4, 0}}},
      {"narrow box inside one column", 7.5f, 3.5f, 0.5f, 1, {{7, 3, 20000}, {7, 4, 0}}},
      {"box inside one pixel", 7.5f, 3.5f, 0.5f, 0.5f, {{7, 3, 10000}}},
      {"three columns and two rows",
       8.25f,
       4,
       2,
       1,
       {{7, 3, 15000}, {8, 3, 20000}, {9, 3, 5000}, {7, 4, 15000}, {8, 4, 20000}, {9, 4, 5000}}},
      {"box ending on a pixel edge",
       8,
       3.5f,
       2,
       1,
       {{7, 3, 40000}, {8, 3, 40000}, {9, 3, 0}, {7, 4, 0}, {8, 4, 0}, {9, 4, 0}}},
      {"box reaching past the left edge", 0.25f, 3.5f, 1, 1, {{0, 3, 30000}, {0, 4, 0}}},
      {"box reaching past the top edge", 3.5f, 0, 1, 1, {{3, 0, 20000}, {4, 0, 0}}},
      {"box of no width", 7.5f, 3.5f, 0, 1, {{7, 3, 0}, {7, 4, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WeightProbe p;
    p.Box(c.cx, c.cy, c.w, c.h, 40000);
    ExpectWeights(p, c.want);
  }
}

// With the empty-visit bit set, a visit that adds nothing (here the zero share beyond a box's
// edge, and a black ray) marks only the pixels that hold the bit; visits that add still mark.
TEST(SplatBoxTest, EmptyVisitsMarkOnlyWhereTheBitIs) {
  WeightProbe p;
  p.ray.emptyVisitBit = 0x20;
  p.mask[8 + 3 * kWidth] = 0x20;
  p.Box(7.5f, 3.5f, 1, 1, 40000);  // touches (8, 3), (7, 4) and (8, 4) with share 0
  EXPECT_EQ(p.mask[7 + 3 * kWidth], kMaskBit);
  EXPECT_EQ(p.mask[8 + 3 * kWidth], 0x20 | kMaskBit);
  EXPECT_EQ(p.mask[7 + 4 * kWidth], 0);
  EXPECT_EQ(p.mask[8 + 4 * kWidth], 0);
  const ElementShade black{0, 0, 0, 65535};
  p.mask[20 + 10 * kWidth] = 0x20;
  SplatBox(20.5f, 10.5f, 1, 1, black, 40000, p.pixels.data(), p.frame, p.ray);
  SplatBox(30.5f, 10.5f, 1, 1, black, 40000, p.pixels.data(), p.frame, p.ray);
  EXPECT_EQ(p.mask[20 + 10 * kWidth], 0x20 | kMaskBit);
  EXPECT_EQ(p.mask[30 + 10 * kWidth], 0);
}

// The start colour's channels for a plain hilight ray of length 10 from (10, 10).
struct HilightCanvas : Canvas {
  HilightRayContext ray;
  ElementShade colour{40000, 20000, 10000, 65535};
  HilightCanvas() {
    ray.centreX = ray.centreY = 10;
    ray.rayLength = 10;
    ray.plain = 1;
    ray.mask = mask.data();
    ray.maskBit = kMaskBit;
    FillConstant(ray.gradients);
  }
  void Shade(int x, int y, int weight) {
    ShadeRayPixel(x, y, colour, weight, pixels.data(), frame, ray);
  }
};

TEST(HilightRayTest, PlainRayFadesLinearlyAndSkipsItsCentre) {
  struct Case {
    int x, y, weight;
    float fade;  // expected share of the start colour
  };
  const Case cases[] = {
      {12, 10, 65535, 0.8f},
      {15, 10, 65535, 0.5f},
      {10, 18, 65535, 0.2f},
      {15, 10, 32768, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y << " weight " << c.weight);
    HilightCanvas h;
    h.Shade(c.x, c.y, c.weight);
    const BMM_Color_64& p = h.At(c.x, c.y);
    EXPECT_NEAR(p.r, 40000 * c.fade, 2);
    EXPECT_NEAR(p.g, 20000 * c.fade, 2);
    EXPECT_NEAR(p.b, 10000 * c.fade, 2);
    EXPECT_EQ(p.a, 0);
    EXPECT_TRUE(h.Masked(c.x, c.y));
  }
  HilightCanvas centre;
  centre.Shade(10, 10, 65535);
  EXPECT_EQ(centre.At(10, 10), BMM_Color_64{});
  EXPECT_FALSE(centre.Masked(10, 10));

  HilightCanvas negative;
  negative.Shade(15, 10, -100);
  EXPECT_EQ(negative.At(15, 10), BMM_Color_64{});

  HilightCanvas none;
  none.ray.rayLength = 0;
  none.Shade(15, 10, 65535);
  EXPECT_FALSE(none.Masked(15, 10));
}

TEST(HilightRayTest, GradientRayReadsItsTablesAlongAndAroundTheRay) {
  // Radial size one half: the ray reaches 20 x 32768 / 65535, just over 10 pixels.
  HilightCanvas h;
  h.ray.plain = 0;
  h.ray.rayLength = 20;
  Fill(h.ray.gradients.radialSize, 128);
  h.Shade(19, 10, 65535);
  h.Shade(21, 10, 65535);
  EXPECT_TRUE(h.Masked(19, 10));
  EXPECT_GT(h.At(19, 10).r, 60000);
  EXPECT_FALSE(h.Masked(21, 10));
  EXPECT_EQ(h.At(21, 10), BMM_Color_64{});

  // Radial transparency falling to 0 at the end of that half-length ray: half way out gives
  // about half.
  HilightCanvas fade;
  fade.ray.plain = 0;
  fade.ray.rayLength = 20;
  Fill(fade.ray.gradients.radialSize, 128);
  fade.ray.gradients.transparencyMix = kMixLow;
  for (int k = 0; k < kGradientTableSize; ++k) {
    const auto v = static_cast<unsigned char>(255 - k * 255 / 1000);
    fade.ray.gradients.radialTransparency.entry[k] = {v, v, v};
  }
  fade.Shade(15, 10, 65535);
  fade.Shade(10, 10, 65535);
  EXPECT_NEAR(fade.At(15, 10).r / 65025.0, 0.5, 0.01);
  EXPECT_EQ(fade.At(10, 10).r, 65025);  // 65280 x 65280 / 65535

  // The circular colour is read at the clock position, turned by the ray angle (degrees):
  // red above the centre, green to its right, blue below, none to its left.
  struct Case {
    int x, y;
    float angle;
    int channel;  // 0 red, 1 green, 2 blue, -1 black
  };
  const Case cases[] = {
      {10, 5, 0, 0}, {15, 10, 0, 1}, {10, 15, 0, 2}, {5, 10, 0, -1}, {15, 10, 90, 0}, {10, 15, 90, 1}, {10, 5, -90, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y << " angle " << c.angle);
    HilightCanvas q;
    q.ray.plain = 0;
    q.ray.rayAngle = c.angle;
    q.ray.gradients.colourMix = kMixHigh;
    Fill(q.ray.gradients.radialColour, 0);
    for (int k = 0; k < kGradientTableSize; ++k) {
      const int quarter = (k + 125) / 250 % 4;  // 0 top, 1 right, 2 bottom, 3 left
      q.ray.gradients.circularColour.entry[k] = {static_cast<unsigned char>(quarter == 0 ? 255 : 0),
                                                 static_cast<unsigned char>(quarter == 1 ? 255 : 0),
                                                 static_cast<unsigned char>(quarter == 2 ? 255 : 0)};
    }
    q.Shade(c.x, c.y, 65535);
    const BMM_Color_64& p = q.At(c.x, c.y);
    const int got[3] = {p.r, p.g, p.b};
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(got[ch], ch == c.channel ? 65025 : 0) << "channel " << ch;
    EXPECT_TRUE(q.Masked(c.x, c.y));
  }
}

// A flare whose rays reach 100 x 10% x 100% / 100 = 10 pixels before the radial size table.
struct FlareCanvas : Canvas {
  FlareRenderState state;
  FlareCanvas() {
    frame = MakeEffectFrame(kWidth, 100, 0, 1);
    pixels.assign(kWidth * 100, {});
    state.size = 10;
    state.rays.size = 100;
    state.sourceX = 20;
    state.sourceY = 15;
    FillConstant(state.rays.gradients);
    FillConstant(state.star.gradients);
    FillConstant(state.streak.gradients);
  }
  bool Drawn(int x, int y) {
    ShadeRayPixel(x, y, 65535, pixels.data(), frame, state);
    return At(x, y).r > 0;
  }
};

TEST(FlareRayTest, RayEndsAtItsLengthFromTheSourcePixel) {
  // Full radial size (65280) makes the length 9.961; pixels are measured from their own corner.
  FlareCanvas f;
  EXPECT_TRUE(f.Drawn(29, 15));
  EXPECT_FALSE(f.Drawn(30, 15));
  EXPECT_FALSE(f.Drawn(10, 15));  // its centre would be 9.5 away
  EXPECT_TRUE(f.Drawn(20, 6));
  EXPECT_EQ(f.At(29, 15).a, 0);  // alpha only with affect alpha
  EXPECT_EQ(f.At(29, 15).r, f.At(20, 6).r);
}

TEST(FlareRayTest, SqueezeAndAngleShapeTheRayLength) {
  // Squeeze 100 leaves a tenth of the length straight up, the whole length sideways.
  FlareCanvas squeezed;
  squeezed.state.squeeze = 100;
  squeezed.state.squeezeFlags[SwitchIndex(kFlareRays)] = 1;
  EXPECT_FALSE(squeezed.Drawn(20, 13));
  EXPECT_TRUE(squeezed.Drawn(28, 15));
  FlareCanvas unflagged;
  unflagged.state.squeeze = 100;
  EXPECT_TRUE(unflagged.Drawn(20, 13));

  // A radial size only on the right quarter of the clock; the flare angle turns the clock.
  struct Case {
    float angle;
    int x, y;
    bool drawn;
  };
  const Case cases[] = {{0, 25, 15, true}, {0, 20, 10, false}, {90, 25, 15, false}, {90, 20, 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle << " pixel " << c.x << "," << c.y);
    FlareCanvas f;
    f.state.angle = c.angle;
    for (int k = 0; k < kGradientTableSize; ++k) {
      const unsigned char v = (k >= 125 && k < 375) ? 255 : 0;
      f.state.rays.gradients.radialSize.entry[k] = {v, v, v};
    }
    EXPECT_EQ(f.Drawn(c.x, c.y), c.drawn);
  }
}

// The flare's rays drawn together share the rows out among threads in bands; what they add must
// be what drawing them one after another adds, where they cross and saturate too.
TEST(FlareRayTest, RaysDrawnTogetherAddWhatTheyAddInTurn) {
  FlareCanvas together, inTurn;
  for (FlareCanvas* f : {&together, &inTurn}) {
    f->state.size = 100;  // rays of 100 pixels on a frame 100 high
    f->state.sourceX = 30.3f;
    f->state.sourceY = 47.6f;
    f->state.affectAlpha = 1;
  }
  std::vector<RaySegment> rays;
  for (int k = 0; k < 40; ++k) {
    const float a = k * 0.61f;
    rays.push_back({30.3f, 47.6f, 30.3f + 90 * std::cos(a), 47.6f + 90 * std::sin(a)});
  }
  rays.push_back({30.3f, 47.6f, 30.3f, 47.6f});  // ends that coincide: one box
  for (const float width : {1.5f, 1.0f}) {
    DrawRayLines(rays.data(), static_cast<int>(rays.size()), width, 40000, together.pixels.data(), together.frame,
                 together.state);
    for (const RaySegment& r : rays)
      DrawRayLine(r.x0, r.y0, r.x1, r.y1, width, 40000, inTurn.pixels.data(), inTurn.frame, inTurn.state);
  }
  int lit = 0, full = 0;
  for (const BMM_Color_64& p : inTurn.pixels) {
    lit += p.r > 0;
    full += p.r == 65535;
  }
  EXPECT_GT(lit, 1000);
  EXPECT_GT(full, 0);
  EXPECT_TRUE(together.pixels == inTurn.pixels);
}

// A spike from source along angle, outline and record as the flare builds them.
struct Spike {
  SpikeOutline outline;
  SpikeGeometry geometry;
};
Spike MakeSpike(int kind, float sx, float sy, float angle, float base, float length, float baseWidth, float tipWidth) {
  Matrix2 place;
  place.Rotate(angle);
  place.Translate({sx, sy});
  Spike s;
  const Point2 star[5] = {
      {base, baseWidth / 2}, {-2, 0}, {base, -baseWidth / 2}, {length, -tipWidth / 2}, {length, tipWidth / 2}};
  const Point2 streak[5] = {
      {0, baseWidth / 2}, {0, 0}, {0, -baseWidth / 2}, {length, -tipWidth / 2}, {length, tipWidth / 2}};
  for (int i = 0; i < 5; ++i) s.outline.p[i] = place.PointTransform(kind == kElementStar ? star[i] : streak[i]);
  s.geometry = {kind == kElementStar ? base : 0, length - base, length, baseWidth, tipWidth, place.Inverse()};
  return s;
}

// The streak rectangle x 10..30, y 7.5..13.5.
SpikeOutline Rectangle() { return MakeSpike(kElementStreak, 10, 10.5f, 0, 0, 20, 6, 6).outline; }

TEST(SpikeOutlineTest, EdgeDistanceIsNegativeInside) {
  struct Case {
    Point2 p;
    float distance;
  };
  // The nearest of the five edge lines, which for outside points need not be the outline.
  const Case cases[] = {
      {{15, 10}, -2.5f}, {{11, 12}, -1},   {{29, 9}, -1}, {{8, 10.5f}, 2},
      {{15, 5}, 2.5f},   {{35, 10}, 2.5f}, {{10, 9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "point " << c.p.x << "," << c.p.y);
    EXPECT_NEAR(SpikeEdgeDistance(Rectangle(), c.p), c.distance, 1e-4);
  }
  // A tapered star turned 30 degrees: its sign follows the outline, not the bounding box.
  const Spike star = MakeSpike(kElementStar, 20, 20, kPi / 6, 4, 30, 6, 0.01f);
  const Matrix2 place = star.geometry.toLocal.Inverse();
  EXPECT_LT(SpikeEdgeDistance(star.outline, place.PointTransform({15, 1})), 0);
  EXPECT_LT(SpikeEdgeDistance(star.outline, place.PointTransform({-1, 0})), 0);
  EXPECT_GT(SpikeEdgeDistance(star.outline, place.PointTransform({15, 3})), 0);
  EXPECT_GT(SpikeEdgeDistance(star.outline, place.PointTransform({31, 0})), 0);
  EXPECT_GT(SpikeEdgeDistance(star.outline, place.PointTransform({-3, 0})), 0);
}

TEST(SpikeOutlineTest, RowSpanFromTheStripsCrossings) {
  // Star base at x 14 (y 6..14), back point (10, 10), tip x 30 (y 9.5..10.5).
  SpikeOutline star;
  const Point2 points[5] = {{14, 14}, {10, 10}, {14, 6}, {30, 9.5f}, {30, 10.5f}};
  for (int i = 0; i < 5; ++i) star.p[i] = points[i];
  struct Case {
    float x;
    bool found;
    float low, high;
  };
  const Case cases[] = {
      {12, true, 7, 13},
      {20, true, 6 + 6 * 3.5f / 16, 14 - 6 * 3.5f / 16},
      {13.5f, true, 6 + 0.5f * 3.5f / 16, 14 - 0.5f * 3.5f / 16},  // both ends from x + 1
      {8, false, 0, 0},
      {31, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "strip at " << c.x);
    float low = -1, high = -1;
    ASSERT_EQ(SpikeRowSpan(star, c.x, 6, 14, low, high), c.found);
    if (!c.found) continue;
    EXPECT_NEAR(low, c.low, 1e-4);
    EXPECT_NEAR(high, c.high, 1e-4);
  }
}

TEST(SpikeRenderTest, InsidePixelsFullEdgePixelsPartialOutsideNone) {
  // The rectangle's long edges cut rows 7 and 13 in half; its ends lie on pixel edges.
  FlareCanvas f;
  const Spike s = MakeSpike(kElementStreak, 10, 10.5f, 0, 0, 20, 6, 6);
  RenderSpike(s.outline, kElementStreak, 65535, f.pixels.data(), s.geometry, f.frame, f.state);
  const ElementShade full = ShadeSpikePixel(20, 10, 65535, kElementStreak, s.geometry, f.frame, f.state);
  ASSERT_GT(full[0], 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < kWidth; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      int want = 0;
      if (x >= 10 && x < 30 && y >= 8 && y <= 12) want = full[0];
      if (x >= 10 && x < 30 && (y == 7 || y == 13)) want = static_cast<int>(full[0] * 0.5f);
      EXPECT_EQ(f.At(x, y).r, want);
      EXPECT_EQ(f.At(x, y).a, 0);
    }
}

TEST(SpikeRenderTest, TurnedStarCoversItsArea) {
  // Coverage summed over the pixels comes to the outline's area.
  FlareCanvas f;
  const Spike s = MakeSpike(kElementStar, 20, 20, kPi / 6, 4, 24, 6, 0.01f);
  RenderSpike(s.outline, kElementStar, 65535, f.pixels.data(), s.geometry, f.frame, f.state);
  const double full = ShadeSpikePixel(25, 22, 65535, kElementStar, s.geometry, f.frame, f.state)[0];
  double covered = 0;
  for (const BMM_Color_64& p : f.pixels) {
    EXPECT_LE(p.r, full);
    covered += p.r / full;
  }
  double area = 0;
  for (int i = 0; i < 5; ++i) {
    const Point2 &a = s.outline.p[i], &b = s.outline.p[(i + 1) % 5];
    area += a.x * b.y - b.x * a.y;
  }
  area = std::fabs(area) / 2;
  EXPECT_NEAR(covered, area, area * 0.04);
}

TEST(SpikeShadeTest, AlongAndAcrossPositions) {
  // Radial colour ramps red with the position along, circular colour blue with the position
  // across; "High Value" keeps each.
  struct Case {
    const char* what;
    int kind;
    int x, y;
    float along, across;
  };
  // Both spikes point down from (10, 10): local x = row - 10, local y = 10 - column.
  const Case cases[] = {
      {"streak axis half way", kElementStreak, 10, 30, 0.5f, 0.5f},
      {"streak, a quarter across at width 4", kElementStreak, 11, 30, 0.5f, 0.25f},
      {"streak beyond the tip", kElementStreak, 10, 55, 1, 0.5f},
      {"streak off its side", kElementStreak, 20, 20, 0.25f, 0},
      {"star inside its base, width 3", kElementStar, 9, 12, 0.05f, 0.5f + 1 / 3.0f},
      {"star beyond its base, width 4", kElementStar, 11, 32, 0.55f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlareCanvas f;
    ElementGradients& g = c.kind == kElementStar ? f.state.star.gradients : f.state.streak.gradients;
    g.colourMix = kMixHigh;
    for (int k = 0; k < kGradientTableSize; ++k) {
      const auto v = static_cast<unsigned char>(k * 255 / 1000);
      g.radialColour.entry[k] = {v, 0, 0};
      g.circularColour.entry[k] = {0, 0, v};
    }
    // Star: base 4 at full width 6, tip 40 at width 2. Streak: width 6 to 2 over 40.
    const Spike s = MakeSpike(c.kind, 10, 10, kPi / 2, c.kind == kElementStar ? 4 : 0, 40, 6, 2);
    const ElementShade shade = ShadeSpikePixel(c.x, c.y, 65535, c.kind, s.geometry, f.frame, f.state);
    EXPECT_NEAR(shade[0] / 65025.0, c.along, 0.01);
    EXPECT_NEAR(shade[2] / 65025.0, c.across, 0.01);
    EXPECT_EQ(shade[3], 65280);
  }
  FlareCanvas f;
  const Spike s = MakeSpike(kElementStreak, 10, 10, 0, 0, 20, 6, 2);
  EXPECT_EQ(ShadeSpikePixel(15, 10, 65535, kElementRays, s.geometry, f.frame, f.state), (ElementShade{0, 0, 0, 0}));
}

TEST(SpikeLengthTest, RadialSizeReadAtTheSpikesClockPosition) {
  FlareCanvas f;
  // One half straight up (position 0), a quarter on the right (0.25).
  for (ElementGradients* g : {&f.state.star.gradients, &f.state.streak.gradients})
    for (int k = 0; k < 10; ++k) {
      g->radialSize.entry[k] = {128, 128, 128};
      g->radialSize.entry[245 + k] = {64, 64, 64};
    }
  const float half = 100.0f * 32768 / 65535, full = 100.0f * 65280 / 65535, quarter = 100.0f * 16384 / 65535;
  struct Case {
    int kind;
    float angle;
    float length;
  };
  const Case cases[] = {
      {kElementStar, -kPi / 2, half},    {kElementStreak, -kPi / 2, half}, {kElementStar, 0, quarter},
      {kElementStar, -2 * kPi, quarter}, {kElementStar, kPi / 2, full},    {kElementStreak, kPi, full},
      {kElementRays, -kPi / 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " angle " << c.angle);
    EXPECT_NEAR(SpikeLengthAtAngle(c.angle, c.angle, 100, c.kind, f.state), c.length, 1e-3);
  }
  // Squeeze 100 shortens a vertical star spike to a tenth; the streak ignores it.
  f.state.squeeze = 100;
  f.state.squeezeFlags[SwitchIndex(kFlareStar)] = 1;
  f.state.squeezeFlags[SwitchIndex(kFlareStreak)] = 1;
  EXPECT_NEAR(SpikeLengthAtAngle(kPi / 2, kPi / 2, 100, kElementStar, f.state), full / 10, 0.01);
  EXPECT_NEAR(SpikeLengthAtAngle(kPi / 2, 0, 100, kElementStar, f.state), full, 1);
  EXPECT_NEAR(SpikeLengthAtAngle(kPi / 2, kPi / 2, 100, kElementStreak, f.state), full, 1e-3);
}

}  // namespace
