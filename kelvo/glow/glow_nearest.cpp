// The Gradient-mode splat computed per target pixel instead of per source: an exact
// nearest-source transform in two separable passes, so its cost per pixel does not grow with the
// glow's size. It leaves every pixel, bit for bit, as the source-by-source splat does.
//
// What the splat leaves at a target t: among the non-interior sources whose open disc holds t
// (same field), the one with the least squared distance, the first in row order at equal
// distance; that is the least key (distance, source row, source column), and it reaches t only
// when its distance is below c^2. An interior source writes only its own pixel, after every
// source before it in row order: its colour and distance 0 replace theirs, but the alpha stays
// that of the winner among those earlier sources alone.
//
// Columns first: per column, the nearest source above and at or below each pixel (within reach,
// in the pixel's field). Then per row, the lower envelope of the columns' parabolas
// (t - x)^2 + dy^2, ordered by the same key at equal values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/toolkit/lines.h"

namespace {

constexpr float kNoRow = std::numeric_limits<float>::infinity();
// Columns swept together down the frame: each row of a block is one run of cache lines.
constexpr int kColumnBlock = 64;
// Rows of one task of the row pass: their distances to the sources up and down stay in cache.
constexpr int kBand = 8;

bool EdgeSource(unsigned char fl) { return (fl & (kSelSource | kSelInterior)) == kSelSource; }
bool InteriorSource(unsigned char fl) { return (fl & (kSelSource | kSelInterior)) == (kSelSource | kSelInterior); }

// A column's best source for one target row: its column x, its row sy, and dy^2.
struct Candidate {
  std::int64_t x, sy, g;
};

// Whether q's key is below p's at target column t.
bool Beats(const Candidate& q, const Candidate& p, std::int64_t t) {
  const std::int64_t fq = (t - q.x) * (t - q.x) + q.g, fp = (t - p.x) * (t - p.x) + p.g;
  if (fq != fp) return fq < fp;
  return q.sy < p.sy || (q.sy == p.sy && q.x < p.x);
}

std::int64_t FloorDiv(std::int64_t n, std::int64_t d) {
  const std::int64_t q = n / d;
  return (n % d != 0 && n < 0) ? q - 1 : q;
}

// The first target column from which q (right of p) beats p; p wins everywhere before it. The
// difference of their values, p's minus q's, is d t - n, rising in t.
std::int64_t FirstWin(const Candidate& p, const Candidate& q) {
  const std::int64_t n = (q.x * q.x + q.g) - (p.x * p.x + p.g), d = 2 * (q.x - p.x);
  // At equal values q wins only by its row: the columns' order already favours p.
  return q.sy < p.sy ? -FloorDiv(-n, d) : FloorDiv(n, d) + 1;
}

// The lower envelope of a row's candidates (given left to right) over columns 0 .. w - 1, kept in
// a row's scratch: entry k wins the columns from start[k] up to start[k + 1] - 1.
struct Envelope {
  std::int64_t *x, *sy, *g, *start;
  int n = 0;

  // room: 4 w words.
  Envelope(std::int64_t* room, std::size_t w) : x(room), sy(room + w), g(room + 2 * w), start(room + 3 * w) {}
  Candidate Entry(int k) const { return {x[k], sy[k], g[k]}; }
  void Add(const Candidate& u, std::int64_t w) {
    while (n > 0 && Beats(u, Entry(n - 1), start[n - 1])) --n;
    const std::int64_t from = n == 0 ? 0 : FirstWin(Entry(n - 1), u);
    if (from >= w) return;
    x[n] = u.x, sy[n] = u.sy, g[n] = u.g, start[n] = from;
    ++n;
  }
};

// Walks an envelope left to right: the winner at each column, for columns asked in rising order.
struct EnvelopeWalk {
  const Envelope& e;
  int k = 0;
  Candidate At(std::int64_t t) {
    while (k + 1 < e.n && e.start[k + 1] <= t) ++k;
    return e.Entry(k);
  }
};

// Rows before a band's first row are "above" it; a band's sweeps start from the nearest source
// each column has there (and below its last row), found once for all bands. Rows are kept as
// floats (exact far beyond any frame) so that the sweeps run branch-free, with no source at
// -infinity above and +infinity below.
struct Pass {
  const GlowKernel& k;
  const EffectFrame& f;
  GlowRenderState& s;
  int parities;  // 2 with fields: a field's sources reach only its own rows
  float* above;  // per band, field and column: the row of the nearest source above the band
  float* below;  // ... below the band

  int Parity(int y) const { return parities == 2 ? (y & 1) : 0; }
  std::size_t Mark(int band, int p) const {
    return (static_cast<std::size_t>(band) * static_cast<std::size_t>(parities) + static_cast<std::size_t>(p)) *
           static_cast<std::size_t>(f.width);
  }

  // Sweeps columns x0 .. x1 - 1 (at most kColumnBlock) down and up, noting at every band's edge
  // the nearest source beyond it.
  void Columns(int x0, int x1) const {
    const int w = f.width, h = f.height, n = x1 - x0;
    const unsigned char* flags = s.flags.data();
    float near[2][kColumnBlock];
    const auto sweep = [&](int y, float* mark, bool noteFirst) {
      if (noteFirst)
        for (int p = 0; p < parities; ++p) std::copy(near[p], near[p] + n, mark + Mark(y / kBand, p) + x0);
      const unsigned char* row = flags + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x0;
      float* nr = near[Parity(y)];
      const float yf = static_cast<float>(y);
      for (int i = 0; i < n; ++i) nr[i] = EdgeSource(row[i]) ? yf : nr[i];
    };
    std::fill(&near[0][0], &near[0][0] + 2 * kColumnBlock, -kNoRow);
    for (int y = 0; y < h; ++y) sweep(y, above, y % kBand == 0);
    std::fill(&near[0][0], &near[0][0] + 2 * kColumnBlock, kNoRow);
    for (int y = h - 1; y >= 0; --y) sweep(y, below, (y + 1) % kBand == 0 || y == h - 1);
  }

  // The band of rows from y0 (a multiple of kBand) to its end: per pixel, rows up to the nearest
  // source strictly above and down to the nearest at or below, in its field; then the rows
  // from .. to - 1 of it painted.
  void Band(int y0, int from, int to, LineScratch& scratch) const {
    const int w = f.width, band = y0 / kBand, ye = std::min(f.height, y0 + kBand);
    const std::size_t W = static_cast<std::size_t>(w), rows = static_cast<std::size_t>(ye - y0);
    scratch.f.resize((2 * rows + 2) * W);
    float* up = scratch.f.data();
    float* down = up + rows * W;
    float* near[2] = {down + rows * W, down + rows * W + W};
    for (int p = 0; p < parities; ++p) std::copy(above + Mark(band, p), above + Mark(band, p) + W, near[p]);
    for (int y = y0; y < ye; ++y) {
      const unsigned char* fl = s.flags.data() + static_cast<std::size_t>(y) * W;
      float* u = up + static_cast<std::size_t>(y - y0) * W;
      float* n = near[Parity(y)];
      const float yf = static_cast<float>(y);
      for (std::size_t x = 0; x < W; ++x) {
        u[x] = yf - n[x];
        n[x] = EdgeSource(fl[x]) ? yf : n[x];
      }
    }
    for (int p = 0; p < parities; ++p) std::copy(below + Mark(band, p), below + Mark(band, p) + W, near[p]);
    for (int y = ye - 1; y >= y0; --y) {
      const unsigned char* fl = s.flags.data() + static_cast<std::size_t>(y) * W;
      float* d = down + static_cast<std::size_t>(y - y0) * W;
      float* n = near[Parity(y)];
      const float yf = static_cast<float>(y);
      for (std::size_t x = 0; x < W; ++x) {
        n[x] = EdgeSource(fl[x]) ? yf : n[x];
        d[x] = n[x] - yf;
      }
    }
    for (int y = from; y < to; ++y) {
      const std::size_t r = static_cast<std::size_t>(y - y0) * W;
      Row(y, up + r, down + r, scratch);
    }
  }

  void Paint(std::size_t t, std::int64_t dy, std::int64_t dx) const {
    const std::size_t e = static_cast<std::size_t>(dy + k.c) * static_cast<std::size_t>(k.n) +
                          static_cast<std::size_t>(dx + k.c);
    s.flags[t] |= kSelPainted;
    s.nearest[t] = static_cast<float>(dx * dx + dy * dy);
    s.glow[t] = k.entry[e];
  }

  // Row y from its distances up (to sources strictly above) and down (at or below).
  void Row(int y, const float* up, const float* down, LineScratch& scratch) const {
    const int w = f.width;
    const std::int64_t reachSquared = static_cast<std::int64_t>(k.c) * k.c;
    const float c = static_cast<float>(k.c);
    const std::size_t W = static_cast<std::size_t>(w), row = static_cast<std::size_t>(y) * W;
    const unsigned char* flags = s.flags.data() + row;
    scratch.sums.resize(W * 4);
    Envelope e(scratch.sums.data(), W);

    bool interior = false;
    for (int x = 0; x < w; ++x) {
      interior = interior || InteriorSource(flags[x]);
      const float a = EdgeSource(flags[x]) ? 0.0f : up[x], b = down[x];
      if (!(a < c) && !(b < c)) continue;
      // The source above wins a tie: it comes first in row order.
      const std::int64_t dy = a <= b ? -static_cast<std::int64_t>(a) : static_cast<std::int64_t>(b);
      e.Add({x, y + dy, dy * dy}, w);
    }
    if (e.n > 0) {
      EnvelopeWalk walk{e};
      for (int x = 0; x < w; ++x) {
        const Candidate v = walk.At(x);
        if (InteriorSource(flags[x])) continue;
        const std::int64_t dx = x - v.x;
        if (dx * dx + v.g < reachSquared) Paint(row + static_cast<std::size_t>(x), y - v.sy, dx);
      }
    }
    if (!interior) return;

    // The alpha of an interior source is the winner's among the sources before it: those on rows
    // above (strictly, in its field) and those to its left on its own row. At equal distance
    // the rows above come first.
    e.n = 0;
    for (int x = 0; x < w; ++x) {
      if (!(up[x] < c)) continue;
      const std::int64_t a = static_cast<std::int64_t>(up[x]);
      e.Add({x, y - a, a * a}, w);
    }
    EnvelopeWalk walk{e};
    std::int64_t left = -1;
    for (int x = 0; x < w; ++x) {
      const unsigned char fl = flags[x];
      if (EdgeSource(fl)) left = x;
      if (!InteriorSource(fl)) continue;
      const std::size_t t = row + static_cast<std::size_t>(x);
      std::int64_t dy = 0, dx = 0, dist = reachSquared;
      if (e.n > 0) {
        const Candidate v = walk.At(x);
        dy = y - v.sy, dx = x - v.x, dist = dx * dx + v.g;
      }
      if (left >= 0 && (x - left) * (x - left) < dist) dy = 0, dx = x - left, dist = dx * dx;
      if (dist < reachSquared)
        s.glow[t].a = k.entry[static_cast<std::size_t>(dy + k.c) * static_cast<std::size_t>(k.n) +
                              static_cast<std::size_t>(dx + k.c)]
                          .a;
      s.flags[t] |= kSelPainted;
      s.nearest[t] = 0;
      s.glow[t].r = k.interior.r;
      s.glow[t].g = k.interior.g;
      s.glow[t].b = k.interior.b;
    }
  }
};

}  // namespace

bool GlowNearestFits(const GlowKernel& k) { return k.c > 0 && k.c <= kGlowNearestMaxReach; }

int SplatGlowNearest(HWND window, const GlowKernel& k, const EffectFrame& f, GlowRenderState& s) {
  const int w = f.width, h = f.height;
  if (w <= 0 || h <= 0) return 1;
  const int parities = f.fieldRender ? 2 : 1, bands = (h + kBand - 1) / kBand;
  const std::size_t marks = static_cast<std::size_t>(bands) * static_cast<std::size_t>(parities) *
                            static_cast<std::size_t>(w);
  FrameBuffer<float> above, below;
  above.allocate(marks);
  below.allocate(marks);
  const Pass pass{k, f, s, parities, above.data(), below.data()};
  ForEachLineRange(w, kColumnBlock, LineReport{}, [&](int x0, int x1, LineScratch&) { pass.Columns(x0, x1); });
  return ForEachLineRange(h, kBand, LineReport{window, h - 1, 0, 1}, [&](int y0, int y1, LineScratch& scratch) {
    // Ranges start on a band's first row; split at the bands' edges all the same.
    for (int b = y0 - y0 % kBand; b < y1; b += kBand) pass.Band(b, std::max(b, y0), std::min(y1, b + kBand), scratch);
  });
}
