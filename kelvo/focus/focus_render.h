#pragma once
// The focus renderer: Scene Blur, Radial Blur and Focal Node depth of field, in place.
#include <string>
#include <vector>

#include "host/anim_time.h"
#include "host/pixel.h"
#include "host/window.h"
#include "kelvo/toolkit/frame_buffer.h"

class Bitmap;
class ImageFilterInfo;
class JDataNode;

struct FocusRenderState {
  TimeValue time = 0;
  TimeValue fieldTime = 0;  // the second field's parameters: half a frame later
  int mode = 0;
  float affectAlpha = 0;
  // [0] at time, [1] at fieldTime.
  float horizLoss[2] = {0, 0}, vertLoss[2] = {0, 0}, focalRange[2] = {0, 0}, focalLimit[2] = {0, 0};
  int width = 0, height = 0;
  FrameBuffer<BMM_Color_64> image;
  FrameBuffer<float> amount;
  FrameBuffer<float> backgroundAmount;
  std::string nodeName;  // at most 75 characters
  // Distance of the focal object in front of the camera; 0 (the camera plane) when no object
  // is named.
  float focalDistance = 0;
  FrameBuffer<BMM_Color_64> foreground, background;
  // The bitmap's float colour, when it has one, taken through the same steps; empty without.
  bool floats = false;
  FrameBuffer<BMM_Color_fl> floatImage, floatForeground, floatBackground;
};

// Longest focal object name kept; longer names are cut.
constexpr std::size_t kFocusNodeNameMax = 75;

// The filter's render entry: 1 on success, 0 on failure or stop (the bitmap then as far as
// already written). data is the KVFocus_Data root. A bitmap with float pixels has them blurred
// alike, so values above 1 spread as they would through a lens; non-finite values enter as 0.
int RenderFocus(HWND window, JDataNode* data, Bitmap* source, ImageFilterInfo* info);
