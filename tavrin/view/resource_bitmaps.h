#pragma once
// Bitmaps, image lists and icons from a module's resources. A module keeps byte blocks by id
// (host/module.h); a bitmap resource is a block holding a packed device-independent bitmap (a
// bitmap file without its 14-byte file header), a "BMP" resource a block holding a whole bitmap
// file, an icon resource a block holding an image file.
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <memory>

#include "host/module.h"
#include "tavrin/view/export.h"

// The module's bitmap resource of that id, or failing that its bitmap file of that id, as a
// pixmap. The face grey (192, 192, 192) bitmaps are drawn on becomes the palette's button colour.
// Null when there is neither.
TAVRIN_UI_API QPixmap JCreateMappedBitmap(HINSTANCE instance, int id);

class TAVRIN_UI_API JImageList {
 public:
  JImageList(QList<QPixmap> images, int width, int height)
      : images_(std::move(images)), width_(width), height_(height) {}
  int Count() const { return static_cast<int>(images_.size()); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Null for an index out of range.
  QPixmap Image(int i) const { return i >= 0 && i < Count() ? images_[i] : QPixmap(); }

 private:
  QList<QPixmap> images_;
  int width_, height_;
};

// An image list cut from a horizontal strip (a mapped bitmap): the height is the strip's; with a
// non-zero width the count becomes strip width / width, else the width becomes strip width /
// count. The images are 24-bit, transparent where they have the palette's button colour. The
// three numbers are set as computed; null when the strip is missing or no image fits (a count or
// width that is not positive).
TAVRIN_UI_API std::unique_ptr<JImageList> JCreateImageList(HINSTANCE instance, int id, int& count, int& width,
                                                           int& height);

// A dialog's icon by its extension property: -1 none (a null icon), 0 the library's own, else the
// module's icon resource of that id (null when it has none). Small and big sizes both.
TAVRIN_UI_API QIcon JDialogIcon(HINSTANCE instance, int icon);
// The library's icon, drawn for every size a window may ask.
TAVRIN_UI_API QIcon JLibraryIcon();
