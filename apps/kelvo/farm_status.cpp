// `kelvo farm status`: a job array's chunks from squeue, scontrol, the tasks' markers and the
// frames on disk. Accounting may be off, so nothing here asks sacct.
#include "farm_status.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "commands.h"
#include "farm_run.h"
#include "farm_script.h"
#include "sequence.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// Works out the state of each chunk of a job array and prints it, at once or, when waiting, after
// no chunk is running or pending. FindJob turns a job id, script or folder into the job's record.
// Gather collects the array jobs that worked on it, asks squeue and scontrol about them, and looks
// for each chunk's frames and markers. JudgeChunk weighs these into one verdict per chunk.
// RunFarmStatus repeats the round while waiting and turns the counts into the exit code.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  // The rest after the last separator is a part too, so empty text gives one empty part and "a||b"
  // three.
  parts.push_back(text.substr(start));
  return parts;
}

bool ToNumber(const std::string& s, long long& v) {
  // Up to 18 digits fit a long long, so stoll cannot throw here. Signs and spaces are refused.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return false;
  v = std::stoll(s);
  return true;
}

}  // namespace

std::vector<SlurmTask> ParseSqueue(const std::string& text) {
  std::vector<SlurmTask> tasks;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = Split(line, '|');
    long long job = 0, task = 0;
    // A line without a numeric job and task, as for a job that is no array, is dropped.
    if (f.size() < 5 || !ToNumber(f[0], job) || !ToNumber(f[1], task)) continue;
    SlurmTask t{job, static_cast<int>(task), f[2], f[3], f[4], 0, ""};
    // The command comes last, so a '|' in its path stays in it.
    if (f.size() > 5) t.command = line.substr(f[0].size() + f[1].size() + f[2].size() + f[3].size() + f[4].size() + 5);
    tasks.push_back(std::move(t));
  }
  return tasks;
}

// Reads scontrol's key=value records, each started by JobId and ended by a blank line, the next
// JobId or the end of the text. flush hands over the collected task and resets it.
std::vector<SlurmTask> ParseScontrol(const std::string& text) {
  std::vector<SlurmTask> tasks;
  SlurmTask t;
  bool any = false;
  auto flush = [&] {
    // Job and task stay 0 unless plain numbers were read, so a record for a range of waiting
    // tasks, such as ArrayTaskId=3-10, is dropped.
    if (any && t.job > 0 && t.task > 0) tasks.push_back(t);
    t = SlurmTask{};
    any = false;
  };
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t") == std::string::npos) {
      flush();
      continue;
    }
    // The blank check above means a non-blank character exists, so lead is a valid position for
    // compare, which throws beyond the end.
    const std::size_t lead = line.find_first_not_of(' ');
    // Paths stand alone on their lines and may hold spaces and '='; nothing there is wanted.
    if (line.compare(lead, 8, "Command=") == 0 || line.compare(lead, 8, "WorkDir=") == 0 ||
        line.compare(lead, 4, "Std") == 0)
      continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      const std::size_t eq = w.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
      long long n = 0;
      if (key == "JobId") {
        if (any) flush();
        any = true;
      } else if (key == "ArrayJobId" && ToNumber(value, n)) {
        t.job = n;
      } else if (key == "ArrayTaskId" && ToNumber(value, n)) {
        t.task = static_cast<int>(n);
      } else if (key == "JobState") {
        t.state = value;
      } else if (key == "Reason") {
        t.reason = value;
      } else if (key == "Restarts" && ToNumber(value, n)) {
        t.restarts = static_cast<int>(n);
      } else if (key == "BatchHost") {
        t.node = value;
      }
    }
  }
  flush();
  return tasks;
}

std::string ScontrolCommand(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t lead = line.find_first_not_of(' ');
    // The rest of the line is taken whole, so a path with spaces survives.
    if (lead != std::string::npos && line.compare(lead, 8, "Command=") == 0) return line.substr(lead + 8);
  }
  return "";
}

const char* ChunkStateName(ChunkState s) {
  switch (s) {
    case ChunkState::Done:
      return "done";
    case ChunkState::Running:
      return "running";
    case ChunkState::Pending:
      return "pending";
    case ChunkState::Failed:
      return "failed";
  }
  return "?";
}

// The order of the questions is the rule. A queued task outranks the rest, since a marker or
// record may stem from an earlier attempt; the exit code outranks Slurm's state, and the frames
// decide when neither speaks. Exit code 0 with 2 frames missing is a failure.
ChunkVerdict JudgeChunk(const SlurmTask* queued, const SlurmTask* finished, std::optional<int> exitCode, int missing) {
  const std::string frames = missing ? std::to_string(missing) + " frame(s) missing" : "";
  if (queued) {
    const std::string& s = queued->state;
    // The prefix takes in REQUEUED as well as REQUEUE_HOLD: the task waits to run again.
    if (s == "PENDING" || s.rfind("REQUEUE", 0) == 0) {
      std::string why = queued->reason.empty() || queued->reason == "None" ? "" : queued->reason;
      if (queued->restarts > 0) why += std::string(why.empty() ? "" : ", ") + "requeued";
      return {ChunkState::Pending, why};
    }
    std::string where = queued->node.empty() ? "" : "on " + queued->node;
    // Other states, such as COMPLETING, still count as running, with the state's name shown.
    if (s != "RUNNING") where += std::string(where.empty() ? "" : ", ") + s;
    return {ChunkState::Running, where};
  }
  if (exitCode) {
    if (*exitCode != 0)
      return {ChunkState::Failed,
              "the render ended with exit code " + std::to_string(*exitCode) + (frames.empty() ? "" : "; " + frames)};
    if (missing) return {ChunkState::Failed, "the render ended well but " + frames + " (removed since?)"};
    return {ChunkState::Done, ""};
  }
  // No result recorded: the task never ran its render to the end.
  if (finished && finished->state != "COMPLETED") {
    std::string why = "Slurm: " + finished->state;
    if (finished->state == "NODE_FAIL") why += " (its node was lost)";
    if (finished->state == "TIMEOUT") why += " (over its --time)";
    if (finished->state == "OUT_OF_MEMORY") why += " (over its --mem)";
    return {ChunkState::Failed, why + (frames.empty() ? "" : "; " + frames)};
  }
  // Reached with no marker, and with either no record or one that says COMPLETED.
  if (!missing) return {ChunkState::Done, "by the frames on disk"};
  return {ChunkState::Failed, "ended without a result (cancelled, killed or its node lost); " + frames};
}

namespace {

int Fail(const std::string& why, int code = kExitFailed) {
  std::fprintf(stderr, "kelvo farm status: %s\n", why.c_str());
  return code;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool IsJobId(const std::string& s) {
  long long n = 0;
  // A task's id counts as its job's: "123_4" is cut to 123.
  return ToNumber(s.substr(0, s.find('_')), n);
}

// The job's record, from a job id (through scontrol), a script or the job's folder.
bool FindJob(const std::string& what, FarmJob& job, long long& jobId, std::string& why) {
  std::string script;
  std::error_code ec;
  // A file or folder whose name is a number wins over the job id.
  if (IsJobId(what) && !fs::exists(what, ec)) {
    jobId = std::stoll(what.substr(0, what.find('_')));
    std::string out, err;
    const int code = RunProgram({"scontrol", "show", "job", std::to_string(jobId)}, out, err);
    script = code == 0 ? ScontrolCommand(out) : "";
    if (script.empty() && (code == 0 || err.find("Invalid job id") != std::string::npos)) {
      // Forgotten by Slurm: the note --submit left, if the job it names was submitted from there.
      const std::string noted = ReadText(JobIndexFile(std::to_string(jobId)));
      const std::string candidate = noted.substr(0, noted.find('\n'));
      // The note is believed only if the script's own list holds the id; a script written again
      // since then has a new list.
      std::ifstream submitted(PathsForScript(candidate).Submitted());
      for (long long id; !candidate.empty() && submitted >> id;)
        if (id == jobId) script = candidate;
    }
    if (script.empty()) {
      while (!err.empty() && err.back() == '\n') err.pop_back();
      const std::string last = err.substr(err.find_last_of('\n') + 1);
      if (code == 0 || err.find("Invalid job id") != std::string::npos)
        why = "Slurm does not know job " + std::to_string(jobId) +
              "; it forgets finished jobs after a few minutes, so name the job's script or folder instead: "
              "kelvo farm status /path/shot.sh";
      else
        why = "cannot ask Slurm about job " + std::to_string(jobId) + (last.empty() ? "" : ": " + last);
      return false;
    }
  } else if (fs::is_directory(what, ec)) {
    FarmJob found;
    if (!ParseRecord(ReadText(what + "/job.json"), found, why)) {
      why = "\"" + what + "\": " + why;
      return false;
    }
    script = found.paths.script;
  } else {
    script = fs::absolute(what, ec).lexically_normal().string();
  }
  const FarmPaths paths = PathsForScript(script);
  const std::string text = ReadText(paths.Record());
  if (text.empty()) {
    why = "\"" + script + "\" was not written by kelvo farm slurm (no " + paths.Record() + ")";
    return false;
  }
  if (!ParseRecord(text, job, why)) return false;
  job.paths = paths;  // where the files are now, should the folder have moved
  return true;
}

std::optional<int> ExitMarker(const FarmPaths& paths, int chunk) {
  std::ifstream in(paths.ExitMarker(chunk));
  int code = 0;
  // Reads the first number only: "0 4711" gives 0. A missing file fails the read, so no result is
  // not mistaken for exit code 0.
  if (in >> code) return code;
  return std::nullopt;
}

long long JobMarker(const FarmPaths& paths, int chunk) {
  std::ifstream in(paths.JobMarker(chunk));
  long long id = 0;
  // 0 stands for no marker; callers test for it.
  return in >> id ? id : 0;
}

std::string LastLines(const std::string& path, int count) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    // At most count + 1 lines are held, however long the log is.
    if (static_cast<int>(lines.size()) > count) lines.erase(lines.begin());
  }
  std::string text;
  for (const std::string& l : lines) text += "      " + l + "\n";
  return text;
}

// One round's findings. chunks and missing run in step, index k for task k + 1, and count is
// indexed by the value of ChunkState, so those values must stay within 0 to 3.
struct Report {
  std::vector<ChunkVerdict> chunks;
  std::vector<std::vector<int>> missing;  // frames not on disk, per chunk
  int count[4] = {0, 0, 0, 0};
  bool Unfinished() const {
    return count[static_cast<int>(ChunkState::Running)] + count[static_cast<int>(ChunkState::Pending)] > 0;
  }
  std::string Summary() const {
    std::string s = std::to_string(chunks.size()) + " chunk(s):";
    for (ChunkState st : {ChunkState::Done, ChunkState::Running, ChunkState::Pending, ChunkState::Failed})
      s += std::string(st == ChunkState::Done ? " " : ", ") + std::to_string(count[static_cast<int>(st)]) + " " +
           ChunkStateName(st);
    return s;
  }
};

// Asks Slurm about every array job that worked on the shot; "" or why it could not be asked.
std::string Gather(const FarmJob& job, long long jobId, Report& report) {
  // A set, since the same id can come from the command line, the submit list, the markers and the
  // queue.
  std::set<long long> jobs;
  if (jobId) jobs.insert(jobId);
  {
    std::ifstream in(job.paths.Submitted());
    for (long long id; in >> id;) jobs.insert(id);
  }
  const int n = static_cast<int>(job.chunks.size());
  for (int k = 1; k <= n; ++k)
    if (const long long id = JobMarker(job.paths, k)) jobs.insert(id);

  // A rerun submitted by hand (sbatch --array=K) is known by its script before its task starts.
  std::string out, err;
  // This answer only adds jobs, so a failure is passed over.
  if (RunProgram({"squeue", "-h", "-r", "--me", "-o", "%F|%K|%T|%r|%N|%o"}, out, err) == 0)
    for (const SlurmTask& t : ParseSqueue(out))
      if (t.command == job.paths.script) jobs.insert(t.job);

  std::map<int, SlurmTask> queued, finished;  // by chunk; the newest job's task wins
  if (!jobs.empty()) {
    std::string list;
    for (long long id : jobs) list.append(list.empty() ? "" : ",").append(std::to_string(id));
    const int code = RunProgram({"squeue", "-h", "-r", "-j", list, "-o", "%F|%K|%T|%r|%N"}, out, err);
    // A list of only forgotten jobs is "invalid"; that only means none of them is queued.
    if (code != 0 && err.find("Invalid job id") == std::string::npos) {
      while (!err.empty() && err.back() == '\n') err.pop_back();
      return "cannot read Slurm's queue" + (err.empty() ? std::string() : ": " + err);
    }
    // With jobs 100 and 105 both queued for task 3, the entry of 105 stays, whichever comes first.
    for (const SlurmTask& t : ParseSqueue(out))
      if (jobs.count(t.job) && (!queued.count(t.task) || queued[t.task].job < t.job)) queued[t.task] = t;
    for (long long id : jobs) {
      // Slurm may have forgotten this one job; the others are still asked.
      if (RunProgram({"scontrol", "show", "job", std::to_string(id)}, out, err) != 0) continue;
      for (const SlurmTask& t : ParseScontrol(out)) {
        if (t.job != id) continue;
        // The squeue format asks for no restart count, so it is filled in from scontrol.
        if (queued.count(t.task) && queued[t.task].job == t.job) queued[t.task].restarts = t.restarts;
        // A task that started or was queued between the two questions is still working.
        const bool ended = t.state == "COMPLETED" || t.state == "FAILED" || t.state == "CANCELLED" ||
                           t.state == "TIMEOUT" || t.state == "NODE_FAIL" || t.state == "OUT_OF_MEMORY" ||
                           t.state == "BOOT_FAIL" || t.state == "DEADLINE" || t.state == "PREEMPTED";
        // States outside the ended list go with the queued ones, by the same newest-job rule.
        std::map<int, SlurmTask>& into = ended ? finished : queued;
        if (!into.count(t.task) || into[t.task].job < t.job) into[t.task] = t;
      }
    }
  }
  std::vector<std::vector<int>> chunkFrames(job.chunks.size());
  FramePattern output;
  std::string why;
  ParsePattern(job.output, output, why);
  for (int k = 1; k <= n; ++k) {
    std::vector<int> frames, missing;
    // The record holds a chunk as text, such as "1-10", so it is read back into frames to look for
    // each file.
    ParseFrames(job.chunks[k - 1], frames, why);
    std::error_code ec;
    for (int f : frames)
      if (!fs::exists(output.Resolve(f), ec)) missing.push_back(f);
    const SlurmTask* q = queued.count(k) ? &queued[k] : nullptr;
    const SlurmTask* f = finished.count(k) ? &finished[k] : nullptr;
    // A record of an older attempt than the one the chunk's marker names says nothing of this one.
    const long long last = JobMarker(job.paths, k);
    // With marker 105 a record of job 100 is dropped; without a marker, or from 105 itself, it
    // counts.
    if (f && last && f->job < last) f = nullptr;
    const ChunkVerdict v = JudgeChunk(q, f, ExitMarker(job.paths, k), static_cast<int>(missing.size()));
    report.count[static_cast<int>(v.state)]++;
    report.chunks.push_back(v);
    report.missing.push_back(std::move(missing));
  }
  return "";
}

void Print(const FarmJob& job, const Report& report) {
  std::printf("%s: frames %s to %s\n", job.paths.script.c_str(), job.frames.c_str(), job.output.c_str());
  for (std::size_t k = 0; k < report.chunks.size(); ++k) {
    const ChunkVerdict& v = report.chunks[k];
    std::printf("chunk %zu (frames %s): %s%s%s\n", k + 1, job.chunks[k].c_str(), ChunkStateName(v.state),
                v.detail.empty() ? "" : ": ", v.detail.c_str());
    if (v.state != ChunkState::Failed) continue;
    if (!report.missing[k].empty()) std::printf("    missing frames: %s\n", FramesText(report.missing[k]).c_str());
    const std::string log = job.paths.Log(static_cast<int>(k) + 1);
    std::error_code ec;
    if (fs::exists(log, ec)) std::printf("    log: %s\n%s", log.c_str(), LastLines(log, 4).c_str());
    // RerunCommand takes the index from 0, while Log above takes the task number from 1.
    std::printf("    rerun: %s\n", RerunCommand(job, static_cast<int>(k)).c_str());
  }
  std::printf("%s\n", report.Summary().c_str());
}

}  // namespace

int RunFarmStatus(const std::string& what, bool wait, double interval) {
  FarmJob job;
  long long jobId = 0;
  std::string why;
  if (!FindJob(what, job, jobId, why)) return Fail(why);
  std::string last;
  for (;;) {
    // Made anew each round, as Gather adds to the counts and lists.
    Report report;
    why = Gather(job, jobId, report);
    if (!why.empty()) return Fail(why);
    // Waiting goes on while other chunks run, even when one has failed already.
    if (!wait || !report.Unfinished()) {
      Print(job, report);
      // A failure outranks unfinished work: 1 failed and 2 running gives kExitFailed.
      if (report.count[static_cast<int>(ChunkState::Failed)]) return kExitFailed;
      return report.Unfinished() ? kExitUnfinished : kExitDone;
    }
    // While waiting, a line appears only when the counts change.
    if (report.Summary() != last) {
      last = report.Summary();
      std::fprintf(stderr, "kelvo farm status: %s\n", last.c_str());
    }
    // The pause is cut into 50 ms naps so that an interrupt is answered soon, and the steady clock
    // is not moved by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(interval);
    while (std::chrono::steady_clock::now() < until) {
      if (Interrupted()) return kExitInterrupted;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace cli
