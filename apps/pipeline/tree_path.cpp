// Items found by a dotted path of child indices and names, and leaves set from command-line text.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tree_internal.h"

namespace cli {

using namespace tree_detail;

namespace {

// "KVGlow_Rend_Data" answers to "Rend": the effects' nodes are unnamed children of their roots.
std::string ShortClassName(std::string s) {
  // KVGlow_Rend_Data loses everything up to its first underscore, which leaves Rend_Data, and then
  // the ending, which leaves Rend. A name with no underscore comes back whole.
  const std::size_t first = s.find('_');
  if (first == std::string::npos) return s;
  s.erase(0, first + 1);
  // The size test keeps a remainder that is nothing but _Data from shrinking to an empty name.
  if (s.size() > 5 && s.ends_with("_Data")) s.resize(s.size() - 5);
  return s;
}

// Both sides of a name comparison go through here. The cast to unsigned char matters: std::tolower
// is undefined for a negative char, which bytes above 0x7F are where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- command-line text

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // Still a view into the caller's characters, so it must not outlive them. Text of spaces alone
  // gives an empty view.
  return s;
}

// The whole trimmed text must be one number: 12abc fails because parsing stops before the end. out
// is written only on success, and why quotes the text as it was typed, spaces included.
bool ParseNumber(std::string_view text, float& out, std::string& why) {
  std::string_view s = Trim(text);
  // std::from_chars takes a minus sign but no plus, so a leading plus is dropped first.
  std::string_view digits = s.starts_with('+') ? s.substr(1) : s;
  double d = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (digits.empty() || r.ec == std::errc::invalid_argument || r.ptr != digits.data() + digits.size()) {
    why = '"' + std::string(text) + "\" is not a number";
    return false;
  }
  // std::from_chars also reads the words inf and nan, without an error, so they have to be refused
  // here.
  if (r.ec == std::errc() && !std::isfinite(d)) {
    why = '"' + std::string(text) + "\" is not a finite number";
    return false;
  }
  // Both tests are needed: on 1e999 from_chars reports the range error and leaves d at 0, while
  // 1e300 fits a double and only the limit stops it before the cast to float.
  if (r.ec == std::errc::result_out_of_range || std::fabs(d) >= kFloatLimit) {
    why = '"' + std::string(text) + "\" is out of range";
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

// The effects keep their switches in plain float leaves, so every one-value leaf takes the words.
bool ParseSwitchOrNumber(std::string_view text, float& out, std::string& why) {
  // The words are compared trimmed and in lower case, so " ON " counts as on. Anything else goes
  // to ParseNumber untouched, and its message gets the hint about on/off added.
  const std::string w = Lower(Trim(text));
  for (const char* word : {"on", "true", "yes", "off", "false", "no"})
    if (w == word) {
      out = w == "on" || w == "true" || w == "yes" ? 1.0f : 0.0f;
      return true;
    }
  if (ParseNumber(text, out, why)) return true;
  why += " (expected a number, or on/off)";
  return false;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Stored as the flare reads its sources and the object picker writes them: each name ended by
// its zero, and one zero more.
bool SetNames(JBinaryData& blob, TimeValue t, std::string_view text, std::string& why) {
  try {
    // Each name is handed on as a C string, which would end at an embedded zero and silently lose
    // the rest.
    if (text.find('\0') != std::string_view::npos) {
      why = "a names list cannot hold a zero character";
      return false;
    }
    // The list is built in full before the blob is touched, so a failed Append leaves the old
    // names in place.
    JSZList list;
    for (const std::string& name : SplitNamesText(text))
      if (!list.Append(name.c_str())) {
        why = "out of memory";
        return false;
      }
    Interval valid = FOREVER;
    blob.SetValue(&list, t, valid, CTRL_ABSOLUTE);
    return true;
  } catch (...) {
    why = "out of memory";
    return false;
  }
}

// For messages: the item's own name in quotes, or its class without quotes when the name is null
// or empty.
std::string ItemLabel(JData* item) {
  const char* n = item->GetName();
  return n && *n ? '"' + std::string(n) + "\"" : ClassOf(item);
}

// ---- finding

// How far a typed name is from a child's, with edits weighted as names are mistyped: swapped
// letters cost nothing, a letter left out 1, a wrong one 2, one too many 3 (so a shortened name
// stays near its whole one), and a name that begins with what was typed is nearest of all.
int Distance(const std::string& typed, const std::string& name) {
  // Also covers an empty typed text, which every name begins with. Case counts here, so callers
  // pass both texts in lower case.
  if (name.starts_with(typed)) return 0;
  constexpr int kSwap = 0, kMissing = 1, kWrong = 2, kExtra = 3;
  const std::size_t m = name.size();
  // Three rows of the table: the one before last for a swap, the last, and this one.
  std::vector<int> before(m + 1), last(m + 1), row(m + 1);
  // Row zero: with nothing typed yet, reaching the first j letters of the name means j letters
  // left out.
  for (std::size_t j = 0; j <= m; ++j) last[j] = static_cast<int>(j) * kMissing;
  for (std::size_t i = 1; i <= typed.size(); ++i) {
    row[0] = static_cast<int>(i) * kExtra;
    for (std::size_t j = 1; j <= m; ++j) {
      // The three ways into a cell: a typed letter the name lacks, a name letter not typed, or the
      // two letters paired, free when equal. For rdial against radial the one missing letter gives
      // 1.
      row[j] = std::min({last[j] + kExtra, row[j - 1] + kMissing,
                         last[j - 1] + (typed[i - 1] == name[j - 1] ? 0 : kWrong)});
      // The last two letters typed are the name's in reverse order, so the cost is taken from two
      // rows and two columns back. With raidal against radial this makes the distance 0. Both
      // indices must be past 1, as before holds no earlier row until then.
      if (i > 1 && j > 1 && typed[i - 1] == name[j - 2] && typed[i - 2] == name[j - 1])
        row[j] = std::min(row[j], before[j - 2] + kSwap);
    }
    // Two swaps rotate the rows without copying: last becomes before, row becomes last, and the
    // oldest row is left as scratch to be overwritten.
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[m];
}

// The children's names nearest to what was typed, nearest first; with none near, the first few.
std::string ChildList(JDataNode& node, const std::string& want, const KVCaptionTable* captions,
                      const std::string& indexPath) {
  // Each child is listed by the first label it has: its name, its caption, or, for a group only,
  // its short class name. A leaf with neither name nor caption is left out.
  std::vector<std::string> names;
  for (int i = 0; i < node.Count(); ++i) {
    std::string n = ChildName(node, i);
    if (n.empty())
      if (const KVCaption* c = kvcaptions::Find(captions, JoinPath(indexPath, i)); c && c->caption) n = c->caption;
    if (n.empty())
      if (auto* sub = dynamic_cast<JDataNode*>(node.Child(i))) n = ShortClassName(ClassOf(sub));
    // Labels differing only in case are listed once, since a lookup ignores case too.
    if (!n.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& o) { return Lower(o) == Lower(n); }))
      names.push_back(n);
  }
  if (names.empty()) return "its children are unnamed; use an index 0.." + std::to_string(node.Count() - 1);
  // No name is near a text far longer than any name; the table would only cost time.
  constexpr std::size_t kLongest = 256;
  std::vector<std::pair<int, std::size_t>> near;
  for (std::size_t i = 0; i < names.size() && want.size() <= kLongest; ++i)
    near.emplace_back(Distance(want, Lower(names[i])), i);
  // The stable sort keeps children at equal distance in tree order, so the same mistake gets the
  // same answer each time.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Past half as much again as its length a name has little of the text left; within that, a few
  // near the nearest.
  const int farthest = near.empty() ? -1 : std::min(near[0].first + 4, static_cast<int>(want.size() * 3 / 2));
  const std::size_t kShown = 8, kSuggested = 5;
  std::string out;
  for (std::size_t k = 0; k < near.size() && k < kSuggested && near[k].first <= farthest; ++k)
    out += (k ? ", " : "") + names[near[k].second];
  if (!out.empty()) return "did you mean " + out + "?";
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += ", ...";
  return "children: " + out;
}

// Moves one component down the tree. A null answer comes with why filled in, which is how FindItem
// notices the failure. On entry indexPath is the path of node itself.
JData* Step(JDataNode& node, std::string_view comp, const std::string& where, const KVCaptionTable* captions,
            std::string& indexPath, std::string& why) {
  // A component of digits alone is taken as an index and nothing else, so a child whose name is a
  // number has to be reached by its position. all_of is also true for empty text, which FindItem
  // refuses before calling.
  if (std::all_of(comp.begin(), comp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int i = -1;
    auto r = std::from_chars(comp.data(), comp.data() + comp.size(), i);
    // A number too large for int sets r.ec, and the child is then reported as not found without
    // asking the node.
    JData* c = r.ec == std::errc() ? node(i) : nullptr;
    if (c) indexPath = JoinPath(indexPath, i);
    if (!c) {
      why = where + " has no child " + std::string(comp) + " (" +
            (node.Count() ? "children 0.." + std::to_string(node.Count() - 1) : "it has none") + ")";
    }
    return c;
  }
  const std::string want = Lower(comp);
  // The searches run in order of preference, each only when the ones before found nothing, so a
  // real name wins over another child's equal caption or class name. Within one search every match
  // is kept, to tell a single hit from an ambiguous one.
  std::vector<int> hits;
  for (int i = 0; i < node.Count(); ++i)
    if (Lower(ChildName(node, i)) == want) hits.push_back(i);
  // Unnamed children answer to their dialog caption, then to their class name, short or whole.
  if (hits.empty())
    for (int i = 0; i < node.Count(); ++i)
      if (ChildName(node, i).empty())
        if (const KVCaption* c = kvcaptions::Find(captions, JoinPath(indexPath, i)); c && c->caption)
          if (Lower(c->caption) == want) hits.push_back(i);
  if (hits.empty())
    for (int i = 0; i < node.Count(); ++i)
      if (JData* c = node.Child(i); c && ChildName(node, i).empty()) {
        const std::string cls = ClassOf(c);
        if (Lower(cls) == want || Lower(ShortClassName(cls)) == want) hits.push_back(i);
      }
  // Picking the first of several would set the wrong item unnoticed, so the user gets up to six of
  // the indices to choose from.
  if (hits.size() > 1) {
    std::string list;
    for (std::size_t k = 0; k < hits.size() && k < 6; ++k) list += (k ? ", " : "") + std::to_string(hits[k]);
    if (hits.size() > 6) list += ", ...";
    why = '"' + std::string(comp) + "\" matches several children of " + where + " (" + list + "); use an index";
    return nullptr;
  }
  if (hits.empty()) {
    why = '"' + std::string(comp) + "\" matches no child of " + where + " (" + ChildList(node, want, captions, indexPath) +
          ")";
    return nullptr;
  }
  JData* c = node(hits[0]);
  if (!c) why = "child " + std::to_string(hits[0]) + " of " + where + " is empty";
  // Extended only now, because the caption searches above need the parent's path to build each
  // child's.
  indexPath = JoinPath(indexPath, hits[0]);
  return c;
}

}  // namespace

std::vector<std::string> SplitNamesText(std::string_view text) {
  std::vector<std::string> names;
  std::string name;
  std::size_t kept = 0;  // up to the name's last escaped character, which no trimming takes
  // Finishes the current name at a comma or at the end of the text: bare spaces are trimmed off
  // its tail, an empty result is dropped, and the state is reset for the next name.
  const auto end = [&] {
    std::size_t size = name.size();
    while (size > kept && IsSpace(name[size - 1])) --size;
    name.resize(size);
    if (!name.empty()) names.push_back(std::move(name));
    // A moved-from string has an unspecified value, so it is cleared before it is used again.
    name.clear();
    kept = 0;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',') {
      end();
    } else if (c == '\\' && i + 1 < text.size()) {
      // The escaped character goes in as it is, be it comma, space or backslash. Moving kept past
      // it protects an escaped space at the end. A lone backslash ending the text has nothing to
      // escape and stands for itself.
      name += text[++i];
      kept = name.size();
    } else if (!name.empty() || !IsSpace(c)) {
      name += c;
    }
  }
  // The last name has no comma after it to finish it.
  end();
  return names;
}

std::string NamesText(const std::vector<std::string>& names) {
  std::string out;
  // A flag and not the loop position decides on the comma, so a skipped empty name at the front
  // leaves no stray separator.
  bool first = true;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!first) out += ',';
    first = false;
    // Spaces at either end are escaped, as the reader drops bare ones there.
    std::size_t lead = 0, tail = name.size();
    while (lead < name.size() && IsSpace(name[lead])) ++lead;
    while (tail > lead && IsSpace(name[tail - 1])) --tail;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      if (c == ',' || c == '\\' || i < lead || i >= tail) out += '\\';
      out += c;
    }
  }
  return out;
}

JData* FindItem(JData* root, std::string_view path, std::string& why, std::string* indexPath) {
  try {
    if (!root) {
      why = "no settings tree";
      return nullptr;
    }
    const KVCaptionTable* captions = CaptionsOf(root);
    std::string indices;
    JData* cur = root;
    std::string walked;  // the path so far, as the user wrote it
    std::size_t start = 0;
    // An empty path skips the loop and answers the root. Letting start equal the size gives a path
    // ending in a dot one last, empty component, which is then refused.
    while (start <= path.size() && !path.empty()) {
      const std::size_t dot = path.find('.', start);
      // Dots split before names are compared, so a child with a dot in its name can be reached
      // only by index or by another label.
      const std::string_view comp = path.substr(start, dot == std::string_view::npos ? path.npos : dot - start);
      const std::string where = walked.empty() ? "the root " + ClassOf(root) : "\"" + walked + "\"";
      std::string detail;
      auto* node = dynamic_cast<JDataNode*>(cur);
      if (comp.empty())
        detail = "an empty name between dots";
      else if (!node)
        detail = where + " is a single value and has no children";
      else
        cur = Step(*node, comp, where, captions, indices, detail);
      // detail is the one sign of failure. It must be checked before the next round, since cur may
      // be null by now.
      if (!detail.empty()) {
        why = "no item \"" + std::string(path) + "\": " + detail;
        return nullptr;
      }
      if (!walked.empty()) walked += '.';
      walked.append(comp);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // Written only on success; after a failure the caller's string keeps what it had.
    if (indexPath) *indexPath = indices;
    return cur;
  } catch (...) {
    why = "out of memory while looking up \"" + std::string(path) + "\"";
    return nullptr;
  }
}

bool SetItemValue(JData* item, TimeValue t, std::string_view text, std::string& why) {
  try {
    if (!item) {
      why = "no item to set";
      return false;
    }
    // A group is refused before the types that can hold text or a number are tried.
    if (auto* node = dynamic_cast<JDataNode*>(item)) {
      why = ItemLabel(item) + " is a group of " + std::to_string(node->Count()) + " settings, not one value";
      return false;
    }
    if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
      if (text.find('\0') != std::string_view::npos) {
        why = "a text setting cannot hold a zero character";
        return false;
      }
      // The view need not end in a zero, so a temporary string supplies one; it lives until the
      // call returns. The text is stored untrimmed.
      blob->SetText(std::string(text).c_str());
      return true;
    }
    auto* leaf = dynamic_cast<JDataLeafBase*>(item);
    if (!leaf) {
      why = ItemLabel(item) + " (" + ClassOf(item) + ") cannot be set from text";
      return false;
    }
    if (!leaf->GetController()) {
      why = ItemLabel(item) + " has no controller to hold a value";
      return false;
    }
    if (leaf->ValueDim() == 1) {
      float v = 0;
      if (!ParseSwitchOrNumber(text, v, why)) return false;
      leaf->SetValue(t, v);
      return true;
    }
    // Three values: "r,g,b", or one number for all three.
    std::vector<float> parts;
    // Parts are parsed into a list first, so an error in the third leaves the leaf as it was. A
    // comma at the end makes one more, empty part, which ParseNumber refuses.
    for (std::size_t start = 0;;) {
      const std::size_t comma = text.find(',', start);
      float v = 0;
      if (!ParseNumber(text.substr(start, comma == text.npos ? text.npos : comma - start), v, why)) {
        why += " (expected three numbers \"r,g,b\", or one for all three)";
        return false;
      }
      parts.push_back(v);
      if (comma == text.npos) break;
      start = comma + 1;
    }
    if (parts.size() != 1 && parts.size() != 3) {
      why = '"' + std::string(text) + "\" has " + std::to_string(parts.size()) +
            " numbers; expected three \"r,g,b\", or one for all three";
      return false;
    }
    Point3 p = parts.size() == 1 ? Point3(parts[0], parts[0], parts[0]) : Point3(parts[0], parts[1], parts[2]);
    leaf->SetValue(t, p);
    return true;
  } catch (...) {
    why = "out of memory";
    return false;
  }
}

bool SetSetting(JData* root, std::string_view path, TimeValue t, std::string_view text, std::string& why) {
  // The caption table is keyed by index path, so a path typed with names has to be turned into
  // indices before the lookup.
  std::string indices;
  JData* item = FindItem(root, path, why, &indices);
  if (!item) return false;
  const KVCaption* c = kvcaptions::Find(CaptionsOf(root), indices);
  // Names go on untrimmed: cutting spaces here could take one that a backslash protects.
  // SplitNamesText does its own trimming.
  if (c && c->kind == KV_NAMES)
    if (auto* blob = dynamic_cast<JBinaryData*>(item)) return SetNames(*blob, t, text, why);
  std::string value(Trim(text));
  // A choice's name becomes its number as text, Pixel turning into 1 where 1 is Pixel. Text that
  // names no choice stays as it is and may still be a number.
  if (c && c->choices)
    if (const int choice = kvcaptions::ChoiceIndex(*c, value); choice >= 0) value = std::to_string(choice);
  auto* leaf = dynamic_cast<JDataLeafBase*>(item);
  // The range is checked on a parsed copy, with on and off counting as 1 and 0. SetItemValue then
  // parses the same text again and does the storing.
  if (c && kvcaptions::HasRange(*c) && leaf && leaf->ValueDim() == 1) {
    float v = 0;
    if (!ParseSwitchOrNumber(value, v, why)) {
      // For a choice, a list of what is accepted helps more than being told that a number was
      // expected.
      if (c->choices) why = '"' + std::string(text) + "\" is none of the choices " + CaptionRange(*c);
      return false;
    }
    if (v < c->min || v > c->max) {
      why = '"' + std::string(text) + (c->choices ? "\" is none of the choices " : "\" is outside the range ") +
            CaptionRange(*c);
      return false;
    }
  }
  return SetItemValue(item, t, value, why);
}

}  // namespace cli
