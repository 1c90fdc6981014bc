#pragma once
// Saturating accumulation of element pixels into an effect's 16-bit buffer.
#include "host/pixel.h"
#include "kelvo/toolkit/effect_frame.h"

// Element kinds as the rasterisers pass them.
constexpr int kElementRays = 1;
constexpr int kElementGlow = 5;
constexpr int kElementRing = 7;
constexpr int kElementAutoSecondary = 9;
constexpr int kElementManSecondary = 17;
constexpr int kElementStar = 18;
constexpr int kElementStreak = 19;
constexpr int kElementHilight = 20;

// What the accumulation reads of the render state that draws the element.
struct ElementContext {
  int affectAlpha = 0;             // flare elements also add their alpha
  unsigned char* mask = nullptr;   // kind 20: one byte per frame pixel ...
  unsigned char maskBit = 0;       // ... into which this bit is ORed where a pixel lands
};

// a + b for 16-bit values, 65535 when the sum exceeds 65534.
inline USHORT SaturatingAdd(int a, int b) {
  int s = a + b;
  return static_cast<USHORT>(s > 65534 ? 65535 : s);
}

// Adds rgba (four 16-bit values) at (column, row). 0 when the pixel lies outside the frame or
// in the other field; 1 otherwise (other kinds change nothing). Inline: the rasterisers call it
// for every pixel they draw.
inline int AccumulateElementPixel(int column, int row, const int rgba[4], int kind, BMM_Color_64* buffer,
                                  const EffectFrame& frame, const ElementContext& context) {
  if (column < 0 || column >= frame.width || row < 0 || row >= frame.height) return 0;
  if (frame.fieldRender) {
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
      if (context.mask) context.mask[column + row * frame.width] |= context.maskBit;
      break;
    default:
      return 1;
  }
  p.r = SaturatingAdd(p.r, rgba[0]);
  p.g = SaturatingAdd(p.g, rgba[1]);
  p.b = SaturatingAdd(p.b, rgba[2]);
  return 1;
}
