#pragma once
// The frame descriptor every renderer fills once per render and hands to the toolkit.
#include "host/window.h"

class Bitmap;

// Which rows a routine processes.
constexpr int kFieldOdd = 1;   // only odd rows (counted from 0 at the top)
constexpr int kFieldEven = 2;  // only even rows
constexpr int kFieldAll = 4;   // all rows: no field rendering

struct EffectFrame {
  int width = 0;
  int height = 0;
  float aspect = 1;  // filled by the renderers; no toolkit routine reads it
  int fieldRender = 0;
  int fieldOrder = 1;  // the field rendered first: 1 when the render's first field is odd, else 2
  int firstOddRow = 1;
  int lastOddRow = 0;
  int firstEvenRow = 0;
  int lastEvenRow = 0;
  int rowStep = 1;  // distance between vertically adjacent rows of one field
  int pixelCount = 0;
  int currentField = kFieldAll;
  int processAlpha = 0;
  Bitmap* sourceBitmap = nullptr;
  int currentColumn = 0, currentRow = 0;
  float sourceX = 0, sourceY = 0, sourceDepth = 0;
  float referenceX = 0, referenceY = 0, referenceDepth = 0;
  const float* depth = nullptr;  // camera-space z per pixel; 1e30 or more: no object
  HWND progressWindow = nullptr;
};

// The size and field members; currentField starts at the first field (or all rows).
inline EffectFrame MakeEffectFrame(int width, int height, int fieldRender, int firstFieldOdd) {
  EffectFrame f;
  f.width = width;
  f.height = height;
  f.fieldRender = fieldRender ? 1 : 0;
  f.fieldOrder = firstFieldOdd ? 1 : 2;
  f.firstOddRow = 1;
  f.lastOddRow = height - (height & 1) - 1;
  f.firstEvenRow = 0;
  f.lastEvenRow = height + (height & 1) - 2;
  f.rowStep = fieldRender ? 2 : 1;
  f.pixelCount = width * height;
  f.currentField = fieldRender ? f.fieldOrder : kFieldAll;
  return f;
}

// The rows of the frame's current field: first, last (inclusive) and step.
struct RowSpan {
  int first, last, step;
  int Count() const { return last < first ? 0 : (last - first) / step + 1; }
  int Row(int i) const { return first + i * step; }
};
inline RowSpan CurrentFieldRows(const EffectFrame& f) {
  if (f.fieldRender && f.currentField == kFieldOdd) return {f.firstOddRow, f.lastOddRow, 2};
  if (f.fieldRender && f.currentField == kFieldEven) return {f.firstEvenRow, f.lastEvenRow, 2};
  return {0, f.height - 1, 1};
}

// Rows in output order: all rows, or every row of the field rendered first and then the other
// field's (span[1] is then empty without field rendering).
struct RowOrder {
  RowSpan span[2];
};
inline RowOrder OutputRowOrder(const EffectFrame& f) {
  if (!f.fieldRender) return {{{0, f.height - 1, 1}, {0, -1, 1}}};
  const RowSpan odd{f.firstOddRow, f.lastOddRow, 2}, even{f.firstEvenRow, f.lastEvenRow, 2};
  return f.fieldOrder == 1 ? RowOrder{{odd, even}} : RowOrder{{even, odd}};
}
