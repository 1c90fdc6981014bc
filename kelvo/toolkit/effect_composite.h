#pragma once
// Adding an effect image into the frame, pixel by pixel: the steps the glow and the hilight
// share (the glow runs its inferno between the two halves).
#include <cstddef>
#include <vector>

#include "host/bitmap.h"
#include "host/pixel.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/effect_state.h"
#include "kelvo/toolkit/lines.h"

struct EffectComposite {
  int filter = 0;                        // the source filter (SourceFilter)
  const unsigned char* flags = nullptr;  // SelectionFlags
  const float* coverage = nullptr;       // the Perimeter filter's coverage map
  int brightFadeOn = 0;
  float brightFade = 0;
  float averageDepth = 0;
  int affectAlpha = 0, affectZ = 0;
  float* depth = nullptr;  // the frame's depth channel, when fetched
};

// The composite settings of a renderer's state; coverage is its Perimeter coverage map.
inline EffectComposite CompositeSettingsOf(const SelectionEffectState& s, const float* coverage) {
  EffectComposite k;
  k.filter = s.select.filter;
  k.flags = s.flags.data();
  k.coverage = coverage;
  k.brightFadeOn = s.brightFadeOn;
  k.brightFade = s.brightFade;
  k.averageDepth = s.averageDepth;
  k.affectAlpha = s.affectAlpha;
  k.affectZ = s.affectZ;
  k.depth = s.depth;
  return k;
}

// Falls linearly from 1 at the camera to 0 at distance F (depths are negative in front).
inline float DistanceFade(float F, float averageDepth) { return averageDepth < -F ? 0.0f : (F + averageDepth) / F; }

// The effect's channels at pixel i before they are added: channels below 1% of full scale
// dropped, then the Perimeter Alpha and Perimeter attenuation and the brightness distance fade.
// false when nothing is left to add.
bool EffectChannels(const BMM_Color_64& effect, const BMM_Color_64& framePixel, std::size_t i, const EffectComposite& k,
                    int c[3]);

// Adds the channels into the frame pixel (saturating) and, by their lightness, raises alpha and
// writes the average source depth.
void AddEffectChannels(const int c[3], BMM_Color_64& framePixel, std::size_t i, const EffectComposite& k);

// Reads, changes (composite(row pixels, y)) and writes back every row in output order, with a
// stop query before each row. Rows are independent: each reads and writes only its own pixels
// and depths. 0 when stopped or when a row could not be written; rows done stay done.
template <class RowFn>
int CompositeFrameRows(HWND window, Bitmap* frame, const EffectFrame& f, RowFn&& composite) {
  for (const RowSpan& span : OutputRowOrder(f).span) {
    const int done = ForEachLine(span.Count(), StopQueriesOnly(window), [&](int i, LineScratch& scratch) {
      const int y = span.Row(i);
      std::vector<BMM_Color_64>& row = scratch.pixels;
      row.resize(static_cast<std::size_t>(f.width));
      frame->GetLinearPixels(0, y, f.width, row.data());
      composite(row.data(), y);
      return frame->PutPixels(0, y, f.width, row.data()) != 0;
    });
    if (!done) return 0;
  }
  return 1;
}
