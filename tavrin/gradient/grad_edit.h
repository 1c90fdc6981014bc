#pragma once
// The gradient bar's rules that need no window, so that the editor and its tests share them
// with nothing drawn: where a flag's marker sits in its row, what a click on the strip adds,
// which flag number comes next, what the label says, and the bar's image.
#include <string>

#include "tavrin/gradient/gradctl.h"

// Bar and marker styles.
constexpr int kJGradStyleActiveLook = 0x1;  // markers drawn active/inactive (every effect sets it)
constexpr int kJGradStyleGrey = 0x100;      // rendered and described by luminance
constexpr int kJFlagStyleFixed = 0x10000;   // an end flag: its position never changes

// Markers are 9 x 12; the row is two thirds down the strip.
constexpr int kJFlagMarkerWidth = 9;
constexpr int kJFlagMarkerHeight = 12;

// The span of the markers' hot spots, in the coordinates of the window that holds them.
struct JFlagRow {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The row under a strip at (x, y, width, height): from its left edge to its right edge - 1, two
// thirds down, as high as a marker.
TAVRIN_API JFlagRow JFlagRowOf(int x, int y, int width, int height);

// The marker's hot spot (its top centre): left + round((right - left) * pos), top +
// round((bottom - top) * pos2), halves away from zero.
TAVRIN_API void JFlagMarkerSpot(const JFlagRow& row, float pos, float pos2, int& x, int& y);

// The position of x along the row: (x - left) / (right - left), 0 left of it and 1 right of it.
TAVRIN_API float JFlagRowPosition(const JFlagRow& row, int x);

// The marker's pentagon pointing up: (a, 0), (2a, b), (2a, h - 1), (0, h - 1), (0, b) with
// a = (w - 1) / 2 and b = min(a, h - 1); xs and ys receive the five corners.
TAVRIN_API void JFlagMarkerShape(int w, int h, int xs[5], int ys[5]);

// The number of a "Flag #%u" name, 0 when the name is not one.
TAVRIN_API unsigned JFlagNumber(const char* name);
// The highest number in the gradient's flag names, 1 when none is one.
TAVRIN_API unsigned JHighestFlagNumber(JGradCtlData* grad);

// Appends a flag named with the number at pos (clamped to 0..1), coloured as the gradient is
// there at t; its values are base values, never keys. Its index, or -1.
TAVRIN_API int JAddGradFlag(JGradCtlData* grad, float pos, TimeValue t, unsigned number);

// Only in flag mode, and only while more than the two end flags remain.
TAVRIN_API int JGradMayDelete(JGradCtlData* grad);

// The short names of the mixes ("High", "Avg", "Low", "Add", "Sub"); "High" outside 1..4.
TAVRIN_API const char* JMixShortName(int composite);

// The label's line: the active flag's colour and position in flag mode, the image's name in the
// image modes, and the mix when there is a composite leaf (composite >= 0).
TAVRIN_API std::string JGradLabelText(JGradCtlData* grad, int activeFlag, TimeValue t, int style, int composite);

// The bar's image: width x height pixels, grey when the style says so. 1 on success.
TAVRIN_API int JGradCtlRender(JGradCtlData* grad, BMM_Color_24* pixels, TimeValue t, int width, int height,
                              float aspect, int style);
