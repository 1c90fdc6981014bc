// The command line's filter queue: classes by short name, settings files and leaf changes.
#include "filter_queue.h"

#include <cctype>
#include <filesystem>

#include "tavrin/data/stream.h"
#include "tree_text.h"

namespace cli {

namespace {

// Works byte by byte. The cast to unsigned char matters because std::tolower is undefined for
// negative values, which a plain char can hold for bytes above 127.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "Solvane Glow Filter" loses its tail to become "Solvane Glow", then everything up to the last
// space, leaving "glow". A name without the tail just gives its last word. Classes that share that
// word get the same short name, and FindFilterClass then returns the earlier one.
std::string ShortName(const std::string& className) {
  constexpr std::string_view kTail = " Filter";
  std::string_view n = className;
  if (n.size() > kTail.size() && n.substr(n.size() - kTail.size()) == kTail) n.remove_suffix(kTail.size());
  const std::size_t space = n.rfind(' ');
  if (space != std::string_view::npos) n.remove_prefix(space + 1);
  return Lower(n);
}

std::string ClassNameOf(JData* tree) {
  JClassDescBase* cd = tree ? tree->GetCD() : nullptr;
  return cd ? cd->ClassName() : "an unknown class";
}

}  // namespace

std::vector<FilterClass> FilterClasses() {
  std::vector<FilterClass> out;
  for (const RegisteredClass& c : ClassRegistry::Instance().Classes()) {
    // The registry holds classes of other kinds too; the superclass ID picks out the image
    // filters.
    if (c.desc->SuperClassID() != FLT_CLASS_ID) continue;
    out.push_back({ShortName(c.desc->ClassName()), c.desc->ClassName(), c.module, c.desc});
  }
  return out;
}

// The result points into `classes`, and QueuedFilter keeps such a pointer, so the vector must
// outlive the queue and must not be changed meanwhile.
const FilterClass* FindFilterClass(const std::vector<FilterClass>& classes, std::string_view name, std::string& why) {
  const std::string want = Lower(name);
  for (const FilterClass& c : classes)
    if (c.shortName == want || Lower(c.className) == want) return &c;
  why = "no filter \"" + std::string(name) + "\"; the filters are:";
  for (const FilterClass& c : classes) why += " " + c.shortName;
  if (classes.empty()) why += " none (no plug-in module was loaded)";
  return nullptr;
}

QueuedFilter::QueuedFilter(QueuedFilter&& o) noexcept : cls(o.cls), filter(o.filter), settings(std::move(o.settings)) {
  // Ownership moves with the pointer; left set, both destructors would delete the same filter.
  o.filter = nullptr;
}
QueuedFilter& QueuedFilter::operator=(QueuedFilter&& o) noexcept {
  if (this != &o) {
    if (filter) filter->DeleteThis();
    cls = o.cls;
    filter = o.filter;
    settings = std::move(o.settings);
    o.filter = nullptr;
  }
  return *this;
}
QueuedFilter::~QueuedFilter() {
  if (filter) filter->DeleteThis();
}

bool CreateFilter(const FilterClass& cls, QueuedFilter& out, std::string& why) {
  HostObject* obj = cls.desc->Create(0);
  auto* f = dynamic_cast<JFilterBase*>(obj);
  // A filter without a data tree counts as a failure too, so later code can rely on Data() of a
  // fresh filter. Whatever was created is deleted before returning.
  if (!f || !f->Data()) {
    if (f)
      f->DeleteThis();
    else if (obj)
      obj->DeleteThis();
    why = "the " + cls.shortName + " filter cannot be created";
    return false;
  }
  // Assigning an empty entry first deletes a filter `out` may still hold and clears its settings
  // path.
  out = QueuedFilter{};
  out.cls = &cls;
  out.filter = f;
  return true;
}

JData* LoadSettingsTree(const std::string& path, std::string& why) {
  std::error_code ec;
  // The error_code overloads report a failed lookup as false instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) {
    why = "settings file \"" + path + "\": " + (std::filesystem::exists(path, ec) ? "is not a file" : "not found");
    return nullptr;
  }
  ReferenceMaker* root = LoadRefMakerFromFile(path.c_str());
  auto* tree = dynamic_cast<JData*>(root);
  // Reached both when nothing was loaded and when the root is some other kind of object; the
  // latter must be deleted here.
  if (!tree) {
    if (root) root->DeleteMe();
    why = "settings file \"" + path + "\": not a settings file, or damaged";
    return nullptr;
  }
  return tree;
}

const FilterClass* FilterOfTree(const std::vector<FilterClass>& classes, JData* tree) {
  JClassDescBase* have = tree ? tree->GetCD() : nullptr;
  if (!have) return nullptr;
  for (const FilterClass& c : classes) {
    // The data class is asked of an instance, so each candidate is created for the comparison and
    // deleted by the probe's destructor at the end of its turn.
    QueuedFilter probe;
    std::string ignored;
    if (!CreateFilter(c, probe, ignored)) continue;
    JClassDescBase* want = probe.filter->GetDataCD();
    if (want && want->ClassID() == have->ClassID()) return &c;
  }
  return nullptr;
}

bool LoadSettingsInto(QueuedFilter& f, const std::string& path, const std::vector<FilterClass>& classes,
                      std::string& why) {
  JData* tree = LoadSettingsTree(path, why);
  if (!tree) return false;
  JClassDescBase* want = f.filter->GetDataCD();
  if (!want || tree->GetCD()->ClassID() != want->ClassID()) {
    const FilterClass* other = FilterOfTree(classes, tree);
    // The text is built before the tree is deleted, since ClassNameOf reads the tree.
    why = "settings file \"" + path + "\" holds " +
          (other ? "settings of the " + other->shortName + " filter" : ClassNameOf(tree) + " settings") +
          ", not of the " + f.cls->shortName + " filter";
    tree->DeleteMe();
    return false;
  }
  // The filter takes over the new tree, and the one it hands back is deleted here.
  if (JData* old = f.filter->SetData(tree, 0)) old->DeleteMe();
  f.settings = path;
  return true;
}

// Splits at the first '=', so a path may itself contain one. "glow" and "glow=" both give empty
// settings.
FilterSpec ParseFilterSpec(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

bool ParseLeafSet(std::string_view text, LeafSet& set, std::string& why) {
  const std::size_t eq = text.find('=');
  const std::size_t dot = text.find('.');
  // Requiring the first dot before the first '=' refuses "glow=1.5", whose only dot is in the
  // value. An empty name or path is refused, an empty value is not.
  if (eq == std::string_view::npos || dot == std::string_view::npos || dot > eq || dot == 0 || dot + 1 == eq) {
    why = "--set \"" + std::string(text) + "\": expected NAME.PATH=VALUE, e.g. glow.Rend.Size=20";
    return false;
  }
  // For "glow.Rend.Size=20" the dot is at 4 and '=' at 14, so the path is the 9 characters from 5,
  // "Rend.Size".
  set = {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1, eq - dot - 1)),
         std::string(text.substr(eq + 1))};
  return true;
}

bool ApplyLeafSet(std::vector<QueuedFilter>& queue, const LeafSet& set, std::string& why) {
  const std::string want = Lower(set.filter);
  bool found = false;
  for (QueuedFilter& f : queue) {
    if (f.cls->shortName != want && Lower(f.cls->className) != want) continue;
    found = true;
    std::string err;
    // The first refusal ends the loop; matching filters earlier in the queue keep the change.
    if (!SetSetting(f.filter->Data(), set.path, 0, set.value, err)) {
      why = "--set " + set.filter + "." + set.path + "=" + set.value + ": " + err;
      return false;
    }
  }
  if (!found) why = "--set " + set.filter + "." + set.path + ": no --filter " + set.filter + " in the queue";
  return found;
}

}  // namespace cli
