/*
 * Turns byte blocks from a module's resources into pixmaps, image lists and icons. ResourceImage
 * decodes a block; JCreateMappedBitmap recolours its grey background to the palette's button
 * colour, and JCreateImageList cuts that result into cells and makes the same colour transparent.
 * JDialogIcon decodes a block in the same way but leaves its colours alone, and for icon 0 it
 * takes the icon that LibraryIconAt paints. Failures come back as null pixmaps, icons or pointers.
 */
#include "tavrin/view/resource_bitmaps.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRadialGradient>
#include <cstdint>
#include <cstring>

#include "tavrin/data/database.h"

namespace {

constexpr QRgb kFaceGrey = qRgb(192, 192, 192);

std::uint32_t Le32(const unsigned char* p) {
  // The top byte is widened to unsigned before the shift, since 24 places could carry it into the
  // sign bit of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
int Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

void PutLe32(QByteArray& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Where the pixels of a packed bitmap start (after header, bit masks and colour table), or 0
// when the block does not begin with a bitmap header.
std::size_t PackedBitsOffset(const unsigned char* p, std::size_t size) {
  if (size < 12) return 0;
  const std::uint32_t header = Le32(p);
  const bool core = header == 12;
  if (!core && header != 40 && header != 52 && header != 56 && header != 108 && header != 124) return 0;
  // Past this test the whole header is present, so the reads below, up to byte 35 of a 40-byte
  // header, stay inside the block.
  if (size < header) return 0;
  const int bits = core ? Le16(p + 10) : Le16(p + 14);
  const std::uint32_t compression = core ? 0 : Le32(p + 16);
  std::uint64_t colours = bits >= 1 && bits <= 8 ? (1u << bits) : 0;
  // A non-zero colour count in the header replaces the full table of the bit depth. A 40-byte
  // header at 8 bits with count 0 gives 40 + 256 * 4 = 1064.
  if (!core && Le32(p + 32) != 0) colours = Le32(p + 32);
  // The sum is kept in 64 bits so that a huge colour count cannot wrap round and pass the size
  // test.
  std::uint64_t offset = header + colours * (core ? 3 : 4);
  if (header == 40 && compression == 3) offset += 12;  // bit-field masks follow a plain header
  if (header == 40 && compression == 6) offset += 16;  // ... with an alpha mask
  return offset <= size ? static_cast<std::size_t>(offset) : 0;
}

// The resource as an image: a packed bitmap first, else a file of the format (any readable
// format when null).
QImage ResourceImage(HINSTANCE instance, int id, const char* format) {
  std::size_t size = 0;
  auto* p = static_cast<const unsigned char*>(Load_RCDATA(instance, id, &size));
  if (!p || size == 0) return {};
  if (const std::size_t bits = PackedBitsOffset(p, size)) {
    // Puts back the 14 bytes of file header: the two letters, the file size, a zero field and the
    // pixel offset. Pixels at 1064 in the block are at 1078 in the file.
    QByteArray file("BM");
    PutLe32(file, static_cast<std::uint32_t>(14 + size));
    PutLe32(file, 0);
    PutLe32(file, static_cast<std::uint32_t>(14 + bits));
    file.append(reinterpret_cast<const char*>(p), static_cast<qsizetype>(size));
    QImage img = QImage::fromData(file, "BMP");
    // A block that does not decode here still gets its try as a file below.
    if (!img.isNull()) return img;
  }
  return QImage::fromData(p, static_cast<int>(size), format);
}

QRgb ButtonFace() { return QGuiApplication::palette().color(QPalette::Button).rgb(); }

}  // namespace

QPixmap JCreateMappedBitmap(HINSTANCE instance, int id) {
  QImage img = ResourceImage(instance, id, "BMP");
  if (img.isNull()) return {};
  img = img.convertToFormat(QImage::Format_RGB32);
  const QRgb face = ButtonFace();
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if ((row[x] & 0xFFFFFF) == (kFaceGrey & 0xFFFFFF)) row[x] = face;
  }
  return QPixmap::fromImage(img);
}

std::unique_ptr<JImageList> JCreateImageList(HINSTANCE instance, int id, int& count, int& width, int& height) {
  const QPixmap strip = JCreateMappedBitmap(instance, id);
  if (strip.isNull()) return nullptr;
  height = strip.height();
  // A non-zero width wins over a given count. A strip 100 wide gives 6 cells at width 16, and the
  // 4 pixels left over are dropped.
  if (width != 0)
    count = strip.width() / width;
  else if (count != 0)
    width = strip.width() / count;
  if (count <= 0 || width <= 0) return nullptr;
  const QImage all = strip.toImage().convertToFormat(QImage::Format_RGB888);
  // This must be the colour the mapping used, since the background is found by it; pixels that had
  // this colour from the start go transparent as well.
  const QRgb face = ButtonFace() & 0xFFFFFF;
  QList<QPixmap> images;
  for (int i = 0; i < count; ++i) {
    QImage cell = all.copy(i * width, 0, width, height).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < cell.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(cell.scanLine(y));
      for (int x = 0; x < cell.width(); ++x)
        if ((row[x] & 0xFFFFFF) == face) row[x] = 0;
    }
    images.push_back(QPixmap::fromImage(cell));
  }
  return std::make_unique<JImageList>(std::move(images), width, height);
}

QIcon JDialogIcon(HINSTANCE instance, int icon) {
  if (icon == -1) return {};
  if (icon == 0) return JLibraryIcon();
  const QImage img = ResourceImage(instance, icon, nullptr);
  if (img.isNull()) return {};
  QIcon result;
  for (int s : {16, 32})
    result.addPixmap(QPixmap::fromImage(img.scaled(s, s, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  return result;
}

namespace {

// A dark tile with a warm glow and a four-pointed sparkle: what the library's effects make.
QPixmap LibraryIconAt(int s) {
  QPixmap pm(s, s);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The drawing is laid out on a 16-unit square: at size 32 a unit is 2 pixels and the star's
  // points reach 13 pixels from its centre.
  const qreal u = s / 16.0;
  QLinearGradient sky(0, 0, 0, s);
  sky.setColorAt(0, QColor(34, 42, 78));
  sky.setColorAt(1, QColor(14, 18, 36));
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRoundedRect(QRectF(0.5 * u, 0.5 * u, 15 * u, 15 * u), 3 * u, 3 * u);
  const QPointF c(7 * u, 7 * u);
  QRadialGradient glow(c, 6.5 * u);
  glow.setColorAt(0, QColor(255, 236, 180, 255));
  glow.setColorAt(0.35, QColor(255, 160, 60, 200));
  glow.setColorAt(1, QColor(255, 90, 30, 0));
  p.setBrush(glow);
  p.drawEllipse(c, 6.5 * u, 6.5 * u);
  QPainterPath star;
  const qreal l = 6.5 * u, w = 1.1 * u;
  star.moveTo(c.x(), c.y() - l);
  star.lineTo(c.x() + w, c.y() - w);
  star.lineTo(c.x() + l, c.y());
  star.lineTo(c.x() + w, c.y() + w);
  star.lineTo(c.x(), c.y() + l);
  star.lineTo(c.x() - w, c.y() + w);
  star.lineTo(c.x() - l, c.y());
  star.lineTo(c.x() - w, c.y() - w);
  star.closeSubpath();
  p.setBrush(QColor(255, 252, 240));
  p.drawPath(star);
  // A small ghost further along the flare's axis.
  p.setBrush(Qt::NoBrush);
  // The ring's pen is at least one pixel wide: at size 16 the 0.9 is raised to 1.
  p.setPen(QPen(QColor(120, 200, 255, 200), std::max<qreal>(1.0, 0.9 * u)));
  p.drawEllipse(QPointF(12 * u, 12 * u), 1.8 * u, 1.8 * u);
  return pm;
}

}  // namespace

QIcon JLibraryIcon() {
  QIcon icon;
  for (int s : {16, 24, 32, 48, 64}) icon.addPixmap(LibraryIconAt(s));
  return icon;
}
