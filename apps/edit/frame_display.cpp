// oneTBB before Qt, whose emit macro would break its headers.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "frame_display.h"

#include <QColor>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "colour_encoding.h"
#include "kelvo/toolkit/race_detector.h"

namespace edit {

namespace {

// Depth at or below this is BMM_NO_Z, no object, not a distance.
constexpr float kNoDepth = -1e29f;

// 16-bit values to 8 bits as they are, for the channels that are not light.
const std::vector<uchar>& Plain8() {
  static const std::vector<uchar> table = [] {
    std::vector<uchar> t(65536);
    for (int v = 0; v < 65536; ++v) t[v] = static_cast<uchar>((v * 255 + 32767) / 65535);
    return t;
  }();
  return table;
}

// A flat colour per id: hues a golden ratio apart, so ids next to each other (the usual numbering)
// are far apart on the wheel; 0 is no id and stays black.
const std::vector<QRgb>& IdColours() {
  static const std::vector<QRgb> table = [] {
    std::vector<QRgb> t(65536);
    t[0] = qRgb(0, 0, 0);
    constexpr double kGolden = 0.6180339887498949;
    for (int id = 1; id < 65536; ++id) {
      const double hue = std::fmod(id * kGolden, 1.0);
      // Every third id a little darker, so hues that come close again still differ.
      t[id] = QColor::fromHsvF(static_cast<float>(hue), 0.7f, id % 3 == 0 ? 0.7f : 0.95f).rgb();
    }
    return t;
  }();
  return table;
}

template <class Fn>
QImage Picture(const ViewFrame& f, Fn pixel) {
  QImage img(f.width, f.height, QImage::Format_RGB32);
  for (int y = 0; y < f.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    const std::size_t base = static_cast<std::size_t>(y) * f.width;
    for (int x = 0; x < f.width; ++x) row[x] = pixel(base + x);
  }
  return img;
}

}  // namespace

bool HasChannel(const ViewFrame& f, ViewChannel c) {
  if (f.Empty()) return false;
  const std::size_t n = static_cast<std::size_t>(f.width) * f.height;
  switch (c) {
    case ViewChannel::Colour:
      return true;
    case ViewChannel::Alpha:
      return f.alpha;
    case ViewChannel::Depth:
      return f.planes && f.planes->z.size() == n;
    case ViewChannel::ObjectId:
      return f.planes && f.planes->objectId.size() == n;
    case ViewChannel::MaterialId:
      return f.planes && f.planes->materialId.size() == n;
  }
  return false;
}

bool DisplayEncode(std::vector<float>& rgb, std::string& why) {
  return cli::EncodeSrgb(rgb, static_cast<int>(rgb.size() / 3), 1, 3, why);
}

bool DisplayTable::Build(double stops, bool encoded, std::string& why) {
  // Every 16-bit value once, in all three channels, through the transform as a one-row image.
  std::vector<float> rgb(65536 * 3);
  for (int v = 0; v < 65536; ++v) rgb[v * 3] = rgb[v * 3 + 1] = rgb[v * 3 + 2] = v / 65535.0f;
  if (encoded && !cli::DecodeSrgb(rgb, 65536, 1, 3, why)) return false;
  const float gain = static_cast<float>(std::exp2(stops));
  for (float& x : rgb) x *= gain;
  if (!DisplayEncode(rgb, why)) return false;
  for (int k = 0; k < 3; ++k) {
    std::vector<uchar>& t = rgb_[k];
    t.resize(65536);
    for (int v = 0; v < 65536; ++v) {
      const float e = rgb[v * 3 + k];
      t[v] = static_cast<uchar>(std::lround((e > 0 ? std::min(e, 1.0f) : 0.0f) * 255));
    }
  }
  stops_ = stops;
  encoded_ = encoded;
  return true;
}

QImage ViewImage(const ViewFrame& f, ViewChannel c, const DisplayTable& table) {
  if (!HasChannel(f, c)) return {};
  const BMM_Color_64* px = f.colour->data();
  switch (c) {
    case ViewChannel::Colour: {
      if (!table.Ready()) return {};
      const uchar *r = table.Channel(0).data(), *g = table.Channel(1).data(), *b = table.Channel(2).data();
      return Picture(f, [&](std::size_t i) { return qRgb(r[px[i].r], g[px[i].g], b[px[i].b]); });
    }
    case ViewChannel::Alpha: {
      const uchar* t = Plain8().data();
      return Picture(f, [&](std::size_t i) {
        const uchar a = t[px[i].a];
        return qRgb(a, a, a);
      });
    }
    case ViewChannel::Depth: {
      // Over the depths the frame has: the nearest (z closest to 0 from below) brightest.
      const std::vector<float>& z = f.planes->z;
      float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
      for (float v : z)
        if (std::isfinite(v) && v > kNoDepth) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      const float k = hi > lo ? 255.0f / (hi - lo) : 0.0f;
      return Picture(f, [&](std::size_t i) {
        const float v = z[i];
        if (!(std::isfinite(v) && v > kNoDepth)) return qRgb(0, 0, 0);
        const int grey = k > 0 ? static_cast<int>((v - lo) * k + 0.5f) : 255;
        return qRgb(grey, grey, grey);
      });
    }
    case ViewChannel::ObjectId: {
      const QRgb* t = IdColours().data();
      const USHORT* id = f.planes->objectId.data();
      return Picture(f, [&](std::size_t i) { return t[id[i]]; });
    }
    case ViewChannel::MaterialId: {
      const QRgb* t = IdColours().data();
      const unsigned char* id = f.planes->materialId.data();
      return Picture(f, [&](std::size_t i) { return t[id[i]]; });
    }
  }
  return {};
}

QImage ViewThrough(const ViewFrame& f, const cli::ColourSpaces& colour, double stops, std::string& why) {
  if (f.Empty()) return {};
  QImage img(f.width, f.height, QImage::Format_RGB32);
  // Rows found from the first pixel: scanLine() bumps a count on each call, unsafe from several threads.
  uchar* bits = img.bits();
  const qsizetype stride = img.bytesPerLine();
  const BMM_Color_64* px = f.colour->data();
  const float gain = static_cast<float>(std::exp2(stops));
  std::atomic<bool> failed{false};
  std::mutex failure;
  // Rows in runs of some sixteen thousand pixels, side by side on the cores; each run has its
  // own floats and its own rows of the picture.
  const int grain = std::max(1, (1 << 14) / std::max(1, f.width));
  const std::size_t w = static_cast<std::size_t>(f.width), all = w * f.height;
  const float* own = f.own && f.ownAs && f.own->size() == all * 4 && f.ownAs->size() == all ? f.own->data() : nullptr;
  const BMM_Color_64* ownAs = own ? f.ownAs->data() : nullptr;
  const bool unchanged = own && f.ownAs == f.colour;  // the frame as read: every pixel its own
  const auto rows = [&](const tbb::blocked_range<int>& r) {
    std::vector<float> rgba(w * (r.end() - r.begin()) * 4);
    const std::size_t first = static_cast<std::size_t>(r.begin()) * w, n = rgba.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
      float* v = &rgba[i * 4];
      const std::size_t at = first + i;
      const float* file = own ? own + at * 4 : nullptr;
      if (file && file[0] >= 0 && file[3] >= 0 &&
          (unchanged || std::memcmp(&px[at], &ownAs[at], sizeof(BMM_Color_64)) == 0)) {
        std::copy(file, file + 4, v);
      } else {
        v[0] = px[at].r / 65535.0f;
        v[1] = px[at].g / 65535.0f;
        v[2] = px[at].b / 65535.0f;
        v[3] = px[at].a / 65535.0f;
      }
      const float k = v[3] != 0 && v[3] != 1 ? gain / v[3] : gain;
      for (int c = 0; c < 3; ++c) v[c] *= k;
    }
    std::string fault;
    if (!colour.ToOutput(rgba.data(), n, 4, fault)) {
      std::lock_guard lock(failure);
      if (!failed.exchange(true)) why = fault;
      return;
    }
    const auto level = [](float e) { return static_cast<int>(std::lround((e > 0 ? std::min(e, 1.0f) : 0.0f) * 255)); };
    for (int y = r.begin(); y < r.end(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
      const float* v = &rgba[static_cast<std::size_t>(y - r.begin()) * w * 4];
      for (std::size_t x = 0; x < w; ++x, v += 4) {
        const float a = v[3] != 0 && v[3] != 1 ? v[3] : 1.0f;
        line[x] = qRgb(level(v[0] * a), level(v[1] * a), level(v[2] * a));
      }
    }
  };
  // The loop runs in its calling thread's own arena, so the caller never takes on a render's
  // tasks, whose filters loop in the render thread's.
  tbb::parallel_for(tbb::blocked_range<int>(0, f.height, grain), race_detector::TaskBody(rows));
  race_detector::TakeOver(&rows);
  if (failed) return {};
  return img;
}

std::string ViewCaption(const cli::ColourOptions& options) {
  if (options.display.empty() && options.view.empty()) return "";
  const auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  const auto named = [&](const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
      if (same(n, name)) return n;
    return name;
  };
  const char* env = std::getenv("OCIO");
  OIIO::ColorConfig config(!options.config.empty() ? options.config : env ? env : "");
  config.geterror();  // only the names are wanted here; the run's colour spaces told of faults
  std::string display = options.display.empty() ? (config.getDefaultDisplayName() ?: "") : options.display;
  display = named(config.getDisplayNames(), display);
  std::string view = options.view.empty() ? (config.getDefaultViewName(display) ?: "") : options.view;
  view = named(config.getViewNames(display), view);
  return display + " / " + view;
}

}  // namespace edit
