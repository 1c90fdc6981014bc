#pragma once
// What the glow's and the hilight's render states share: the settings and buffers that the
// source selection, the colour capture and the composite read. Each renderer's state derives
// from it and adds its own.
#include "host/anim_time.h"
#include "host/pixel.h"
#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/toolkit/selection.h"

struct SelectionEffectState {
  TimeValue time = 0;
  int width = 0, height = 0;
  SourceSettings select;
  int affectAlpha = 0, affectZ = 0;
  float unedited = 0;  // never edited; only asks the selection for the depth channel
  int brightFadeOn = 0;
  float brightFade = 0;
  int sizeFadeOn = 0;
  float sizeFade = 0;
  float size = 0;  // pixels
  int colourMode = 0;
  int userR = 0, userG = 0, userB = 0;  // 16-bit
  float averageDepth = 0;

  FrameBuffer<USHORT> maskValues;  // only for the Mask source with a mask bitmap
  FrameBuffer<unsigned char> flags;
  float* depth = nullptr;  // the frame's depth channel, when wanted
};
