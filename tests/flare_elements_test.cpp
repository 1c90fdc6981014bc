// The flare's element routines on a 64 x 48 frame: seeded sequences, automatic sets, rays,
// star, ring, taper and sharpness geometry, and the dialog's element thumbnails.
#include "kelvo/flare/flare_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "flare_fixture.h"
#include "kelvo/flare/flare_thumbnails.h"
#include "kelvo/toolkit/accumulate.h"
#include "kelvo/toolkit/noise.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/radial_element.h"

namespace {

using namespace flare;
using namespace flare_test;

// ---- the elements

TEST_F(FlareRender, SeededElementsRepeatWhateverCameBeforeAndFollowTheSeed) {
  struct Case {
    const char* what;
    FlareElement element;
  };
  for (const Case& c :
       {Case{"rays", kFlareRays}, Case{"random star", kFlareStar}, Case{"auto secondaries", kFlareAutoSec}}) {
    SCOPED_TRACE(c.what);
    State s = Evaluate();
    Only(*s, {c.element});
    s->star.random = 1;
    const Image first = Draw(*s, 20, 14);
    KVSrand(4711);  // another render's generator state must not matter
    KVRand();
    EXPECT_EQ(Differences(Draw(*s, 20, 14), first), 0);
    EXPECT_GT(CountLit(first), 20);
    s->seed = 77;
    EXPECT_GT(Differences(Draw(*s, 20, 14), first), 20);
  }
}

TEST_F(FlareRender, SwitchingAnAutomaticSetOffKeepsTheLaterSetsPattern) {
  State s = Evaluate();
  Only(*s, {kFlareAutoSec});
  s->intensity = 5;  // no sum saturates, so the sets' images add exactly
  ASSERT_EQ(s->autoSecondaries.size(), 2u);
  s->autoSecondaries[1].on = 0;
  const Image firstSet = Draw(*s, 20, 14);
  s->autoSecondaries[1].on = 1;
  const Image both = Draw(*s, 20, 14);
  s->autoSecondaries[0].on = 0;
  const Image secondSet = Draw(*s, 20, 14);
  ASSERT_GT(CountLit(secondSet), 20);
  for (std::size_t i = 0; i < both.size(); ++i) {
    ASSERT_EQ(both[i].r, firstSet[i].r + secondSet[i].r) << i;
    ASSERT_EQ(both[i].b, firstSet[i].b + secondSet[i].b) << i;
  }
}

TEST_F(FlareRender, SourceAtTheCentrePutsEveryAutomaticSecondaryOnIt) {
  State s = Evaluate();
  Only(*s, {kFlareAutoSec});
  // The largest secondary: 30 % of the flare size 48 x 30 %, 4.32 pixels.
  EXPECT_LT(Reach(Draw(*s, 32, 24), 32, 24), 5.5);
  EXPECT_GT(Reach(Draw(*s, 12, 10), 12, 10), 15);  // elsewhere they spread along the axis
}

TEST_F(FlareRender, GroupedRaysNeedEightAndSpreadEvenlyInEightGroups) {
  State s = Evaluate();
  Only(*s, {kFlareRays});
  s->rays.group = 1;
  s->rays.sharpness = 100;
  s->rays.number = 7;
  EXPECT_EQ(CountLit(Draw(*s, 32, 24)), 0);
  s->rays.number = 16;
  const Image im = Draw(*s, 32, 24);
  // Two rays per group: at the group centre and 0.17455 after it; nothing halfway to the next.
  auto pixelAt = [&](float angle) {
    return At(im, static_cast<int>(std::floor(32 + 7 * std::cos(angle))),
              static_cast<int>(std::floor(24 + 7 * std::sin(angle))));
  };
  for (int g = 0; g < 8; ++g) {
    SCOPED_TRACE(g);
    EXPECT_TRUE(Lit(pixelAt(g * kPi / 4)));
    EXPECT_TRUE(Lit(pixelAt(g * kPi / 4 + 0.17455f)));
    EXPECT_FALSE(Lit(pixelAt(g * kPi / 4 + 0.48f)));
  }
}

TEST_F(FlareRender, StarOfNoSpikeIsSkippedAndOneSpikeTakesAQuarterTurnWedge) {
  State s = Evaluate();
  Only(*s, {kFlareStar});
  s->star.width = 25;  // 3.6 pixels; the spike is 18 long
  RecordingWindow none;
  s->star.quantity = 0;
  EXPECT_EQ(CountLit(Draw(*s, 32, 40, &none)), 0);
  EXPECT_TRUE(none.texts.empty());
  s->star.quantity = 1;
  const Image im = Draw(*s, 32, 40);
  EXPECT_GT(CountLit(im), 20);
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i)
      if (Lit(At(im, i, j))) {
        // One spike straight up: from just behind the source to its tip, no wider than its base.
        EXPECT_TRUE(j >= 20 && j <= 41 && std::abs(i + 0.5 - 32) < 4) << i << "," << j;
      }
}

// A single spike takes the wedge of a quarter turn, the wedge every spike of a four-spike star
// has: its spike up is the four-spike star's, row for row above where the others reach.
TEST_F(FlareRender, OneSpikeIsTheUpSpikeOfAFourSpikeStar) {
  State s = Evaluate();
  Only(*s, {kFlareStar});
  s->star.width = 25;
  s->star.sharpness = 100;
  s->star.quantity = 1;
  const Image one = Draw(*s, 32, 40);
  s->star.quantity = 4;
  const Image four = Draw(*s, 32, 40);
  int lit = 0;
  for (int j = 0; j <= 36; ++j)
    for (int i = 0; i < kW; ++i) {
      ASSERT_EQ(At(one, i, j), At(four, i, j)) << i << "," << j;
      lit += Lit(At(one, i, j));
    }
  EXPECT_GT(lit, 20);
}

// Each automatic secondary draws r1 (distance), r2 (side), r3 (size) and r4 (strength), each
// rand() / 32767, from the set's seed ((p + 1) x seed) mod 65535; it sits t = m x axis length x
// (+-r1) from the centre along the unit axis, its size minS + (maxS - minS) r3, its strength
// trunc(E x r4). One secondary drawn by hand must be the set's.
TEST_F(FlareRender, AutomaticSecondaryDrawsDistanceSideSizeStrengthInOrder) {
  State s = Evaluate();
  Only(*s, {kFlareAutoSec});
  ASSERT_EQ(s->autoSecondaries.size(), 2u);
  s->autoSecondaries[0].on = 0;  // the second set, p = 1: seed (2 x seed) mod 65535
  AutoSecondaryRecord& set = s->autoSecondaries[1];
  set.quantity = 1;
  const float x = 20, y = 14, z = -1000;
  EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
  f.sourceX = f.referenceX = s->sourceX = x;
  f.sourceY = f.referenceY = s->sourceY = y;
  f.sourceDepth = f.referenceDepth = s->sourceDepth = z;
  const int E = 40000;
  const float base = kH * s->size;
  for (int seed : {2001, 7, 40000}) {
    SCOPED_TRACE(seed);
    s->seed = seed;
    std::uint32_t state = static_cast<std::uint32_t>((2 * seed) % 65535);
    auto r = [&] {
      state = state * 214013u + 2531011u;
      return static_cast<float>((state >> 16) & 0x7FFF) / 32767.0f;
    };
    const float r1 = r(), r2 = r(), r3 = r(), r4 = r();
    const float cx = kW / 2.0f, cy = kH / 2.0f;
    const float ax = x - cx, ay = y - cy, az = std::fabs(z);
    const float m = static_cast<float>(
        FastSqrt(static_cast<double>(ax) * ax + static_cast<double>(ay) * ay + static_cast<double>(az) * az));
    const float t = m * set.axisLength * (r2 > 0.5f ? r1 : -r1);
    RadialElementParams params;
    params.record = 1;
    params.shape = set.shape;
    params.hueAmount = set.hue;
    const float minS = base * set.minSize / 10000, maxS = base * set.maxSize / 10000;
    params.size = minS + (maxS - minS) * r3;
    params.x = cx + t * (ax / m);
    params.y = cy + t * (ay / m);
    params.fade = set.fade;
    params.direction = std::atan2(y - params.y, x - params.x);
    params.gradients = &set.gradients;
    Image expected(kW * kH);
    RenderRadialElement(params.x, params.y, params.size, static_cast<int>(E * r4), kElementAutoSecondary, &params,
                        expected.data(), f, *s);
    Image drawn(kW * kH);
    ASSERT_EQ(DrawAutoSecondaries(x, y, z, base, E, drawn.data(), f, *s), 1);
    EXPECT_GT(CountLit(expected), 0);
    EXPECT_EQ(Differences(drawn, expected), 0);
  }
}

// A manual secondary sits plane x plane scale from the source along (centre - source, -z)
// made unit: on the line through the centre, in front of the source for a positive plane.
TEST_F(FlareRender, ManualSecondarySitsOnTheLineFromTheSourceThroughTheCentre) {
  struct Case {
    const char* what;
    float x, y, z, plane;
    float atX, atY;  // where the secondary's centre lands
  };
  const Case cases[] = {
      // (12, 16) to the centre (32, 24): 20 long, so 10 along is halfway.
      {"above and left of the centre", 20, 8, 0, 10, 26, 16},
      {"below and right", 44, 40, 0, 10, 38, 32},
      {"behind the source", 20, 8, 0, -5, 17, 4},
      // (0, 18, 24) is 30 long.
      {"straight above, with depth", 32, 6, -24, 15, 32, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    State s = Evaluate();
    ASSERT_EQ(s->manSecondaries.size(), 6u);
    for (ManualSecondaryRecord& sec : s->manSecondaries) sec.on = 0;
    ManualSecondaryRecord& sec = s->manSecondaries[1];
    sec.on = 1;
    sec.shape = 0;  // a circle without a fade: its centroid is its centre
    sec.fade = 0;
    sec.size = 400;  // of 100: 4 pixels
    sec.plane = c.plane;
    s->planeScale = 1;
    EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
    f.sourceX = f.referenceX = s->sourceX = c.x;
    f.sourceY = f.referenceY = s->sourceY = c.y;
    f.sourceDepth = f.referenceDepth = s->sourceDepth = c.z;
    Image im(kW * kH);
    ASSERT_EQ(DrawManualSecondaries(c.x, c.y, c.z, 100, 65535, im.data(), f, *s), 1);
    ASSERT_GT(CountLit(im), 20);
    const auto [x, y] = Centroid(im);
    EXPECT_NEAR(x, c.atX, 0.2);
    EXPECT_NEAR(y, c.atY, 0.2);
  }
}

// The streak's Axial Align points it at the image centre whatever its angle and the flare's;
// without it, Auto Rotate adds the flare angle.
TEST_F(FlareRender, StreakAxialAlignAndAutoRotate) {
  State s = Evaluate();
  Only(*s, {kFlareStreak});
  s->streak.sharpness = 100;
  auto draw = [&](int axial, int autoRotate, float streakAngle, float flareAngle) {
    s->streak.axialAlign = axial;
    s->streak.autoRotate = autoRotate;
    s->streak.angle = streakAngle;
    s->angle = flareAngle;
    return Draw(*s, 12, 24);  // left of the centre: the centre lies at angle 0
  };
  const Image level = draw(0, 0, 0, 0), upright = draw(0, 0, 90, 0);
  ASSERT_GT(Differences(level, upright), 20);
  EXPECT_EQ(Differences(draw(1, 0, 90, 0), level), 0);
  EXPECT_EQ(Differences(draw(1, 1, 90, 90), level), 0);
  EXPECT_EQ(Differences(draw(0, 1, 0, 90), upright), 0);
  EXPECT_EQ(Differences(draw(0, 0, 0, 90), level), 0);
}

// Auto Rotate turns rays and star by the flare angle; without it the flare angle leaves them.
TEST_F(FlareRender, RaysAndStarAutoRotate) {
  for (FlareElement e : {kFlareRays, kFlareStar}) {
    SCOPED_TRACE(e);
    State s = Evaluate();
    Only(*s, {e});
    s->star.quantity = 3;
    for (int autoRotate : {0, 1}) {
      s->rays.autoRotate = s->star.autoRotate = autoRotate;
      s->angle = 0;
      const Image straight = Draw(*s, 32, 24);
      s->angle = 40;
      EXPECT_EQ(Differences(Draw(*s, 32, 24), straight) > 20, autoRotate == 1);
    }
  }
}

TEST_F(FlareRender, RingCoversFromItsSizeToSizePlusThickness) {
  State s = Evaluate();
  Only(*s, {kFlareRing});
  s->ring.size = 50;
  s->ring.thickness = 25;  // of the flare size 14.4: from 7.2 to 10.8 pixels
  const Image im = Draw(*s, 32, 24);
  double inner = 1e9;
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i)
      if (Lit(At(im, i, j))) inner = std::min(inner, std::hypot(i + 0.5 - 32, j + 0.5 - 24));
  EXPECT_NEAR(inner, 7.2, 0.75);
  EXPECT_NEAR(Reach(im, 32, 24), 10.8, 0.75);
}

TEST_F(FlareRender, TaperOfZeroOrLessStillDrawsTheTipAtAHundredthOfAPixel) {
  for (FlareElement e : {kFlareStar, kFlareStreak}) {
    SCOPED_TRACE(e);
    State s = Evaluate();
    Only(*s, {e});
    s->star.quantity = 4;
    s->star.taper = s->streak.taper = 0;
    const Image zero = Draw(*s, 32, 24);
    // The star's right spike and the streak's right half reach 18 and 36 pixels: near the tip.
    EXPECT_TRUE(Lit(At(zero, e == kFlareStar ? 46 : 60, 24)));
    s->star.taper = s->streak.taper = -2;
    EXPECT_EQ(Differences(Draw(*s, 32, 24), zero), 0);
  }
}

TEST_F(FlareRender, TopSharpnessDrawsUnsoftenedAndTheLowestSoftensBySixteen) {
  for (FlareElement e : {kFlareRays, kFlareStar, kFlareStreak}) {
    SCOPED_TRACE(e);
    State s = Evaluate();
    Only(*s, {e});
    s->rays.sharpness = s->star.sharpness = s->streak.sharpness = 100;  // the dialog's 10
    s->star.quantity = 4;
    const Image sharp = Draw(*s, 32, 24);
    if (e == kFlareStreak) {
      for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i)
          if (Lit(At(sharp, i, j))) {
            EXPECT_TRUE(j == 23 || j == 24) << i << "," << j;
          }
    }
    float& sharpness = e == kFlareRays ? s->rays.sharpness : e == kFlareStar ? s->star.sharpness : s->streak.sharpness;
    sharpness = 84;  // the dialog's 0
    const Image soft = Draw(*s, 32, 24);
    // Every softened pixel lies within 16 of a sharp one, and some lie 8 or more away.
    int farthest = 0;
    for (int j = 0; j < kH; ++j)
      for (int i = 0; i < kW; ++i) {
        if (!Lit(At(soft, i, j))) continue;
        int nearest = 1 << 20;
        for (int b = 0; b < kH; ++b)
          for (int a = 0; a < kW; ++a)
            if (Lit(At(sharp, a, b))) nearest = std::min(nearest, std::max(std::abs(a - i), std::abs(b - j)));
        farthest = std::max(farthest, nearest);
      }
    EXPECT_GE(farthest, 8);
    EXPECT_LE(farthest, 16);
  }
}

// Softening by less than a pixel changes nothing, so such thin elements skip their layer: what
// they add must be the layer's merge all the same, saturation included.
TEST_F(FlareRender, SofteningBelowAPixelAddsWhatTheMergedLayerWould) {
  using DrawFn = int (*)(float, float, float, int, BMM_Color_64*, EffectFrame&, const FlareRenderState&);
  const std::pair<FlareElement, DrawFn> elements[] = {
      {kFlareRays, DrawRays}, {kFlareStar, DrawStar}, {kFlareStreak, DrawStreak}};
  for (const auto& [e, draw] : elements) {
    SCOPED_TRACE(e);
    State s = Evaluate();
    s->star.quantity = 5;
    EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
    f.sourceX = f.referenceX = s->sourceX = 30.3f;
    f.sourceY = f.referenceY = s->sourceY = 21.6f;
    float& sharpness = e == kFlareRays ? s->rays.sharpness : e == kFlareStar ? s->star.sharpness : s->streak.sharpness;
    sharpness = 100;
    Image layer(static_cast<std::size_t>(kW) * kH);
    ASSERT_EQ(draw(30.3f, 21.6f, 40, 60000, layer.data(), f, *s), 1);
    ASSERT_GT(CountLit(layer), 0);
    // A target that some of the element's pixels push past full scale.
    Image target(layer.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
      const USHORT v = static_cast<USHORT>(i % 3 == 0 ? 65000 : i % 3 == 1 ? 20000 : 0);
      target[i] = {v, static_cast<USHORT>(v / 2), v, v};
    }
    Image merged = target;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      merged[i].r = SaturatingAdd(merged[i].r, layer[i].r);
      merged[i].g = SaturatingAdd(merged[i].g, layer[i].g);
      merged[i].b = SaturatingAdd(merged[i].b, layer[i].b);
      merged[i].a = SaturatingAdd(merged[i].a, layer[i].a);  // the flare affects alpha by default
    }
    sharpness = 99.5f;
    ASSERT_EQ(draw(30.3f, 21.6f, 40, 60000, target.data(), f, *s), 1);
    EXPECT_EQ(Differences(target, merged), 0);
  }
}

// ---- the dialog's thumbnails

TEST_F(FlareRender, EachThumbnailShowsItsElementAloneEnlargedToTheThumbnail) {
  const FlareThumbnail elements[] = {
      FlareThumbnail::Glow, FlareThumbnail::Ring, FlareThumbnail::AutoSecondaries, FlareThumbnail::ManSecondaries,
      FlareThumbnail::Rays, FlareThumbnail::Star, FlareThumbnail::Streak};
  RenderOnly({});
  std::vector<Image> alone;
  for (FlareThumbnail t : elements) alone.push_back(Thumbnail(t));
  RenderOnly({kRowBrighten, kRowGlow, kRowRing, kRowAutoSec, kRowManSec, kRowRays, kRowStar, kRowStreak});
  for (std::size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(CountLit(alone[i]), 20);
    EXPECT_EQ(Differences(Thumbnail(elements[i]), alone[i]), 0);  // the others stay out
    for (std::size_t j = 0; j < i; ++j) EXPECT_GT(Differences(alone[i], alone[j]), 20) << j;
  }
  // Flare size 0.85 x 48 and glow size 65: a glow radius of 48 x 40.8 x 0.65 %, 12.7 pixels; the
  // one automatic and the one manual secondary are as large and sit on the centre.
  for (int k : {0, 2, 3}) {
    SCOPED_TRACE(k);
    EXPECT_GT(Reach(alone[k], 32, 24), 11);
    EXPECT_LT(Reach(alone[k], 32, 24), 13.5);
  }
  // The ring spans 48.25 % to 51.75 % of the flare size: 9.45 to 10.1 pixels.
  EXPECT_FALSE(Lit(At(alone[1], 32, 24)));
  EXPECT_LT(Reach(alone[1], 32, 24), 11);
}

TEST_F(FlareRender, SecondaryThumbnailsShowTheCurrentSetOrTheFirstWhenNoneIsNamed) {
  struct Case {
    FlareThumbnail which;
    int container, firstSet;
  };
  for (const Case& c : {Case{FlareThumbnail::AutoSecondaries, kAutoSecondaries, kAutoFirstSet},
                        Case{FlareThumbnail::ManSecondaries, kManSecondaries, kManFirstSet}}) {
    SCOPED_TRACE(c.container);
    JDataNode* container = Node({kRootRend, c.container});
    Set(container, 1, c.firstSet);
    const Image first = Thumbnail(c.which);
    Set(container, 1, c.firstSet + 1);
    EXPECT_GT(Differences(Thumbnail(c.which), first), 20);
    Set(container, 1, 99);
    EXPECT_EQ(Differences(Thumbnail(c.which), first), 0);
  }
}

TEST_F(FlareRender, InfernoThumbnailWritesTheNoiseShapedByTheRadialDensity) {
  Bitmap bm(kW, kH);
  bm.Fill(1, 2, 3, 4);
  ASSERT_EQ(RenderFlareThumbnail(FlareThumbnail::Inferno, &bm, root.get(), nullptr, 0, kW, kH, 1, nullptr), 1);
  const Image im = FramePixels(bm);
  State s = Evaluate();
  // A white density table: the exponent 65280 / 65535 everywhere.
  for (auto [x, y] : {std::pair{0, 0}, {32, 24}, {50, 7}, {63, 47}}) {
    const double n = InfernoValue(x, y, 1, s->inferno.driftX, s->inferno.driftY, 12789, 3, s->inferno) / 32767.5;
    const auto grey = static_cast<USHORT>(32767 * std::pow(n, 65280 / 65535.0));
    EXPECT_NEAR(At(im, x, y).r, grey, 1) << x << "," << y;
  }
  int distinct = 0;
  for (const BMM_Color_64& p : im) {
    ASSERT_TRUE(p.r == p.g && p.g == p.b && p.a == 0);
    distinct += p.r != im[0].r;
  }
  EXPECT_GT(distinct, 100);
}

}  // namespace
