#include "frame_display.h"

#include <QColor>
#include <algorithm>
#include <cmath>
#include <limits>

#include "colour_encoding.h"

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

}  // namespace edit
