// The row registry and the summary table printed after Google Benchmark's own output.
#include "report.h"

#include <utility>

#include "bench.h"

namespace bench {

namespace {

// A function-local static is built on first use, so the list exists whenever the first row is
// added.
std::vector<Row>& RowList() {
  static std::vector<Row> rows;
  return rows;
}

}  // namespace

// The row's name is both the benchmark's name and the key under which the summary finds its
// result, so names must be unique. Wall time is used because CPU time of the calling thread would
// miss work done on worker threads.
benchmark::internal::Benchmark* AddRow(const Row& row, std::function<void(benchmark::State&)> fn) {
  RowList().push_back(row);
  return benchmark::RegisterBenchmark(row.name.c_str(), [fn = std::move(fn)](benchmark::State& state) { fn(state); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

const std::vector<Row>& Rows() { return RowList(); }

std::string SizeName(int height) { return std::to_string(height) + "p"; }
std::string MemcpyRow(int height) { return "Floor/memcpy/" + SizeName(height); }

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    const bool median = run.run_type == Run::RT_Aggregate;
    // Of the aggregates only the median is kept; mean, deviation and the like are passed over.
    if (median && run.aggregate_name != "median") continue;
    // function_name leaves out suffixes such as "/real_time", so the key equals the registered row
    // name.
    Result& r = results_[run.run_name.function_name];
    // Without this a single run reported after the median would replace it. Otherwise the newest
    // result wins, cleared first so no old error or counter stays behind.
    if (r.median && !median) continue;
    r = Result{};
    r.median = median;
    if (run.error_occurred) {
      r.error = run.error_message;
      continue;
    }
    // Every row is registered in milliseconds.
    r.ms = run.GetAdjustedRealTime();
    if (auto it = run.counters.find(kPeakFrames); it != run.counters.end()) r.peakFrames = it->second.value;
  }
}

void SummaryReporter::PrintSummary(std::FILE* out, int threads, int cores) const {
  auto timeOf = [&](const std::string& name) -> double {
    // 0 stands for no usable time, whether the row was filtered out or failed; the callers then
    // leave "-" in the column.
    auto it = results_.find(name);
    return it == results_.end() || !it->second.error.empty() ? 0 : it->second.ms;
  };
  std::fprintf(out, "\nSummary: %d thread%s (of %d cores); ratios are this row's time over the other's\n", threads,
               threads == 1 ? "" : "s", cores);
  std::fprintf(out, "%-32s %10s %9s %9s  %-22s %9s %11s\n", "benchmark", "ms/frame", "Mpx/s", "vs peer", "peer",
               "vs memcpy", "peak frames");
  for (const Row& row : Rows()) {
    auto it = results_.find(row.name);
    if (it == results_.end()) continue;  // filtered out
    const Result& r = it->second;
    if (!r.error.empty()) {
      std::fprintf(out, "%-32s error: %s\n", row.name.c_str(), r.error.c_str());
      continue;
    }
    char peer[16] = "-", floor[16] = "-", peak[16] = "-";
    // Above 1 means slower than the peer: 12 ms against 8 ms prints 1.50x.
    if (const double t = row.peer.empty() ? 0 : timeOf(row.peer); t > 0)
      std::snprintf(peer, sizeof peer, "%.2fx", r.ms / t);
    if (const double t = row.floor.empty() ? 0 : timeOf(row.floor); t > 0)
      std::snprintf(floor, sizeof floor, "%.1fx", r.ms / t);
    if (row.memory && r.peakFrames >= 0) std::snprintf(peak, sizeof peak, "%.2f", r.peakFrames);
    // Pixels per millisecond over 1000 is megapixels per second: 2073600 pixels in 2 ms give
    // 1036.8.
    const double mpx = r.ms > 0 ? row.pixels / (r.ms * 1e3) : 0;
    std::fprintf(out, "%-32s %10.3f %9.1f %9s  %-22s %9s %11s\n", row.name.c_str(), r.ms, mpx, peer,
                 row.peer.empty() ? "-" : row.peer.c_str(), floor, peak);
  }
  std::fprintf(out,
               "peak frames: heap in use at a render's peak above what was live before it, in frames of "
               "width x height x 8 bytes\n");
}

}  // namespace bench
