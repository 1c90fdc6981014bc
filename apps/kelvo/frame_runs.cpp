// Frame-file work spread over the cores at a lower priority than the filters. The queue filters
// one frame at a time and every later frame waits for it; frames being read and written beside
// it take the threads the filters leave idle, never the filters' own.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "frame_internal.h"
#include "kelvo/toolkit/race_detector.h"

namespace cli::frame_detail {

using race_detector::HandOver;
using race_detector::TakeOver;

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
