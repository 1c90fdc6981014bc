#pragma once
// Host time: ticks, the animation range and whether changes set keys.
#include "host/types.h"

HOST_API int GetTicksPerFrame();  // 160 unless the host program sets another rate
HOST_API void SetTicksPerFrame(int ticks);
HOST_API TimeValue GetAnimStart();
HOST_API TimeValue GetAnimEnd();
HOST_API Interval GetAnimRange();
HOST_API void SetAnimRange(Interval range);
HOST_API BOOL Animating();
HOST_API void AnimateOn();
HOST_API void AnimateOff();

// While one lives on this thread, Animating() answers 0 here (other threads keep the user's
// setting): defaults built on demand hold plain values whatever the animate mode.
class HOST_API AnimateOffHere {
 public:
  AnimateOffHere();
  ~AnimateOffHere();
  AnimateOffHere(const AnimateOffHere&) = delete;
  AnimateOffHere& operator=(const AnimateOffHere&) = delete;
};
