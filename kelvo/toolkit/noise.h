#pragma once
// Inferno noise: the procedural texture laid over flare and glow elements, and the runtime's
// random generator whose sequence fixes the look of every seeded effect.
#include <cstdint>

// The C runtime's generator, carried here so every platform gives the same sequence:
// state = state x 214013 + 2531011 (mod 2^32), value = (state >> 16) & 0x7FFF. The state belongs
// to the calling thread, so renders on different threads do not disturb each other.
constexpr int kRandMax = 0x7FFF;

void KVSrand(std::uint32_t seed);
int KVRand();
std::uint32_t KVRandState();  // the calling thread's state, for tests

// One instance of that generator. The noise tables are built with their own instance, so that
// building them on behalf of another thread leaves every thread's sequence alone.
struct KVRandGenerator {
  std::uint32_t state = 1;  // the runtime's sequence before any seeding
  int Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

struct InfernoSettings {
  int width = 0;
  int height = 0;
  int time = 0;  // host ticks
  float driftX = 0, driftY = 0;
  int kind = 3;  // 3 "Gaseous", 1 "Fiery", 2 "Electric"
  int lockEffect = 0;
  int lockNoise = 0;  // non-zero: the centre offset is (0, 0)
  float motion = 0;
  float direction = 0;  // degrees
  int quality = 1;      // octaves - 1
  int seed = 0;
  float size = 0;
  float speed = 0;
  float base = 0;
  float amplitude = 0;
  float bias = 50;
  float edge = 0;
  int levelLow = 0, levelHigh = 255;
};

// The drift of the noise centre at settings.time from motion, direction and width: direction 0
// drifts straight up the screen, 90 to the right.
void InfernoDrift(InfernoSettings& settings);

// The texture value 0..65280 at pixel (x, y) for a noise centre offset in pixels; contrast
// non-zero applies the edge curve (every caller passes 1).
int InfernoValue(int x, int y, int contrast, float centreX, float centreY, int seed, int kind,
                 const InfernoSettings& settings);

// The shaping of one evaluation, exposed for tests: the bias exponent, and the density v after
// the bias and (with contrast) the edge curve, as a 16-bit value.
float InfernoBiasExponent(float bias);
int InfernoShape(float v, int contrast, const InfernoSettings& settings);

// Value lattice, 50^3 entries repeating with period 49 along each axis. Tables are built once per
// seed and shared; each thread has its own current tables. Switching a thread to another seed
// leaves its generator where seeding and building the tables would, built or cached.
void SeedValueLattice(int seed);
// 0..1, on the calling thread's lattice (seed 0's while the thread has not seeded one).
float LatticeNoiseCubic(float x, float y, float z);

// Perlin's gradient noise. GradientNoise seeds the calling thread's tables when the seed differs;
// SeedGradientNoise always leaves the generator as a rebuild would.
void SeedGradientNoise(int seed);
float GradientNoise(const float point[3], int seed);  // about -1..1
float Turbulence(const float point[3], float octaves, int seed);
float TurbulentDensity(const float point[3], float base, float amplitude, float octaves, int sign, int seed);
float RadialFalloff(const float point[3], float radius);
float RadialTurbulentDensity(const float point[3], float radius, float base, float amplitude, float octaves, int sign,
                             int seed);
