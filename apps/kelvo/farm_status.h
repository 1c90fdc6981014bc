#pragma once
// `kelvo farm status`: what Slurm says of a job array's tasks, what they left in the job's
// folder, and which frames are on disk, judged chunk by chunk.
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A task as squeue (queued or running) or scontrol (also finished) reports it.
struct SlurmTask {
  long long job = 0;  // the array job id
  int task = 0;       // the array task id: the chunk's number
  std::string state, reason, node;
  int restarts = 0;
  std::string command;  // the script it runs, where asked for
};
// Lines "ARRAYJOB|TASK|STATE|REASON|NODE[|COMMAND]" from squeue -h -r -o '%F|%K|%T|%r|%N[|%o]'.
std::vector<SlurmTask> ParseSqueue(const std::string& text);
// `scontrol show job ID`: one record per array task, separated by blank lines.
std::vector<SlurmTask> ParseScontrol(const std::string& text);
// The Command= line of `scontrol show job` (the script a job runs); "" when there is none.
std::string ScontrolCommand(const std::string& text);

enum class ChunkState { Done, Running, Pending, Failed };
const char* ChunkStateName(ChunkState s);

struct ChunkVerdict {
  ChunkState state = ChunkState::Failed;
  std::string detail;  // why, for failed ones; where or why waiting, for the others
};
// queued: the chunk's task in squeue, if any; finished: its last record in scontrol, if any;
// exitCode: the code the task's render ended with, if it recorded one; missing: how many of its
// frames are not on disk.
ChunkVerdict JudgeChunk(const SlurmTask* queued, const SlurmTask* finished, std::optional<int> exitCode, int missing);

}  // namespace cli
