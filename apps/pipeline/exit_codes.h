#pragma once
// The exit codes the hosts' programs share: 0 done, 1 a frame or file failed, 2 a usage error,
// 4 another run is writing the same output, 130 interrupted.

namespace cli {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kExitUnfinished = 3;  // `farm status`: chunks still pending or running
constexpr int kExitBusy = 4;        // `render`: another run holds frames of the same output

}  // namespace cli
