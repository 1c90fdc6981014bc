// The race detector still sees the project's own code through the suppressions `make tsan` uses:
// a race planted in a line loop's body (race_plant.cpp) is reported and named by the body's line,
// and the loops beside it that share nothing report nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string RunPlant() {
  const std::string command = std::string("TSAN_OPTIONS='halt_on_error=0 suppressions=") + KELVO_TSAN_SUPPRESSIONS +
                              "' '" + KELVO_RACE_PLANT + "' 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(RaceDetector, ARacePlantedInALineLoopIsReportedAndNothingElse) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the lines never run at once";
  const std::string out = RunPlant();
  int races = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SUMMARY: ThreadSanitizer:", 0) != 0) continue;
    ++races;
    EXPECT_NE(line.find("data race"), std::string::npos) << line;
    EXPECT_NE(line.find("race_plant.cpp"), std::string::npos) << "not the planted race:\n" << out;
  }
  EXPECT_GE(races, 1) << "the planted race went unreported:\n" << out;
  EXPECT_NE(out.find("WARNING: ThreadSanitizer: data race"), std::string::npos);
  EXPECT_NE(out.find("ForEachLine"), std::string::npos) << "the report does not show the line loop:\n" << out;
}
