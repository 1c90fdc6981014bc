#pragma once
// A shot split over a Slurm job array: its chunks, the batch script every task runs, and the
// record (job.json) that `kelvo farm status` reads back. Pure text work, no Slurm needed.
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// One word for a POSIX shell, single-quoted unless it is plainly safe: spaces, quotes, `$`,
// backticks, backslashes and newlines reach the program unchanged.
std::string ShellQuote(std::string_view word);
// A value of an `#SBATCH` line: double-quoted with `\` before `"` and `\`, the way sbatch reads
// those lines (an unquoted `#` would start a comment there).
std::string SbatchQuote(std::string_view value);

// Frames as --frames text: runs with one step become "a-b" or "a-bxs", the rest a comma list.
std::string FramesText(const std::vector<int>& frames);
// The frames, in their order, cut into chunks of at most `size`.
std::vector<std::vector<int>> SplitChunks(const std::vector<int>& frames, int size);

// Where a job's files live: the script, and beside it the folder <script stem>.farm with the
// record, the settings copies, each chunk's log and the tasks' state markers.
struct FarmPaths {
  std::string script, folder;
  std::string Record() const { return folder + "/job.json"; }
  std::string Settings() const { return folder + "/settings"; }
  std::string Logs() const { return folder + "/logs"; }
  std::string State() const { return folder + "/state"; }
  std::string Log(int chunk) const { return Logs() + "/chunk-" + std::to_string(chunk) + ".log"; }
  // "CODE JOBID" once a task's render has ended; removed when the task starts again.
  std::string ExitMarker(int chunk) const { return State() + "/chunk-" + std::to_string(chunk) + ".exit"; }
  // The array job that last started the chunk (a rerun is another job).
  std::string JobMarker(int chunk) const { return State() + "/chunk-" + std::to_string(chunk) + ".job"; }
  // One job id a line, for every submission through `kelvo farm slurm --submit`.
  std::string Submitted() const { return State() + "/submitted"; }
};
FarmPaths PathsForScript(const std::string& script);

// Where `--submit` notes which script a job id runs, for status once Slurm has forgotten the
// job: $XDG_STATE_HOME/kelvo/farm/ID (default ~/.local/state); "" without a home.
std::string JobIndexFile(const std::string& id);

// Everything a job array needs; every path absolute.
struct FarmJob {
  FarmPaths paths;
  std::string kelvo;    // the program every node runs
  std::string workdir;  // where the tasks start: the submitting folder, for relative paths in options
  std::string name;     // the job's name in the queue
  std::string input, output, frames;
  std::vector<std::string> chunks;      // each chunk's frames as --frames text; chunk k is task k + 1
  std::vector<std::string> renderArgs;  // the render options after input and output, exactly as passed
  int cpus = 1;
  std::string partition, time, mem, dependency;  // "" leaves Slurm's default
};

// The batch script; false with why when a value cannot be carried (a newline in a path or an
// #SBATCH value).
bool BatchScript(const FarmJob& job, std::string& script, std::string& why);

// job.json and back.
std::string RecordText(const FarmJob& job);
bool ParseRecord(const std::string& text, FarmJob& job, std::string& why);

// The command that runs chunk k (0-based) again as task k + 1 of a new array job.
std::string RerunCommand(const FarmJob& job, int chunk);

}  // namespace cli
