// Inferno noise: the runtime generator, the value lattice, gradient noise and turbulence, the
// shaping of a density into a 16-bit value, and per-thread seeding.
#include <gtest/gtest.h>

#include <utility>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "kelvo/toolkit/noise.h"

namespace {

// Checks the noise functions against values worked out independently: literal numbers, tables
// redrawn from the same seed, and a second implementation of the gradient noise. The generator's
// state belongs to the calling thread, and building a noise table from a seed also moves that
// state, so many tests check both the values and the state left behind. StateAfterDraws gives the
// state expected after a number of draws, but reseeds the calling thread's generator to do so; a
// state to be compared with it has to be read first. The later tests rebuild InfernoValue from the
// pieces tested earlier and then run it on two threads at once.
std::uint32_t StateAfterDraws(std::uint32_t seed, int draws) {
  KVSrand(seed);
  for (int i = 0; i < draws; ++i) KVRand();
  return KVRandState();
}

// One draw for each entry of a 50 x 50 x 50 table.
constexpr int kLatticeDraws = 125000;
// 256 gradients of three draws each make 768, and the shuffle adds 255.
constexpr int kGradientDraws = 1023;

// Samples whichever lattice the calling thread seeded last, at eight points: four x values, each
// with two z values. For x = 17.5 the y coordinate is 9.75.
std::vector<float> LatticeSamples() {
  std::vector<float> out;
  for (float x : {0.0f, 3.25f, 17.5f, 48.75f})
    for (float z : {0.0f, 2.5f}) out.push_back(LatticeNoiseCubic(x, x * 0.5f + 1, z));
  return out;
}

// Joins before returning, so the body's effects are complete when the caller goes on. The plain
// function pointer accepts only lambdas without captures.
void RunOnNewThread(void (*body)()) {
  std::thread t(body);
  t.join();
}

TEST(RandTest, RuntimeSequencePerThread) {
  KVSrand(1);
  // From seed 1 the first state is 1 * 214013 + 2531011 = 2745024, and its bits from 16 up give
  // 41.
  for (int expected : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(KVRand(), expected);
  KVSrand(12789);
  // Seeding stores the number unchanged as the state; nothing is drawn yet.
  EXPECT_EQ(KVRandState(), 12789u);
  EXPECT_EQ(KVRand(), 9034);
  // A new thread starts from the runtime's unseeded state and leaves this thread's alone.
  int first = -1;
  // The lambda writes to a local of this thread, which may be read only after the join.
  std::thread t([&first] { first = KVRand(); });
  t.join();
  EXPECT_EQ(first, 41);
  // These continue the sequence begun with 12789 and 9034, which shows that the other thread's
  // draw didn't advance this one.
  EXPECT_EQ(KVRand(), 7328);
  EXPECT_EQ(KVRand(), 27631);
}

TEST(LatticeTest, IntegerPointsFollowTheDrawOrder) {
  const int seed = 4242;
  KVSrand(seed);
  // Static because the table takes 250,000 bytes, a lot for a stack frame. The loops fill it with
  // z running fastest and x slowest, the order in which the lattice must draw.
  static std::int16_t draws[50][50][50];
  for (auto& plane : draws)
    for (auto& row : plane)
      for (auto& v : row) v = static_cast<std::int16_t>(KVRand() % 10000);
  SeedValueLattice(seed);

  // At whole coordinates the B-spline weights are 1/6, 4/6, 1/6; x = 0 reaches back to 48 and
  // y = 48 forward to 0.
  struct Case {
    int x, y, z;
  };
  // The lattice repeats after 49 entries, so index -1 wraps to 48 and 49 to 0. The 50th entry
  // along each axis isn't read here, but it still has to be drawn, or the values after it would
  // shift.
  for (const Case c : {Case{0, 48, 5}, Case{20, 3, 48}, Case{48, 0, 0}}) {
    auto wrap = [](int i) { return (i + 49) % 49; };
    auto row = [&](int y) {
      const float a = draws[wrap(c.x - 1)][y][c.z], b = draws[c.x][y][c.z], d = draws[wrap(c.x + 1)][y][c.z];
      // The sum along x is cut to an integer before the y step uses it: 1000, 2000 and 4000 give
      // 13000 / 6, so 2166. Keeping the fraction would break the exact comparison below.
      return static_cast<float>(static_cast<int>((a + 4 * b + d) / 6));
    };
    const float s0 = static_cast<float>(
        static_cast<int>((row(wrap(c.y - 1)) + 4 * row(c.y) + row(wrap(c.y + 1))) / 6));
    // The factor maps the largest entry, 9999, to 0.99999999, just within the unit range.
    EXPECT_EQ(LatticeNoiseCubic(c.x, c.y, c.z), s0 * 0.00010001f) << c.x << "," << c.y << "," << c.z;
  }

  // Along z the interpolation is linear.
  const float lo = LatticeNoiseCubic(7.25f, 9.5f, 3), hi = LatticeNoiseCubic(7.25f, 9.5f, 4);
  EXPECT_NEAR(LatticeNoiseCubic(7.25f, 9.5f, 3.25f), lo + 0.25f * (hi - lo), 1e-6f);
}

TEST(LatticeTest, RepeatsEvery49AndStaysInUnitRange) {
  SeedValueLattice(77);
  struct Point {
    float x, y, z;
  };
  for (const Point p : {Point{0, 0, 0}, Point{0.5f, 12.25f, 3.75f}, Point{48.875f, 48.5f, 0.125f},
                        Point{30.0625f, 7, 48.5f}}) {
    const float v = LatticeNoiseCubic(p.x, p.y, p.z);
    // Exact equality is possible because the coordinates are multiples of 1/16, so adding 49 loses
    // no bits in a float.
    EXPECT_EQ(LatticeNoiseCubic(p.x + 49, p.y, p.z), v);
    EXPECT_EQ(LatticeNoiseCubic(p.x, p.y + 49, p.z), v);
    EXPECT_EQ(LatticeNoiseCubic(p.x, p.y, p.z + 49), v);
  }
  // The limits start at the wrong ends so that the first sample replaces them.
  float lo = 1, hi = 0;
  for (int i = 0; i < 2000; ++i) {
    const float v = LatticeNoiseCubic(i * 0.173f, i * 0.071f, i * 0.013f);
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  EXPECT_GE(lo, 0.0f);
  EXPECT_LE(hi, 1.0f);
  // Without a minimum spread a constant lattice would pass the two range checks.
  EXPECT_GT(hi - lo, 0.3f);
}

TEST(LatticeTest, SeedSwitchingKeepsValuesAndGeneratorState) {
  const int a = 101, b = 202;
  SeedValueLattice(a);
  // Saved now because StateAfterDraws on the next line reseeds the generator.
  const std::uint32_t afterA = KVRandState();
  EXPECT_EQ(afterA, StateAfterDraws(a, kLatticeDraws));
  SeedValueLattice(a);
  const std::vector<float> valuesA = LatticeSamples();

  // State 5 serves as a marker: a rebuild would replace it.
  KVSrand(5);
  SeedValueLattice(a);  // already current: no rebuild, generator untouched
  EXPECT_EQ(KVRandState(), 5u);

  SeedValueLattice(b);
  EXPECT_EQ(KVRandState(), StateAfterDraws(b, kLatticeDraws));
  SeedValueLattice(b);
  EXPECT_NE(LatticeSamples(), valuesA);

  SeedValueLattice(a);  // from the cache, with the same generator side effect
  EXPECT_EQ(KVRandState(), afterA);
  EXPECT_EQ(LatticeSamples(), valuesA);

  // Another thread pushes every cached seed out; this thread's tables stay usable.
  RunOnNewThread([] {
    for (int s = 300; s < 310; ++s) SeedValueLattice(s);
  });
  EXPECT_EQ(LatticeSamples(), valuesA);
  // Going to b and back makes the thread fetch or rebuild the table for a, instead of keeping the
  // one it already holds.
  SeedValueLattice(b);
  SeedValueLattice(a);
  EXPECT_EQ(KVRandState(), afterA);
  EXPECT_EQ(LatticeSamples(), valuesA);
}

TEST(LatticeTest, UnseededThreadReadsSeedZero) {
  RunOnNewThread([] {
    // Reading without seeding gives the values of seed 0, yet the generator stays at its initial
    // state 1. It takes a new thread, since earlier tests may have seeded this one.
    const float unseeded = LatticeNoiseCubic(5.5f, 6.25f, 1.5f);
    EXPECT_EQ(KVRandState(), 1u);
    SeedValueLattice(0);
    const std::uint32_t state = KVRandState();
    EXPECT_EQ(state, StateAfterDraws(0, kLatticeDraws));
    EXPECT_EQ(LatticeNoiseCubic(5.5f, 6.25f, 1.5f), unseeded);
  });
}

TEST(GradientNoiseTest, ZeroAtLatticePointsWithUnitSlope) {
  const int seed = 31;
  // A power of two keeps the step exact, even after the shift by 4096 that the hand-written
  // version below applies: floats from 4096 to 8192 are 1/2048 apart.
  const float eps = 1.0f / 1024;
  for (const float c : {0.0f, 3.0f, -17.0f, 250.0f}) {
    const float p[3] = {c, c + 1, 2 - c};
    EXPECT_EQ(GradientNoise(p, seed), 0.0f);
    // Next to a lattice point the noise is the dot product with a unit gradient.
    float len2 = 0;
    for (int axis = 0; axis < 3; ++axis) {
      float q[3] = {p[0], p[1], p[2]};
      q[axis] += eps;
      // The noise is 0 at the lattice point itself, so the value one step away divided by the step
      // approximates one component of the gradient. The far corner adds an error of about 3 * eps,
      // which the tolerance covers.
      const float slope = GradientNoise(q, seed) / eps;
      len2 += slope * slope;
    }
    EXPECT_NEAR(std::sqrt(len2), 1.0f, 0.01f) << c;
  }
  float peak = 0;
  for (int i = 0; i < 3000; ++i) {
    const float p[3] = {i * 0.137f, i * 0.029f - 20, i * 0.011f};
    peak = std::fmax(peak, std::fabs(GradientNoise(p, seed)));
  }
  // The lower bound rules out noise that is zero everywhere, which the check at the lattice points
  // alone would accept.
  EXPECT_GT(peak, 0.3f);
  EXPECT_LT(peak, 1.2f);
}

// Classic gradient noise written out from its description, with its own generator: gradients
// of three draws (r mod 512 - 256) / 256 each, normalised, then the permutation shuffled from 255
// down with r mod 256, both tables repeated past 256; corners hashed perm[perm[x] + y] + z.
struct GradientNoiseByHand {
  // The largest index is a table value plus a cell index, 255 + 255 = 510, so the repeated tables
  // need no wrapping of the sum.
  int perm[514];
  double grad[514][3];
  explicit GradientNoiseByHand(int seed) {
    std::uint32_t state = static_cast<std::uint32_t>(seed);
    auto rnd = [&] {
      // The unsigned product wraps at 32 bits by design. Bits 16 to 30 form the result, so it lies
      // in 0..32767.
      state = state * 214013u + 2531011u;
      return static_cast<int>((state >> 16) & 0x7FFF);
    };
    for (int i = 0; i < 256; ++i) {
      perm[i] = i;
      // A draw of 300 gives (300 - 256) / 256 = 0.171875. All gradient draws come before the first
      // shuffle draw, and mixing the two would change both tables.
      for (double& c : grad[i]) c = (rnd() % 512 - 256) / 256.0;
      const double len = std::sqrt(grad[i][0] * grad[i][0] + grad[i][1] * grad[i][1] + grad[i][2] * grad[i][2]);
      for (double& c : grad[i]) c /= len;
    }
    // The partner comes from the whole table, not from the first i + 1 entries as in the usual
    // shuffle; that limit would give another permutation.
    for (int i = 255; i > 0; --i) std::swap(perm[i], perm[rnd() % 256]);
    // For i = 256 and 257 this reads entries that the first two passes have just written.
    for (int i = 0; i < 258; ++i) {
      perm[256 + i] = perm[i];
      for (int c = 0; c < 3; ++c) grad[256 + i][c] = grad[i][c];
    }
  }
  // The shift by 4096 is in single precision, as the coordinates are.
  double At(float px, float py, float pz) const {
    int b0[3], b1[3];
    double r0[3], r1[3];
    const float p[3] = {px, py, pz};
    for (int a = 0; a < 3; ++a) {
      // The shift makes coordinates above -4096 positive, so truncation acts as floor. Being a
      // multiple of 256, it leaves the cell index unchanged: -2.6 becomes 4093.4, cell 4093 & 255
      // = 253, which is -3 modulo 256.
      const float t = p[a] + 4096.0f;
      b0[a] = static_cast<int>(t) & 255;
      b1[a] = (b0[a] + 1) & 255;
      r0[a] = t - std::trunc(t);
      r1[a] = r0[a] - 1;
    }
    const int i = perm[b0[0]], j = perm[b1[0]];
    const int b00 = perm[i + b0[1]], b10 = perm[j + b0[1]], b01 = perm[i + b1[1]], b11 = perm[j + b1[1]];
    // Smoothstep: 0 at 0 and 1 at 1 with zero slope at both, so neighbouring cells join without a
    // crease. At 0.25 it gives 0.15625.
    auto s = [](double t) { return t * t * (3 - 2 * t); };
    auto lerp = [](double t, double a, double b) { return a + t * (b - a); };
    auto dot = [&](int k, double x, double y, double z) { return x * grad[k][0] + y * grad[k][1] + z * grad[k][2]; };
    // Blends four corners of one z plane, first along x and then along y; the return below blends
    // the two planes along z.
    auto layer = [&](int bz, double rz) {
      const double a = lerp(s(r0[0]), dot(b00 + bz, r0[0], r0[1], rz), dot(b10 + bz, r1[0], r0[1], rz));
      const double b = lerp(s(r0[0]), dot(b01 + bz, r0[0], r1[1], rz), dot(b11 + bz, r1[0], r1[1], rz));
      return lerp(s(r0[1]), a, b);
    };
    return lerp(s(r0[2]), layer(b0[2], r0[2]), layer(b1[2], r1[2]));
  }
};

TEST(GradientNoiseTest, MatchesTheNoiseWrittenOutByHand) {
  for (int seed : {0, 12789, 65535}) {
    const GradientNoiseByHand ref(seed);
    for (int i = 0; i < 200; ++i) {
      const float p[3] = {i * 0.731f - 40, i * 0.377f + 3.1f, i * 0.093f};
      // The tolerance covers the reference working in double precision. The x coordinate starts at
      // -40, so negative cells are compared too.
      EXPECT_NEAR(GradientNoise(p, seed), ref.At(p[0], p[1], p[2]), 2e-5) << seed << " " << i;
    }
  }
}

TEST(GradientNoiseTest, SeedSwitchingKeepsValuesAndGeneratorState) {
  const int a = 9, b = 10;
  const float p[3] = {1.3f, -2.6f, 0.45f};
  const float first = GradientNoise(p, a);
  const std::uint32_t afterA = StateAfterDraws(a, kGradientDraws);
  const float other = GradientNoise(p, b);
  EXPECT_EQ(KVRandState(), StateAfterDraws(b, kGradientDraws));
  EXPECT_NE(other, first);
  EXPECT_EQ(GradientNoise(p, a), first);
  EXPECT_EQ(KVRandState(), afterA);

  // Same seed: no reseeding by the noise itself, but an explicit seeding always resets.
  KVSrand(5);
  GradientNoise(p, a);
  EXPECT_EQ(KVRandState(), 5u);
  // Unlike SeedValueLattice, which leaves the generator alone when the seed is already current,
  // this moves it again.
  SeedGradientNoise(a);
  EXPECT_EQ(KVRandState(), afterA);
}

TEST(TurbulenceTest, OctavesPickFrequencies) {
  const int seed = 3;
  const float p[3] = {0.7f, 1.9f, 0.35f};
  struct Case {
    float octaves;
    std::vector<float> freqs;
  };
  // Frequencies start at the octave count and halve while they are at least 1: 5 gives 5, 2.5 and
  // 1.25, and 0.625 is dropped. A count of 0.5 leaves no term, so the sum is 0.
  for (const Case& c : {Case{2, {2, 1}}, Case{4, {4, 2, 1}}, Case{5, {5, 2.5f, 1.25f}}, Case{0.5f, {}}}) {
    float sum = 0;
    for (float f : c.freqs) {
      const float q[3] = {f * p[0], f * p[1], f * p[2]};
      sum += std::fabs(GradientNoise(q, seed)) / f;
    }
    // Exact equality relies on adding the terms in the same order, from the highest frequency
    // down, because float sums depend on it.
    EXPECT_EQ(Turbulence(p, c.octaves, seed), sum) << c.octaves;
  }

  const float t = Turbulence(p, 4, seed);
  EXPECT_FLOAT_EQ(TurbulentDensity(p, 0.3f, 0.5f, 4, 1, seed), 0.3f + t * 0.5f);
  EXPECT_FLOAT_EQ(TurbulentDensity(p, 0.8f, 0.5f, 4, -1, seed), 0.8f - t * 0.5f);
  // An amplitude of 10 pushes the density past the ends of 0..1, so these two lines check the
  // clamping.
  EXPECT_EQ(TurbulentDensity(p, 0.9f, 10, 4, 1, seed), 1.0f);
  EXPECT_EQ(TurbulentDensity(p, 0.1f, 10, 4, -1, seed), 0.0f);
}

TEST(TurbulenceTest, RadialFalloff) {
  const float p[3] = {3, 0, 4};
  // The point is 5 from the origin, so the falloff is 1 - 25 / 100. From a radius of 5 downwards
  // it stays at 0 instead of turning negative.
  EXPECT_FLOAT_EQ(RadialFalloff(p, 10), 0.75f);
  EXPECT_EQ(RadialFalloff(p, 5), 0.0f);
  EXPECT_EQ(RadialFalloff(p, 4), 0.0f);
  const float origin[3] = {0, 0, 0};
  // Radius 0 at the origin would be 0 / 0; the answer must still be 0.
  EXPECT_EQ(RadialFalloff(origin, 0), 0.0f);
  EXPECT_EQ(RadialTurbulentDensity(p, 4, 1, 0, 2, 1, 0), 0.0f);
  EXPECT_FLOAT_EQ(RadialTurbulentDensity(p, 10, 0.2f, 0.5f, 2, 1, 0),
                  0.75f * TurbulentDensity(p, 0.2f, 0.5f, 2, 1, 0));
}

TEST(InfernoShapeTest, BiasExponent) {
  EXPECT_EQ(InfernoBiasExponent(50), 1.0f);
  EXPECT_FLOAT_EQ(InfernoBiasExponent(100), 0.2f);
  EXPECT_FLOAT_EQ(InfernoBiasExponent(0), 6.0f);
  EXPECT_FLOAT_EQ(InfernoBiasExponent(49), 1.0f);
  // Both 49 and 50 give 1 while 49.5 lies below it, so the exponent doesn't fall steadily as the
  // bias rises.
  EXPECT_NEAR(InfernoBiasExponent(49.5f), 0.949f, 0.001f);
}

TEST(InfernoShapeTest, BiasEdgeAndLevels) {
  struct Case {
    float v, bias, edge;
    int contrast, low, high, expected;
  };
  // Full scale is 255 * 256 = 65280, not 65535. With edge exponent 2, 0.25 becomes 0.5 * 0.5^2 =
  // 0.125, or 8160, and 0.75 becomes 0.875, or 57120. Bias exponent 6 turns 0.5 into 1/64, or
  // 1020. Levels 10 to 20 put 0.5 at 15, or 3840.
  const Case cases[] = {
      {0.25f, 50, 0, 1, 0, 255, 16320},  // identity curve
      {0.25f, 50, 30, 1, 0, 255, 8160},  // edge exponent 2, lower half
      {0.75f, 50, 30, 1, 0, 255, 57120},  // upper half mirrors it
      {0.75f, 50, 30, 0, 0, 255, 48960},  // no contrast: edge ignored
      {0.5f, 0, 0, 1, 0, 255, 1020},     // bias exponent 6
      {1, 50, 60, 1, 0, 255, 65280},
      {0, 50, 0, 1, 0, 255, 0},
      {0.5f, 50, 0, 0, 10, 20, 3840},
  };
  for (const Case& c : cases) {
    InfernoSettings s;
    s.bias = c.bias;
    s.edge = c.edge;
    s.levelLow = c.low;
    s.levelHigh = c.high;
    EXPECT_EQ(InfernoShape(c.v, c.contrast, s), c.expected) << c.v << " bias " << c.bias << " edge " << c.edge;
  }
}

InfernoSettings Settings(int kind, int quality) {
  InfernoSettings s;
  // This width makes the width factor in ToNoise exactly 1.
  s.width = 333;
  s.height = 250;
  s.kind = kind;
  s.quality = quality;
  s.seed = 7;
  s.size = 20;
  s.base = 40;
  s.amplitude = 70;
  s.bias = 60;
  s.edge = 15;
  return s;
}

struct NoisePoint {
  float x, y;
};

NoisePoint ToNoise(int x, int y, float cx, float cy, const InfernoSettings& s) {
  // Size 20 gives about 26 pixels for each unit of noise, so a pixel 40 from the centre lands near
  // 1.54.
  const float scale = (s.size + 1.0101f) / 0.8081f * (s.width / 333.0f);
  return {(x - cx) / scale, (y - cy) / scale};
}

TEST(InfernoValueTest, LatticeKindSumsOctaves) {
  InfernoSettings s = Settings(3, 1);
  s.speed = 25;
  s.time = 320;
  const float z = 320 * 25 / 1000.0f;
  struct Case {
    int x, y;
    float cx, cy;
  };
  // Negative noise coordinates are moved up by whole periods of 49.
  for (const Case c : {Case{40, 25, 0, 0}, Case{3, 90, 150.5f, -20}, Case{0, 0, 400, 333}}) {
    // An x of 3 with the centre at 150.5 gives about -5.67, which becomes 43.33. The shift comes
    // before the doubling for the second octave, where it amounts to two whole periods.
    NoisePoint p = ToNoise(c.x, c.y, c.cx, c.cy, s);
    while (p.x < 0) p.x += 49;
    while (p.y < 0) p.y += 49;
    SeedValueLattice(s.seed);
    // The octaves weigh 1 and 0.5, so dividing by 1.5 below brings the sum back to the unit range.
    const float d = LatticeNoiseCubic(p.x, p.y, z) + 0.5f * LatticeNoiseCubic(2 * p.x, 2 * p.y, 2 * z);
    EXPECT_EQ(InfernoValue(c.x, c.y, 1, c.cx, c.cy, s.seed, 3, s), InfernoShape(d / 1.5f, 1, s)) << c.x;
  }
}

TEST(InfernoValueTest, RadialKindsUseTwoTurbulenceOctaves) {
  for (const int kind : {1, 2}) {
    const InfernoSettings s = Settings(kind, 1);
    const NoisePoint p = ToNoise(50, 20, 10, -5, s);
    const float point[3] = {p.x, p.y, 0};
    float t = 0;
    for (float f : {2.0f, 1.0f}) {
      const float q[3] = {f * p.x, f * p.y, 0};
      t += std::fabs(GradientNoise(q, s.seed)) / f;
    }
    // Kind 1 adds the turbulence to the base and kind 2 subtracts it; the settings 40 and 70 act
    // as percentages.
    float density = kind == 1 ? 0.4f + t * 0.7f : 0.4f - t * 0.7f;
    density = std::fmin(std::fmax(density, 0.0f), 1.0f);
    const float v = RadialFalloff(point, 250.0f * 333 / 2) * density;
    EXPECT_EQ(InfernoValue(50, 20, 1, 10, -5, s.seed, kind, s), InfernoShape(v, 1, s)) << kind;
  }
}

TEST(InfernoValueTest, LockNoiseSpeedAndKinds) {
  for (const int kind : {3, 1, 2}) {
    InfernoSettings s = Settings(kind, 3);
    // Compares 16 x 16 pixels, every third one, and stops at the first difference. It captures s
    // by reference, so the changes to s further down take effect in both sides of the comparison.
    auto differs = [&](auto&& other) {
      for (int y = 0; y < 48; y += 3)
        for (int x = 0; x < 48; x += 3)
          if (InfernoValue(x, y, 1, 12, -7, s.seed, kind, s) != other(x, y)) return true;
      return false;
    };
    s.lockNoise = 1;
    // With the noise locked, moving the centre must not change a pixel; unlocked, the same move
    // must show.
    EXPECT_FALSE(differs([&](int x, int y) { return InfernoValue(x, y, 1, -80.5f, 33, s.seed, kind, s); }));
    s.lockNoise = 0;
    EXPECT_TRUE(differs([&](int x, int y) { return InfernoValue(x, y, 1, -80.5f, 33, s.seed, kind, s); }));

    // Speed 0: time does not move the texture; any other speed does.
    InfernoSettings later = s;
    later.time = 4800;
    EXPECT_FALSE(differs([&](int x, int y) { return InfernoValue(x, y, 1, 12, -7, s.seed, kind, later); }));
    // The speed is set in both structs, so time remains their only difference.
    s.speed = later.speed = 40;
    EXPECT_TRUE(differs([&](int x, int y) { return InfernoValue(x, y, 1, 12, -7, s.seed, kind, later); }));
  }
  EXPECT_EQ(InfernoValue(10, 10, 1, 0, 0, 7, 0, Settings(0, 1)), 0);
}

TEST(InfernoDriftTest, DirectionAndMagnitude) {
  struct Case {
    float direction, dx, dy;  // in units of the drift distance
  };
  // x follows the sine of the angle and y the negative cosine, so 0 points towards negative y and
  // 360 must match it.
  for (const Case c : {Case{0, 0, -1}, Case{90, 1, 0}, Case{180, 0, 1}, Case{270, -1, 0}, Case{360, 0, -1}}) {
    InfernoSettings s;
    s.width = 800;
    s.motion = 50;
    s.time = 160;
    s.direction = c.direction;
    InfernoDrift(s);
    const float distance = 0.25f * 0.0135f * 800 * 160;  // 432 pixels
    EXPECT_NEAR(s.driftX, c.dx * distance, 0.01f) << c.direction;
    EXPECT_NEAR(s.driftY, c.dy * distance, 0.01f) << c.direction;
    s.time = 0;
    // The second call on the same struct must replace the earlier drift, not add to it.
    InfernoDrift(s);
    EXPECT_EQ(std::fabs(s.driftX) + std::fabs(s.driftY), 0.0f);
  }
}

TEST(InfernoConcurrencyTest, TwoSeedsOnTwoThreads) {
  constexpr int kSize = 64;
  auto block = [](int seed, int kind) {
    InfernoSettings s = Settings(kind, 3);
    s.seed = seed;
    s.speed = 30;
    s.time = 960;
    std::vector<int> out(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) out[y * kSize + x] = InfernoValue(x, y, 1, 5, 9, seed, kind, s);
    return out;
  };
  const int seeds[2] = {1234, 5678};
  std::vector<int> expected[2][2];
  for (int t = 0; t < 2; ++t) {
    expected[t][0] = block(seeds[t], 3);
    expected[t][1] = block(seeds[t], 1);
  }
  // If both seeds gave the same values, a thread reading the other's table would go unnoticed.
  ASSERT_NE(expected[0][0], expected[1][0]);
  ASSERT_NE(expected[0][1], expected[1][1]);

  int mismatches[2] = {0, 0};
  auto work = [&](int t) {
    // Alternating the kinds makes each thread switch between the lattice and the gradient tables
    // while the other does the same. Each thread counts in its own element, which is read only
    // after both joins.
    for (int rep = 0; rep < 12; ++rep)
      if (block(seeds[t], rep % 2 ? 1 : 3) != expected[t][rep % 2]) ++mismatches[t];
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
}

}  // namespace
