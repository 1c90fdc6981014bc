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

#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/toolkit/lines.h"

namespace {

constexpr std::uint16_t kOutOfReach = 0xFFFF;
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
// difference of their values, p's minus q's, is D t - N, rising in t.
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
// each column has there (and below its last row), found once for all bands.
struct Pass {
  const GlowKernel& k;
  const EffectFrame& f;
  GlowRenderState& s;
  int parities;        // 2 with fields: a field's sources reach only its own rows
  std::int32_t* above;  // per band, field and column: the row of the nearest source above the band, or -1
  std::int32_t* below;  // ... below the band, or -1

  int Parity(int y) const { return parities == 2 ? (y & 1) : 0; }
  std::size_t Mark(int band, int p, int x) const {
    return (static_cast<std::size_t>(band) * static_cast<std::size_t>(parities) + static_cast<std::size_t>(p)) *
               static_cast<std::size_t>(f.width) +
           static_cast<std::size_t>(x);
  }

  // Sweeps columns x0 .. x1 - 1 (at most kColumnBlock) down and up, noting at every band's edge
  // the nearest source beyond it.
  void Columns(int x0, int x1) const {
    const int w = f.width, h = f.height;
    const unsigned char* flags = s.flags.data();
    int near[2][kColumnBlock];
    const auto sweep = [&](int y, std::int32_t* mark, bool noteFirst) {
      const unsigned char* row = flags + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      const auto note = [&] {
        for (int p = 0; p < parities; ++p)
          for (int x = x0; x < x1; ++x) mark[Mark(y / kBand, p, x)] = near[p][x - x0];
      };
      if (noteFirst) note();
      int* n = near[Parity(y)];
      for (int x = x0; x < x1; ++x)
        if (EdgeSource(row[x])) n[x - x0] = y;
    };
    std::fill(&near[0][0], &near[0][0] + 2 * kColumnBlock, -1);
    for (int y = 0; y < h; ++y) sweep(y, above, y % kBand == 0);
    std::fill(&near[0][0], &near[0][0] + 2 * kColumnBlock, -1);
    for (int y = h - 1; y >= 0; --y) sweep(y, below, (y + 1) % kBand == 0 || y == h - 1);
  }

  void Paint(std::size_t t, std::int64_t dy, std::int64_t dx) const {
    const std::size_t e = static_cast<std::size_t>(dy + k.c) * static_cast<std::size_t>(k.n) +
                          static_cast<std::size_t>(dx + k.c);
    s.flags[t] |= kSelPainted;
    s.nearest[t] = static_cast<float>(dx * dx + dy * dy);
    s.glow[t] = k.entry[e];
  }

  // The band of rows from y0 (a multiple of kBand) to its end: per pixel, rows up to the nearest
  // source strictly above (r) and down to the nearest at or below (g), within reach, in its
  // field; then the rows y0 .. y1 - 1 painted.
  void Band(int y0, int y1, LineScratch& scratch) const {
    const int w = f.width, c = k.c, band = y0 / kBand, ye = std::min(f.height, y0 + kBand);
    const std::size_t W = static_cast<std::size_t>(w);
    scratch.pixels.resize(static_cast<std::size_t>(ye - y0) * W);
    scratch.sums.resize(W * 6);
    std::int64_t* near[2] = {scratch.sums.data() + W * 4, scratch.sums.data() + W * 5};
    for (int p = 0; p < parities; ++p)
      for (int x = 0; x < w; ++x) near[p][x] = above[Mark(band, p, x)];
    for (int y = y0; y < ye; ++y) {
      const unsigned char* fl = s.flags.data() + static_cast<std::size_t>(y) * W;
      BMM_Color_64* reach = scratch.pixels.data() + static_cast<std::size_t>(y - y0) * W;
      std::int64_t* n = near[Parity(y)];
      for (int x = 0; x < w; ++x) {
        reach[x].r = n[x] >= 0 && y - n[x] < c ? static_cast<USHORT>(y - n[x]) : kOutOfReach;
        if (EdgeSource(fl[x])) n[x] = y;
      }
    }
    for (int p = 0; p < parities; ++p)
      for (int x = 0; x < w; ++x) near[p][x] = below[Mark(band, p, x)];
    for (int y = ye - 1; y >= y0; --y) {
      const unsigned char* fl = s.flags.data() + static_cast<std::size_t>(y) * W;
      BMM_Color_64* reach = scratch.pixels.data() + static_cast<std::size_t>(y - y0) * W;
      std::int64_t* n = near[Parity(y)];
      for (int x = 0; x < w; ++x) {
        if (EdgeSource(fl[x])) n[x] = y;
        reach[x].g = n[x] >= 0 && n[x] - y < c ? static_cast<USHORT>(n[x] - y) : kOutOfReach;
      }
    }
    for (int y = y0; y < y1; ++y) Row(y, scratch.pixels.data() + static_cast<std::size_t>(y - y0) * W, scratch);
  }

  void Row(int y, const BMM_Color_64* reach, LineScratch& scratch) const {
    const int w = f.width;
    const std::int64_t reachSquared = static_cast<std::int64_t>(k.c) * k.c;
    const std::size_t W = static_cast<std::size_t>(w), row = static_cast<std::size_t>(y) * W;
    const unsigned char* flags = s.flags.data() + row;
    Envelope e(scratch.sums.data(), W);

    bool interior = false;
    for (int x = 0; x < w; ++x) {
      interior = interior || InteriorSource(flags[x]);
      const int a = EdgeSource(flags[x]) ? 0 : reach[x].r, b = reach[x].g;
      if (a == kOutOfReach && b == kOutOfReach) continue;
      // The source above wins a tie: it comes first in row order.
      const std::int64_t dy = a <= b ? -a : b;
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
      const int a = reach[x].r;
      if (a != kOutOfReach) e.Add({x, y - a, static_cast<std::int64_t>(a) * a}, w);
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
  FrameBuffer<std::int32_t> above, below;
  above.allocate(marks);
  below.allocate(marks);
  const Pass pass{k, f, s, parities, above.data(), below.data()};
  ForEachLineRange(w, kColumnBlock, LineReport{}, [&](int x0, int x1, LineScratch&) { pass.Columns(x0, x1); });
  return ForEachLineRange(h, kBand, LineReport{window, h - 1, 0, 1},
                          [&](int y0, int y1, LineScratch& scratch) { pass.Band(y0, y1, scratch); });
}
