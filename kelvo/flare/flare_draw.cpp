// One source's flare: fades, visibility, element strengths, the elements in their order with
// progress, the element layer's blur; and the per-pixel brightening and compositing.
#include "kelvo/flare/flare_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvo/flare/flare_elements.h"
#include "kelvo/toolkit/blur.h"
#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/primitives.h"
#include "kelvo/toolkit/visibility.h"
#include "tavrin/filter/colour.h"

namespace {

// t + 1 when v - t >= 0.5, else t, with t = v truncated toward zero.
int Nearest(double v) {
  // Only a positive fraction rounds up: 32767.5 gives 32768, while -2.7 truncates to -2 and stays
  // there.
  const double t = std::trunc(v);
  return static_cast<int>(v - t >= 0.5 ? t + 1 : t);
}

// Linear from 1 at distance 0 down to 0 at fadeDistance: 25 out of 100 gives 0.75. A zero
// fadeDistance returns first, because distance 0 would otherwise divide 0 by 0.
float Fade(float distance, float fadeDistance) {
  if (!(fadeDistance != 0)) return 0;
  return distance <= fadeDistance ? (fadeDistance - distance) / fadeDistance : 0;
}

// Blurs (or merges) only when the flare softens, blurs by distance or blurs motion.
bool WantsLayer(const FlareRenderState& s) {
  return s.motionBlur > 0 || (s.distanceBlur != 0 && s.distanceBlurIntensity > 0) || s.soften != 0;
}

// The element layer's blur radii and blur; false when asked to stop.
bool BlurLayer(FrameBuffer<BMM_Color_64>& layer, float x, float y, float z, const EffectFrame& frame,
               const FlareRenderState& s) {
  float rx = s.soften, ry = s.soften;
  // The blur grows with depth up to its full intensity: z -50 with distanceBlur 200 and intensity
  // 8 gives f 0.25 and adds 2 to both radii. Any f outside the open range 0 to 1, including that
  // of a positive z, takes the whole intensity.
  if (s.distanceBlur > 0) {
    const float f = -z / s.distanceBlur;
    const float amount = f > 0 && f < 1 ? f * s.distanceBlurIntensity : s.distanceBlurIntensity;
    rx += amount;
    ry += amount;
  }
  // Each axis blurs by the source's own travel since the reference position, capped at motionBlur,
  // so purely horizontal motion leaves ry alone.
  if (s.motionBlur > 0) {
    rx += ClampFloat(std::fabs(x - frame.referenceX), 0, s.motionBlur);
    ry += ClampFloat(std::fabs(y - frame.referenceY), 0, s.motionBlur);
  }
  // Nothing to blur still counts as success, so the caller goes on to merge the layer.
  if (!(rx > 0 || ry > 0)) return true;
  EffectFrame copy = frame;
  // Alpha is blurred too, so that it stays in step with the colour when the flare affects alpha.
  copy.processAlpha = 1;
  if (!BlurImage(layer.data(), layer.data(), nullptr, 0, frame.width, frame.height, rx, ry, copy)) return false;
  if (!frame.fieldRender) return true;
  // With field rendering the blur runs a second time on the same layer, with the other field set.
  // The switch is made in the copy, so the caller's frame keeps its field.
  copy.currentField = copy.currentField == kFieldOdd ? kFieldEven : kFieldOdd;
  return BlurImage(layer.data(), layer.data(), nullptr, 0, frame.width, frame.height, rx, ry, copy) != 0;
}

struct ElementStep {
  FlareElement element;
  const char* caption;
};
// This order sets both the drawing and the progress steps. Brightening has no entry because
// BrightenPixel does it per frame pixel.
constexpr ElementStep kOrder[] = {
    {kFlareGlow, "Lens Flare Glow"},
    {kFlareStar, "Lens Flare Star"},
    {kFlareStreak, "Lens Flare Streak"},
    {kFlareRays, "Lens Flare Rays"},
    {kFlareRing, "Lens Flare Ring"},
    {kFlareAutoSec, "Lens Flare Automatic Secondaries"},
    {kFlareManSec, "Lens Flare Manual Secondaries"},
};

void DrawElement(FlareElement e, float x, float y, float z, float s, int E, BMM_Color_64* target, EffectFrame& frame,
                 const FlareRenderState& st) {
  switch (e) {
    case kFlareGlow:
      // s is frame height times flare size, and both sizes are percentages, hence 10000: height
      // 1000, flare size 50 and glow size 30 give s 50000 and a radius of 150.
      DrawGlow(x, y, s * st.glow.size / 10000, E, target, frame, st);
      break;
    case kFlareStar:
      DrawStar(x, y, s * st.star.size / 10000, E, target, frame, st);
      break;
    case kFlareStreak:
      DrawStreak(x, y, s * st.streak.size / 10000, E, target, frame, st);
      break;
    case kFlareRays:
      DrawRays(x, y, s * st.rays.size / 10000, E, target, frame, st);
      break;
    case kFlareRing: {
      const float R = s * st.ring.size / 10000, T = s * st.ring.thickness / 10000;
      // R is the inner radius, but DrawRing wants the middle one: R 100 and T 20 pass 110, and the
      // ring ends at 120.
      DrawRing(x, y, R + T / 2, T, E, target, frame, st);
      break;
    }
    case kFlareAutoSec:
      // The secondaries get s undivided, since each record scales it by its own sizes.
      DrawAutoSecondaries(x, y, z, s, E, target, frame, st);
      break;
    case kFlareManSec:
      DrawManualSecondaries(x, y, z, s, E, target, frame, st);
      break;
    default:
      break;
  }
}

}  // namespace

// Must run before DrawFlare, which takes the source position from the state and the motion
// reference from the frame.
void PlaceFlareSource(FlareRenderState& s, EffectFrame& f, float x, float y, float z, float refX, float refY,
                      float refZ) {
  s.sourceX = f.sourceX = x;
  s.sourceY = f.sourceY = y;
  s.sourceDepth = f.sourceDepth = z;
  f.referenceX = refX;
  f.referenceY = refY;
  f.referenceDepth = refZ;
}

FlareDrawResult DrawFlare(BMM_Color_64* accumulation, EffectFrame& frame, FlareRenderState& st) {
  FlareDrawResult result;
  const float x = st.sourceX, y = st.sourceY, z = st.sourceDepth;
  FrameBuffer<BMM_Color_64> layer;
  if (WantsLayer(st) && !AllocateFlareLayer(layer, frame)) return result;  // nothing drawn, and no stop
  BMM_Color_64* target = layer.empty() ? accumulation : layer.data();
  result.onScreen = x >= 0 && x < frame.width && y >= 0 && y < frame.height ? 1 : 0;

  float I = st.intensity;
  float fade = 1;
  if (st.distanceFadeOn == 1) fade *= z > 0 ? 0.0f : Fade(std::fabs(z), st.distanceFade);
  if (st.centerFadeOn == 1) {
    const float dx = x - frame.width / 2, dy = y - frame.height / 2;  // halves as integers
    fade *=
        Fade(static_cast<float>(FastSqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy)), st.centerFade);
  }
  I *= fade;
  result.fade = fade;
  const float V = SourceVisibility(x, y, z, kElementManSecondary, frame, st);
  result.visibility = V;
  const float s = frame.height * st.size;

  auto strength = [&](FlareElement e) {
    // Percent intensity becomes 0 to 65535, with rays at half. Occlusion then takes away its share
    // of the hidden part: intensity 100, occlusion 50 and visibility 0 give 32768. The clamp holds
    // intensities above 100 within 16 bits.
    const double E0 = Nearest(I / 100.0 * 65535 / (e == kFlareRays ? 2 : 1));
    const float O = st.occlusionAmounts[e];
    return std::clamp(Nearest(E0 * (100 - O + O * V) / 100), 0, 65535);
  };
  HWND window = frame.progressWindow;
  int count = 0;
  for (const ElementStep& step : kOrder) count += st.renderFlags[step.element] == 1;
  int done = 0;
  for (const ElementStep& step : kOrder) {
    const FlareElement e = step.element;
    if (st.renderFlags[e] != 1 || !(result.onScreen || st.offSceneFlags[e] == 1)) continue;
    if (e == kFlareStar && st.star.quantity <= 0) continue;
    // Asked before each element. A stop here leaves the layer unmerged, but elements drawn
    // straight into the accumulation stay there.
    if (!AskToGoOn(window)) {
      result.stopped = 1;
      return result;
    }
    if (window) {
      SendMessage(window, FLT_TEXTMSG, 0, reinterpret_cast<LPARAM>(step.caption));
      PostMessage(window, FLT_PROGRESS, static_cast<WPARAM>(done), count);
    }
    DrawElement(e, x, y, z, s, strength(e), target, frame, st);
    if (window) PostMessage(window, FLT_PROGRESS, static_cast<WPARAM>(done + 1), count);
    ++done;
  }
  if (!layer.empty()) {
    if (st.distanceBlur > 0 || st.soften > 0 || st.motionBlur > 0) {
      if (!AskToGoOn(window) || !BlurLayer(layer, x, y, z, frame, st)) {
        result.stopped = 1;
        return result;
      }
    }
    // Alpha is always merged here; affectAlpha decides in CompositeFlareRow whether it reaches the
    // frame.
    MergeFlareLayer(accumulation, layer, true);
  }
  return result;
}

int BrightenPixel(BMM_Color_64& p, int column, int row, float sourceX, float sourceY, const EffectFrame& frame,
                  const FlareDrawResult& result, const FlareRenderState& st) {
  const double D =
      FastSqrt(static_cast<double>(frame.width) * frame.width + static_cast<double>(frame.height) * frame.height);
  const double dx = column - sourceX, dy = row - sourceY;
  const double d = FastSqrt(dx * dx + dy * dy);
  if (d > D) return 0;
  if (!result.onScreen && st.offSceneFlags[kFlareBrighten] != 1) return 0;
  const float O = st.occlusionAmounts[kFlareBrighten];
  double A = st.brighten / 100.0 * result.fade * (100 - O + O * result.visibility) / 100;
  // The lift falls off with distance as a percentage of the frame diagonal: divided by 1 at the
  // source, by 3 at 16 percent and by about 4.2 at 100.
  A /= 1 + std::pow(d * 100 / D, 0.25);
  float h, l, s;
  rgb2hls(p.r / 65535.0f, p.g / 65535.0f, p.b / 65535.0f, &h, &l, &s);
  // Moves lightness the fraction A of the way to white, keeping hue and saturation: 0.4 with A 0.5
  // becomes 0.7.
  const float lifted = static_cast<float>(l + (1 - l) * A);
  float r, g, b;
  hls2rgb(h, lifted, s, &r, &g, &b);
  auto store = [](float v) {
    const double scaled = std::trunc(static_cast<double>(v) * 65535);
    return static_cast<USHORT>(scaled > 65534 ? 65535 : (scaled < 0 ? 0 : scaled));
  };
  p.r = store(r);
  p.g = store(g);
  p.b = store(b);
  // Alpha is replaced by the new lightness; its old value plays no part.
  if (st.affectAlpha) p.a = store(lifted);
  return 1;
}

int CompositeFlarePixel(BMM_Color_64& p, const BMM_Color_64* accumulation, int width, int column, int row, float* depth,
                        const FlareRenderState& st) {
  // The same index serves depth, so here both buffers start at the frame's first pixel, unlike in
  // CompositeFlareRow.
  const std::size_t i = static_cast<std::size_t>(column) + static_cast<std::size_t>(row) * width;
  CompositeFlareRow(&p, accumulation + i, 1, depth ? depth + i : nullptr, st);
  return 1;
}

void CompositeFlareRow(BMM_Color_64* pixels, const BMM_Color_64* accumulation, int count, float* depth,
                       const FlareRenderState& st) {
  AddPixelsSaturating(pixels, accumulation, static_cast<std::size_t>(count), st.affectAlpha != 0);
  if (!st.affectDepth || !depth) return;
  for (int x = 0; x < count; ++x) {
    const BMM_Color_64& a = accumulation[x];
    // Tests what the flare adds and not the sum, so a bright pixel under a faint flare keeps its
    // depth.
    if (a.r >= 32768 || a.g >= 32768 || a.b >= 32768) depth[x] = st.sourceDepth;
  }
}
