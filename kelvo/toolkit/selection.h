#pragma once
// Choosing the pixels an effect grows from (shared by the glow and the hilight): the source test
// over the frame and its G-buffer, the perimeter/interior classification, and the per-pixel
// tests of the source filters. Flags are one byte per pixel, row after row.
#include <cstdint>

#include "host/anim_time.h"
#include "host/pixel.h"
#include "kelvo/toolkit/effect_frame.h"

class Bitmap;
class JDataNode;
class RenderInfo;

// SelectionFlags bits.
constexpr unsigned char kSelPerimeter = 0x01;       // selected, with an unselected neighbour
constexpr unsigned char kSelInterior = 0x02;        // selected, every neighbour in the image selected
constexpr unsigned char kSelSource = 0x04;          // chosen by the filter
constexpr unsigned char kSelPainted = 0x08;         // the effect image holds a value here
constexpr unsigned char kSelInteriorSource = 0x10;  // interior pixel under a Perimeter filter
constexpr unsigned char kSelSelected = 0x80;        // passed the source test

enum SourceKind : int {
  kSourceWhole = 0,
  kSourceObjectId = 1,
  kSourceMaterialId = 2,
  kSourceUnclamped = 3,
  kSourceNormal = 4,
  kSourceMask = 5,
  kSourceAlpha = 6,
  kSourceDepthRange = 7,
};

enum SourceFilter : int {
  kFilterAll = 0,
  kFilterEdge = 1,
  kFilterPerimeterAlpha = 2,
  kFilterPerimeter = 3,
  kFilterBright = 4,
  kFilterHue = 5,
};

// Child numbers 0..17 of the glow's and the hilight's render nodes: the same settings, in the
// same order, in both stored formats.
namespace source_child {
enum : int {
  kSource = 0,
  kObjectId,
  kMaterialId,
  kUnclamped,
  kUnclampedInvert,
  kNormal,
  kNormalInvert,
  kMask,
  kMaskInvert,
  kAlpha,
  kAlphaInvert,
  kZHigh,
  kZLow,
  kFilter,
  kBright,
  kBrightInvert,
  kHue,
  kHueRange,
  kCount
};
}  // namespace source_child

// Children 0..17 of the glow's and the hilight's render node, in the same forms. A choice
// outside its range selects (or filters) nothing.
struct SourceSettings {
  int source = kSourceObjectId;
  int objectId = 1;
  int materialId = 1;
  float unclamped = 1;
  int unclampedInvert = 0;
  float normal = 0;  // degrees
  int normalInvert = 0;
  int mask = 0;
  int maskInvert = 0;
  int alpha = 0;
  int alphaInvert = 0;
  float zHigh = 1000, zLow = 0;
  int filter = kFilterAll;
  int bright = 0;
  int brightInvert = 0;
  std::uint32_t hueColour = 0xFF;  // 8-bit r, g, b, red lowest
  int hueRange = 0;
};

// The frame description of an effect that selects pixels: size and fields from the render
// (a frame without fields ends its "even" rows at the last row), the aspect and the bitmap.
EffectFrame DescribeSelectionFrame(Bitmap* source, const RenderInfo* ri, int processAlpha);

// Reads children 0..17 of a glow or hilight render node at time t.
void ReadSourceSettings(JDataNode* rend, TimeValue t, SourceSettings& s);

// The whole mask as 16-bit grey, row after row (for the Mask source). 0 without a mask.
int ReadMaskValues(Bitmap* mask, USHORT* values, int width, int height);

// Sets kSelSelected and weight 1 on every pixel that passes the source test; answers how many
// did. A test whose channel (or mask) is missing selects nothing. With wantDepth the depth
// channel (or null) is stored in *depth.
int SelectSourcePixels(Bitmap* frame, const USHORT* maskValues, unsigned char* flags, float* weights, int wantDepth,
                       float** depth, const EffectFrame& f, const SourceSettings& s);
// Marks every selected pixel perimeter or interior from its four neighbours (a field's rows
// above and below); neighbours outside the image do not count. 1.
int ClassifySelection(unsigned char* flags, const EffectFrame& f);

// Turns the selection weights (1 per selected pixel) into the coverage of the slightly widened
// selection, each field by itself, for the Perimeter filter. 0 when scratch cannot be had.
int PerimeterCoverageMap(float* weights, const EffectFrame& f);

// The filter's decision for one selected pixel (px read from the frame): whether it becomes a
// source. The Perimeter filters take every selected pixel; the caller marks their interior.
bool PassesSourceFilter(const SourceSettings& s, unsigned char flags, const BMM_Color_64& px);
// The same with the Hue filter's target hue (SourceHueTarget) worked out once per frame.
bool PassesSourceFilter(const SourceSettings& s, int hueTarget, unsigned char flags, const BMM_Color_64& px);
int SourceHueTarget(const SourceSettings& s);

// A depth sample that belongs to an object: the frame marks empty pixels with +-1e30.
inline bool IsObjectDepth(float z) { return z > -1.0e30f && z < 1.0e30f; }
