#pragma once
// oneTBB hands work to its threads and joins them inside its library, where the race detector
// sees nothing. Telling it of the hand-over and the join (release before, acquire after, on the
// same address) lets it check what the tasks themselves read and write instead of excusing it.
// Nothing at all outside the race-detector build.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define KELVO_TELL_RACE_DETECTOR 1
#endif
#endif

namespace race_detector {

inline void HandOver([[maybe_unused]] void* token) {
#if defined(KELVO_TELL_RACE_DETECTOR)
  __tsan_release(token);
#endif
}
inline void TakeOver([[maybe_unused]] void* token) {
#if defined(KELVO_TELL_RACE_DETECTOR)
  __tsan_acquire(token);
#endif
}

}  // namespace race_detector
