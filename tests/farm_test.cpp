// Farm renders: the batch script and its quoting without Slurm, the reading of Slurm's answers,
// and a whole shot on a throwaway one-node Slurm cluster started inside the test's own folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "farm_run.h"
#include "farm_script.h"
#include "farm_slurm.h"
#include "farm_status.h"
#include "sequence.h"
#include "slurm_cluster.h"

namespace fs = std::filesystem;
using namespace cli;

namespace {

using slurm_test::ReadFile;
using slurm_test::WriteFile;

// A folder of the test's own, with a name no shell or #SBATCH line may take literally.
fs::path TestFolder(const std::string& what) {
  // The process id keeps test processes running at the same time apart, and `what` separates the
  // tests within one process. Process ids get reused and a failed test can leave its folder
  // behind, so the old contents go first; removing a folder that is not there is no error.
  const fs::path dir = fs::temp_directory_path() / ("kelvo_farm_" + std::to_string(getpid()) + "_" + what);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}
// FarmScript uses this as one path component, so it must not contain a slash. The script, the fake
// program, the input and the output all lie below it, which puts each of these characters through
// the quoting of every path. %A is there because Slurm replaces it in log file names.
const std::string kAwkward = "shot 'a' \"b\" $HOME `x` \\ #c %A";

// kelvo with exactly these arguments, started in `cwd`; out gets what it printed on both streams.
int KelvoIn(const fs::path& cwd, std::vector<std::string> args, std::string& out) {
  args.insert(args.begin(), KELVO_BINARY);
  const fs::path was = fs::current_path();
  if (!cwd.empty()) fs::current_path(cwd);
  std::string err;
  const int code = RunProgram(args, out, err);
  fs::current_path(was);
  out += err;
  return code;
}

// The script run by bash as array task `task` of job 77, started in `cwd` as Slurm would.
int RunArrayTask(const fs::path& script, int task, const fs::path& cwd) {
  const std::string cmd = "cd " + ShellQuote(cwd.string()) + " && SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
                          " SLURM_ARRAY_JOB_ID=77 SLURM_CPUS_PER_TASK=1 exec bash " + ShellQuote(script.string());
  std::string out, err;
  return RunProgram({"sh", "-c", cmd}, out, err);
}

// ---- Words, frames and chunks ----

TEST(FarmText, ShellQuotedWordsReachTheProgramUnchanged) {
  // A round trip: quote each word, let a real shell take the line apart, and compare what the
  // called program received.
  const std::vector<std::string> words = {"plain",  "with space",  "it's",       "\"double\"", "$HOME", "`date`",
                                          "a\\b",   "line\nbreak", "*.exr",      "",           "-x",    "%04d",
                                          "a'b'c'", "!bang",       "semi;colon", "tab\there"};
  // printf repeats its format until its arguments run out, so this one format prints each word
  // followed by a NUL. A NUL can't occur inside a program argument, which keeps the separator
  // unambiguous even for the word with a line break.
  std::string cmd = "printf '%s\\0'";
  for (const std::string& w : words) cmd += " " + ShellQuote(w);
  std::string out, err;
  ASSERT_EQ(RunProgram({"sh", "-c", cmd}, out, err), 0) << err;
  std::vector<std::string> back;
  // Each word ends at its NUL, so two NULs in a row yield an empty word instead of being skipped;
  // the list above contains one.
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
    back.push_back(out.substr(start, end - start));
  EXPECT_EQ(back, words);
  EXPECT_EQ(ShellQuote("/shots/a.%04d.exr"), "/shots/a.%04d.exr");  // plain words stay readable
}

TEST(FarmText, EscapedFoldersStayLiteralAndPatternsKeepTheirMeaning) {
  for (const std::string folder : {"/shot #12", "/grade 100%", "/a%%b##c", "/%04d", "/%#", "/v 50% a", "/me@host"}) {
    FramePattern p;
    std::string why;
    ASSERT_TRUE(ParsePattern(EscapePattern(folder) + "/in.%04d.exr", p, why)) << folder << ": " << why;
    EXPECT_EQ(p.Resolve(7), folder + "/in.0007.exr");
  }
  // @ as #, one digit a mark (a lone # is one digit, not four); %@ a literal @.
  const std::pair<std::string, std::string> kept[] = {
      {"a.####.exr", "a.0007.exr"},      {"a%%b.%d.exr", "a%b.7.exr"}, {"a.%#.%03d.exr", "a.#.007.exr"},
      {"take%#2.#.exr", "take#2.7.exr"}, {"still.exr", "still.exr"},   {"a.@@@@.exr", "a.0007.exr"},
      {"me%@a.@.exr", "me@a.7.exr"},     {"a.#@@.exr", "a.007.exr"},
  };
  for (const auto& [pattern, frame7] : kept) {
    FramePattern p;
    std::string why;
    ASSERT_TRUE(ParsePattern(pattern, p, why)) << pattern << ": " << why;
    EXPECT_EQ(p.Resolve(7), frame7) << pattern;
  }
}

// Each chunk list is checked three ways: its text, its text parsed again, and the chunks joined
// back into the full frame list. "1-20x2" stands for the ten frames 1, 3 .. 19; in fives that
// gives 1 .. 9 and 11 .. 19, written "1-9x2" and "11-19x2". A run of two is written with a comma,
// as in "9,10", and a descending list stays descending.
TEST(FarmText, ChunksCoverTheFramesInOrderAndReadBack) {
  struct Case {
    std::string frames;
    int size;
    std::vector<std::string> chunks;
  } cases[] = {
      {"1-12", 3, {"1-3", "4-6", "7-9", "10-12"}},
      {"1-10", 4, {"1-4", "5-8", "9,10"}},
      {"1-20x2", 5, {"1-9x2", "11-19x2"}},
      {"10-1", 4, {"10-7", "6-3", "2,1"}},
      {"1,5,6,7,20", 10, {"1,5-7,20"}},
      {"-2-2", 2, {"-2,-1", "0,1", "2"}},
      {"7", 10, {"7"}},
  };
  for (const Case& c : cases) {
    std::vector<int> frames, back, again;
    std::string why;
    ASSERT_TRUE(ParseFrames(c.frames, frames, why)) << why;
    std::vector<std::string> texts;
    for (const std::vector<int>& chunk : SplitChunks(frames, c.size)) {
      texts.push_back(FramesText(chunk));
      // `again` is not cleared between chunks, so the comparison below also requires ParseFrames
      // to replace what the vector held. Appending would already fail at the second chunk.
      ASSERT_TRUE(ParseFrames(texts.back(), again, why)) << texts.back() << ": " << why;
      EXPECT_EQ(again, chunk) << texts.back();
      back.insert(back.end(), again.begin(), again.end());
    }
    EXPECT_EQ(texts, c.chunks) << c.frames;
    EXPECT_EQ(back, frames) << c.frames;
  }
}

// ---- The command line ----

// The render's options as the program defines them, enough to tell flags from valued ones.
struct RenderApp {
  // CLI11 writes through references to the members below, so they have to live as long as `app`.
  // Several options can share one member because the tests read their results from FarmRequest and
  // never from here.
  CLI::App app;
  std::string s;
  std::vector<std::string> v;
  bool b = false;
  int n = 0;
  RenderApp() {
    app.add_option("input", s)->required();
    app.add_option("-o,--output", s);
    app.add_option("--frames", s);
    // A vector option would otherwise go on taking the words that follow it. Limited to one value
    // per occurrence, "--filter glow=soft.kvg in.%04d.exr" leaves the last word to be the input.
    app.add_option("--filter", v)->allow_extra_args(false);
    app.add_option("--set", v)->allow_extra_args(false);
    app.add_option("--scene", s);
    app.add_flag("--skip-bad-frames", b);
    app.add_flag("-n,--dry-run", b);
    app.add_flag("-q,--quiet", b);
    app.add_option("--threads", n);
  }
};

// The arguments deliberately mix render and farm options, "--name value" with "--name=value", and
// place the input between two options, so neither position nor spelling may decide who gets a
// word.
TEST(FarmArgs, RenderOptionsPassThroughInOrderAndTheFarmKeepsItsOwn) {
  RenderApp render;
  FarmRequest r;
  std::string why;
  ASSERT_TRUE(ParseFarmArgs({"--filter",
                             "glow=soft.kvg",
                             "in.%04d.exr",
                             "--skip-bad-frames",
                             "-o",
                             "out.%04d.exr",
                             "--set=glow.Rend.Size=20",
                             "--frames",
                             "1-100",
                             "--chunk=8",
                             "-q",
                             "--cpus-per-task",
                             "6",
                             "--partition",
                             "gpu",
                             "--scene",
                             "s.json",
                             "--submit",
                             "--dependency",
                             "afterok:12"},
                            render.app, r, why))
      << why;
  EXPECT_EQ(r.input, "in.%04d.exr");
  EXPECT_EQ(r.output, "out.%04d.exr");
  EXPECT_EQ(r.frames, "1-100");
  EXPECT_EQ(r.chunk, 8);
  EXPECT_EQ(r.cpus, 6);
  EXPECT_EQ(r.partition, "gpu");
  EXPECT_EQ(r.dependency, "afterok:12");
  EXPECT_TRUE(r.submit);
  std::vector<std::string> flat;
  // A flag adds only its name, an option with a value adds two words. "--set=glow.Rend.Size=20"
  // has to be split at its first '=' alone, giving "--set" and "glow.Rend.Size=20".
  for (const RenderArg& a : r.render) {
    flat.push_back(a.name);
    if (a.hasValue) flat.push_back(a.value);
  }
  EXPECT_EQ(flat, (std::vector<std::string>{"--filter", "glow=soft.kvg", "--skip-bad-frames", "--set",
                                            "glow.Rend.Size=20", "-q", "--scene", "s.json"}));
  // The indexes count options, not words: 0 --filter, 1 --skip-bad-frames, 2 --set, 3 -q, 4
  // --scene. The kind tells values that name a file from plain ones; for --filter the file is only
  // the part after "glow=".
  EXPECT_EQ(r.render[0].kind, RenderArg::FilterSettings);
  EXPECT_EQ(r.render[4].kind, RenderArg::File);
}

TEST(FarmArgs, RefusesWhatCannotWork) {
  RenderApp render;
  // Input, output and frames are already given here, so a refusal comes from the words a case
  // adds. The second half of each case is a piece of the expected message, which shows that the
  // refusal has the right cause.
  const std::vector<std::string> base = {"in.%04d.exr", "-o", "out.%04d.exr", "--frames", "1-10"};
  // --threads is a valid render option but still refused: the batch script passes a --threads of
  // its own, and the message points to --cpus-per-task instead. -n is known to the render as well
  // and is refused in favour of leaving out --submit.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--threads", "4"}, "--cpus-per-task"}, {{"-n"}, "without --submit"},
      {{"--bogus"}, "unknown option --bogus"}, {{"--filter"}, "needs a value"},
      {{"--chunk", "0"}, "--chunk"},           {{"--cpus-per-task", "x"}, "--cpus-per-task"},
      {{"second.exr"}, "one input only"},      {{"--skip-bad-frames=1"}, "takes no value"},
      {{"--help"}, "help comes first"},  // not the render's help passed on
  };
  for (const auto& [extra, expect] : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    FarmRequest r;
    std::string why;
    EXPECT_FALSE(ParseFarmArgs(args, render.app, r, why)) << extra.front();
    EXPECT_NE(why.find(expect), std::string::npos) << why;
  }
  // The opposite case: nothing is added, but --frames is left out, without which there is nothing
  // to split into chunks.
  FarmRequest r;
  std::string why;
  EXPECT_FALSE(ParseFarmArgs({"in.exr", "-o", "out.exr"}, render.app, r, why));
  EXPECT_NE(why.find("--frames"), std::string::npos) << why;
}

// ---- The batch script, run by bash with the variables Slurm sets ----

class FarmScript : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestFolder("script");
    const fs::path root = dir_ / kAwkward;
    fs::create_directories(root);
    job_.paths = PathsForScript((root / "shot.sh").string());
    fs::create_directories(job_.paths.Logs());
    fs::create_directories(job_.paths.State());
    // The program the tasks run: records its arguments, one per NUL, and exits with $FAKE_EXIT.
    job_.kelvo = (root / "fake kelvo").string();
    WriteFile(job_.kelvo,
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >\"$FAKE_ARGS\"\nexit ${FAKE_EXIT:-0}\n");
    fs::permissions(job_.kelvo, fs::perms::owner_all);
    job_.workdir = root.string();
    job_.name = "kelvo-shot";
    job_.input = (root / "in $x.%04d.exr").string();
    job_.output = (root / "out 'q'.%04d.exr").string();
    job_.frames = "1-12";
    job_.chunks = {"1-3", "4-6", "7-9", "10-12"};
    job_.renderArgs = {"--filter", "glow=" + (root / "it's.kvg").string(), "--set", "glow.Rend.4=Key \"Light\""};
    job_.cpus = 3;
    job_.time = "1:00:00";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // Runs the script as array task `task`; its exit code. memory: the memory variables Slurm would
  // set ("SLURM_MEM_PER_NODE=3000"); none come from the test's own environment.
  int RunTask(const std::string& task, int renderExit, const std::string& memory = "") {
    std::string script, why;
    EXPECT_TRUE(BatchScript(job_, script, why)) << why;
    WriteFile(job_.paths.script, script);
    const std::string env = "SLURM_ARRAY_TASK_ID=" + task +
                            " SLURM_ARRAY_JOB_ID=77 SLURM_CPUS_PER_TASK=3 FAKE_EXIT=" + std::to_string(renderExit) +
                            " FAKE_ARGS=" + ShellQuote(Args().string());
    std::string out, err;
    return RunProgram({"sh", "-c",
                       "unset SLURM_MEM_PER_NODE SLURM_MEM_PER_CPU; " + env + " " + memory + " exec bash " +
                           ShellQuote(job_.paths.script)},
                      out, err);
  }
  fs::path Args() const { return dir_ / "args"; }
  std::vector<std::string> RecordedArgs() const {
    const std::string text = ReadFile(Args());
    std::vector<std::string> args;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(text.substr(start, end - start));
    return args;
  }

  fs::path dir_;
  FarmJob job_;
};

TEST_F(FarmScript, ATaskRendersItsChunkWithEveryOptionExactly) {
  ASSERT_EQ(RunTask("2", 0), 0);
  // Task 2 gets the second chunk, and 3 is the CPU count given to Slurm. The frames are joined to
  // their option with '=', which also works for a chunk such as "-2,-1" that would look like an
  // option if it stood alone. The render's own options come last, in their order.
  std::vector<std::string> expect = {"render", job_.input, "-o", job_.output, "--frames=4-6", "--threads", "3"};
  expect.insert(expect.end(), job_.renderArgs.begin(), job_.renderArgs.end());
  EXPECT_EQ(RecordedArgs(), expect);
  // The exit marker holds the render's exit code and then the array job's id; the job marker holds
  // the id alone. Markers and logs are numbered like the tasks, from 1.
  EXPECT_EQ(ReadFile(job_.paths.ExitMarker(2)), "0 77\n");
  EXPECT_EQ(ReadFile(job_.paths.JobMarker(2)), "77\n");
  EXPECT_NE(ReadFile(job_.paths.Log(2)).find("job 77_2"), std::string::npos);

  std::string script, why;
  ASSERT_TRUE(BatchScript(job_, script, why));
  // Four chunks give the array 1-4.
  EXPECT_NE(script.find("#SBATCH --array=1-4\n"), std::string::npos);
  EXPECT_NE(script.find("#SBATCH --cpus-per-task=3\n"), std::string::npos);
  EXPECT_NE(script.find("#SBATCH --time=\"1:00:00\"\n"), std::string::npos);
  EXPECT_EQ(script.find("--partition"), std::string::npos);  // not asked for, left to Slurm
}

// A task's render takes the memory Slurm gives it as its budget: the node's, else per CPU times its
// CPUs, else what --mem asked for; the render options' own --max-memory stands alone.
TEST_F(FarmScript, ATaskRendersWithinTheMemorySlurmGivesIt) {
  const auto budgets = [&](const std::string& memory) {
    EXPECT_EQ(RunTask("1", 0, memory), 0);
    std::vector<std::string> found;
    for (const std::string& a : RecordedArgs())
      if (a.rfind("--max-memory", 0) == 0) found.push_back(a);
    return found;
  };
  using Words = std::vector<std::string>;
  EXPECT_EQ(budgets(""), Words{});
  EXPECT_EQ(budgets("SLURM_MEM_PER_NODE=3000"), Words{"--max-memory=3000M"});
  EXPECT_EQ(budgets("SLURM_MEM_PER_CPU=1000"), Words{"--max-memory=3000M"});  // three CPUs
  job_.mem = "8G";
  EXPECT_EQ(budgets(""), Words{"--max-memory=8192M"});
  EXPECT_EQ(budgets("SLURM_MEM_PER_NODE=4096"), Words{"--max-memory=4096M"});
  job_.renderArgs.insert(job_.renderArgs.end(), {"--max-memory", "2G"});
  EXPECT_EQ(budgets("SLURM_MEM_PER_NODE=4096"), Words{"--max-memory"});
}

TEST_F(FarmScript, AFailedRenderIsRecordedAndAnUnknownTaskRefused) {
  // The render's failure has to show twice: as the script's exit code, which Slurm sees, and in
  // the marker.
  EXPECT_EQ(RunTask("3", 1), 1);
  EXPECT_EQ(ReadFile(job_.paths.ExitMarker(3)), "1 77\n");
  // A task started again forgets its earlier result before rendering.
  EXPECT_EQ(RunTask("3", 0), 0);
  EXPECT_EQ(ReadFile(job_.paths.ExitMarker(3)), "0 77\n");
  // The job has four chunks, so there is no task 5. Code 2 differs from the failed render's 1, and
  // no marker may appear that could be read as a chunk's result.
  EXPECT_EQ(RunTask("5", 0), 2);
  EXPECT_FALSE(fs::exists(job_.paths.ExitMarker(5)));
}

TEST_F(FarmScript, LineBreaksInSlurmValuesAreRefusedNotWritten) {
  // This value goes into an #SBATCH line, where a line break would end the directive and turn the
  // rest into script text. No partition name needs one, so the job is refused.
  job_.partition = "a\nb";
  std::string script, why;
  EXPECT_FALSE(BatchScript(job_, script, why));
  EXPECT_NE(why.find("--partition"), std::string::npos) << why;
  // Left in place, this would make the next call fail for the old reason.
  job_.partition.clear();
  // A file name may contain line breaks, so this job is accepted.
  job_.input = "/in\n#SBATCH --x\nrm -rf /.%04d.exr";  // a line break in a comment would start a command
  ASSERT_TRUE(BatchScript(job_, script, why));
  // Only the part before the first empty line is searched. Further down the input may appear
  // inside quotes with its line break intact, which is correct there and would give a false alarm.
  const std::string head = script.substr(0, script.find("\n\n"));  // comments and #SBATCH lines
  EXPECT_EQ(head.find("\nrm -rf"), std::string::npos) << head;
  EXPECT_EQ(head.find("\n#SBATCH --x"), std::string::npos) << head;
}

TEST_F(FarmScript, TheRecordReadsBack) {
  FarmJob back;
  std::string why;
  ASSERT_TRUE(ParseRecord(RecordText(job_), back, why)) << why;
  // Comparing the two texts covers every field the record stores, without listing them here.
  EXPECT_EQ(RecordText(back), RecordText(job_));
  EXPECT_EQ(back.paths.folder, job_.paths.folder);
  EXPECT_FALSE(ParseRecord("{}", back, why));
  // The chunk index counts from 0 and the array from 1, so index 1 becomes --array=2.
  EXPECT_EQ(RerunCommand(job_, 1), "sbatch --array=2 " + ShellQuote(job_.paths.script));
  job_.dependency = "afterok:5";  // met or failed by now: the rerun must not wait on it again
  // Options on sbatch's command line override the script's #SBATCH lines, so the empty value
  // cancels the dependency written there.
  EXPECT_EQ(RerunCommand(job_, 1), "sbatch --array=2 --dependency= " + ShellQuote(job_.paths.script));
}

// ---- `kelvo farm slurm` without submitting ----

TEST(FarmCommand, WritesTheScriptWithCopiedSettingsAndRefusesBadRenderOptions) {
  const fs::path dir = TestFolder("command");
  std::string out, err;
  ASSERT_EQ(RunProgram({KELVO_BINARY, "settings", "new", "glow", "-o", (dir / "soft.kvg").string()}, out, err), 0)
      << err;
  const std::vector<std::string> base = {KELVO_BINARY, "farm",
                                         "slurm",      (dir / "in.%04d.exr").string(),
                                         "-o",         (dir / "out/o.%04d.exr").string(),
                                         "--frames",   "1-5",
                                         "--chunk",    "2"};
  // The refused command must run first: the check that "out" does not exist means nothing once the
  // good command has created it.
  std::vector<std::string> bad = base;
  bad.insert(bad.end(), {"--filter", "nosuch"});
  EXPECT_EQ(RunProgram(bad, out, err), 2);
  EXPECT_NE(err.find("nosuch"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is written for options the render refuses";

  std::vector<std::string> good = base;
  good.insert(good.end(), {"--filter", "glow=" + (dir / "soft.kvg").string(), "--time", "5"});
  ASSERT_EQ(RunProgram(good, out, err), 0) << err;
  // The script goes to standard output and the hint about sbatch to standard error, so the output
  // can be redirected into a file and remain a usable script.
  EXPECT_EQ(out, ReadFile(dir / "out/o.sh")) << "the script is printed as written";
  EXPECT_NE(err.find("sbatch"), std::string::npos) << err;
  FarmJob job;
  std::string why;
  ASSERT_TRUE(ParseRecord(ReadFile(dir / "out/o.farm/job.json"), job, why)) << why;
  // Five frames in twos: the last chunk gets the single frame left over.
  EXPECT_EQ(job.chunks, (std::vector<std::string>{"1,2", "3,4", "5"}));
  // The list is "--filter" and "glow=<path>", so the path checked below is in element 1; the count
  // is asserted before indexing.
  ASSERT_EQ(job.renderArgs.size(), 2u);
  const std::string copy = job.renderArgs[1].substr(5);  // after "glow="
  // rfind with position 0 matches only at the start, so this asks whether the copy lies under the
  // job's settings path and not where the user keeps the original.
  EXPECT_EQ(copy.rfind(job.paths.Settings(), 0), 0u) << copy;
  EXPECT_EQ(ReadFile(copy), ReadFile(dir / "soft.kvg"));
  fs::remove_all(dir);
}

// The working folder is glued onto relative patterns: its '#' or '%' must stay part of the name.
TEST(FarmCommand, ARunFromAFolderWithHashOrPercentRendersTheRightFramesBesideIt) {
  const fs::path dir = TestFolder("folders");
  for (const std::string name : {"shot #12", "grade 100%"}) {
    const fs::path shot = dir / name;
    fs::create_directories(shot);
    std::string out;
    ASSERT_EQ(KelvoIn(shot, {"sample", "-q", "-o", ".", "--frames", "1-4"}, out), 0) << out;
    ASSERT_EQ(
        KelvoIn(shot,
                {"render", "sample.%04d.exr", "-o", "local.%04d.exr", "--frames", "1-4", "--filter", "glow", "-q"},
                out),
        0)
        << out;
    ASSERT_EQ(KelvoIn(shot,
                      {"farm", "slurm", "sample.%04d.exr", "-o", "out/f.%04d.exr", "--frames", "1-4", "--chunk", "2",
                       "--filter", "glow", "-q"},
                      out),
              0)
        << name << ": " << out;
    const fs::path script = shot / "out/f.sh";
    ASSERT_TRUE(fs::exists(script)) << name << ": " << out;
    EXPECT_EQ(RunArrayTask(script, 2, shot), 0) << ReadFile(shot / "out/f.farm/logs/chunk-2.log");
    for (const char* f : {"0003", "0004"}) {
      const std::string farmed = ReadFile(shot / "out" / ("f." + std::string(f) + ".exr"));
      EXPECT_FALSE(farmed.empty()) << name << ": frame " << f;
      EXPECT_TRUE(farmed == ReadFile(shot / ("local." + std::string(f) + ".exr"))) << name << ": frame " << f;
    }
    EXPECT_FALSE(fs::exists(shot / "out/f.0001.exr")) << "task 2 renders only its own chunk";
  }
  fs::remove_all(dir);
}

TEST(FarmCommand, DifferentShotsNeverShareAScript) {
  const fs::path dir = TestFolder("shots");
  auto farm = [&](const fs::path& cwd, const std::string& output, std::string& out) {
    fs::create_directories(cwd);
    return KelvoIn(cwd, {"farm", "slurm", "in.%04d.exr", "-o", output, "--frames", "1-2", "--filter", "glow"}, out);
  };
  std::string out;
  // Shots in folders of their own, named alike but for a '%'.
  for (const std::string name : {"v 50% a", "v 50% b"}) {
    ASSERT_EQ(farm(dir / name, "out.%04d.exr", out), 0) << name << ": " << out;
    FarmJob job;
    std::string why;
    ASSERT_TRUE(ParseRecord(ReadFile(dir / name / "out.farm/job.json"), job, why)) << name << ": " << why;
    FramePattern written;
    ASSERT_TRUE(ParsePattern(job.output, written, why)) << why;
    EXPECT_EQ(written.Resolve(2), (dir / name / "out.0002.exr").string());
  }
  // Outputs side by side: the name after the frame field tells them apart.
  const fs::path both = dir / "stereo";
  ASSERT_EQ(farm(both, "eye.%04d.left.exr", out), 0) << out;
  ASSERT_EQ(farm(both, "eye.%04d.right.exr", out), 0) << out;
  EXPECT_TRUE(fs::exists(both / "eye.left.sh") && fs::exists(both / "eye.right.sh")) << out;
  // Where the names still meet, the second shot is refused rather than overwrite the first's.
  const std::string first = ReadFile(both / "eye.left.farm/job.json");
  EXPECT_EQ(farm(both, "eye.%04d.left.png", out), 2);
  EXPECT_NE(out.find("--script"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(both / "eye.left.farm/job.json"), first);
  EXPECT_EQ(farm(both, "eye.####.left.exr", out), 0) << "the same shot written again: " << out;
  fs::remove_all(dir);
}

TEST(FarmCommand, RefusesPatternsTheTasksCouldNotRender) {
  const fs::path dir = TestFolder("patterns");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // Each task would pass the dry run on its one frame, and all would write the one file.
      {{"in.%04d.exr", "-o", "out/o.exr", "--chunk", "1"}, "no frame field"},
      {{"in.%04d.exr", "-o", "out/o.%04d.####.exr"}, "more than one frame-number field"},
      {{"in.%04d.%d.exr", "-o", "out/o.%04d.exr"}, "more than one frame-number field"},
      {{"in.%04d.exr", "-o", "out/o 100%.%04d.exr"}, "%%"},
  };
  for (const auto& [args, expect] : cases) {
    std::vector<std::string> argv = {"farm", "slurm", "--frames", "1-4", "--filter", "glow"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(KelvoIn(dir, argv, out), 2) << args[2];
    EXPECT_NE(out.find(expect), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "out")) << args[2] << ": nothing is written for a refused pattern";
  }
  fs::remove_all(dir);
}

// The dry run renders the first chunk only: an output of a later chunk over another frame's input
// is refused as well. Chunk 1 (frame 10) writes in.0100.exr, clear of every input; chunk 2's
// frame 1 would write in.0010.exr, frame 10's input.
TEST(FarmCommand, AnOutputOfAnyChunkOverAnInputIsRefused) {
  const fs::path dir = TestFolder("over");
  std::string out;
  EXPECT_EQ(KelvoIn(dir, {"farm", "slurm", "in.%04d.exr", "-o", "in.%03d0.exr", "--frames", "10,1", "--chunk", "1",
                          "--filter", "glow"},
                    out),
            2);
  EXPECT_NE(out.find("frame 1's output"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(dir)) << "nothing is written for a refused shot";
  fs::remove_all(dir);
}

// ---- Slurm's answers and the verdict on each chunk ----

TEST(FarmStatus, ReadsSqueueAndScontrol) {
  const std::vector<SlurmTask> q =
      ParseSqueue("19|3|RUNNING|None|node7\n19|4|PENDING|Resources|\nbad line\n20|2|PENDING|None||/a|b c.sh\n");
  // Four lines, three tasks: the line without fields is dropped. The fields are job, task, state,
  // reason, node and command, and the command may be absent. Being last, it keeps everything after
  // the fifth '|', so "/a|b c.sh" survives whole.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[2].command, "/a|b c.sh");
  EXPECT_EQ(q[0].job, 19);
  EXPECT_EQ(q[0].task, 3);
  EXPECT_EQ(q[0].node, "node7");
  EXPECT_EQ(q[1].reason, "Resources");

  // One record per job, separated by an empty line. The first has a JobId of 21 but belongs to
  // array 19 as task 2. Its WorkDir contains "JobState=RUNNING", which must not replace the real
  // NODE_FAIL, and its Command contains a space and a '=', so that value runs to the end of the
  // line.
  const std::string scontrol =
      "JobId=21 ArrayJobId=19 ArrayTaskId=2 JobName=kelvo-out\n"
      "   JobState=NODE_FAIL Reason=NodeDown Dependency=(null)\n"
      "   Requeue=1 Restarts=1 BatchFlag=1 Reboot=0 ExitCode=0:0\n"
      "   BatchHost=node7\n"
      "   Command=/shots/a b=c/out.sh\n"
      "   WorkDir=/shots/JobState=RUNNING x\n"
      "\n"
      "JobId=19 ArrayJobId=19 ArrayTaskId=4 JobName=kelvo-out\n"
      "   JobState=COMPLETED Reason=None Dependency=(null)\n"
      "   Command=/shots/a b=c/out.sh\n";
  const std::vector<SlurmTask> s = ParseScontrol(scontrol);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].task, 2);
  EXPECT_EQ(s[0].state, "NODE_FAIL");
  EXPECT_EQ(s[0].restarts, 1);
  EXPECT_EQ(s[1].task, 4);
  EXPECT_EQ(s[1].state, "COMPLETED");
  EXPECT_EQ(ScontrolCommand(scontrol), "/shots/a b=c/out.sh");
}

TEST(FarmStatus, EachChunkIsJudgedBySlurmItsResultAndItsFrames) {
  // The fields are job, task, state, reason, node, restart count and command. `requeued` differs
  // from `pending` in its reason and its restart count of 1.
  const SlurmTask pending{19, 1, "PENDING", "Resources", "", 0, ""};
  const SlurmTask requeued{19, 1, "PENDING", "BeginTime", "", 1, ""};
  const SlurmTask running{19, 1, "RUNNING", "None", "node7", 0, ""};
  const SlurmTask lost{19, 1, "NODE_FAIL", "NodeDown", "node7", 0, ""};
  const SlurmTask timeout{19, 1, "TIMEOUT", "TimeLimit", "node7", 0, ""};
  const SlurmTask completed{19, 1, "COMPLETED", "None", "node7", 0, ""};
  struct Case {
    // A null pointer means Slurm reports no such task. An absent `code` means no exit code was
    // recorded, and `missing` counts the chunk's frames not on disk.
    const SlurmTask *queued, *finished;
    std::optional<int> code;
    int missing;
    ChunkState state;
    std::string detail;
  } cases[] = {
      {&pending, nullptr, 1, 3, ChunkState::Pending, "Resources"},  // a rerun waits: the old result is stale
      {&requeued, nullptr, std::nullopt, 3, ChunkState::Pending, "requeued"},
      {&running, nullptr, std::nullopt, 2, ChunkState::Running, "node7"},
      {nullptr, &completed, 0, 0, ChunkState::Done, ""},
      {nullptr, nullptr, 0, 1, ChunkState::Failed, "1 frame(s) missing"},  // frames removed since
      {nullptr, &completed, 1, 2, ChunkState::Failed, "exit code 1"},
      {nullptr, &lost, std::nullopt, 3, ChunkState::Failed, "node was lost"},
      {nullptr, &timeout, std::nullopt, 1, ChunkState::Failed, "TIMEOUT"},
      {nullptr, nullptr, std::nullopt, 0, ChunkState::Done, "frames on disk"},  // Slurm has forgotten it
      {nullptr, nullptr, std::nullopt, 2, ChunkState::Failed, "without a result"},
  };
  for (const Case& c : cases) {
    // The table fixes which source wins. A queued or running task outranks an old exit code; exit
    // code 0 still fails if a frame is missing; with no word from Slurm and no code, the frames on
    // disk decide.
    const ChunkVerdict v = JudgeChunk(c.queued, c.finished, c.code, c.missing);
    EXPECT_EQ(v.state, c.state) << c.detail;
    EXPECT_NE(v.detail.find(c.detail), std::string::npos) << v.detail;
  }
}

// ---- A whole shot on a real cluster ----

using slurm_test::Cluster;

class FarmCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestFolder("cluster");
    // Set in the test's own process, so the kelvo programs it starts inherit it and JobIndexFile,
    // called directly below, looks in the same place.
    setenv("XDG_STATE_HOME", (dir_ / "home-state").c_str(), 1);  // the job index, kept out of $HOME
    const std::string why = cluster_.Start(dir_ / "cluster");
    // A machine that can't run Slurm skips the test, while any other problem in starting the
    // cluster fails it. substr(5) drops the "skip:" prefix. gtest still calls TearDown after a
    // skip, so that has to cope with a cluster that never started.
    if (why.rfind("skip:", 0) == 0) GTEST_SKIP() << "no Slurm cluster for the farm test: " << why.substr(5);
    ASSERT_EQ(why, "");
  }
  void TearDown() override {
    // The order matters: the logs are printed while they still exist, and the cluster is stopped
    // before the folder it runs in is deleted.
    if (HasFailure()) std::fprintf(stderr, "%s\n", cluster_.Logs().c_str());
    cluster_.StopAll();
    unsetenv("XDG_STATE_HOME");
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // kelvo with exactly these arguments, in `cwd`.
  int Kelvo(const std::vector<std::string>& args, std::string& out, const fs::path& cwd = {}) {
    return KelvoIn(cwd, args, out);
  }
  static long long JobId(const std::string& text) {
    const std::size_t at = text.find_first_of("0123456789");
    return at == std::string::npos ? 0 : std::stoll(text.substr(at));
  }
  // Polls the queue until the job has left it.
  static bool WaitForJob(long long id, double seconds) {
    return Cluster::WaitFor(
        [&] {
          std::string out, err;
          return RunProgram({"squeue", "-h", "-j", std::to_string(id)}, out, err) != 0 || out.empty();
        },
        seconds);
  }

  fs::path dir_;
  Cluster cluster_;
};

// Under `make sanitize` the tasks run the instrumented kelvo as well: sbatch hands the
// environment (ASAN_OPTIONS too) to each task, and a sanitizer report ends the render non-zero,
// which fails its chunk and so this test.
TEST_F(FarmCluster, AShotInFourChunksMatchesALocalRenderAndAFailedChunkReruns) {
  // '#' and '%' are frame fields in kelvo's patterns; in the folder the shot is run from they are
  // only characters of its name.
  const fs::path shot = dir_ / "shot 'a' \"b\" $HOME `x` \\ #c 100%";
  fs::create_directories(shot);
  std::string out;
  ASSERT_EQ(Kelvo({"sample", "-q", "-o", ".", "--frames", "1-12"}, out, shot), 0) << out;
  ASSERT_EQ(Kelvo({"settings", "new", "glow", "-o", (shot / "it's.kvg").string()}, out), 0) << out;
  ASSERT_EQ(Kelvo({"settings", "set", (shot / "it's.kvg").string(), "Rend.Size=12"}, out), 0) << out;
  const std::string input = "sample.%04d.exr";  // relative to the shot's folder, where kelvo is run
  const std::vector<std::string> options = {"--filter", "glow=it's.kvg", "--filter", "focus", "-q"};
  std::vector<std::string> local = {"render", input, "-o", (dir_ / "local.%04d.exr").string(), "--frames", "1-12"};
  local.insert(local.end(), options.begin(), options.end());
  ASSERT_EQ(Kelvo(local, out, shot), 0) << out;

  std::vector<std::string> farm = {"farm",     "slurm",   input,     "-o", "out/f.%04d.exr",
                                   "--frames", "1-12",    "--chunk", "3",  "--cpus-per-task",
                                   "1",        "--submit"};
  farm.insert(farm.begin() + 5, options.begin(), options.end());  // among the farm's own options
  ASSERT_EQ(Kelvo(farm, out, shot), 0) << out;
  const long long job = JobId(out);
  ASSERT_GT(job, 0) << out;
  // Settings travel with the job: editing them now changes nothing it renders.
  ASSERT_EQ(Kelvo({"settings", "set", (shot / "it's.kvg").string(), "Rend.Size=40"}, out), 0) << out;
  std::string info, err;
  ASSERT_EQ(RunProgram({"scontrol", "show", "job", std::to_string(job)}, info, err), 0) << err;
  EXPECT_NE(info.find("WorkDir=" + shot.string() + "\n"), std::string::npos) << info;
  ASSERT_TRUE(WaitForJob(job, 120)) << "job " << job << " still queued";

  const std::string script = (shot / "out/f.sh").string();
  ASSERT_EQ(Kelvo({"farm", "status", std::to_string(job)}, out), 0) << out;
  EXPECT_NE(out.find("4 chunk(s): 4 done"), std::string::npos) << out;
  auto expectShotMatches = [&](const std::string& when) {
    for (int f = 1; f <= 12; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d.exr", f);
      const std::string farmed = ReadFile(shot / "out" / (std::string("f.") + name));
      EXPECT_FALSE(farmed.empty()) << when << ": frame " << f << " missing";
      EXPECT_TRUE(farmed == ReadFile(dir_ / (std::string("local.") + name))) << when << ": frame " << f << " differs";
    }
  };
  expectShotMatches("first run");

  // A chunk whose input frame is missing fails; status names its frames and the rerun.
  ASSERT_EQ(Kelvo({"settings", "set", (shot / "it's.kvg").string(), "Rend.Size=12"}, out), 0) << out;
  fs::remove_all(shot / "out");
  fs::rename(shot / "sample.0005.exr", dir_ / "kept.exr");
  ASSERT_EQ(Kelvo(farm, out, shot), 0) << out;
  const long long second = JobId(out);
  ASSERT_GT(second, job) << out;
  EXPECT_EQ(Kelvo({"farm", "status", script, "--wait", "--interval", "0.3"}, out), 1) << out;
  EXPECT_NE(out.find("chunk 2 (frames 4-6): failed: the render ended with exit code 1"), std::string::npos) << out;
  EXPECT_NE(out.find("missing frames: 5,6"), std::string::npos) << out;
  EXPECT_NE(out.find("3 done, 0 running, 0 pending, 1 failed"), std::string::npos) << out;
  const std::string rerun = "sbatch --array=2 " + ShellQuote(script);
  ASSERT_NE(out.find("rerun: " + rerun + "\n"), std::string::npos) << out;

  // With the input back, the printed command reruns the chunk and completes the shot.
  fs::rename(dir_ / "kept.exr", shot / "sample.0005.exr");
  ASSERT_EQ(RunProgram({"sh", "-c", rerun}, out, err), 0) << err;
  const long long third = JobId(out);
  ASSERT_GT(third, second) << out;
  // The shot's status knows the rerun by its script, and waits for it.
  EXPECT_EQ(Kelvo({"farm", "status", std::to_string(second), "--wait", "--interval", "0.3"}, out), 0) << out;
  EXPECT_NE(out.find("4 chunk(s): 4 done"), std::string::npos) << out;
  ASSERT_TRUE(WaitForJob(third, 120)) << "job " << third << " still queued";
  ASSERT_EQ(Kelvo({"farm", "status", std::to_string(third)}, out), 0) << out;
  expectShotMatches("after the rerun");

  // Once Slurm has forgotten a job, the note --submit left still leads to its script.
  EXPECT_EQ(ReadFile(JobIndexFile(std::to_string(second))), script + "\n");
  const std::string forgotten = "999999";
  WriteFile(JobIndexFile(forgotten), script + "\n");
  std::ofstream(PathsForScript(script).Submitted(), std::ios::app) << forgotten << "\n";
  EXPECT_EQ(Kelvo({"farm", "status", forgotten}, out), 0) << out;
  EXPECT_NE(out.find("4 chunk(s): 4 done"), std::string::npos) << out;
}

}  // namespace
