#pragma once
// Splitting a frame into a sharp foreground and a background to blur, and putting them back,
// from the renderer's coverage and background-colour channels. Only r, g and b are touched.
#include "host/pixel.h"

int CompositeBehind(BMM_Color_64* foreground, BMM_Color_64* background, const BMM_Color_64* image,
                    const float* amount, float* backgroundAmount, const unsigned char* coverage,
                    const BMM_Color_24* backgroundColour, int width, int height);
int BlendByAlpha(BMM_Color_64* image, const BMM_Color_64* foreground, const BMM_Color_64* blurredBackground,
                 const float* amount, const unsigned char* coverage, int width, int height);
// The same on float pixels: the background colour's byte taken as the 16-bit path takes it, the
// foreground kept at 0 or above, nothing else clamped or truncated.
int CompositeBehind(BMM_Color_fl* foreground, BMM_Color_fl* background, const BMM_Color_fl* image, const float* amount,
                    float* backgroundAmount, const unsigned char* coverage, const BMM_Color_24* backgroundColour,
                    int width, int height);
int BlendByAlpha(BMM_Color_fl* image, const BMM_Color_fl* foreground, const BMM_Color_fl* blurredBackground,
                 const float* amount, const unsigned char* coverage, int width, int height);
