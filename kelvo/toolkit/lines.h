#pragma once
// The one loop over the rows or lines of a pass. Each line must read and write only what
// belongs to it (its own pixels, its own scratch), so that lines can run on any number of
// threads without changing a bit.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "host/pixel.h"
#include "host/window.h"

// Per-worker scratch, reused from line to line so hot loops do not allocate.
struct LineScratch {
  std::vector<double> a, b;
  std::vector<float> f;
  std::vector<BMM_Color_64> pixels;
  std::vector<BMM_Color_fl> floatPixels;
  std::vector<unsigned char> bytes;
  std::vector<std::int64_t> sums;
};

// Where a pass reports: before each line, progress (first + line x step, total) is posted and
// the window asked whether to stop; step 2 numbers the lines of one field by their rows. No
// window: nothing is reported.
struct LineReport {
  HWND window = nullptr;
  int total = 0;
  int first = 0;
  int step = 1;
  bool progress = true;   // false: only the stop query
  bool stopQuery = true;  // false: only progress (a pass that cannot be stopped)
};

// Only the stop query before each line, no progress.
inline LineReport StopQueriesOnly(HWND window) {
  LineReport r{window, 0, 0, 1};
  r.progress = false;
  return r;
}

// Sends the stop query with a zeroed int; true to go on.
bool AskToGoOn(HWND window);

// What line n of a pass reports; true to go on.
bool ReportLineOf(const LineReport& report, int line);

// Runs body(line, scratch) for line = 0 .. count - 1, always one line after the other in order:
// for passes in which a line reads what earlier lines wrote (a splat whose ties go to the
// source met first). Returns 0 when the window asked to stop, or when a body that answers bool
// answered false (a row that could not be read or written); lines already done stay done.
// Else 1.
template <class Body>
int ForEachLineInOrder(int count, const LineReport& report, Body&& body) {
  LineScratch scratch;
  for (int i = 0; i < count; ++i) {
    if (report.window && !ReportLineOf(report, i)) return 0;
    if constexpr (std::is_same_v<decltype(body(i, scratch)), bool>) {
      if (!body(i, scratch)) return 0;
    } else {
      body(i, scratch);
    }
  }
  return 1;
}

// The engine of the parallel loops: runs range(context, begin, end, scratch) over [0, count) in
// blocks of `grain` lines on the line threads. With a window, the lines are reported in waves
// on the calling thread, each line before it runs, so progress only rises and a stop answered
// at line n leaves exactly lines 0 .. n - 1 done, as one thread would. 0 when stopped or when a
// range answered false; else 1.
using LineRangeFn = bool (*)(void* context, int begin, int end, LineScratch& scratch);
int RunLineRanges(int count, int grain, const LineReport& report, void* context, LineRangeFn range);

// How many threads the line loops use: all cores unless the process limits its parallelism
// (tbb::global_control, as `kelvo render --threads` does).
int LineThreads();

// Runs body(begin, end, scratch) over consecutive ranges of at most `grain` lines that together
// cover 0 .. count - 1, ranges in any order and at the same time: for passes that treat a block
// of lines together (a block of columns read row by row).
template <class Body>
int ForEachLineRange(int count, int grain, const LineReport& report, Body&& body) {
  using B = std::remove_reference_t<Body>;
  auto range = [](void* context, int begin, int end, LineScratch& scratch) -> bool {
    B& b = *static_cast<B*>(context);
    if constexpr (std::is_same_v<decltype(b(begin, end, scratch)), bool>)
      return b(begin, end, scratch);
    else
      b(begin, end, scratch);
    return true;
  };
  return RunLineRanges(count, grain, report, const_cast<std::remove_const_t<B>*>(&body), range);
}

// The same for independent lines, one at a time, in any order and at the same time. A body that
// answers false ends the loop with 0 (other lines may still have run).
template <class Body>
int ForEachLine(int count, const LineReport& report, Body&& body) {
  return ForEachLineRange(count, 1, report, [&body](int begin, int end, LineScratch& scratch) {
    for (int i = begin; i < end; ++i) {
      if constexpr (std::is_same_v<decltype(body(i, scratch)), bool>) {
        if (!body(i, scratch)) return false;
      } else {
        body(i, scratch);
      }
    }
    return true;
  });
}
template <class Body>
int ForEachLine(int count, Body&& body) {
  return ForEachLine(count, LineReport{}, static_cast<Body&&>(body));
}
