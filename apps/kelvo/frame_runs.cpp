// Frame-file work spread over the cores at a lower priority than the filters. The queue filters
// one frame at a time and every later frame waits for it; frames being read and written beside
// it take the threads the filters leave idle, never the filters' own.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "frame_internal.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define KELVO_TELL_RACE_DETECTOR 1
#endif
#endif

namespace cli::frame_detail {
namespace {

// oneTBB hands the runs to its workers and joins them inside its library, where the race
// detector sees nothing; the hand-over and the join are told to it, as the line loops do.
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

}  // namespace

void ForEachRunOfFile(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn) {
  static tbb::task_arena arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
  int started = 0, joined = 0;  // addresses the race detector is told about
  HandOver(&started);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
      TakeOver(&started);
      fn(r.begin(), r.end());
      HandOver(&joined);
    });
  });
  TakeOver(&joined);
}

}  // namespace cli::frame_detail
