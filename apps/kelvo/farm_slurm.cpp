// `kelvo farm slurm`: a shot written as a Slurm job array and, with --submit, handed to sbatch.
#include "farm_slurm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "atomic_file.h"
#include "commands.h"
#include "farm_run.h"
#include "farm_script.h"
#include "output_guard.h"
#include "sequence.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// Returns the exit code it is given, so a caller can report and leave in one `return Fail(...)`.
// The default is for work that went wrong; mistakes on the command line pass kExitUsage instead.
int Fail(const std::string& why, int code = kExitFailed) {
  std::fprintf(stderr, "kelvo farm slurm: %s\n", why.c_str());
  return code;
}

// The whole text must be a number: from_chars stops at the first foreign character, so "12x"
// leaves p short of the end and is refused, as are "", "+5", "0" and a number too large for int.
// `value` may already have been changed when this returns false.
bool ParsePositive(const std::string& option, const std::string& text, int& value, std::string& why) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size() || value < 1) {
    why = option + " \"" + text + "\": expected a whole number of 1 or more";
    return false;
  }
  return true;
}

}  // namespace

// One pass over the words. The farm's own options are looked up first and stored in `r`; the rest
// must be known to `render` and are collected in their given order. `render` serves only as a
// definition here: whether the values make sense is left to CheckRenderOptions. On false, `r` may
// be partly filled.
bool ParseFarmArgs(const std::vector<std::string>& args, const CLI::App& render, FarmRequest& r, std::string& why) {
  r = FarmRequest{};
  std::string chunk, cpus;
  // Each name points at the string its value lands in, so both spellings of the output share one
  // target and a repeated option keeps its last value. Chunk and CPU counts are held as text until
  // the loop is over, then converted.
  std::pair<const char*, std::string*> valued[] = {
      {"-o", &r.output},       {"--output", &r.output},    {"--frames", &r.frames},
      {"--chunk", &chunk},     {"--cpus-per-task", &cpus}, {"--partition", &r.partition},
      {"--time", &r.time},     {"--mem", &r.mem},          {"--dependency", &r.dependency},
      {"--script", &r.script}, {"--kelvo", &r.kelvo}};
  bool haveInput = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-" counts as an input, not as an option.
    if (word.size() < 2 || word[0] != '-') {
      if (haveInput) {
        why = "\"" + word + "\": one input only (a file or a sequence pattern)";
        return false;
      }
      r.input = word;
      haveInput = true;
      continue;
    }
    std::string name = word, value;
    bool inlineValue = false;
    // Only long options take "=value", cut at the first '=': "--filter=Glow=a.json" gives the name
    // "--filter" and the value "Glow=a.json". A short "-o=x" stays whole and is then looked up
    // under that name.
    if (const std::size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
      inlineValue = true;
    }
    auto takeValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) {
        why = name + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like, so a value may begin with a dash. Advancing
      // `i` keeps the loop from reading it again as an option or input.
      value = args[++i];
      return true;
    };
    if (name == "-h" || name == "--help") {
      why = "help comes first: kelvo farm slurm --help (the render's options: kelvo render --help)";
      return false;
    }
    if (name == "--submit") {
      r.submit = true;
      continue;
    }
    // Comes before the render's lookup, so a name both commands know, such as --frames or -o,
    // belongs to the farm and does not reach r.render.
    auto own = std::find_if(std::begin(valued), std::end(valued), [&](const auto& v) { return name == v.first; });
    if (own != std::end(valued)) {
      if (!takeValue()) return false;
      *own->second = value;
      continue;
    }
    const CLI::Option* opt = render.get_option_no_throw(name);
    // A positional of the render can be found by its name too, but it is no option to pass on.
    if (!opt || opt->get_positional()) {
      why = "unknown option " + name + " (kelvo farm slurm --help; render options: kelvo render --help)";
      return false;
    }
    // check_name matches any spelling of the option, so a short alias is caught here and in the
    // tests below as well.
    if (opt->check_name("--threads")) {
      why = "--threads is set in every task from the CPUs it gets; ask for them with --cpus-per-task";
      return false;
    }
    if (opt->check_name("--dry-run")) {
      why = "-n: without --submit the script is only written and shown, for a look before submitting";
      return false;
    }
    RenderArg a;
    a.name = name;
    // The kind decides what CopySettings later does with the value; an option not named here stays
    // Plain and passes through as typed.
    if (opt->check_name("--filter")) a.kind = RenderArg::FilterSettings;
    if (opt->check_name("--scene") || opt->check_name("--queue")) a.kind = RenderArg::File;
    if (opt->check_name("--colorconfig")) a.kind = RenderArg::Path;
    // A maximum of zero items marks a flag, which must stand alone. Anything else needs a value,
    // inline or as the next word.
    if (opt->get_items_expected_max() != 0) {
      if (!takeValue()) return false;
      a.value = value;
      a.hasValue = true;
    } else if (inlineValue) {
      why = name + " takes no value";
      return false;
    }
    r.render.push_back(std::move(a));
  }
  if (!haveInput) return (why = "give the input (a file or a sequence pattern)"), false;
  if (r.output.empty()) return (why = "give the output (-o)"), false;
  if (r.frames.empty()) return (why = "say which frames with --frames (e.g. 1-240)"), false;
  // Empty text means the option was not given, and the default in FarmRequest (10 frames, 4 CPUs)
  // stands.
  if (!chunk.empty() && !ParsePositive("--chunk", chunk, r.chunk, why)) return false;
  if (!cpus.empty() && !ParsePositive("--cpus-per-task", cpus, r.cpus, why)) return false;
  return true;
}

namespace {

// Works on the text and the current folder only: the path need not exist and symbolic links are
// not resolved.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  return fs::absolute(path, ec).lexically_normal().string();
}

// A relative pattern made absolute: the working folder is a literal path, so a '#', '@' or '%' in
// its name must not become a frame field.
std::string AbsolutePattern(const std::string& pattern) {
  // The user wrote this whole path as a pattern, so its frame field is kept and nothing is
  // escaped.
  if (fs::path(pattern).is_absolute()) return fs::path(pattern).lexically_normal().string();
  std::error_code ec;
  const std::string here = EscapePattern(fs::current_path(ec).string());
  return (fs::path(here) / pattern).lexically_normal().string();
}

// "out" of "/shots/out.%04d.exr", "out.left" of "/shots/out.%04d.left.exr": the output's name
// without frame field, extension and the separators around them, so that outputs beside each
// other get scripts of their own.
std::string ShotStem(const FramePattern& output) {
  const std::string separators = "._- ";
  std::string stem;
  // Without a field, or with the field in a folder name, the last path component is the name:
  // "/shots/%04d/out.exr" has the suffix "/out.exr" and gives "out".
  if (!output.field || output.suffix.find('/') != std::string::npos) {
    stem = fs::path(output.field ? output.suffix : output.prefix).stem().string();
  } else {
    stem = fs::path(output.prefix).filename().string();
    while (!stem.empty() && separators.find(stem.back()) != std::string::npos) stem.pop_back();
    // Cuts the extension only: ".left.exr" leaves ".left", which joined to "out" gives "out.left".
    std::string rest = output.suffix.substr(0, output.suffix.rfind('.'));
    // With nothing before the field, the rest would start with a separator: "/shots/%04d.left.exr"
    // gives "left", not ".left". When the rest holds separators only, find_first_not_of returns
    // npos and min() limits the erase to the whole string.
    if (stem.empty()) rest.erase(0, std::min(rest.size(), rest.find_first_not_of(separators)));
    stem += rest;
  }
  while (!stem.empty() && separators.find(stem.back()) != std::string::npos) stem.pop_back();
  // "/shots/%04d.exr" leaves no name at all, hence the fixed one.
  return stem.empty() ? "frames" : stem;
}

// The digits count only when there is a field. Outputs that differ in padding alone are different
// patterns, since they name different files.
bool SamePattern(const FramePattern& a, const FramePattern& b) {
  return a.prefix == b.prefix && a.suffix == b.suffix && a.field == b.field && (!a.field || a.digits == b.digits);
}

// The output of another shot whose job the default script `paths` already holds; "" when it is
// free or this shot's own (written again).
std::string OtherShot(const FarmPaths& paths, const FramePattern& output) {
  // No record means that no job was written under this script name, so it is free.
  std::ifstream in(paths.Record(), std::ios::binary);
  if (!in) return "";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FarmJob earlier;
  FramePattern theirs;
  std::string why;
  // A record that cannot be parsed names no other shot, so it does not block the script name
  // either.
  if (!ParseRecord(text, earlier, why) || !ParsePattern(earlier.output, theirs, why)) return "";
  return SamePattern(theirs, output) ? "" : earlier.output;
}

// Letters, digits, '.' and '-' stay and all else becomes '_': "shot 01" gives "kelvo-shot_01". The
// cast is needed because isalnum is undefined for negative char values.
std::string JobName(const std::string& stem) {
  std::string name = "kelvo-";
  for (char c : stem) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return name;
}

// Copied whole or not at all, so a task never reads half a settings file.
bool CopyInto(const std::string& from, const std::string& to, std::string& why) {
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) {
    why = "\"" + from + "\" is not a file";
    return false;
  }
  return WriteAtomically(
      to,
      [&](const std::string& temp, std::string& reason) {
        std::error_code e;
        // Without overwrite_existing, copy_file would fail if the temporary file already exists.
        fs::copy_file(from, temp, fs::copy_options::overwrite_existing, e);
        if (e) reason = "cannot copy \"" + from + "\": " + e.message();
        return !e;
      },
      why);
}

// The render options with every settings, queue and scene file replaced by its copy in `dir`, a
// folder of this writing's own: a job still running from an earlier one keeps its copies.
bool CopySettings(const std::vector<RenderArg>& in, const std::string& dir, std::vector<std::string>& out,
                  std::string& why) {
  out.clear();
  int n = 0;
  for (const RenderArg& a : in) {
    out.push_back(a.name);
    // A flag contributes its name alone; adding an empty value would hand the render an extra
    // word.
    if (!a.hasValue) continue;
    std::string value = a.value, file;
    std::size_t at = 0;
    if (a.kind == RenderArg::FilterSettings) {
      // The file is what follows the first '='. A value without one, or with nothing after it,
      // names no file and is passed on unchanged.
      const std::size_t eq = value.find('=');
      if (eq != std::string::npos && eq + 1 < value.size()) at = eq + 1, file = value.substr(at);
    } else if (a.kind == RenderArg::File) {
      file = value;
    } else if (a.kind == RenderArg::Path) {
      value = Absolute(value);
    }
    if (!file.empty()) {
      // The folder is made with the first file to copy, so a job without settings files leaves no
      // empty one behind.
      if (n == 0 && !MakeFolder(dir, why)) return false;
      // The running number keeps files of the same name from different folders apart:
      // "1-look.json" and "2-look.json".
      const std::string copy = dir + "/" + std::to_string(++n) + "-" + fs::path(file).filename().string();
      if (!CopyInto(file, copy, why)) return false;
      // Keeps the text before the file name: for "Glow=/a/look.json", `at` is 5, so "Glow=" is
      // followed by the path of the copy. For a plain file option `at` is 0 and the whole value is
      // replaced.
      value = value.substr(0, at) + copy;
    }
    out.push_back(value);
  }
  return true;
}

// Linux links /proc/self/exe to the running binary, so the tasks use the same program as this
// command. If the link cannot be read, the bare name is used.
std::string ThisProgram() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("kelvo") : exe.string();
}

// The render's own checks on the options (filters, settings files, --set paths, patterns), run
// here once on the paths the tasks get rather than failing on every node.
bool CheckRenderOptions(const FarmRequest& r, const FarmJob& job, std::string& why) {
  // The option values are still the user's own here, not the copies: this runs before
  // CopySettings, so a refused option leaves no folder or file behind.
  std::vector<std::string> argv = {ThisProgram(), "render",   job.input,          "-o",
                                   job.output,    "--frames", job.chunks.front(), "-n"};
  for (const RenderArg& a : r.render) {
    argv.push_back(a.name);
    if (a.hasValue) argv.push_back(a.value);
  }
  std::string out, err;
  const int code = RunProgram(argv, out, err);
  if (code == kExitDone) return true;
  while (!err.empty() && err.back() == '\n') err.pop_back();
  why = err.empty() ? "the render refuses these options" : err;
  return false;
}

// UTC time to the second plus the process id, so two runs within one second on the same machine
// still get different names.
std::string Stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(text) + "-" + std::to_string(static_cast<long>(getpid()));
}

// A fresh job starts with no markers of an earlier one written by the same script.
void ClearState(const FarmPaths& paths) {
  std::error_code ec;
  // A missing folder gives an empty iteration, and entries that cannot be removed are passed over.
  // Removal is not recursive.
  for (const auto& e : fs::directory_iterator(paths.State(), ec)) fs::remove(e.path(), ec);
}

// Appends, so the ids of earlier submissions of the same script are kept.
bool AppendLine(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
  return static_cast<bool>(out);
}

}  // namespace

// Checks first, then writes, then submits. Parsing, the render's dry run, the test for outputs
// over inputs and the script name's owner all come before the first folder is made. Each later
// step needs the one before it: the copied settings give the arguments, the arguments go into the
// script, and sbatch takes the script from disk.
int RunFarmSlurm(const std::vector<std::string>& args, const CLI::App& render) {
  FarmRequest r;
  std::string why;
  if (!ParseFarmArgs(args, render, r, why)) return Fail(why, kExitUsage);
  std::vector<int> frames;
  FramePattern input, output;
  // The patterns are parsed as typed first, so a mistake is reported against the user's own text.
  // The later frames.front() and job.chunks.front() rely on at least one frame having come out of
  // ParseFrames.
  if (!ParseFrames(r.frames, frames, why) || !ParsePattern(r.input, input, why) || !ParsePattern(r.output, output, why))
    return Fail(why, kExitUsage);
  // The dry run below sees only the first chunk, which may be one frame.
  if (frames.size() > 1 && !output.field)
    return Fail("-o \"" + r.output + "\" has no frame field, so all " + std::to_string(frames.size()) +
                    " frames would write the one file; give it one (e.g. out.%04d.exr or out.####.exr; a "
                    "literal % is written %%, a literal # %#, a literal @ %@)",
                kExitUsage);

  FarmJob job;
  for (const std::vector<int>& c : SplitChunks(frames, r.chunk)) job.chunks.push_back(FramesText(c));
  job.input = AbsolutePattern(r.input);
  job.output = AbsolutePattern(r.output);
  FramePattern absOutput;
  if (!ParsePattern(job.input, input, why) || !ParsePattern(job.output, absOutput, why)) return Fail(why, kExitUsage);
  if (!CheckRenderOptions(r, job, why)) return Fail(why, kExitUsage);
  // The dry run sees the first chunk; an output of a later chunk may land on another's input.
  if (const std::string over = OutputsOverInputs(input, absOutput, frames, r.output); !over.empty())
    return Fail(over, kExitUsage);
  // Only a warning, because the limit is a setting of the cluster and may have been raised there.
  if (job.chunks.size() > 1000)
    std::fprintf(stderr,
                 "kelvo farm slurm: %zu chunks: Slurm's default MaxArraySize (1001) takes at most 1000; "
                 "a larger --chunk makes fewer\n",
                 job.chunks.size());

  const std::string stem = ShotStem(absOutput);
  // Resolved for the first frame because the field may be in a folder name: for
  // "/shots/%04d/out.exr" and frame 1 this is "/shots/0001", a real folder for the default script.
  const std::string outDir = fs::path(absOutput.Resolve(frames.front())).parent_path().string();
  job.paths = PathsForScript(r.script.empty() ? outDir + "/" + stem + ".sh" : Absolute(r.script));
  // Only the default name is checked. A script named with --script is the user's explicit choice
  // and is written over.
  if (r.script.empty())
    if (const std::string other = OtherShot(job.paths, absOutput); !other.empty())
      return Fail("\"" + job.paths.script + "\" is the script of another shot (frames to \"" + other +
                      "\"); name this one's with --script FILE",
                  kExitUsage);
  job.kelvo = r.kelvo.empty() ? ThisProgram() : Absolute(r.kelvo);
  std::error_code ec;
  job.workdir = fs::current_path(ec).string();
  job.name = JobName(stem);
  job.frames = r.frames;
  job.cpus = r.cpus;
  job.partition = r.partition;
  job.time = r.time;
  job.mem = r.mem;
  job.dependency = r.dependency;

  const std::string settings = job.paths.Settings() + "/" + Stamp();
  // The settings folder is not in this list because CopySettings makes it when there is something
  // to copy.
  for (const std::string& dir :
       {outDir, fs::path(job.paths.script).parent_path().string(), job.paths.Logs(), job.paths.State()})
    if (!MakeFolder(dir, why)) return Fail(why);
  // Must come before BatchScript: it fills job.renderArgs with the paths of the copies.
  if (!CopySettings(r.render, settings, job.renderArgs, why)) return Fail(why);
  std::string script;
  if (!BatchScript(job, script, why)) return Fail(why, kExitUsage);
  // Done only once the script text exists, so a job that cannot be written as a script leaves the
  // earlier markers in place.
  ClearState(job.paths);
  if (!WriteTextFile(job.paths.Record(), RecordText(job), why) || !WriteTextFile(job.paths.script, script, why))
    return Fail(why);
  chmod(job.paths.script.c_str(), 0755);

  const std::string count =
      std::to_string(job.chunks.size()) + " chunk(s) of up to " + std::to_string(r.chunk) + " frame(s)";
  // The script goes to stdout and the message to stderr, so the output can be redirected or piped
  // as a clean script.
  if (!r.submit) {
    std::fputs(script.c_str(), stdout);
    std::fprintf(stderr, "kelvo farm slurm: wrote %s (%s); submit it with: sbatch %s\n", job.paths.script.c_str(),
                 count.c_str(), ShellQuote(job.paths.script).c_str());
    return kExitDone;
  }
  std::string out, err;
  const int code = RunProgram({"sbatch", "--parsable", job.paths.script}, out, err);
  // With --parsable, sbatch prints the id, followed by ";cluster" where a cluster is named:
  // "123456;alpha" gives "123456".
  const std::string id = out.substr(0, out.find_first_of(";\n"));
  // The id must be digits only, so that other text on stdout is not recorded as a job.
  if (code != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return Fail("sbatch did not take " + job.paths.script + (err.empty() ? "" : ": " + err));
  }
  AppendLine(job.paths.Submitted(), id);
  // Only a convenience for status; a job runs the same without it.
  if (const std::string index = JobIndexFile(id); !index.empty()) {
    // The job is already in the queue at this point, so a failure to write the index is dropped
    // rather than reported as a failed submission.
    std::string ignored;
    if (MakeFolder(fs::path(index).parent_path().string(), ignored))
      WriteTextFile(index, job.paths.script + "\n", ignored);
  }
  // Only the id goes to stdout, so a shell script can capture it, for instance for the
  // --dependency of a following job.
  std::printf("%s\n", id.c_str());
  std::fprintf(stderr, "kelvo farm slurm: submitted job %s, %s; watch it with: kelvo farm status %s\n", id.c_str(),
               count.c_str(), id.c_str());
  return kExitDone;
}

}  // namespace cli
