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
// Columns first: per column, the nearest source at or above and at or below each pixel (within
// reach, in the pixel's field). Then per row, the lower envelope of the columns' parabolas
// (t - x)^2 + dy^2, ordered by the same key at equal values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvo/glow/glow_render.h"
#include "kelvo/toolkit/lines.h"

namespace {

constexpr std::uint16_t kOutOfReach = 0xFFFF;
// Columns swept together down the frame: each row of a block is one run of cache lines.
constexpr int kColumnBlock = 64;
// Target rows one task of the row pass covers.
constexpr int kRowGrain = 4;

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

  Envelope(std::vector<std::int64_t>& room, std::size_t w) {
    room.resize(w * 4);
    x = room.data(), sy = x + w, g = sy + w, start = g + w;
  }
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

struct Pass {
  const GlowKernel& k;
  const EffectFrame& f;
  GlowRenderState& s;
  std::uint16_t* up;    // rows up to the nearest source at or above, in the pixel's field
  std::uint16_t* down;  // rows down to the nearest source at or below

  // Sweeps columns x0 .. x1 - 1 (at most kColumnBlock) down and up each field.
  void Columns(int x0, int x1) const {
    const int w = f.width, h = f.height, c = k.c, step = f.fieldRender ? 2 : 1;
    const std::size_t W = static_cast<std::size_t>(w);
    const unsigned char* flags = s.flags.data();
    int near[kColumnBlock];
    for (int first = 0; first < step && first < h; ++first) {
      const int last = first + (h - 1 - first) / step * step;
      std::fill(near, near + (x1 - x0), -1);
      for (int y = first; y <= last; y += step) {
        const std::size_t row = static_cast<std::size_t>(y) * W;
        for (int x = x0; x < x1; ++x) {
          int& n = near[x - x0];
          if (EdgeSource(flags[row + static_cast<std::size_t>(x)])) n = y;
          up[row + static_cast<std::size_t>(x)] = n >= 0 && y - n < c ? static_cast<std::uint16_t>(y - n) : kOutOfReach;
        }
      }
      std::fill(near, near + (x1 - x0), -1);
      for (int y = last; y >= first; y -= step) {
        const std::size_t row = static_cast<std::size_t>(y) * W;
        for (int x = x0; x < x1; ++x) {
          int& n = near[x - x0];
          if (up[row + static_cast<std::size_t>(x)] == 0) n = y;
          down[row + static_cast<std::size_t>(x)] =
              n >= 0 && n - y < c ? static_cast<std::uint16_t>(n - y) : kOutOfReach;
        }
      }
    }
  }

  void Paint(std::size_t t, std::int64_t dy, std::int64_t dx) const {
    const std::size_t e = static_cast<std::size_t>(dy + k.c) * static_cast<std::size_t>(k.n) +
                          static_cast<std::size_t>(dx + k.c);
    s.flags[t] |= kSelPainted;
    s.nearest[t] = static_cast<float>(dx * dx + dy * dy);
    s.glow[t] = k.entry[e];
  }

  void Row(int y, LineScratch& scratch) const {
    const int w = f.width, step = f.fieldRender ? 2 : 1;
    const std::int64_t reach = static_cast<std::int64_t>(k.c) * k.c;
    const std::size_t W = static_cast<std::size_t>(w), row = static_cast<std::size_t>(y) * W;
    const unsigned char* flags = s.flags.data() + row;
    const std::uint16_t* u = up + row;
    const std::uint16_t* d = down + row;
    Envelope e(scratch.sums, W);

    bool interior = false;
    for (int x = 0; x < w; ++x) {
      interior = interior || InteriorSource(flags[x]);
      const int a = u[x], b = d[x];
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
        if (dx * dx + v.g < reach) Paint(row + static_cast<std::size_t>(x), y - v.sy, dx);
      }
    }
    if (!interior) return;

    // The alpha of an interior source is the winner's among the sources before it: those on rows
    // above (strictly, in its field) and those to its left on its own row. At equal distance
    // the rows above come first.
    e.n = 0;
    const std::uint16_t* previous = y >= step ? up + row - static_cast<std::size_t>(step) * W : nullptr;
    for (int x = 0; x < w; ++x) {
      int a = u[x];
      if (a == 0) a = previous && previous[x] != kOutOfReach && previous[x] + step < k.c ? previous[x] + step : kOutOfReach;
      if (a == kOutOfReach) continue;
      e.Add({x, y - a, static_cast<std::int64_t>(a) * a}, w);
    }
    EnvelopeWalk walk{e};
    std::int64_t left = -1;
    for (int x = 0; x < w; ++x) {
      const unsigned char fl = flags[x];
      if (EdgeSource(fl)) left = x;
      if (!InteriorSource(fl)) continue;
      const std::size_t t = row + static_cast<std::size_t>(x);
      std::int64_t dy = 0, dx = 0, dist = reach;
      if (e.n > 0) {
        const Candidate v = walk.At(x);
        dy = y - v.sy, dx = x - v.x, dist = dx * dx + v.g;
      }
      if (left >= 0 && (x - left) * (x - left) < dist) dy = 0, dx = x - left, dist = dx * dx;
      if (dist < reach) s.glow[t].a = k.entry[static_cast<std::size_t>(dy + k.c) * static_cast<std::size_t>(k.n) +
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
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  s.reachUp.allocate(pixels);
  s.reachDown.allocate(pixels);
  const Pass pass{k, f, s, s.reachUp.data(), s.reachDown.data()};
  ForEachLineRange(w, kColumnBlock, LineReport{}, [&](int x0, int x1, LineScratch&) { pass.Columns(x0, x1); });
  const int done = ForEachLineRange(h, kRowGrain, LineReport{window, h - 1, 0, 1}, [&](int y0, int y1, LineScratch& sc) {
    for (int y = y0; y < y1; ++y) pass.Row(y, sc);
  });
  s.reachUp.clear();
  s.reachDown.clear();
  return done;
}
