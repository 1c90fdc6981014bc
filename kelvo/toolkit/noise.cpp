#include "kelvo/toolkit/noise.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

// Tables are immutable once built and shared between threads; each thread keeps its own
// "current" tables, so a preview render with one seed never rebuilds the tables under a render
// with another.

namespace {

constexpr int kLatticeSize = 50;
constexpr int kLatticePeriod = 49;
constexpr int kGradientCount = 256;
constexpr int kGradientEntries = 2 * kGradientCount + 2;
constexpr float kIntRange = 2147483648.0f;

struct LatticeTables {
  std::int16_t values[kLatticeSize][kLatticeSize][kLatticeSize];
  std::uint32_t stateAfter;  // generator state after seeding and every draw of the build
};

struct GradientTables {
  int perm[kGradientEntries];
  float grad[kGradientEntries][3];
  std::uint32_t stateAfter;
};

void BuildLattice(LatticeTables& t, int seed) {
  KVRandGenerator rng{static_cast<std::uint32_t>(seed)};
  auto fold = [](int n) { return n == kLatticePeriod ? 0 : n; };
  for (int i = 0; i < kLatticeSize; ++i)
    for (int j = 0; j < kLatticeSize; ++j)
      for (int k = 0; k < kLatticeSize; ++k) {
        // Index-49 entries still consume their draw, which keeps the sequence of the others.
        const int r = rng.Next() % 10000;
        const bool edge = i == kLatticePeriod || j == kLatticePeriod || k == kLatticePeriod;
        t.values[i][j][k] = static_cast<std::int16_t>(edge ? t.values[fold(i)][fold(j)][fold(k)] : r);
      }
  t.stateAfter = rng.state;
}

void BuildGradients(GradientTables& t, int seed) {
  KVRandGenerator rng{static_cast<std::uint32_t>(seed)};
  for (int i = 0; i < kGradientCount; ++i) {
    t.perm[i] = i;
    float* g = t.grad[i];
    for (int c = 0; c < 3; ++c) g[c] = static_cast<float>(rng.Next() % 512 - 256) / 256;
    const float s = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    if (s > 0)  // all three draws at 256 give a zero vector, which stays zero
      for (int c = 0; c < 3; ++c) g[c] = g[c] / s;
  }
  for (int i = kGradientCount - 1; i > 0; --i) std::swap(t.perm[i], t.perm[rng.Next() % kGradientCount]);
  for (int i = 0; i < kGradientCount + 2; ++i) {
    t.perm[kGradientCount + i] = t.perm[i];
    for (int c = 0; c < 3; ++c) t.grad[kGradientCount + i][c] = t.grad[i][c];
  }
  t.stateAfter = rng.state;
}

// The most recently used seeds' tables. Entries handed out stay alive through eviction.
template <class Tables>
class SeedCache {
 public:
  std::shared_ptr<const Tables> Get(int seed, void (*build)(Tables&, int)) {
    try {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto hit = Find(seed)) return hit;
      }
      // Built outside the lock so a slow build does not stall readers of other seeds; a
      // concurrent build of the same seed is harmless and the first one stored wins.
      auto built = std::make_shared<Tables>();
      build(*built, seed);
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto hit = Find(seed)) return hit;
      for (int i = kSlots - 1; i > 0; --i) slots_[i] = std::move(slots_[i - 1]);
      slots_[0] = {seed, built};
      return built;
    } catch (...) {
      return nullptr;
    }
  }

 private:
  static constexpr int kSlots = 8;
  struct Slot {
    int seed = 0;
    std::shared_ptr<const Tables> tables;
  };

  std::shared_ptr<const Tables> Find(int seed) {
    for (int i = 0; i < kSlots; ++i) {
      if (!slots_[i].tables || slots_[i].seed != seed) continue;
      Slot hit = std::move(slots_[i]);
      for (int k = i; k > 0; --k) slots_[k] = std::move(slots_[k - 1]);
      slots_[0] = std::move(hit);
      return slots_[0].tables;
    }
    return nullptr;
  }

  std::mutex mutex_;
  Slot slots_[kSlots];
};

SeedCache<LatticeTables>& LatticeCache() {
  static SeedCache<LatticeTables> cache;
  return cache;
}

SeedCache<GradientTables>& GradientCache() {
  static SeedCache<GradientTables> cache;
  return cache;
}

template <class Tables>
struct CurrentTables {
  std::shared_ptr<const Tables> tables;
  int seed = 0;
  bool seeded = false;  // false until this thread asked for a seed
};

thread_local CurrentTables<LatticeTables> t_lattice;
thread_local CurrentTables<GradientTables> t_gradients;

// Coordinates beyond the int range are whole numbers; reducing them by the period keeps the
// truncation defined without changing the cell.
float ReduceHuge(float v, float period) {
  if (std::fabs(v) < kIntRange) return v;
  return std::isfinite(v) ? std::fmod(v, period) : 0.0f;
}

struct LatticeAxis {
  int index[4];  // cells X - 1, X, X + 1, X + 2, each in 0..48
  float frac;
};

LatticeAxis LatticeCell(float v) {
  v = ReduceHuge(v, kLatticePeriod);
  const int whole = static_cast<int>(v);
  int m = whole % kLatticePeriod;
  if (m < 0) m += kLatticePeriod;
  LatticeAxis a;
  a.index[0] = m == 0 ? kLatticePeriod - 1 : m - 1;
  a.index[1] = m;
  a.index[2] = (m + 1) % kLatticePeriod;
  a.index[3] = (m + 2) % kLatticePeriod;
  a.frac = v - static_cast<float>(whole);
  return a;
}

float BSpline(float a, float b, float c, float d, float t) {
  const float c3 = (-a + 3 * b - 3 * c + d) / 6;
  const float c2 = (a - 2 * b + c) / 2;
  const float c1 = (c - a) / 2;
  const float c0 = (a + 4 * b + c) / 6;
  return c3 * t * t * t + c2 * t * t + c1 * t + c0;
}

int LatticeSlice(const LatticeTables& t, const LatticeAxis& ax, const LatticeAxis& ay, int z) {
  float rows[4];
  for (int r = 0; r < 4; ++r) {
    const int y = ay.index[r];
    rows[r] = static_cast<float>(static_cast<int>(
        BSpline(t.values[ax.index[0]][y][z], t.values[ax.index[1]][y][z], t.values[ax.index[2]][y][z],
                t.values[ax.index[3]][y][z], ax.frac)));
  }
  return static_cast<int>(BSpline(rows[0], rows[1], rows[2], rows[3], ay.frac));
}

struct GradientAxis {
  int b0, b1;
  float r0, r1;
};

GradientAxis GradientCell(float coord) {
  const float t = ReduceHuge(coord + 4096, kGradientCount);
  const int whole = static_cast<int>(t);
  GradientAxis a;
  a.b0 = whole & (kGradientCount - 1);
  a.b1 = (a.b0 + 1) & (kGradientCount - 1);
  a.r0 = t - static_cast<float>(whole);
  a.r1 = a.r0 - 1;
  return a;
}

float SCurve(float t) { return t * t * (3 - 2 * t); }

float Lerp(float t, float a, float b) { return a + t * (b - a); }

float Dot(const float* g, float rx, float ry, float rz) { return rx * g[0] + ry * g[1] + rz * g[2]; }

float Clamp01(float v) {
  if (!(v > 0)) return 0;  // NaN included
  return v > 1 ? 1 : v;
}

}  // namespace

void SeedValueLattice(int seed) {
  if (t_lattice.seeded && t_lattice.seed == seed) return;
  t_lattice.tables = LatticeCache().Get(seed, BuildLattice);
  t_lattice.seed = seed;
  t_lattice.seeded = t_lattice.tables != nullptr;  // a failed build is retried on the next call
  if (t_lattice.tables) KVSrand(t_lattice.tables->stateAfter);
}

float LatticeNoiseCubic(float x, float y, float z) {
  // A thread that never seeded reads seed 0's lattice without touching its generator, so its
  // first SeedValueLattice still leaves the generator where a fresh build would.
  if (!t_lattice.tables && !t_lattice.seeded) t_lattice.tables = LatticeCache().Get(0, BuildLattice);
  const LatticeTables* t = t_lattice.tables.get();
  if (!t) return 0;
  const LatticeAxis ax = LatticeCell(x), ay = LatticeCell(y), az = LatticeCell(z);
  const float s0 = static_cast<float>(LatticeSlice(*t, ax, ay, az.index[1]));
  if (!(az.frac > 0)) return s0 * 0.00010001f;
  const float s1 = static_cast<float>(LatticeSlice(*t, ax, ay, az.index[2]));
  return (s0 + az.frac * (s1 - s0)) * 0.00010001f;
}

void SeedGradientNoise(int seed) {
  if (!t_gradients.seeded || t_gradients.seed != seed) {
    t_gradients.tables = GradientCache().Get(seed, BuildGradients);
    t_gradients.seed = seed;
    t_gradients.seeded = t_gradients.tables != nullptr;
  }
  // Every explicit seeding rebuilds, so the generator ends where a rebuild leaves it.
  if (t_gradients.tables) KVSrand(t_gradients.tables->stateAfter);
}

float GradientNoise(const float point[3], int seed) {
  if (!t_gradients.seeded || t_gradients.seed != seed) SeedGradientNoise(seed);
  const GradientTables* t = t_gradients.tables.get();
  if (!t) return 0;
  const GradientAxis x = GradientCell(point[0]), y = GradientCell(point[1]), z = GradientCell(point[2]);
  const int i = t->perm[x.b0], j = t->perm[x.b1];
  const int b00 = t->perm[i + y.b0], b10 = t->perm[j + y.b0];
  const int b01 = t->perm[i + y.b1], b11 = t->perm[j + y.b1];
  const float sx = SCurve(x.r0), sy = SCurve(y.r0), sz = SCurve(z.r0);

  auto layer = [&](int bz, float rz) {
    const float a = Lerp(sx, Dot(t->grad[b00 + bz], x.r0, y.r0, rz), Dot(t->grad[b10 + bz], x.r1, y.r0, rz));
    const float b = Lerp(sx, Dot(t->grad[b01 + bz], x.r0, y.r1, rz), Dot(t->grad[b11 + bz], x.r1, y.r1, rz));
    return Lerp(sy, a, b);
  };
  const float c = layer(z.b0, z.r0);
  const float d = layer(z.b1, z.r1);
  return Lerp(sz, c, d);
}

float Turbulence(const float point[3], float octaves, int seed) {
  if (!std::isfinite(octaves)) return 0;  // halving infinity never ends
  float sum = 0;
  for (float f = octaves; f >= 1; f = f / 2) {
    const float p[3] = {f * point[0], f * point[1], f * point[2]};
    sum += std::fabs(GradientNoise(p, seed)) / f;
  }
  return sum;
}

float TurbulentDensity(const float point[3], float base, float amplitude, float octaves, int sign, int seed) {
  const float t = Turbulence(point, octaves, seed);
  return Clamp01(sign > 0 ? base + t * amplitude : base - t * amplitude);
}

float RadialFalloff(const float point[3], float radius) {
  const float d = point[0] * point[0] + point[1] * point[1] + point[2] * point[2];
  const float e = radius * radius;
  // d == e gives 0 either way; testing d < e also keeps a zero radius from dividing 0 by 0.
  if (!(d < e)) return 0;
  return 1 - d / e;
}

float RadialTurbulentDensity(const float point[3], float radius, float base, float amplitude, float octaves, int sign,
                             int seed) {
  const float f = RadialFalloff(point, radius);
  if (!(f > 0)) return f;
  return f * TurbulentDensity(point, base, amplitude, octaves, sign, seed);
}
