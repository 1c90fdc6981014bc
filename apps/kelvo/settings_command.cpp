// `kelvo settings`: settings files made, shown, edited and converted to and from JSON.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "commands.h"
#include "filter_queue.h"
#include "host/anim_time.h"
#include "tavrin/data/stream.h"
#include "tree_text.h"

namespace cli {

namespace {

// Carries out the settings commands, each of which gets a parameter tree, works on it and returns
// an exit code. Show, set and export load the tree from a file, import builds it from JSON, and
// new takes the one a fresh filter holds. Loaded and built trees are released with DeleteMe before
// the command returns, while a new filter's tree is left with its filter. Failures end in Fail,
// which prints the reason to stderr and hands back the exit code.
int Fail(const std::string& why, int code = kExitFailed) {
  std::fprintf(stderr, "kelvo settings: %s\n", why.c_str());
  return code;
}

// The file extension each filter's settings files carry, as its dialog's buttons offer it.
const char* SettingsExtension(const std::string& shortName) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"flare", ".kvf"}, {"glow", ".kvg"}, {"hilight", ".kvh"}, {"focus", ".kvo"}};
  for (const auto& [name, ext] : kTable)
    if (shortName == name) return ext;
  return nullptr;
}

// The path is checked first so that the message can say what is wrong with it; the tree stays the
// caller's to release.
bool SaveTree(JData* tree, const std::string& path, std::string& why) {
  if (const std::string reason = WhyNotWritable(path); !reason.empty()) {
    why = "cannot write \"" + path + "\": " + reason;
    return false;
  }
  if (SaveRefMaker(tree, path.c_str())) return true;
  why = "cannot write \"" + path + "\"";
  return false;
}

}  // namespace

int RunSettingsNew(const std::string& filter, const std::string& out) {
  std::string why;
  const std::vector<FilterClass> classes = FilterClasses();
  const FilterClass* cls = FindFilterClass(classes, filter, why);
  if (!cls) return Fail(why, kExitUsage);
  QueuedFilter f;
  // The || stops at the first failure, so why holds that step's reason and nothing is saved from a
  // filter that was not made.
  if (!CreateFilter(*cls, f, why) || !SaveTree(f.filter->Data(), out, why)) return Fail(why);
  const char* ext = SettingsExtension(cls->shortName);
  // Only a note: the file is already written and the exit code stays kExitDone. Case counts, so
  // "a.KVG" for glow is noted too.
  if (ext && std::filesystem::path(out).extension() != ext)
    std::fprintf(stderr, "kelvo settings: note: %s settings files usually end in %s\n", cls->shortName.c_str(), ext);
  return kExitDone;
}

int RunSettingsShow(const std::string& file, double frame, bool json) {
  std::string why;
  JData* tree = LoadSettingsTree(file, why);
  if (!tree) return Fail(why);
  // Fractions of a frame are kept to the nearest tick: at 160 ticks a frame, 2.5 gives 400.
  const TimeValue t = static_cast<TimeValue>(std::lround(frame * GetTicksPerFrame()));
  if (json) {
    std::printf("%s\n", TreeToJsonText(tree, t).c_str());
  } else {
    const std::vector<FilterClass> classes = FilterClasses();
    if (const FilterClass* cls = FilterOfTree(classes, tree))
      std::printf("%s settings (%s)\n", cls->shortName.c_str(), cls->className.c_str());
    PrintTree(tree, t, stdout);
  }
  tree->DeleteMe();
  return kExitDone;
}

int RunSettingsSet(const std::string& file, const std::vector<std::string>& changes, const std::string& out) {
  std::string why;
  JData* tree = LoadSettingsTree(file, why);
  if (!tree) return Fail(why);
  for (const std::string& change : changes) {
    // Split at the first '=', so a value may hold others: "Rend.Size=20" gives Rend.Size and 20,
    // "=20" is refused, and "Rend.Size=" passes on an empty value.
    const std::size_t eq = change.find('=');
    if (eq == std::string::npos || eq == 0) {
      tree->DeleteMe();
      return Fail("\"" + change + "\": expected PATH=VALUE, e.g. Rend.Size=20", kExitUsage);
    }
    if (!SetSetting(tree, change.substr(0, eq), 0, change.substr(eq + 1), why)) {
      tree->DeleteMe();
      return Fail("\"" + change + "\": " + why, kExitUsage);
    }
  }
  // Reached only when every change was accepted, so one bad change leaves the file as it was; with
  // no out, the input file itself is written over.
  const bool ok = SaveTree(tree, out.empty() ? file : out, why);
  tree->DeleteMe();
  return ok ? kExitDone : Fail(why);
}

int RunSettingsExport(const std::string& file, const std::string& out) {
  std::string why;
  JData* tree = LoadSettingsTree(file, why);
  if (!tree) return Fail(why);
  // The values are those at time 0, and the text must be complete before its tree is released.
  const std::string text = TreeToJsonText(tree, 0) + "\n";
  tree->DeleteMe();
  return WriteTextFile(out, text, why) ? kExitDone : Fail(why);
}

int RunSettingsImport(const std::string& file, const std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("\"" + file + "\": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json json;
  std::string why;
  if (!ParseJsonText(text.str(), json, why)) return Fail("\"" + file + "\": " + why);
  JData* tree = TreeFromJson(json, why);
  if (!tree) return Fail("\"" + file + "\": " + why);
  const bool ok = SaveTree(tree, out, why);
  tree->DeleteMe();
  return ok ? kExitDone : Fail(why);
}

}  // namespace cli
