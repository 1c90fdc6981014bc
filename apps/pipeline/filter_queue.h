#pragma once
// The registered image filters under their short names, settings files loaded into them, and
// --set changes of single leaves.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/classdesc.h"
#include "tavrin/filter/filter.h"

namespace cli {

struct FilterClass {
  std::string shortName;  // "glow": the class name's word before " Filter", lower case
  std::string className;  // "Solvane Glow Filter"
  std::string module;
  ClassDesc* desc = nullptr;
};

// Every registered image filter, in registry order.
std::vector<FilterClass> FilterClasses();
// By short or class name, case-insensitive; null with why listing the known names.
const FilterClass* FindFilterClass(const std::vector<FilterClass>& classes, std::string_view name, std::string& why);

// One filter of the queue: the instance and the tree it renders with.
struct QueuedFilter {
  const FilterClass* cls = nullptr;
  JFilterBase* filter = nullptr;
  std::string settings;  // the file its tree came from, "" for defaults
  QueuedFilter() = default;
  QueuedFilter(const QueuedFilter&) = delete;
  QueuedFilter& operator=(const QueuedFilter&) = delete;
  QueuedFilter(QueuedFilter&& o) noexcept;
  QueuedFilter& operator=(QueuedFilter&& o) noexcept;
  ~QueuedFilter();
};

// Creates the filter through the class registry with its default tree.
bool CreateFilter(const FilterClass& cls, QueuedFilter& out, std::string& why);

// The tree of a settings file; null with why when the file cannot be read or holds no tree.
// The caller owns the tree (DeleteMe).
JData* LoadSettingsTree(const std::string& path, std::string& why);
// As a filter's load button does: a file holding a tree of the filter's data class replaces the
// filter's tree; a tree of another class is refused and changes nothing.
bool LoadSettingsInto(QueuedFilter& f, const std::string& path, const std::vector<FilterClass>& classes,
                      std::string& why);
// The filter whose data class the tree has; null when none.
const FilterClass* FilterOfTree(const std::vector<FilterClass>& classes, JData* tree);

// NAME[=SETTINGS] of --filter.
struct FilterSpec {
  std::string name, settings;
};
FilterSpec ParseFilterSpec(std::string_view text);

// NAME.PATH=VALUE of --set.
struct LeafSet {
  std::string filter, path, value;
};
bool ParseLeafSet(std::string_view text, LeafSet& set, std::string& why);
// Applies the change to every queued filter of that name (at time 0, outside animation, so an
// unanimated leaf takes the value at every frame). False with why when no filter of the queue
// has the name or the path or value is refused.
bool ApplyLeafSet(std::vector<QueuedFilter>& queue, const LeafSet& set, std::string& why);

}  // namespace cli
