/*
 * Adds one element pixel to the buffer: bounds and field tests come first, then the kind selects
 * the alpha or mask update, and the colour sums come last.
 */
#include "kelvo/toolkit/accumulate.h"

int AccumulateElementPixel(int column, int row, const int rgba[4], int kind, BMM_Color_64* buffer,
                           const EffectFrame& frame, const ElementContext& context) {
  if (column < 0 || column >= frame.width || row < 0 || row >= frame.height) return 0;
  if (frame.fieldRender) {
    // Row and field must agree in parity: with currentField 1, row 4 is rejected and row 5 drawn.
    bool oddRow = row & 1;
    bool oddField = frame.currentField & 1;
    if (oddRow != oddField) return 0;
  }
  BMM_Color_64& p = buffer[column + row * frame.width];
  switch (kind) {
    case kElementRays:
    case kElementGlow:
    case kElementRing:
    case kElementAutoSecondary:
    case kElementManSecondary:
    case kElementStar:
    case kElementStreak:
      if (context.affectAlpha) p.a = SaturatingAdd(p.a, rgba[3]);
      break;
    case kElementHilight:
      // ORing keeps the bits other steps have set.
      if (context.mask) context.mask[column + row * frame.width] |= context.maskBit;
      break;
    default:
      return 1;
  }
  // Channels saturate separately: 65000 plus 1000 stores 65535.
  p.r = SaturatingAdd(p.r, rgba[0]);
  p.g = SaturatingAdd(p.g, rgba[1]);
  p.b = SaturatingAdd(p.b, rgba[2]);
  return 1;
}
