#pragma once
// The console output as usual, and at the end one summary row per benchmark: time per frame,
// throughput, and the ratios to its peer and to the memcpy floor of the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // threads: the parallelism every loop was allowed; cores: the machine's.
  void PrintSummary(std::FILE* out, int threads, int cores) const;

 private:
  struct Result {
    double ms = 0;
    double peakFrames = -1;  // -1: not measured
    std::string error;
    bool median = false;  // from repetitions: the median, which later single runs do not replace
  };
  std::map<std::string, Result> results_;
};

}  // namespace bench
