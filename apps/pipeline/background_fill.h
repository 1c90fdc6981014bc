#pragma once
// G-buffer channels a render needs that the file lacks, filled as a renderer would have: the
// background colour behind objects (renders with a transparent film write none), and full
// coverage where there is neither a coverage nor an alpha channel.
#include <string>

#include "host/bitmap.h"
#include "host/types.h"

namespace cli {

// Adds what the bitmap lacks: the background-colour channel filled with colour (0..1), the
// coverage channel with full coverage. Returns a note for the user on what was filled, "" for
// nothing. sceneColour: where the colour came from, for the note.
std::string FillMissingBackground(Bitmap& bm, const Point3& colour, const std::string& from);

}  // namespace cli
