#pragma once
// The one loop over the rows or lines of a pass. Each line must read and write only what
// belongs to it (its own pixels, its own scratch), so that lines can run on any number of
// threads without changing a bit.
#include <vector>

#include "host/window.h"

// Per-worker scratch, reused from line to line so hot loops do not allocate.
struct LineScratch {
  std::vector<double> a, b;
  std::vector<float> f;
};

// Where a pass reports: before each line, progress (first + line x step, total) is posted and
// the window asked whether to stop; step 2 numbers the lines of one field by their rows. No
// window: nothing is reported.
struct LineReport {
  HWND window = nullptr;
  int total = 0;
  int first = 0;
  int step = 1;
};

// Posts progress (line, total), then sends the stop query with a zeroed int; true to go on.
bool ReportLine(HWND window, int line, int total);

// Runs body(line, scratch) for line = 0 .. count - 1. Returns 0 when the window asked to stop
// (lines already done stay done), else 1.
template <class Body>
int ForEachLine(int count, const LineReport& report, Body&& body) {
  LineScratch scratch;
  for (int i = 0; i < count; ++i) {
    if (report.window && !ReportLine(report.window, report.first + i * report.step, report.total)) return 0;
    body(i, scratch);
  }
  return 1;
}
template <class Body>
int ForEachLine(int count, Body&& body) {
  return ForEachLine(count, LineReport{}, static_cast<Body&&>(body));
}
