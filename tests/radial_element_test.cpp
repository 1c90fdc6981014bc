// The flare's filled shapes (radius per direction, ring band, edge coverage, shading, hiding the
// glow behind nearer geometry) and the visibility of a flare source behind nearer geometry.
#include "kelvo/toolkit/radial_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/gradient_table.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/visibility.h"

namespace {

constexpr float kFullSize = 65280.0f / 65535.0f;  // a white table reads 255 x 256

void FillTable(GradientTable& t, unsigned char r, unsigned char g, unsigned char b) {
  for (BMM_Color_24& e : t.entry) e = {r, g, b};
}

void FillWhite(ElementGradients& g) {
  for (GradientTable* t :
       {&g.radialColour, &g.radialTransparency, &g.circularColour, &g.circularTransparency, &g.radialSize})
    FillTable(*t, 255, 255, 255);
}

// A flare state whose glow, ring and secondary gradients are all plain white; the axial fade is
// white too, so fading changes nothing unless a test says otherwise.
struct Flare {
  std::unique_ptr<FlareRenderState> state = std::make_unique<FlareRenderState>();
  ElementGradients secondary;
  RadialElementParams params;
  EffectFrame frame = MakeEffectFrame(20, 20, 0, 1);
  std::vector<BMM_Color_64> accumulation = std::vector<BMM_Color_64>(20 * 20);

  Flare() {
    FillWhite(state->glow.gradients);
    FillWhite(state->ring.gradients);
    FillWhite(secondary);
    FillTable(state->axialFade, 255, 255, 255);
    state->affectAlpha = 1;
    params.gradients = &secondary;
  }
  float Radius(float dx, float dy, float e, int kind) { return ElementRadiusAtAngle(dx, dy, e, kind, &params, *state); }
  void Render(float x, float y, float radius, int kind) {
    RenderRadialElement(x, y, radius, 65535, kind, &params, accumulation.data(), frame, *state);
  }
  const BMM_Color_64& At(int i, int j) const { return accumulation[i + j * frame.width]; }
  double AlphaSum() const {
    double sum = 0;
    for (const BMM_Color_64& p : accumulation) sum += p.a;
    return sum;
  }
};

TEST(ElementRadiusTest, CircleIsScaledByTheRadialSizeTable) {
  Flare f;
  f.state->angle = 30;
  for (int kind : {kElementGlow, kElementRing, kElementAutoSecondary, kElementManSecondary})
    for (auto [dx, dy] : {std::pair{0.0f, -3.0f}, {2.0f, 1.0f}, {-4.0f, 0.5f}})
      EXPECT_NEAR(f.Radius(dx, dy, 10, kind), 9.961f, 5e-4f) << kind << " " << dx << " " << dy;
  EXPECT_EQ(f.Radius(0, -3, 10, kElementRays), 0);

  // The table is read at the clock angle: a table that is white only in its first half keeps
  // the right side (0.25) and loses the left (0.75).
  for (int k = 500; k < kGradientTableSize; ++k) f.state->glow.gradients.radialSize.entry[k] = {};
  f.state->angle = 0;
  EXPECT_NEAR(f.Radius(3, 0, 10, kElementGlow), 9.961f, 5e-4f);
  EXPECT_EQ(f.Radius(-3, 0, 10, kElementGlow), 0);
}

TEST(ElementRadiusTest, PolygonsPutAVertexStraightUp) {
  Flare f;
  const float e = 10, full = e * kFullSize;
  struct Case {
    int shape, follow;
    float angle, dx, dy, share;
  };
  const Case cases[] = {
      {2, 0, 0, 0, -1, 1},               // square: vertex up ...
      {2, 0, 0, 1, -1, 1 / 1.414214f},   // ... mid-edge at 45 degrees clockwise
      {2, 0, 0, 1, 0, 1},                // ... and the next vertex at the right
      {2, 0, 45, 1, -1, 1 / 1.414214f},  // the flare angle turns secondaries only when they follow
      {2, 1, 45, 0, -1, 1 / 1.414214f},  // following, the vertex leaves the top ...
      {2, 1, 45, -1, -1, 1},             // ... for the upper left
      {1, 0, 0, 0, -1, 1},               // triangle: vertex up, apothem straight down
      {1, 0, 0, 0, 1, 0.5f},
      {6, 0, 0, 0, 1, 1},  // octagon: a vertex down too
      {6, 0, 0, std::sin(3.14159265f / 8), -std::cos(3.14159265f / 8), 1 / 1.082392f},
  };
  for (const Case& c : cases) {
    f.params.shape = c.shape;
    f.state->secondariesFollowAngle = c.follow;
    f.state->angle = c.angle;
    for (int kind : {kElementAutoSecondary, kElementManSecondary})
      EXPECT_NEAR(f.Radius(c.dx, c.dy, e, kind), full * c.share, 1e-3f)
          << "shape " << c.shape << " follow " << c.follow << " at " << c.dx << "," << c.dy;
  }
}

TEST(ElementRadiusTest, SqueezeKeepsTheMajorAxisHorizontal) {
  Flare f;
  f.state->squeeze = 100;
  const int glow = SwitchIndex(kFlareGlow);
  EXPECT_NEAR(f.Radius(0, -5, 10, kElementGlow), f.Radius(5, 0, 10, kElementGlow), 1e-4f) << "flag off";

  f.state->squeezeFlags[glow] = 1;
  for (float angle : {0.0f, 90.0f}) {
    f.state->angle = angle;
    const float across = f.Radius(5, 0, 10, kElementGlow), up = f.Radius(0, -5, 10, kElementGlow);
    EXPECT_NEAR(across, 9.961f, 1e-3f) << angle;
    EXPECT_NEAR(up / across, 0.1f, 1e-4f) << angle;
  }
  // The ring has its own switch, and polygons never squeeze.
  EXPECT_NEAR(f.Radius(0, -5, 10, kElementRing), 9.961f, 1e-3f);
  f.params.shape = 2;
  f.state->squeezeFlags[SwitchIndex(kFlareAutoSec)] = 1;
  EXPECT_NEAR(f.Radius(0, -5, 10, kElementAutoSecondary), 9.961f, 1e-3f);
  EXPECT_NEAR(SqueezedRadius(10, 3.14159265f / 2, 50), 10 / 5.5f, 1e-3f);
}

TEST(RenderRadialElementTest, CornersDecideWeight) {
  // Pixel (10, 10) lies wholly inside: the shade unscaled, 65280 alpha premultiplied once.
  Flare inside;
  inside.Render(10, 10, 5, kElementGlow);
  EXPECT_EQ(inside.At(10, 10), (BMM_Color_64{65025, 65025, 65025, 65280}));

  // A shape smaller than a pixel, centred in it: no corner is inside, so nothing is added.
  Flare small;
  small.Render(10.5f, 10.5f, 0.4f, kElementGlow);
  EXPECT_EQ(small.AlphaSum(), 0);

  // Edge pixels are weighted by their corners' coverage, but only where the pixel's middle lies
  // inside: the shade of a middle outside is nothing, whatever the corners.
  Flare disc;
  disc.Render(10.3f, 9.6f, 6, kElementGlow);
  EXPECT_GT(disc.At(14, 5).a, 0);  // middle inside, one corner outside
  EXPECT_LT(disc.At(14, 5).a, 65280);
  EXPECT_EQ(disc.At(16, 9).a, 0);  // two corners inside, middle outside
  EXPECT_EQ(disc.At(0, 0).a, 0);
}

TEST(RenderRadialElementTest, KeepsToTheFrameAndField) {
  Flare f;
  f.frame = MakeEffectFrame(20, 20, 1, 1);  // odd field first
  f.Render(0.5f, 19.5f, 30, kElementGlow);
  for (int j = 0; j < 20; ++j) EXPECT_EQ(f.At(5, j).a != 0, (j & 1) == 1) << j;
  Flare off;
  off.Render(-100, -100, 30, kElementGlow);
  EXPECT_EQ(off.AlphaSum(), 0);
}

TEST(RenderRadialElementTest, RingBand) {
  Flare none;
  none.params.ringThickness = 0;
  none.Render(10, 10, 8, kElementRing);
  EXPECT_EQ(none.AlphaSum(), 0);

  // Thickness 4 under an outer radius 8: a band from about 4 to 8, brightest at its middle.
  Flare band;
  band.params.ringThickness = 4;
  band.Render(10, 10, 8, kElementRing);
  EXPECT_EQ(band.At(10, 10).a, 0);
  EXPECT_EQ(band.At(11, 11).a, 0);
  EXPECT_EQ(band.At(15, 10).a, 65280);  // the pixel from 5 to 6, fade 0.8 at each side
  EXPECT_LT(band.At(17, 10).a, band.At(16, 10).a);
  EXPECT_GT(band.At(17, 10).a, 0);
}

TEST(RenderRadialElementTest, AxialFadeReadsItsStartTowardsTheSource) {
  Flare f;
  // Fade table: full for its first half, nothing after.
  for (int k = 500; k < kGradientTableSize; ++k) f.state->axialFade.entry[k] = {};
  f.params.fade = 1;
  f.params.direction = 0;  // the source lies to the right
  f.Render(10, 10, 6, kElementManSecondary);
  EXPECT_GT(f.At(13, 10).a, 0);
  EXPECT_EQ(f.At(7, 10).a, 0);
}

// The rasteriser skips the angle where nothing depends on it and shades big elements by radial
// table entry; what it adds must still be, bit for bit, each pixel shaded on its own.
TEST(RenderRadialElementTest, ShortcutsAddWhatShadingEachPixelAdds) {
  struct Case {
    const char* what;
    int kind, shape, fade;
    bool circularRamp;
    float radius;
  };
  const Case cases[] = {
      {"big glow: by table", kElementGlow, 0, 0, false, 45},
      {"small glow: below the table's size", kElementGlow, 0, 0, false, 20},
      {"secondary fading towards the source", kElementManSecondary, 0, 1, false, 40},
      {"ring", kElementRing, 0, 0, false, 40},
      {"secondary with a circular ramp", kElementAutoSecondary, 0, 0, true, 40},
      {"pentagon", kElementManSecondary, 3, 0, false, 40},
  };
  constexpr int kW = 120, kH = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flare f;
    f.frame = MakeEffectFrame(kW, kH, 0, 1);
    ElementGradients& g = c.kind == kElementGlow ? f.state->glow.gradients
                          : c.kind == kElementRing ? f.state->ring.gradients
                                                   : f.secondary;
    // Black circular tables, so that the "High Value" mixes show the radial ramps.
    FillTable(g.circularColour, 0, 0, 0);
    FillTable(g.circularTransparency, 0, 0, 0);
    for (int k = 0; k < kGradientTableSize; ++k) {
      const auto ramp = static_cast<unsigned char>(k * 255 / 1000);
      g.radialColour.entry[k] = {255, static_cast<unsigned char>(255 - ramp), ramp};
      g.radialTransparency.entry[k] = {static_cast<unsigned char>(255 - ramp), 0, 0};
      if (c.circularRamp) g.circularColour.entry[k] = {40, ramp, 0};
    }
    for (int k = 500; k < kGradientTableSize; ++k) f.state->axialFade.entry[k] = {90, 90, 90};
    f.state->hasSourceColor = 1;
    f.state->sourceHue = 0.6f;
    f.state->glow.hue = 0.3f;
    f.params.hueAmount = 0.3f;
    f.params.shape = c.shape;
    f.params.fade = c.fade;
    f.params.direction = 0.7f;
    f.params.ringThickness = 9;
    const float x = 61.3f, y = 47.8f;
    const int intensity = 50000;

    std::vector<BMM_Color_64> drawn(kW * kH);
    RenderRadialElement(x, y, c.radius, intensity, c.kind, &f.params, drawn.data(), f.frame, *f.state);

    std::vector<BMM_Color_64> each(kW * kH);
    for (int j = static_cast<int>(y - c.radius); j <= static_cast<int>(y + c.radius); ++j)
      for (int i = static_cast<int>(x - c.radius); i <= static_cast<int>(x + c.radius); ++i) {
        const float u = i - x, v = j - y;
        const float R = ElementRadiusAtAngle(u + 0.5f, v + 0.5f, c.radius, c.kind, &f.params, *f.state);
        const float q[4] = {u * u + v * v, u * u + (v + 1) * (v + 1), (u + 1) * (u + 1) + (v + 1) * (v + 1),
                            (u + 1) * (u + 1) + v * v};
        int inside = 0;
        for (float qk : q) inside += qk < R * R;
        if (!inside) continue;
        f.frame.currentColumn = i;
        f.frame.currentRow = j;
        ElementShade shade =
            ShadeRadialElementPixel(u + 0.5f, v + 0.5f, R, intensity, c.kind, &f.params, f.frame, *f.state);
        if (inside < 4) {
          float d[4];
          for (int k = 0; k < 4; ++k) d[k] = static_cast<float>(FastSqrt(q[k])) - R;
          const float coverage = CornerCoverage(d[0], d[1], d[2], d[3]);
          for (int& ch : shade) ch = static_cast<int>(ch * coverage);
        }
        AccumulateElementPixel(i, j, shade.data(), c.kind, each.data(), f.frame, *f.state);
      }
    int lit = 0, differ = 0;
    for (int k = 0; k < kW * kH; ++k) {
      lit += each[k].a != 0;
      differ += !(drawn[k] == each[k]);
    }
    EXPECT_GT(lit, 200);
    EXPECT_EQ(differ, 0);
  }
}

TEST(ShadeElementTest, HueShiftOnlyWithASourceColour) {
  Flare f;
  ElementGradients red;
  FillWhite(red);
  FillTable(red.radialColour, 255, 0, 0);
  FillTable(red.circularColour, 255, 0, 0);
  f.state->hue = 1;
  f.state->sourceHue = 120;
  for (int global : {0, 1}) {
    f.state->applyHueGlobally = global;
    const ElementShade plain = ShadeElement(0.5f, 0.5f, 1, red, 1, 0, 0, 0, f.frame, *f.state);
    EXPECT_EQ(plain, (ElementShade{65025, 0, 0, 65280})) << global;
  }
  f.state->hasSourceColor = 1;
  const ElementShade shifted = ShadeElement(0.5f, 0.5f, 1, red, 1, 0, 0, 0, f.frame, *f.state);
  EXPECT_LT(shifted[0], 1000);
  EXPECT_GT(shifted[1], 60000);
}

TEST(ShadeElementTest, StrengthScalesAlphaAndPremultiplies) {
  Flare f;
  const ElementShade half = ShadeElement(0, 0, 0.5f, f.state->glow.gradients, 0, 0, 0, 0, f.frame, *f.state);
  EXPECT_EQ(half[3], 32640);
  EXPECT_NEAR(half[0], 65280.0 * 32640 / 65535, 1);
}

// With its inferno switch on, the shade is multiplied by (v / 32767.5) ^ (radial density at s /
// 65535), v the inferno value at the pixel for the drift, or with Lock Effect for the source's
// movement since the frame before.
TEST(ShadeElementTest, InfernoModulatesByTheDriftOrTheSourcesMovement) {
  Flare f;
  // A density rising along the table, read at the radial position 0.3 (the circular one is 0.7).
  for (int k = 0; k < kGradientTableSize; ++k) {
    const auto g = static_cast<unsigned char>(k / 4);
    f.state->radialDensity.entry[k] = {g, g, g};
  }
  InfernoSettings& inf = f.state->inferno;
  inf.width = inf.height = 20;
  inf.kind = 1;
  inf.quality = 3;
  inf.seed = 12789;
  inf.size = 10;
  inf.base = 50;
  inf.amplitude = 100;
  inf.bias = 50;
  inf.levelHigh = 255;
  inf.driftX = 7;
  inf.driftY = -3;
  f.frame.sourceX = 15;
  f.frame.referenceX = 10;
  f.frame.sourceY = 4;
  f.frame.referenceY = 6;
  const ElementShade plain = ShadeElement(0.3f, 0.7f, 0.3f, f.state->glow.gradients, 0, 0, 9, 11, f.frame, *f.state);
  ASSERT_EQ(plain[3], static_cast<int>(65280 * 0.3f));  // weak enough that no channel saturates
  const float e = GradientTableValue(&f.state->radialDensity, kGradientTableSize, 4, 0.3f) / 65535.0f;
  int values[2];
  for (int lock : {0, 1}) {
    SCOPED_TRACE(lock);
    inf.lockEffect = lock;
    const float cx = lock ? 5.0f : 7.0f, cy = lock ? -2.0f : -3.0f;
    const int v = InfernoValue(9, 11, 1, cx, cy, inf.seed, inf.kind, inf);
    values[lock] = v;
    const float W = std::pow(v / 32767.5f, e);
    const ElementShade textured = ShadeElement(0.3f, 0.7f, 0.3f, f.state->glow.gradients, 0, 1, 9, 11, f.frame, *f.state);
    for (int ch = 0; ch < 4; ++ch) {
      const float x = plain[ch] * W;
      ASSERT_LT(x, 65535);
      EXPECT_EQ(textured[ch], static_cast<int>(x)) << ch;
    }
  }
  EXPECT_NE(values[0], values[1]);
}

// A 5 x 5 frame for the glow behind geometry: the source at depth -100, object depths and alphas
// set per case at the middle pixel (2, 2) and around it.
struct Occluded {
  Flare f;
  Bitmap bitmap{5, 5};
  std::vector<float> depth = std::vector<float>(25, BMM_NO_Z);
  Occluded() {
    f.frame = MakeEffectFrame(5, 5, 0, 1);
    f.frame.sourceBitmap = &bitmap;
    f.frame.depth = depth.data();
    f.frame.currentColumn = f.frame.currentRow = 2;
    f.state->hideBehindGeometry = 1;
    f.state->sourceDepth = -100;
  }
  int GlowAlpha() { return ShadeRadialElementPixel(1, 1, 10, 65535, kElementGlow, nullptr, f.frame, *f.state)[3]; }
};

TEST(GlowBehindGeometryTest, NearerObjectsTakeTheirCoverage) {
  struct Case {
    const char* what;
    float middleDepth, neighbourDepth;
    int alpha, want;
  };
  const Case cases[] = {
      {"opaque nearer object", -10, BMM_NO_Z, 65535, 0},      {"half-covered edge", -10, BMM_NO_Z, 32768, 32639},
      {"nearer neighbour only", BMM_NO_Z, -10, 65535, 0},     {"object behind the source", -1000, -1000, 65535, 65280},
      {"no object (far marker)", 1e30f, 2e30f, 65535, 65280}, {"no object", BMM_NO_Z, BMM_NO_Z, 65535, 65280},
  };
  for (const Case& c : cases) {
    Occluded o;
    for (float& d : o.depth) d = c.neighbourDepth;
    o.depth[2 + 2 * 5] = c.middleDepth;
    o.bitmap.Fill(0, 0, 0, c.alpha);
    EXPECT_NEAR(o.GlowAlpha(), c.want, 2) << c.what;
  }
  Occluded off;
  off.f.state->hideBehindGeometry = 0;
  for (float& d : off.depth) d = -10;
  off.bitmap.Fill(0, 0, 0, 65535);
  EXPECT_EQ(off.GlowAlpha(), 65280) << "hiding switched off";
}

TEST(DepthInFrontNearTest, NineNeighboursInsideTheFrame) {
  EffectFrame frame = MakeEffectFrame(3, 3, 0, 1);
  std::vector<float> depth(9, BMM_NO_Z);
  EXPECT_FALSE(DepthInFrontNear(frame, -100)) << "no depth channel";
  frame.depth = depth.data();
  frame.currentColumn = frame.currentRow = 0;
  depth[2 + 2 * 3] = -10;  // two steps away
  EXPECT_FALSE(DepthInFrontNear(frame, -100));
  depth[1 + 1 * 3] = -10;
  EXPECT_TRUE(DepthInFrontNear(frame, -100));
  depth[1 + 1 * 3] = 1e30f;
  EXPECT_FALSE(DepthInFrontNear(frame, -100));
}

// Visibility of a source at depth -100 on a 20 x 20 frame.
struct Visibility {
  std::unique_ptr<FlareRenderState> state = std::make_unique<FlareRenderState>();
  EffectFrame frame = MakeEffectFrame(20, 20, 0, 1);
  Bitmap bitmap{20, 20};
  std::vector<float> depth = std::vector<float>(400, BMM_NO_Z);
  Visibility() {
    frame.depth = depth.data();
    frame.sourceBitmap = &bitmap;
    state->size = 100;
  }
  void Nearer(int i, int j) { depth[i + j * 20] = -10; }
  void Alpha(int i, int j, int a) {
    BMM_Color_64 p{0, 0, 0, static_cast<USHORT>(a)};
    bitmap.PutPixels(i, j, 1, &p);
  }
  float At(float x, float y) { return SourceVisibility(x, y, -100, kElementManSecondary, frame, *state); }
};

TEST(SourceVisibilityTest, PointSourceWeighsCoverage) {
  Visibility none;
  none.frame.depth = nullptr;
  EXPECT_EQ(none.At(5, 5), 1);

  Visibility opaque;
  opaque.Nearer(5, 5);
  opaque.Alpha(5, 5, 65535);
  EXPECT_EQ(opaque.At(5, 5), 0);
  EXPECT_EQ(SourceVisibility(5, 5, -100, kElementGlow, opaque.frame, *opaque.state), 0) << "other kind";

  Visibility behind;  // opaque, but nothing nearer than the source
  behind.bitmap.Fill(0, 0, 0, 65535);
  for (float& d : behind.depth) d = -1000;
  EXPECT_EQ(behind.At(5, 5), 1);
  EXPECT_EQ(behind.At(5.5f, 5.5f), 1);

  // Between pixels 5 and 6 of row 5: each is taken twice; one nearer and opaque, one clear.
  Visibility between;
  between.Nearer(6, 5);
  between.Alpha(6, 5, 65535);
  EXPECT_FLOAT_EQ(between.At(5.5f, 5), 0.5f);

  Visibility off;
  for (float& d : off.depth) d = -10;
  off.bitmap.Fill(0, 0, 0, 65535);
  EXPECT_EQ(off.At(-5, -5), 1);
}

TEST(SourceVisibilityTest, AreaCountsNearerPixels) {
  Visibility half;
  half.state->occlusionRadius = 15;  // 15 x 100 x 20 / 10000 = 3 pixels
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i <= 10; ++i) half.Nearer(i, j);
  EXPECT_FLOAT_EQ(half.At(10.5f, 10.5f), 0.5f);
  EXPECT_FLOAT_EQ(half.At(16.5f, 10.5f), 1);
  EXPECT_FLOAT_EQ(half.At(4.5f, 10.5f), 0);
  EXPECT_EQ(half.At(-50, -50), 1) << "test area off the frame";
  // Only depth counts for an area; alpha is not read.
  half.bitmap.Fill(0, 0, 0, 65535);
  EXPECT_FLOAT_EQ(half.At(10.5f, 10.5f), 0.5f);
}

// A test circle across the right edge of a frame wider than high counts only its pixels on the
// frame: all of them nearer hide the source wholly, though the next row starts clear.
TEST(SourceVisibilityTest, AreaAcrossTheRightEdgeCountsOnlyTheFramesPixels) {
  Visibility wide;
  const int w = 32, h = 16;
  wide.frame = MakeEffectFrame(w, h, 0, 1);
  wide.depth.assign(static_cast<std::size_t>(w) * h, BMM_NO_Z);
  wide.frame.depth = wide.depth.data();
  wide.frame.sourceBitmap = nullptr;
  wide.state->occlusionRadius = 25;  // 25 x 100 x 16 / 10000 = 4 pixels
  for (int j = 0; j < h; ++j)
    for (int i = 26; i < w; ++i) wide.depth[i + j * w] = -10;
  EXPECT_EQ(wide.At(31.5f, 8), 0);
  EXPECT_EQ(wide.At(20.5f, 8), 1);
}

}  // namespace
