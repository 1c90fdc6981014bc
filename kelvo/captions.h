#pragma once
// What the setup dialogs call each setting: per filter, one table beside its tree giving every
// child a dialog caption where the tree stores no name, the range the dialog's control allows,
// the names of a choice's values, and whether a float leaf is an on/off switch or a whole number. Stored names in settings files are not touched; hosts use
// the tables to show settings and to check values a user types. Plain data and inline lookups,
// so a host reaches them through one entry point of the module without linking it.
#include <cctype>
#include <string_view>

extern "C" {

// What a leaf holds: any number, a switch (0 off, 1 on), a whole number (ids, counts, seeds; read
// by truncation), or a blob listing scene objects picked by name.
enum KVCaptionKind { KV_NUMBER = 0, KV_SWITCH = 1, KV_INTEGER = 2, KV_NAMES = 3 };

struct KVCaption {
  // Child indices from the root, dotted ("1.28"); "*" stands for any index (the flare's sets).
  const char* path;
  // The caption, or null where the tree's own name is what the dialog shows.
  const char* caption;
  // The control's range; min > max: none (colours, texts, gradients).
  float min, max;
  // A choice's values in order, separated by '|' ("Gradient|Pixel|User"); null for no choice.
  const char* choices;
  int kind = KV_NUMBER;  // a KVCaptionKind
  // One line on what the choice does beyond its names, where the names alone would mislead (the
  // glow's colour mode also sets its shape); null for none.
  const char* note = nullptr;
};

struct KVCaptionTable {
  const char* dataClass;  // the root's class name, "KVGlow_Data"
  const KVCaption* entries;
  int count;
  const KVCaptionTable* next;  // looked up after this one (children two trees share); may be null
};

// The table of a filter's data class by class name; null when the module has none for it.
// libKelvo exports it as KVCaptionsFor.
using KVCaptionsForFn = const KVCaptionTable* (*)(const char* dataClass);
}

namespace kvcaptions {

// The mix modes' names, the same choice wherever a dialog offers a mix.
inline constexpr const char* kMixChoices = "High Value|Average|Low Value|Additive|Subtractive";

inline bool PathMatches(std::string_view pattern, std::string_view path) {
  while (true) {
    const std::size_t pd = pattern.find('.'), qd = path.find('.');
    const std::string_view p = pattern.substr(0, pd), q = path.substr(0, qd);
    if (p != "*" && p != q) return false;
    if (pd == std::string_view::npos || qd == std::string_view::npos) return pd == qd;
    pattern.remove_prefix(pd + 1);
    path.remove_prefix(qd + 1);
  }
}

// The entry of an index path ("1.26"), or null.
inline const KVCaption* Find(const KVCaptionTable* table, std::string_view path) {
  for (; table; table = table->next)
    for (int i = 0; i < table->count; ++i)
      if (PathMatches(table->entries[i].path, path)) return &table->entries[i];
  return nullptr;
}

inline bool HasRange(const KVCaption& c) { return c.min <= c.max; }

// The 0-based value of a choice's name (case-insensitive), or -1.
inline int ChoiceIndex(const KVCaption& c, std::string_view name) {
  if (!c.choices) return -1;
  std::string_view all = c.choices;
  for (int i = 0;; ++i) {
    const std::size_t bar = all.find('|');
    const std::string_view item = all.substr(0, bar);
    if (item.size() == name.size()) {
      bool same = true;
      for (std::size_t k = 0; k < item.size() && same; ++k)
        same = std::tolower(static_cast<unsigned char>(item[k])) == std::tolower(static_cast<unsigned char>(name[k]));
      if (same) return i;
    }
    if (bar == std::string_view::npos) return -1;
    all.remove_prefix(bar + 1);
  }
}

// The name of a choice's value, or "" when out of range.
inline std::string_view ChoiceName(const KVCaption& c, int index) {
  if (!c.choices || index < 0) return {};
  std::string_view all = c.choices;
  for (int i = 0; i < index; ++i) {
    const std::size_t bar = all.find('|');
    if (bar == std::string_view::npos) return {};
    all.remove_prefix(bar + 1);
  }
  return all.substr(0, all.find('|'));
}

}  // namespace kvcaptions
