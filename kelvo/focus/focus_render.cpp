/*
 * Copies a bitmap's frame into working buffers, blurs the copy by a per-pixel amount and puts the
 * rows back. RenderFocus guards Render, which runs Prepare, the row reading, BuildAmount, Blur and
 * WriteBack in that order, each relying on what the earlier ones left in the FocusRenderState that
 * lives for the one call. A step that answers 0 ends the render. PutPixels is called in WriteBack
 * alone, so a failure before it comes ahead of the first row written.
 */
#include "kelvo/focus/focus_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/bitmap.h"
#include "host/imagefilter.h"
#include "host/interface.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/composite.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/maps.h"
#include "kelvo/toolkit/read_tree.h"
#include "kelvo/toolkit/status_text.h"

using namespace focus;

namespace {

constexpr const char* kStatusText = "Solvane Focus";

// The focal object's distance in front of the camera of the first field; 0 behind it. False
// when no node has the name.
bool FocalDistance(const std::string& name, const RenderInfo& ri, TimeValue t, float& distance) {
  INode* node = GetCOREInterface()->GetINodeByName(name.c_str());
  if (!node) return false;
  // The camera looks down its negative z axis, so a node at camera z -250 is at distance 250 and
  // one at z 40 gives 0. The distance is measured along the axis, not as a straight line to the
  // node.
  const Point3 cam = ri.worldToCam[0].PointTransform(node->GetNodeTM(t).GetTrans());
  distance = cam.z < 0 ? -cam.z : 0.0f;
  return true;
}

// Needs width, height and floats already set in s, since every buffer is sized from them. It also
// settles which modes can reach the later steps and which buffers those will find filled.
int Prepare(HWND window, FocusRenderState& s, JDataNode* data, const RenderInfo* ri, ImageFilterInfo* info) {
  const int tpf = GetTicksPerFrame();
  s.time = info ? info->QueueRange.Current() * tpf : 0;
  // With 160 ticks per frame, frame 10 gives time 1600 and fieldTime 1680.
  s.fieldTime = s.time + tpf / 2;
  const std::size_t pixels = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
  s.image.allocate(pixels);  // every row is read into it before anything else
  if (s.floats) s.floatImage.allocate(pixels);

  s.mode = ReadInt(data, kMode, s.time);
  // The Scene Blur blurs every pixel by the full losses, which is the map of ones it would
  // otherwise fill: it blurs without a map.
  if (s.mode != kSceneBlur) s.amount.assign(pixels, 0.0f);
  s.affectAlpha = ReadFloat(data, kAffectAlpha, s.time);
  // Both sets are read whether or not the frame has fields; BlursNothing and BlurBothFields decide
  // if the second one counts.
  const TimeValue times[2] = {s.time, s.fieldTime};
  for (int i = 0; i < 2; ++i) {
    s.horizLoss[i] = ReadFloat(data, kHorizLoss, times[i]);
    s.vertLoss[i] = ReadFloat(data, kVertLoss, times[i]);
    s.focalRange[i] = ReadFloat(data, kFocalRange, times[i]);
    s.focalLimit[i] = ReadFloat(data, kFocalLimit, times[i]);
  }
  // The mode comes from the stored tree and can hold another number. Rejecting it here keeps
  // BuildAmount's default case from being reached.
  if (s.mode != kSceneBlur && s.mode != kRadialBlur && s.mode != kFocalNode)
    return FailWithReason(
        window, "the mode is " + std::to_string(s.mode) + ", none of 0 Scene Blur, 1 Radial Blur, 2 Focal Node");
  if (s.mode != kFocalNode) return 1;

  // FocalDistance dereferences the render information, so this test has to come before the lookup.
  if (!ri) return FailWithReason(window, "the Focal Node mode needs the render's camera, and the frame has none");
  auto* name = ReadChild<JBinaryData>(data, kNodeName);
  const char* text = name ? name->GetText() : "";
  if (text[0]) {
    // The name is stored before the lookup because the failure message quotes it. The limit counts
    // bytes, and the lookup uses the name as cut.
    s.nodeName.assign(text, std::min(std::strlen(text), kFocusNodeNameMax));
    if (!FocalDistance(s.nodeName, *ri, s.time, s.focalDistance))
      return FailWithReason(window, "the focal object \"" + s.nodeName + "\" is not in the scene");
  }
  // Only the Focal Node splits the frame into two layers, so the other modes return above without
  // paying for these buffers.
  s.backgroundAmount.assign(pixels, 0.0f);
  s.foreground.assign(pixels, BMM_Color_64{});
  s.background.assign(pixels, BMM_Color_64{});
  if (s.floats) {
    s.floatForeground.assign(pixels, BMM_Color_fl{});
    s.floatBackground.assign(pixels, BMM_Color_fl{});
  }
  return 1;
}

// The Scene and Radial Blur with no loss above 0 in any field rendered leave every pixel as it
// is: the frame need not be copied out and back.
bool BlursNothing(const FocusRenderState& s, bool fields) {
  if (s.mode != kSceneBlur && s.mode != kRadialBlur) return false;  // the Focal Node composites without a blur
  // Losses of 0 and 0 at time but 0 and 5 at fieldTime count as nothing for a whole frame, yet as
  // a blur when fields are rendered.
  for (int i = 0; i < (fields ? 2 : 1); ++i)
    if (s.horizLoss[i] > 0 || s.vertLoss[i] > 0) return false;
  return true;
}

std::string Number(float v) {
  // %g keeps the message short: 100 prints as 100, where std::to_string would give 100.000000.
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Fills s.amount for the modes that use a map; it must run before Blur, which hands that map on.
// The Scene Blur has nothing to build.
int BuildAmount(HWND window, FocusRenderState& s, Bitmap* source) {
  switch (s.mode) {
    case kSceneBlur:
      return 1;
    case kRadialBlur:
      if (RadialAmountMap(s.amount.data(), s.width, s.height, s.focalRange[0], s.focalLimit[0])) return 1;
      return FailWithReason(window, "the Radial Blur needs Focal Limit (" + Number(s.focalLimit[0]) +
                                        ") above Focal Range (" + Number(s.focalRange[0]) + ")");
    case kFocalNode: {
      // The depth channel belongs to the source bitmap and is only read here.
      const auto* depth = static_cast<const float*>(source->GetChannel(BMM_CHAN_Z));
      if (!depth) return FailWithReason(window, "the Focal Node mode needs a depth channel, and the frame has none");
      return DepthAmountMap(s.amount.data(), s.width, s.height, s.focalRange[0], s.focalLimit[0], depth,
                            s.focalDistance);
    }
    default:
      return 0;
  }
}

// The two overloads hide the differing argument lists of the 16-bit and float blurs, so
// BlurBothFields can be written once for both pixel types. Source and destination are the same
// buffer.
void BlurField(BMM_Color_64* img, const float* map, const FocusRenderState& s, float h, float v, const EffectFrame& f) {
  if (map)
    BlurImageScaled(img, img, map, nullptr, 0, s.width, s.height, h, v, f);
  else
    BlurImage(img, img, nullptr, 0, s.width, s.height, h, v, f);
}
void BlurField(BMM_Color_fl* img, const float* map, const FocusRenderState& s, float h, float v, const EffectFrame& f) {
  if (map)
    BlurImageScaled(img, img, map, s.width, s.height, h, v, f);
  else
    BlurImage(img, img, s.width, s.height, h, v, f);
}

// Blurs img by map with the losses at time, and with field rendering the other field with the
// losses at half a frame later. The blur's own stop answer is left to the next stop question.
// A null map blurs every pixel by the full losses.
template <class Px>
void BlurBothFields(Px* img, const float* map, FocusRenderState& s, EffectFrame f) {
  auto blur = [&](float h, float v) { BlurField(img, map, s, h, v, f); };
  blur(s.horizLoss[0], s.vertLoss[0]);
  // Without fields the single pass above, with the losses at time, is the whole blur.
  if (!f.fieldRender) return;
  // f is this function's own copy, so switching the field leaves the caller's frame as it was for
  // the float pass and for WriteBack's row order.
  f.currentField = f.currentField == kFieldOdd ? kFieldEven : kFieldOdd;
  blur(s.horizLoss[1], s.vertLoss[1]);
}

int Blur(HWND window, FocusRenderState& s, Bitmap* source, const EffectFrame& f) {
  if (s.mode != kFocalNode) {
    SendMessage(window, FLT_TEXTMSG, 0, reinterpret_cast<LPARAM>(kStatusText));
    BlurBothFields(s.image.data(), s.amount.data(), s, f);
    if (s.floats) BlurBothFields(s.floatImage.data(), s.amount.data(), s, f);
    return 1;
  }
  const auto* bg = static_cast<const BMM_Color_24*>(source->GetChannel(BMM_CHAN_BG));
  const auto* coverage = static_cast<const unsigned char*>(source->GetChannel(BMM_CHAN_COVERAGE));
  // Both channels are tested before any layer is built. When both are absent the message names the
  // background colour.
  if (!bg || !coverage)
    return FailWithReason(window, std::string("the Focal Node mode needs ") +
                                      (!bg ? "a background-colour channel" : "a coverage channel") +
                                      ", and the frame has none");
  // The frame is split into a foreground and a background layer, only the background goes through
  // BlurBothFields, and BlendByAlpha joins the two back into s.image, the buffer WriteBack reads.
  CompositeBehind(s.foreground.data(), s.background.data(), s.image.data(), s.amount.data(), s.backgroundAmount.data(),
                  coverage, bg, s.width, s.height);
  SendMessage(window, FLT_TEXTMSG, 0, reinterpret_cast<LPARAM>(kStatusText));
  BlurBothFields(s.background.data(), s.backgroundAmount.data(), s, f);
  BlendByAlpha(s.image.data(), s.foreground.data(), s.background.data(), s.amount.data(), coverage, s.width, s.height);
  if (!s.floats) return 1;
  // The float colour repeats the three steps with the same amount, coverage and background
  // channel, so both versions of the picture are blurred by the same rules. It ends in
  // s.floatImage.
  CompositeBehind(s.floatForeground.data(), s.floatBackground.data(), s.floatImage.data(), s.amount.data(),
                  s.backgroundAmount.data(), coverage, bg, s.width, s.height);
  BlurBothFields(s.floatBackground.data(), s.backgroundAmount.data(), s, f);
  BlendByAlpha(s.floatImage.data(), s.floatForeground.data(), s.floatBackground.data(), s.amount.data(), coverage,
               s.width, s.height);
  return 1;
}

// A stop question before each row.
int WriteBack(HWND window, Bitmap* source, FocusRenderState& s, const EffectFrame& f) {
  for (const RowSpan& span : OutputRowOrder(f).span) {
    const LineReport report = StopQueriesOnly(window);
    const int done = ForEachLine(span.Count(), report, [&](int i, LineScratch&) {
      const int y = span.Row(i);
      // Widened before multiplying, so the offset of a row in a very large frame does not overflow
      // int.
      const std::size_t row = static_cast<std::size_t>(y) * s.width;
      return source->PutPixels(0, y, s.width, s.image.data() + row) == 1 &&
             (!s.floats || source->PutPixels(0, y, s.width, s.floatImage.data() + row) == 1);
    });
    // Rows put before a stop or a failed PutPixels stay in the bitmap.
    if (!done) return 0;
  }
  return 1;
}

int Render(HWND window, JDataNode* data, Bitmap* source, ImageFilterInfo* info) {
  if (!source || !data) return 0;
  FocusRenderState s;
  s.width = source->Width();
  s.height = source->Height();
  s.floats = source->FloatPixels() != nullptr;
  const RenderInfo* ri = source->GetRenderInfo();
  if (!Prepare(window, s, data, ri, info)) return 0;
  // Ends as a success with the bitmap untouched. This comes before BuildAmount, so a Radial Blur
  // without losses never has its range and limit compared.
  if (BlursNothing(s, ri && ri->fieldRender)) return 1;

  // Without render information the frame is treated as one without fields.
  EffectFrame f = MakeEffectFrame(s.width, s.height, ri ? ri->fieldRender : 0, ri ? ri->fieldOdd : 0);
  f.aspect = source->Aspect();
  f.processAlpha = s.affectAlpha != 0;
  f.progressWindow = window;
  f.sourceBitmap = source;

  const LineReport ask = StopQueriesOnly(window);
  // One row that cannot be read gives up the whole frame, as the blur draws on neighbouring rows
  // too.
  if (!ForEachLine(s.height, ask, [&](int y, LineScratch&) {
        const std::size_t row = static_cast<std::size_t>(y) * s.width;
        if (source->GetLinearPixels(0, y, s.width, s.image.data() + row) != 1) return false;
        if (!s.floats) return true;
        BMM_Color_fl* px = s.floatImage.data() + row;
        if (source->GetLinearPixels(0, y, s.width, px) != 1) return false;
        // One infinite or NaN sample would fill its whole disc.
        for (int x = 0; x < s.width; ++x)
          for (float* c : {&px[x].r, &px[x].g, &px[x].b, &px[x].a})
            if (!std::isfinite(*c)) *c = 0;
        return true;
      }))
    return 0;

  // The amounts come after the pixels are read but before Blur, which takes the finished map.
  if (!BuildAmount(window, s, source)) return 0;
  if (!Blur(window, s, source, f)) return 0;
  return WriteBack(window, source, s, f);
}

}  // namespace

// The catch covers every step, and the state's buffers are released while the exception unwinds
// Render. source may still be null here, hence the sizes of 0 in the message.
int RenderFocus(HWND window, JDataNode* data, Bitmap* source, ImageFilterInfo* info) {
  try {
    return Render(window, data, source, info);
  } catch (...) {
    // A refused allocation, above all; nothing may leave the module.
    return FailWithReason(window,
                          OutOfMemoryReason("focus", source ? source->Width() : 0, source ? source->Height() : 0));
  }
}
