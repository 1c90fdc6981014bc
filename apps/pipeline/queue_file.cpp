// Queue files: the queue's filters and their trees as JSON text.
#include "queue_file.h"

#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "tree_text.h"

namespace cli {

namespace {

constexpr const char* kFormatKey = "kelvo queue";

// Each line of a nested text moved right by the given spaces (the first line follows a key).
std::string Indented(const std::string& text, const std::string& pad) {
  // The pad goes in after each newline and not at the start: "{\n}" with a pad of two spaces
  // becomes "{\n  }".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

// The constant false lets a caller set the reason and leave in one return statement.
bool Fail(std::string& why, const std::string& text) {
  why = text;
  return false;
}

}  // namespace

std::string QueueFileText(const std::vector<QueueEntry>& queue) {
  std::string s = std::string("{\n  \"") + kFormatKey + "\": 1,\n  \"filters\": [";
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const QueueEntry& e = queue[i];
    // The comma is written before each entry but the first, so none trails after the last one,
    // which JSON would reject.
    s += i ? ",\n    {" : "\n    {";
    // dump() adds the quotes and escapes the name, so a quote or backslash in it still gives valid
    // JSON.
    s += "\"filter\": " + nlohmann::json(e.filter.cls->shortName).dump() + ", \"on\": " + (e.on ? "true" : "false");
    s += ",\n      \"settings\": " + Indented(TreeToJsonText(e.filter.filter->Data(), 0), "      ") + "}";
  }
  // An empty queue closes the bracket on the same line, giving "filters": [].
  s += queue.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return s;
}

bool WriteQueueFile(const std::string& path, const std::vector<QueueEntry>& queue, std::string& why) {
  return WriteTextFile(path, QueueFileText(queue), why);
}

bool ParseQueueText(const std::string& text, const std::vector<FilterClass>& classes, std::vector<QueueEntry>& out,
                    std::string& why) {
  nlohmann::json parsed;
  std::string err;
  if (!ParseJsonText(text, parsed, err)) return Fail(why, err);
  const nlohmann::json& doc = parsed;
  if (!doc.is_object()) return Fail(why, "not JSON");
  // The contains() test must come first: on a const object, [] with a missing key is undefined in
  // nlohmann::json.
  if (!doc.contains(kFormatKey) || doc[kFormatKey] != 1) return Fail(why, "not a queue file (no \"kelvo queue\": 1)");
  if (!doc.contains("filters") || !doc["filters"].is_array()) return Fail(why, "no \"filters\" list");
  // Entries gather in this local list and reach out only after the last one has passed, so a
  // failure halfway leaves the caller's list alone.
  std::vector<QueueEntry> queue;
  for (std::size_t i = 0; i < doc["filters"].size(); ++i) {
    const nlohmann::json& item = doc["filters"][i];
    // Messages count from 1: the entry at index 0 is reported as "filter 1".
    const std::string at = "filter " + std::to_string(i + 1);
    if (!item.is_object() || !item.contains("filter") || !item["filter"].is_string())
      return Fail(why, at + ": no \"filter\" name");
    // A misspelt "settings" would otherwise render the filter's defaults without a word.
    for (auto it = item.begin(); it != item.end(); ++it)
      if (it.key() != "filter" && it.key() != "on" && it.key() != "settings")
        return Fail(why,
                    at + ": unknown member \"" + it.key() + "\" (an entry holds \"filter\", \"on\", \"settings\")");
    const FilterClass* cls = FindFilterClass(classes, item["filter"].get<std::string>(), err);
    if (!cls) return Fail(why, at + ": " + err);
    QueueEntry e;
    // The filter must exist before its settings are read, because the check below asks it for the
    // class of tree it takes.
    if (!CreateFilter(*cls, e.filter, err)) return Fail(why, at + ": " + err);
    // Without "on" the entry keeps QueueEntry's default and is switched on.
    if (item.contains("on")) {
      if (!item["on"].is_boolean()) return Fail(why, at + ": \"on\" is not true or false");
      e.on = item["on"].get<bool>();
    }
    if (item.contains("settings")) {
      JData* tree = TreeFromJson(item["settings"], err);
      if (!tree) return Fail(why, at + " settings: " + err);
      JClassDescBase* want = e.filter.filter->GetDataCD();
      // A tree can be well formed and still belong to another filter, so its class is compared
      // before the filter gets it.
      if (!want || tree->GetCD()->ClassID() != want->ClassID()) {
        // Until SetData takes it, the tree belongs to this function and has to be deleted on this
        // way out.
        tree->DeleteMe();
        return Fail(why, at + ": the settings are not of the " + cls->shortName + " filter");
      }
      // SetData hands back the tree it replaces, if there was one, and deleting that is left to
      // the caller.
      if (JData* old = e.filter.filter->SetData(tree, 0)) old->DeleteMe();
    }
    queue.push_back(std::move(e));
  }
  out = std::move(queue);
  return true;
}

bool ReadQueueFile(const std::string& path, const std::vector<FilterClass>& classes, std::vector<QueueEntry>& out,
                   std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(why, "queue file \"" + path + "\": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  std::string err;
  if (!ParseQueueText(text.str(), classes, out, err)) return Fail(why, "queue file \"" + path + "\": " + err);
  return true;
}

bool AppendQueueFile(const std::string& path, const std::vector<FilterClass>& classes,
                     std::vector<QueuedFilter>& queue, std::string& why) {
  // The file is read in full into its own list first, so one that fails to parse adds nothing to
  // the render's queue.
  std::vector<QueueEntry> entries;
  if (!ReadQueueFile(path, classes, entries, why)) return false;
  for (QueueEntry& e : entries) {
    if (!e.on) continue;
    e.filter.settings = path;
    queue.push_back(std::move(e.filter));
  }
  return true;
}

int RenderQueueOnBitmap(const std::vector<JFilterBase*>& filters, Bitmap* bm, int frame, int first, int last,
                        HWND progress) {
  // This lives on the stack, so no filter may keep a pointer to it after the call.
  ImageFilterInfo info;
  info.QueueRange.SetFirst(first);
  info.QueueRange.SetLast(last);
  info.QueueRange.SetCurrent(frame);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    JFilterBase* f = filters[i];
    // The filters share one bitmap and run in list order, so a later filter sees what an earlier
    // one wrote into it.
    f->SetSource(bm);
    f->SetMask(nullptr);
    f->SetFilterInfo(&info);
    // The result is kept rather than tested at once, so that the pointers are cleared after a
    // failure too.
    const BOOL ok = f->Render(progress);
    f->SetSource(nullptr);
    f->SetFilterInfo(nullptr);
    // The remaining filters are not run: if the second of three fails, the answer is 1 and the
    // third is left out.
    if (!ok) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace cli
