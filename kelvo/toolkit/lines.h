#pragma once
// The one loop over the rows or lines of a pass. Each line must read and write only what
// belongs to it (its own pixels, its own scratch), so that lines can run on any number of
// threads without changing a bit.
#include <type_traits>
#include <vector>

#include "host/pixel.h"
#include "host/window.h"

// Per-worker scratch, reused from line to line so hot loops do not allocate.
struct LineScratch {
  std::vector<double> a, b;
  std::vector<float> f;
  std::vector<BMM_Color_64> pixels;
};

// Where a pass reports: before each line, progress (first + line x step, total) is posted and
// the window asked whether to stop; step 2 numbers the lines of one field by their rows. No
// window: nothing is reported.
struct LineReport {
  HWND window = nullptr;
  int total = 0;
  int first = 0;
  int step = 1;
  bool progress = true;  // false: only the stop query
};

// Only the stop query before each line, no progress.
inline LineReport StopQueriesOnly(HWND window) {
  LineReport r{window, 0, 0, 1};
  r.progress = false;
  return r;
}

// Posts progress (line, total), then sends the stop query with a zeroed int; true to go on.
bool ReportLine(HWND window, int line, int total);

// Sends the stop query with a zeroed int; true to go on.
bool AskToGoOn(HWND window);

// Runs body(line, scratch) for line = 0 .. count - 1, always one line after the other in order:
// for passes in which a line reads what earlier lines wrote (a splat whose ties go to the
// source met first). Returns 0 when the window asked to stop, or when a body that answers bool
// answered false (a row that could not be read or written); lines already done stay done.
// Else 1.
template <class Body>
int ForEachLineInOrder(int count, const LineReport& report, Body&& body) {
  LineScratch scratch;
  for (int i = 0; i < count; ++i) {
    if (report.window) {
      bool goOn = report.progress ? ReportLine(report.window, report.first + i * report.step, report.total)
                                  : AskToGoOn(report.window);
      if (!goOn) return 0;
    }
    if constexpr (std::is_same_v<decltype(body(i, scratch)), bool>) {
      if (!body(i, scratch)) return 0;
    } else {
      body(i, scratch);
    }
  }
  return 1;
}

// The same for independent lines, which may run in any order. Runs them in order today.
template <class Body>
int ForEachLine(int count, const LineReport& report, Body&& body) {
  return ForEachLineInOrder(count, report, static_cast<Body&&>(body));
}
template <class Body>
int ForEachLine(int count, Body&& body) {
  return ForEachLine(count, LineReport{}, static_cast<Body&&>(body));
}
