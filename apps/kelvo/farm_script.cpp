// The job array's batch script and record.
#include "farm_script.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "frame_memory.h"

namespace fs = std::filesystem;

namespace cli {

// Turns a farm job into text and back: the bash script that each array task runs, and the JSON
// record that is read again later. Frames are first cut by SplitChunks and written as text by
// FramesText; BatchScript then puts each chunk into a case branch, with paths and arguments passed
// through the quoting functions. PathsForScript derives the job's folder from the script's path,
// so the record holds the script's path and not the folder's. Nothing here touches the disk;
// callers write the text and make the folders.
std::string ShellQuote(std::string_view word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_-+./:,=@%") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string q = "'";
  // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and opens
  // them again: it's becomes 'it'\''s'.
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string SbatchQuote(std::string_view value) {
  std::string q = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Takes the longest even run at each position and writes it as a range from three frames on.
// 1,2,3,10,12 gives "1-3,10,12"; 9,7,5 gives "9-5x2". Repeated frames have step 0 and stay single
// items.
std::string FramesText(const std::vector<int>& frames) {
  std::string text;
  std::size_t i = 0;
  while (i < frames.size()) {
    // The longest run from i with one step; two frames are written as two items.
    std::size_t j = i + 1;
    // The difference of two ints can overflow an int, so it is taken in long long.
    const long long step = j < frames.size() ? static_cast<long long>(frames[j]) - frames[i] : 0;
    while (j < frames.size() && static_cast<long long>(frames[j]) - frames[j - 1] == step && step != 0) ++j;
    if (!text.empty()) text += ',';
    if (j - i >= 3) {
      text.append(std::to_string(frames[i])).append("-").append(std::to_string(frames[j - 1]));
      const long long s = step < 0 ? -step : step;
      if (s != 1) text.append("x").append(std::to_string(s));
      i = j;
    } else {
      // One frame is written, not the pair, since the second may open a longer run: 1,5,6,7 gives
      // "1,5-7".
      text += std::to_string(frames[i]);
      ++i;
    }
  }
  return text;
}

std::vector<std::vector<int>> SplitChunks(const std::vector<int>& frames, int size) {
  std::vector<std::vector<int>> chunks;
  // A size of 0 would leave i where it is and the loop without end.
  if (size < 1) size = 1;
  for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(size)) {
    const std::size_t end = std::min(frames.size(), i + static_cast<std::size_t>(size));
    chunks.emplace_back(frames.begin() + static_cast<std::ptrdiff_t>(i),
                        frames.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return chunks;
}

// Only the last extension is dropped: /a/shot.v2.sh gives the folder /a/shot.v2.farm.
FarmPaths PathsForScript(const std::string& script) {
  const fs::path p(script);
  return {script, (p.parent_path() / (p.stem().string() + ".farm")).string()};
}

std::string JobIndexFile(const std::string& id) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string dir;
  // A relative XDG_STATE_HOME is passed over, since the result must not depend on the current
  // folder.
  if (state && *state == '/')
    dir = state;
  else if (home && *home)
    dir = std::string(home) + "/.local/state";
  else
    return "";
  return dir + "/kelvo/farm/" + id;
}

namespace {

bool HasNewline(const std::string& s) { return s.find_first_of("\n\r") != std::string::npos; }

// Text for a comment line: a line break there would end the comment and start a command.
std::string CommentText(std::string s) {
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, '?');
  return s;
}

// The memory --mem asks for, in MiB as Slurm reads it (a bare number is MiB); -1 for no size.
long long SlurmMebibytes(const std::string& mem) {
  if (!mem.empty() && mem.size() < 13 && mem.find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(mem);
  long long bytes = 0;
  std::string why;
  return ParseMemorySize(mem, bytes, why) ? bytes >> 20 : -1;
}

}  // namespace

bool BatchScript(const FarmJob& job, std::string& script, std::string& why) {
  const std::pair<const char*, const std::string*> sbatch[] = {
      {"--chdir", &job.workdir}, {"--partition", &job.partition},   {"--time", &job.time},
      {"--mem", &job.mem},       {"--dependency", &job.dependency}, {"--job-name", &job.name}};
  for (const auto& [option, value] : sbatch)
    if (HasNewline(*value)) {
      why = std::string(option) + " cannot hold a line break";
      return false;
    }
  if (HasNewline(job.paths.folder)) {
    why = "the job's folder \"" + job.paths.folder + "\" has a line break in its name";
    return false;
  }
  std::string s = "#!/bin/bash\n";
  s += "# kelvo farm: frames " + CommentText(job.frames) + " of " + CommentText(job.input) + " in " +
       std::to_string(job.chunks.size()) + " chunk(s), one array task each.\n";
  s += "# Submit: sbatch " + CommentText(ShellQuote(job.paths.script)) + "   Watch: kelvo farm status JOBID\n";
  s += "#SBATCH --array=1-" + std::to_string(job.chunks.size()) + "\n";
  s += "#SBATCH --cpus-per-task=" + std::to_string(job.cpus) + "\n";
  // A task lost with its node (or preempted) goes back into the queue; its frames are written
  // under temporary names and renamed, so the lost attempt leaves none half-written.
  s += "#SBATCH --requeue\n";
  // Slurm expands % patterns over a log's whole path; the task writes its own log instead.
  s += "#SBATCH --output=/dev/null\n";
  for (const auto& [option, value] : sbatch)
    if (!value->empty()) s += std::string("#SBATCH ") + option + "=" + SbatchQuote(*value) + "\n";
  s += "\n";
  s += "kelvo=" + ShellQuote(job.kelvo) + "\n";
  s += "farm=" + ShellQuote(job.paths.folder) + "\n";
  s += "task=\"${SLURM_ARRAY_TASK_ID:?runs as a task of a Slurm job array: sbatch this script}\"\n";
  s += "exec >>\"$farm/logs/chunk-$task.log\" 2>&1 || exit 1\n";
  s += "case \"$task\" in\n";
  for (std::size_t k = 0; k < job.chunks.size(); ++k)
    s += "  " + std::to_string(k + 1) + ") frames=" + ShellQuote(job.chunks[k]) + " ;;\n";
  s += "  *) echo \"kelvo farm: this job has no chunk $task\"; exit 2 ;;\n";
  s += "esac\n";
  s += "echo \"== $(date -u +%Y-%m-%dT%H:%M:%SZ) job ${SLURM_ARRAY_JOB_ID}_$task on $(hostname)"
       " (restart ${SLURM_RESTART_COUNT:-0}): frames $frames\"\n";
  s += "rm -f \"$farm/state/chunk-$task.exit\"\n";
  s += "echo \"$SLURM_ARRAY_JOB_ID\" >\"$farm/state/chunk-$task.job\"\n";
  // The memory Slurm gives the task is the render's budget (unless the render options set one):
  // a frame too large for it is refused with its reason, where the task would be killed.
  const bool ownBudget =
      std::find(job.renderArgs.begin(), job.renderArgs.end(), "--max-memory") != job.renderArgs.end();
  if (!ownBudget) {
    s += "mem=\"${SLURM_MEM_PER_NODE:-}\"\n";
    s += "case \"${SLURM_MEM_PER_CPU:-}\" in ''|*[!0-9]*) ;; *) [ -n \"$mem\" ] ||"
         " mem=$((SLURM_MEM_PER_CPU * ${SLURM_CPUS_PER_TASK:-1})) ;; esac\n";
    if (const long long asked = SlurmMebibytes(job.mem); asked > 0)
      s += "[ -n \"$mem\" ] || mem=" + std::to_string(asked) + "\n";
    s += "case \"$mem\" in ''|0|*[!0-9]*) mem= ;; esac\n";
  }
  s += "\"$kelvo\" render " + ShellQuote(job.input) + " -o " + ShellQuote(job.output) +
       " --frames=\"$frames\" --threads \"${SLURM_CPUS_PER_TASK:-1}\"";
  if (!ownBudget) s += " ${mem:+\"--max-memory=${mem}M\"}";
  for (const std::string& a : job.renderArgs) s += " " + ShellQuote(a);
  s += "\n";
  s += "code=$?\n";
  s += "echo \"$code $SLURM_ARRAY_JOB_ID\" >\"$farm/state/.chunk-$task.exit.$$\" &&\n";
  s += "  mv -f \"$farm/state/.chunk-$task.exit.$$\" \"$farm/state/chunk-$task.exit\"\n";
  s += "exit \"$code\"\n";
  script = std::move(s);
  return true;
}

namespace {

// The record's text fields, written and read by the one table.
constexpr std::pair<const char*, std::string FarmJob::*> kTextFields[] = {
    {"kelvo", &FarmJob::kelvo},          {"workdir", &FarmJob::workdir}, {"name", &FarmJob::name},
    {"input", &FarmJob::input},          {"output", &FarmJob::output},   {"frames", &FarmJob::frames},
    {"partition", &FarmJob::partition},  {"time", &FarmJob::time},       {"mem", &FarmJob::mem},
    {"dependency", &FarmJob::dependency}};

}  // namespace

std::string RecordText(const FarmJob& job) {
  nlohmann::ordered_json j;
  j["script"] = job.paths.script;
  for (const auto& [key, field] : kTextFields) j[key] = job.*field;
  j["chunks"] = job.chunks;
  j["render"] = job.renderArgs;
  j["cpus"] = job.cpus;
  return j.dump(2) + "\n";
}

bool ParseRecord(const std::string& text, FarmJob& job, std::string& why) {
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    // Fields are filled one by one after the reset, so a missing key or wrong type leaves job half
    // filled when false is returned.
    job = FarmJob{};
    job.paths = PathsForScript(j.at("script").get<std::string>());
    for (const auto& [key, field] : kTextFields) job.*field = j.at(key).get<std::string>();
    job.chunks = j.at("chunks").get<std::vector<std::string>>();
    job.renderArgs = j.at("render").get<std::vector<std::string>>();
    job.cpus = j.at("cpus").get<int>();
  } catch (const nlohmann::json::exception& e) {
    why = std::string("not a farm job record (") + e.what() + ")";
    return false;
  }
  if (job.chunks.empty()) {
    why = "the farm job record names no chunks";
    return false;
  }
  return true;
}

std::string RerunCommand(const FarmJob& job, int chunk) {
  // Options on the sbatch command line override the script's #SBATCH lines, so chunk 2 runs alone
  // with --array=3.
  std::string cmd = "sbatch --array=" + std::to_string(chunk + 1);
  // The first run's dependency has done its work; kept, it would hold the rerun for ever when the
  // job it names ended badly (Slurm: DependencyNeverSatisfied).
  if (!job.dependency.empty()) cmd += " --dependency=";
  return cmd + " " + ShellQuote(job.paths.script);
}

}  // namespace cli
