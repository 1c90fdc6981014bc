#pragma once
// The image-file open dialog of the host's bitmap formats, with buttons that show the image under
// the name and what the file holds.
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/bitmap_formats.h"
#include "tavrin/view/export.h"

class QWidget;

// The dialog's file-type filter: " All Files (*.*)" with "*.*", then for every format that reads
// and has extensions its description with the patterns in parentheses, and the patterns
// ("*.tif;*.tiff"); zero-terminated pairs ended by an empty string.
TAVRIN_UI_API std::string JBitmapFileFilter(const std::vector<BitmapFormat>& formats);

// Opens the dialog at the bitmap's current name (split as the settings dialogs split a start
// path). 1 when a file was picked: the bitmap's name is then its path and its device empty.
// "View..." and "Info..." work on the file under the name while it can be opened; this host has
// no image devices, so "Devices..." stays disabled.
TAVRIN_UI_API int JSelectFileInputEx(BitmapInfo* bi, QWidget* owner, const char* title);
