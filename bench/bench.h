#pragma once
// What the benchmark files share: every benchmark is registered as a row of the summary,
// with the pixels one iteration handles, its peer and its bandwidth floor.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string name;
  double pixels = 0;    // per iteration
  std::string peer;     // the benchmark it is compared with; "" for none
  std::string floor;    // the memcpy of a frame of its size; "" for none
  bool memory = false;  // reports its heap peak as the counter kPeakFrames
};

// The heap peak of one render above what was live before it, in frames of 8 bytes a pixel.
inline constexpr const char* kPeakFrames = "peak_frames";

// Registers fn under row.name, timed in wall-clock milliseconds (work runs on several threads).
benchmark::internal::Benchmark* AddRow(const Row& row, std::function<void(benchmark::State&)> fn);
const std::vector<Row>& Rows();

// The floor row of a frame size, and the name of a size ("1080p", "2160p").
std::string SizeName(int height);
std::string MemcpyRow(int height);

void RegisterFilterBenchmarks();
void RegisterToolkitBenchmarks();
void RegisterPeerBenchmarks();
// Settings-stream loads: hostile streams beside a real file (time and heap peak, not in the summary).
void RegisterStreamBenchmarks();
// The tree copies a preview restart makes (time and heap, not in the summary).
void RegisterTreeCopyBenchmarks();
// One render of a gradient bar's picture, its copy of the gradient included (not in the summary).
void RegisterGradientBarBenchmarks();
// Limits OpenCV's own thread pool as the oneTBB limit does the rest.
void SetPeerThreads(int threads);

}  // namespace bench
