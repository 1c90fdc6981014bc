#include "kelvo/toolkit/lines.h"
#include "kelvo/toolkit/race_detector.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

using race_detector::TakeOver;

// What each line thread keeps. oneTBB's allocator hands a block one thread freed to the next
// thread that asks, out of the race detector's sight; in its build the blocks come from malloc,
// which it follows.
#if defined(KELVO_TELL_RACE_DETECTOR)
using Scratch = tbb::enumerable_thread_specific<LineScratch, std::allocator<LineScratch>>;
#else
using Scratch = tbb::enumerable_thread_specific<LineScratch>;
#endif

// With a window, a pass runs in waves, every thread held at each wave's end. The first wave is
// this share of the pass; each later one lasts about kWaveSeconds at the pace of those before,
// so progress moves and stops are answered some twenty times a second however long the pass,
// and a pass of a few milliseconds holds its threads once or twice instead of at fixed shares.
constexpr int kFirstWaveShare = 16;
constexpr double kWaveSeconds = 0.05;

// Runs lines [begin, end) in blocks of grain on every line thread; false when a range failed.
bool RunRanges(int begin, int end, int grain, void* context, LineRangeFn range,
               Scratch& scratch) {
  const int blocks = (end - begin + grain - 1) / grain;
  if (blocks <= 1 || LineThreads() <= 1) {
    LineScratch& s = scratch.local();
    for (int b = begin; b < end; b += grain)
      if (!range(context, b, std::min(end, b + grain), s)) return false;
    return true;
  }
  std::atomic<bool> ok{true};
  auto blocksOf = [&](const tbb::blocked_range<int>& r) {
    LineScratch& s = scratch.local();
    for (int b = r.begin(); b < r.end() && ok.load(std::memory_order_relaxed); ++b) {
      const int first = begin + b * grain;
      if (!range(context, first, std::min(end, first + grain), s)) ok = false;
    }
  };
  tbb::parallel_for(tbb::blocked_range<int>(0, blocks), race_detector::TaskBody(blocksOf));
  TakeOver(&blocksOf);  // every task has ended
  return ok;
}

}  // namespace

bool AskToGoOn(HWND window) {
  int stop = 0;
  SendMessage(window, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&stop));
  return stop == 0;
}

bool ReportLineOf(const LineReport& r, int line) {
  // Progress is posted so the receiver is never waited on; the stop query must be answered.
  if (r.progress)
    PostMessage(r.window, FLT_PROGRESS, static_cast<WPARAM>(r.first + line * r.step), static_cast<LPARAM>(r.total));
  return !r.stopQuery || AskToGoOn(r.window);
}

int LineThreads() {
  return static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

int RunLineRanges(int count, int grain, const LineReport& report, void* context, LineRangeFn range) {
  if (count <= 0) return 1;
  grain = std::max(grain, 1);
  Scratch scratch;
  if (!report.window) return RunRanges(0, count, grain, context, range, scratch) ? 1 : 0;
  // Waves of whole blocks, so a block is never split by a wave's end.
  const auto wholeBlocks = [grain, count](double lines) {
    const double blocks = std::ceil(std::min(lines, static_cast<double>(count)) / grain);
    return std::max(grain, static_cast<int>(blocks) * grain);
  };
  const auto begin = std::chrono::steady_clock::now();
  int wave = wholeBlocks(std::ceil(static_cast<double>(count) / kFirstWaveShare));
  for (int start = 0; start < count;) {
    const int end = std::min(count, start + wave);
    int reached = start;
    while (reached < end && ReportLineOf(report, reached)) ++reached;
    if (reached > start && !RunRanges(start, reached, grain, context, range, scratch)) return 0;
    if (reached < end) return 0;
    start = end;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    wave = seconds > 0 ? wholeBlocks(end * (kWaveSeconds / seconds)) : count;
  }
  return 1;
}
