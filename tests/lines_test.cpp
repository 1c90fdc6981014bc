// The parallel line loops: every line once, and with a window the same progress and stop
// answers as one thread gives.
#include "kelvo/toolkit/lines.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <utility>
#include <vector>

namespace {

// Records progress; answers the stop query with 1 on query number stopAt.
class Window : public HostWindow {
 public:
  std::vector<int> progress;
  int queries = 0;
  int stopAt = -1;
  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == FLT_PROGRESS) progress.push_back(static_cast<int>(wParam));
    if (msg == FLT_CHECKABORT && queries++ == stopAt) *reinterpret_cast<int*>(lParam) = 1;
    return 0;
  }
};

}  // namespace

TEST(Lines, RangesCoverEveryLineOnce) {
  for (int grain : {1, 7, 64}) {
    std::vector<std::atomic<int>> seen(1000);
    std::atomic<bool> tooLong{false};
    ASSERT_EQ(ForEachLineRange(1000, grain, LineReport{},
                               [&](int begin, int end, LineScratch&) {
                                 if (end - begin > grain) tooLong = true;
                                 for (int i = begin; i < end; ++i) ++seen[i];
                               }),
              1);
    EXPECT_FALSE(tooLong) << grain;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], 1) << grain << " " << i;
  }
}

// A stop answered at line 300 of 1000 leaves lines 0 .. 299 done and no other, on one thread
// and on several; progress rises line by line up to the line that was asked.
TEST(Lines, StopLeavesExactlyTheLinesBefore) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Window window;
    window.stopAt = 300;
    std::vector<std::atomic<int>> done(1000);
    EXPECT_EQ(ForEachLine(1000, LineReport{&window, 999, 0, 1}, [&](int i, LineScratch&) { ++done[i]; }), 0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(done[i], i < 300 ? 1 : 0) << i;
    ASSERT_EQ(window.progress.size(), 301u);
    for (int i = 0; i <= 300; ++i) ASSERT_EQ(window.progress[i], i);
  }
}

TEST(Lines, AFailedLineEndsTheLoop) {
  std::atomic<int> ran{0};
  EXPECT_EQ(ForEachLine(500,
                        [&](int i, LineScratch&) {
                          ++ran;
                          return i != 123;
                        }),
            0);
  EXPECT_GE(ran.load(), 1);
  EXPECT_EQ(ForEachLine(500, [&](int, LineScratch&) { return true; }), 1);
}
