/*
 * Decides which pixels of a frame an effect grows from, in passes that share one flag byte per
 * pixel. SelectSourcePixels sets the selected bit from the source test, ClassifySelection splits
 * those pixels into perimeter and interior, and PassesSourceFilter then looks only at these two
 * bits, so it rejects everything until classification has run. PerimeterCoverageMap works on the
 * weights that the source test leaves behind. The passes over the frame go line by line through
 * ForEachLine, and each line writes only its own row.
 */
#include "kelvo/toolkit/selection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/maps.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/read_tree.h"
#include "tavrin/filter/colour.h"

namespace {

inline std::size_t Index(int x, int y, int width) {
  // Both factors are widened before multiplying, so the product is not limited to the range of
  // int.
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

std::uint32_t PackColour8(const Point3& c) {
  // Bytes 255, 128, 0 pack to 0x0080FF; SourceHueTarget unpacks them in the same order.
  return static_cast<std::uint32_t>(ColourByte(c.x) | ColourByte(c.y) << 8 | ColourByte(c.z) << 16);
}

// The hue on the 0..255 scale the Hue filter compares on (grey reads rgb2hls's -1, so 0).
int HueByte(float r, float g, float b) {
  float h = 0, l = 0, s = 0;
  rgb2hls(r, g, b, &h, &l, &s);
  // A hue of 120 gives 85.2 and so 85; grey's -1 gives -0.7, which truncates to 0, the same value
  // as pure red.
  return static_cast<int>(h * 255.0f / 359.0f);
}

// 16-bit thresholds: the byte setting covers its whole 256-value step.
inline bool PassesLevel(int value, int setting, int invert) {
  // A setting of 128 puts the threshold at 33023, and 255 puts it at 65535, which only a full
  // value reaches. The inverted test also refuses 0, so pixels with an empty mask or alpha pass in
  // neither sense.
  int b = setting * 256 + 255;
  return invert ? value != 0 && value < b : value >= b;
}

}  // namespace

EffectFrame DescribeSelectionFrame(Bitmap* source, const RenderInfo* ri, int processAlpha) {
  // Without a bitmap the frame is 0 by 0, so loops over its rows and columns do nothing.
  const int w = source ? source->Width() : 0, h = source ? source->Height() : 0;
  EffectFrame f = MakeEffectFrame(w, h, ri ? ri->fieldRender : 0, ri ? ri->fieldOdd : 0);
  if (!f.fieldRender) f.lastEvenRow = h - 1;
  f.aspect = source ? source->Aspect() : 1;
  f.sourceBitmap = source;
  f.processAlpha = processAlpha ? 1 : 0;
  return f;
}

// The fields are widened one after the other so that neither spreads into the other's rows, and
// the edge step then reads and writes the same map. A return of 0 can leave the map partly
// changed.
int PerimeterCoverageMap(float* map, const EffectFrame& f) {
  if (f.fieldRender) {
    if (!SpreadMap(map, f.width, f.height, 5.0f, 0.96f, kFieldOdd)) return 0;
    if (!SpreadMap(map, f.width, f.height, 5.0f, 0.96f, kFieldEven)) return 0;
  } else if (!SpreadMap(map, f.width, f.height, 5.0f, 0.96f, kFieldAll)) {
    return 0;
  }
  return EdgeCoverageMap(map, map, f.width, f.height, 0.97f, f);
}

void ReadSourceSettings(JDataNode* rend, TimeValue t, SourceSettings& s) {
  namespace c = source_child;
  // Every setting is overwritten, so the defaults in SourceSettings do not survive a missing
  // child: a null node reads source 0, the whole frame, and not the object ID default.
  s.source = ReadInt(rend, c::kSource, t);
  s.objectId = ReadInt(rend, c::kObjectId, t);
  s.materialId = ReadInt(rend, c::kMaterialId, t);
  s.unclamped = ReadFloat(rend, c::kUnclamped, t);
  s.unclampedInvert = ReadInt(rend, c::kUnclampedInvert, t);
  s.normal = ReadFloat(rend, c::kNormal, t);
  s.normalInvert = ReadInt(rend, c::kNormalInvert, t);
  s.mask = ReadInt(rend, c::kMask, t);
  s.maskInvert = ReadInt(rend, c::kMaskInvert, t);
  s.alpha = ReadInt(rend, c::kAlpha, t);
  s.alphaInvert = ReadInt(rend, c::kAlphaInvert, t);
  s.zHigh = ReadFloat(rend, c::kZHigh, t);
  s.zLow = ReadFloat(rend, c::kZLow, t);
  s.filter = ReadInt(rend, c::kFilter, t);
  s.bright = ReadInt(rend, c::kBright, t);
  s.brightInvert = ReadInt(rend, c::kBrightInvert, t);
  s.hueColour = PackColour8(ReadPoint3(rend, c::kHue, t));
  s.hueRange = ReadInt(rend, c::kHueRange, t);
}

// The values buffer must hold width x height entries and be zeroed by the caller, since nothing
// here clears it.
int ReadMaskValues(Bitmap* mask, USHORT* values, int width, int height) {
  if (!mask || !values) return 0;
  // Rows a smaller mask does not reach stay 0 (unmasked).
  for (int y = 0; y < height; ++y) mask->Get16Gray(0, y, width, values + Index(0, y, width));
  return 1;
}

// Flags are only OR-ed and weights only written where a pixel passes, so the caller must clear
// both arrays first. A result of 0 means either that nothing passed or that the test could not
// run.
int SelectSourcePixels(Bitmap* frame, const USHORT* maskValues, unsigned char* flags, float* weights, int wantDepth,
                       float** depth, const EffectFrame& f, const SourceSettings& s) {
  if (!frame || !flags || !weights) return 0;
  const int w = f.width, h = f.height;
  // Stored before the source is examined, so the caller gets the depth channel even when the
  // source test then selects nothing.
  if (wantDepth && depth) *depth = static_cast<float*>(frame->GetChannel(BMM_CHAN_Z));

  const void* channel = nullptr;
  switch (s.source) {
    case kSourceWhole:
    case kSourceAlpha:
      break;
    case kSourceObjectId:
      channel = frame->GetChannel(BMM_CHAN_NODE_ID);
      break;
    case kSourceMaterialId:
      channel = frame->GetChannel(BMM_CHAN_MTL_ID);
      break;
    case kSourceUnclamped:
      channel = frame->GetChannel(BMM_CHAN_REALPIX);
      break;
    case kSourceNormal:
      channel = frame->GetChannel(BMM_CHAN_NORMAL);
      break;
    case kSourceMask:
      channel = maskValues;
      break;
    case kSourceDepthRange:
      channel = frame->GetChannel(BMM_CHAN_Z);
      break;
    default:
      return 0;
  }
  // Whole needs no data and Alpha reads the frame's own pixels, so only the other sources stop on
  // a null channel.
  if (!channel && s.source != kSourceWhole && s.source != kSourceAlpha) return 0;

  // The scale is linear in degrees, with no cosine: 45 gives 0.5, which is compared with the size
  // of the normal's z.
  const float normalLevel = s.normal / 90.0f;
  // Each row stores its count in its own slot, so the lines need no shared counter.
  std::vector<int> counts(static_cast<std::size_t>(h > 0 ? h : 0), 0);
  ForEachLine(h, [&](int y, LineScratch& scratch) {
    std::vector<BMM_Color_64>& row = scratch.pixels;
    if (s.source == kSourceAlpha) {
      row.resize(static_cast<std::size_t>(w));
      frame->GetLinearPixels(0, y, w, row.data());
    }
    int count = 0;
    for (int x = 0; x < w; ++x) {
      const std::size_t i = Index(x, y, w);
      bool pass = false;
      switch (s.source) {
        case kSourceWhole:
          pass = true;
          break;
        case kSourceObjectId:
          pass = static_cast<const USHORT*>(channel)[i] == s.objectId;
          break;
        case kSourceMaterialId:
          pass = static_cast<const unsigned char*>(channel)[i] == s.materialId;
          break;
        case kSourceUnclamped: {
          float c[3];
          ExpandRealPixel(static_cast<const RealPixel*>(channel)[i], c[0], c[1], c[2]);
          // One channel is enough in both senses, so the two are not opposites: with a level of 1,
          // the pixel (1.2, 0.4, 0.3) passes either way.
          for (float v : c) pass = pass || (s.unclampedInvert ? v < s.unclamped : v > s.unclamped);
          break;
        }
        case kSourceNormal: {
          Point3 n = DeCompressNormal(static_cast<const std::uint32_t*>(channel)[i]);
          // A normal with any component at exactly -1 is refused before the comparison, so
          // inverting does not let it in.
          if (n.x == -1.0f || n.y == -1.0f || n.z == -1.0f) break;
          float z = std::fabs(n.z);
          pass = s.normalInvert ? z < normalLevel : z >= normalLevel;
          break;
        }
        case kSourceMask:
          pass = PassesLevel(static_cast<const USHORT*>(channel)[i], s.mask, s.maskInvert);
          break;
        case kSourceAlpha:
          pass = PassesLevel(row[static_cast<std::size_t>(x)].a, s.alpha, s.alphaInvert);
          break;
        case kSourceDepthRange: {
          // The channel's sign is flipped before the test: a stored -250 becomes 250 and passes a
          // range of 0 to 1000, both ends included.
          float d = -static_cast<const float*>(channel)[i];
          pass = s.zLow <= d && d <= s.zHigh;
          break;
        }
      }
      if (pass) {
        flags[i] |= kSelSelected;
        weights[i] = 1.0f;
        ++count;
      }
    }
    counts[static_cast<std::size_t>(y)] = count;
  });
  int total = 0;
  for (int c : counts) total += c;
  return total;
}

int ClassifySelection(unsigned char* flags, const EffectFrame& f) {
  const int w = f.width, h = f.height, step = f.rowStep;
  // Neighbours are read from a copy, so no line reads a byte another line is writing.
  FrameBuffer<unsigned char> selected;
  selected.allocate(Index(0, h, w));
  ForEachLine(h, [&](int y, LineScratch&) {
    std::copy(flags + Index(0, y, w), flags + Index(0, y + 1, w), &selected[Index(0, y, w)]);
  });
  // Outside positions answer false, so a fully selected frame has no perimeter at all and the Edge
  // filter finds nothing in it.
  auto unselected = [&](int x, int y) {
    return x >= 0 && x < w && y >= 0 && y < h && !(selected[Index(x, y, w)] & kSelSelected);
  };
  ForEachLine(h, [&](int y, LineScratch&) {
    for (int x = 0; x < w; ++x) {
      unsigned char& fl = flags[Index(x, y, w)];
      if (!(fl & kSelSelected)) continue;
      // Only the vertical neighbours use the row step: with a step of 2, row 5 looks at rows 3 and
      // 7 but still at the adjacent columns.
      bool edge = unselected(x, y - step) || unselected(x - 1, y) || unselected(x + 1, y) || unselected(x, y + step);
      fl |= edge ? kSelPerimeter : kSelInterior;
    }
  });
  return 1;
}

int SourceHueTarget(const SourceSettings& s) {
  return HueByte((s.hueColour & 0xFF) / 255.0f, (s.hueColour >> 8 & 0xFF) / 255.0f,
                 (s.hueColour >> 16 & 0xFF) / 255.0f);
}

bool PassesSourceFilter(const SourceSettings& s, unsigned char flags, const BMM_Color_64& px) {
  return PassesSourceFilter(s, s.filter == kFilterHue ? SourceHueTarget(s) : 0, flags, px);
}

// hueTarget is read only by the Hue filter; other filters may pass 0.
bool PassesSourceFilter(const SourceSettings& s, int hueTarget, unsigned char flags, const BMM_Color_64& px) {
  switch (s.filter) {
    case kFilterAll:
    case kFilterPerimeterAlpha:
    case kFilterPerimeter:
      return (flags & (kSelPerimeter | kSelInterior)) != 0;
    case kFilterEdge:
      return (flags & kSelPerimeter) != 0;
    case kFilterBright: {
      if (!(flags & (kSelPerimeter | kSelInterior))) return false;
      float hue = 0, l = 0, sat = 0;
      rgb2hls(px.r / 65535.0f, px.g / 65535.0f, px.b / 65535.0f, &hue, &l, &sat);
      // Lightness is truncated to the byte scale: a mid grey of 32768 gives 127, so it passes a
      // setting of 127 but not 128.
      int v = static_cast<int>(l * 255.0f);
      return s.brightInvert ? v < s.bright : v >= s.bright;
    }
    case kFilterHue: {
      if (!(flags & (kSelPerimeter | kSelInterior))) return false;
      int hue = HueByte(px.r / 65535.0f, px.g / 65535.0f, px.b / 65535.0f);
      // Both ends count: target 85 with range 10 accepts 75 to 95. Grey pixels take part as hue 0.
      return hueTarget - s.hueRange <= hue && hue <= hueTarget + s.hueRange;
    }
    default:
      return false;
  }
}
