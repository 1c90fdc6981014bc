// Frame-file work spread over the cores at a lower priority than the filters. The queue filters
// one frame at a time and every later frame waits for it; frames being read and written beside
// it take the threads the filters leave idle, never the filters' own.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "frame_internal.h"
#include "kelvo/toolkit/race_detector.h"

namespace cli::frame_detail {

using race_detector::TakeOver;

void ForEachRunOfFile(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn) {
  static tbb::task_arena arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
  const auto runs = [&fn](const tbb::blocked_range<std::size_t>& r) { fn(r.begin(), r.end()); };
  const auto loop = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), race_detector::TaskBody(runs));
    TakeOver(&runs);  // every task has ended
  };
  // While another frame's file holds the arena's one place for a calling thread, the loop itself
  // is handed to one of the arena's threads, and this thread waits for it.
  arena.execute(race_detector::TaskBody(loop));
  TakeOver(&loop);
}

}  // namespace cli::frame_detail
