/*
 * Keeps the host's time settings in process-wide atomics, with a per-thread count that overrides
 * the animate switch.
 */
#include "host/anim_time.h"

#include <atomic>

namespace {
std::atomic<int> g_ticksPerFrame{160};
std::atomic<TimeValue> g_animStart{0};
std::atomic<TimeValue> g_animEnd{100 * 160};
std::atomic<bool> g_animating{false};
}  // namespace

int GetTicksPerFrame() { return g_ticksPerFrame.load(); }
// Rates below 1 are ignored and the old one stays. The animation range is in ticks and isn't
// rescaled.
void SetTicksPerFrame(int ticks) {
  if (ticks >= 1) g_ticksPerFrame = ticks;
}
TimeValue GetAnimStart() { return g_animStart.load(); }
TimeValue GetAnimEnd() { return g_animEnd.load(); }
Interval GetAnimRange() { return Interval(g_animStart.load(), g_animEnd.load()); }
void SetAnimRange(Interval range) {
  g_animStart = range.Start();
  g_animEnd = range.End();
}
namespace {
// A count, so guards can nest: when the inner of two ends, 1 remains.
thread_local int t_animateOff = 0;
}  // namespace

AnimateOffHere::AnimateOffHere() { ++t_animateOff; }
AnimateOffHere::~AnimateOffHere() { --t_animateOff; }

BOOL Animating() { return t_animateOff == 0 && g_animating.load() ? 1 : 0; }
void AnimateOn() { g_animating = true; }
void AnimateOff() { g_animating = false; }
