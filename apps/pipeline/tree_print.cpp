// The tree printed for people: one line per item, indented by depth, with values and keys.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/anim_time.h"
#include "kelvo/flare/source_names.h"
#include "tree_internal.h"

namespace cli {

using namespace tree_detail;

namespace {

// Only x carries the value when dim is 1; any other dim prints three numbers in brackets.
std::string ValueText(const Point3& v, int dim) {
  if (dim == 1) return FloatText(v.x);
  return '[' + FloatText(v.x) + ", " + FloatText(v.y) + ", " + FloatText(v.z) + "]";
}

// names: a names list already in its own text, where a backslash means what --set reads.
std::string Quoted(const std::string& text, bool names = false) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A names list arrives with its backslashes in place. Escaping again would turn a\,b into
    // a\\,b, which reads back as two names.
    if (!names && (ch == '"' || ch == '\\')) {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // Other control characters come out as \x1b and the like: four characters and the closing
      // zero, well within the buffer. Bytes from 0x80 up are passed on, so UTF-8 text stays
      // readable.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The value at t comes first, then each key as frame=value, all on one line.
std::string LeafText(JDataLeafBase& leaf, TimeValue t) {
  Control* c = leaf.GetController();
  if (!c) return " = (no controller)";
  const int dim = leaf.ValueDim();
  std::string out = " = " + ValueText(ControllerValue(c, dim, t), dim);
  if (const int n = c->NumKeys(); n > 0) {
    // At least 1, as it is divided by below.
    const int tpf = std::max(GetTicksPerFrame(), 1);
    out += "  keys:";
    for (int i = 0; i < n; ++i) {
      const TimeValue at = c->GetKeyTime(i);
      // A key between frames shows a fraction: at 160 ticks per frame, tick 240 prints as 1.5.
      const std::string frame = at % tpf == 0 ? std::to_string(at / tpf) : FloatText(static_cast<float>(at) / tpf);
      out += " " + frame + "=" + ValueText(KeyValue(c, dim, i), dim);
    }
  }
  return out;
}

// Bytes that do not read as text are shown by their count alone, to keep the line short.
std::string BlobLine(const JMemBlock& b) {
  std::string text;
  if (BlobText(b, text)) return " = " + Quoted(text);
  if (b.Size() == 0) return " = (empty)";
  return " = <" + std::to_string(b.Size()) + " bytes>";
}

// The names as the filter reads them, written as --set and settings set take them.
std::string NamesLine(const JMemBlock& b) {
  const std::vector<std::string> names = SplitNameList(b.Data(), b.Size());
  return names.empty() ? " = (empty)" : " = " + Quoted(NamesText(names), true);
}

// " (Pixel)" after a choice's value.
std::string CaptionNote(const KVCaption* c, JDataLeafBase& leaf, TimeValue t) {
  // Only a one-value leaf with choices gets a note, and the controller must be there before its
  // value is read. The value is cut to a whole number for the lookup; one without a name adds
  // nothing.
  if (!c || !c->choices || !leaf.GetController() || leaf.ValueDim() != 1) return "";
  const std::string_view name =
      kvcaptions::ChoiceName(*c, static_cast<int>(ControllerValue(leaf.GetController(), 1, t).x));
  return name.empty() ? "" : " (" + std::string(name) + ")";
}

// Prints an item and then, through itself, its children. path is the dotted index path, the same
// form FindItem accepts, and seen is shared by the whole walk.
void PrintItem(JData* item, TimeValue t, std::FILE* out, int depth, int index, std::string name,
               const std::string& path, std::map<JData*, std::string>& seen, const KVCaptionTable* captions) {
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  if (index >= 0) line += std::to_string(index) + " ";
  // An empty slot still gets its line, so the indices shown stay those a path needs.
  if (!item) {
    std::fputs((line + "(empty)\n").c_str(), out);
    return;
  }
  const KVCaption* caption = path.empty() ? nullptr : kvcaptions::Find(captions, path);
  if (name.empty() && caption && caption->caption) name = caption->caption;
  if (!name.empty()) line += name + " ";
  line += '(' + ClassOf(item) + ")";
  // An object met again is printed as a pointer to its first place and its children are not walked
  // again, which also ends the recursion should an item contain itself.
  if (auto it = seen.find(item); it != seen.end()) {
    std::fputs((line + " = same as " + it->second + "\n").c_str(), out);
    return;
  }
  // Recorded before the children are visited, so that a reference from below already finds it.
  seen.emplace(item, path.empty() ? "the root" : path);
  if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
    line += LeafText(*leaf, t) + CaptionNote(caption, *leaf, t);
  } else if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
    line += caption && caption->kind == KV_NAMES ? NamesLine(blob->Blob()) : BlobLine(blob->Blob());
  } else if (auto* sub = dynamic_cast<JSubtex*>(item)) {
    line += sub->GetMap() ? " = map " + Quoted(sub->GetMap()->GetName().str()) : " = no map";
  }
  std::fputs((line + "\n").c_str(), out);
  // Under the caption, so that it reads as the setting's own line and not as another item.
  if (caption && caption->note) {
    // At depth 1 with index 12 the note starts after 2 + 3 = 5 spaces, right under the name.
    const std::size_t under = static_cast<std::size_t>(depth) * 2 + (index >= 0 ? std::to_string(index).size() + 1 : 0);
    std::fputs((std::string(under, ' ') + caption->note + "\n").c_str(), out);
  }
  if (auto* node = dynamic_cast<JDataNode*>(item))
    for (int i = 0; i < node->Count(); ++i)
      PrintItem(node->Child(i), t, out, depth + 1, i, ChildName(*node, i), JoinPath(path, i), seen, captions);
}

}  // namespace

void PrintTree(JData* root, TimeValue t, std::FILE* out) {
  if (!out) return;
  try {
    if (!root) {
      std::fputs("(no settings)\n", out);
      return;
    }
    // A fresh map for each call, so "same as" refers only to items printed in this run.
    std::map<JData*, std::string> seen;
    PrintItem(root, t, out, 0, -1, root->GetName(), "", seen, CaptionsOf(root));
  } catch (...) {
    // Lines written before the failure remain, and this one marks where the output breaks off.
    std::fputs("(out of memory)\n", out);
  }
}

}  // namespace cli
