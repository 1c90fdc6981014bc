#pragma once
// Adding an effect image into the frame, pixel by pixel: the steps the glow and the hilight
// share (the glow runs its inferno between the two halves).
#include <cstddef>

#include "host/pixel.h"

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

// Falls linearly from 1 at the camera to 0 at distance F (depths are negative in front).
inline float DistanceFade(float F, float averageDepth) {
  return averageDepth < -F ? 0.0f : (F + averageDepth) / F;
}

// The effect's channels at pixel i before they are added: channels below 1% of full scale
// dropped, then the Perimeter Alpha and Perimeter attenuation and the brightness distance fade.
// false when nothing is left to add.
bool EffectChannels(const BMM_Color_64& effect, const BMM_Color_64& framePixel, std::size_t i,
                    const EffectComposite& k, int c[3]);

// Adds the channels into the frame pixel (saturating) and, by their lightness, raises alpha and
// writes the average source depth.
void AddEffectChannels(const int c[3], BMM_Color_64& framePixel, std::size_t i, const EffectComposite& k);
