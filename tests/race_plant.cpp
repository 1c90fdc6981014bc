// Run by race_detector_test, built only with the race detector: a data race planted in the body of
// a line loop, beside loops that share nothing, for the detector to find.
#include <atomic>
#include <chrono>
#include <vector>

#include "kelvo/toolkit/lines.h"

// Both lines of a loop write it, unsynchronised on purpose; seen from outside this file, so the
// compiler keeps every write.
int planted = 0;

namespace {

// Two lines that meet before they write, so they run at once on two threads. The meeting is
// relaxed: it must not order the writes for the detector. Some rounds, in case one is missed.
void PlantRace() {
  for (int round = 0; round < 8; ++round) {
    std::atomic<int> arrived{0};
    ForEachLine(2, [&](int line, LineScratch&) {
      arrived.fetch_add(1, std::memory_order_relaxed);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (arrived.load(std::memory_order_relaxed) < 2 && std::chrono::steady_clock::now() < until) {
      }
      planted = line;
    });
  }
}

// Lines and ranges that write only their own, each with a loop of its own inside whose lines use
// their thread's scratch: whatever the detector reports here is a hand-off it was not told of.
// Some rounds, so that the memory one loop freed goes to another thread's next loop.
int ShareNothing() {
  std::vector<int> rows(256);
  for (int round = 0; round < 20; ++round) {
    ForEachLineRange(256, 8, LineReport{}, [&](int begin, int end, LineScratch& scratch) {
      for (int y = begin; y < end; ++y) {
        std::vector<int> columns(64);
        ForEachLine(64, [&](int x, LineScratch& inner) {
          inner.a.assign(256, x);
          columns[x] = static_cast<int>(inner.a[255]) * y;
        });
        scratch.sums.assign(1, 0);
        for (int c : columns) scratch.sums[0] += c;
        rows[y] = static_cast<int>(scratch.sums[0]);
      }
    });
  }
  int sum = 0;
  for (int r : rows) sum += r;
  return sum;
}

}  // namespace

int main() {
  const int sum = ShareNothing();
  PlantRace();
  return sum == 2016 * 32640 ? 0 : 1;
}
