// The tree rebuilt from JSON, its frame: nodes and their children, items shared by several nodes,
// and properties, all built under a holder that deletes everything made when anything fails.
// Leaves and blobs are restored in tree_json_read_leaves.cpp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <string>

#include "tavrin/data/stream.h"
#include "tree_internal.h"

namespace cli::tree_detail {
namespace {

// An item as error texts name it: its index path (which FindItem takes) and its name.
std::string Where(const std::string& path, const std::string& name) {
  if (path.empty()) return "the root";
  return "item " + path + (name.empty() ? "" : " \"" + name + "\"");
}

std::string TooDeepText() {
  return "the settings are nested deeper than " + std::to_string(kJLoadMaxDepth) +
         " levels, the most a settings file may hold";
}

// "70 MB", or one decimal rounded up, so that a size past a limit never reads as the limit.
std::string Megabytes(unsigned long long bytes) {
  constexpr unsigned long long kMB = 1ull << 20;
  if (bytes % kMB == 0) return std::to_string(bytes / kMB) + " MB";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", std::ceil(static_cast<double>(bytes) * 10 / kMB) / 10);
  return buf;
}

}  // namespace

std::string KindOf(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "a list";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return "true/false";
    default:
      return "a number";
  }
}

ClassDesc* FindClass(const std::string& name, bool control) {
  ClassDesc* other = nullptr;
  for (const RegisteredClass& c : ClassRegistry::Instance().Classes()) {
    const char* cn = c.desc ? c.desc->ClassName() : nullptr;
    if (!cn || name != cn) continue;
    const SClass_ID sc = c.desc->SuperClassID();
    if (control ? sc == CTRL_FLOAT_CLASS_ID || sc == CTRL_POINT3_CLASS_ID : sc == REF_TARGET_CLASS_ID) return c.desc;
    if (!other) other = c.desc;
  }
  return other;
}

JData* Importer::Run(const json& j, std::string& why) {
  JData* root = nullptr;
  if (!j.is_object()) {
    why_ = "the settings must be an object, not " + KindOf(j);
  } else if (const json* index = Member(j, "index"); index && !(index->is_number_integer() && *index == 0)) {
    why_ = "the root: \"index\" must be 0 or absent";
  } else if (std::string name; Name(j, "", name)) {
    root = Item(j, "", name, false, 1);
    if (root && !name.empty() && name != root->GetName()) root->SetName(name.c_str());
  }
  // Adding children can rewrite a gradient flag's name text; the blobs are put back last.
  if (root)
    for (auto& [blob, bytes] : blobs_)
      if (!SetBlob(*blob, bytes)) {
        why_ = "out of memory";
        root = nullptr;
      }
  if (!root) {
    why = why_;
    return nullptr;
  }
  holder_.Release(root);
  return root;  // the holder's end deletes whatever was built and not used
}

Importer::Failed Importer::Fail(const std::string& path, const std::string& name, const std::string& msg) {
  why_ = Where(path, name) + ": " + msg;
  return {};
}

// The item paths of such a tree are hundreds of components long; the limit says enough.
Importer::Failed Importer::TooDeep() {
  why_ = TooDeepText();
  return {};
}

bool Importer::RoomForObject() {
  // The loader's table holds every object and one entry for all empty slots.
  if (objects_ + 2 > kJLoadMaxObjects) {
    why_ = "the settings hold more objects (items and their controllers) than the " + std::to_string(kJLoadMaxObjects) +
           " a settings file may hold";
    return false;
  }
  ++objects_;
  return true;
}

bool Importer::RoomForBytes(std::size_t stored, std::size_t shown, const char* what, const std::string& path,
                            const std::string& name) {
  // A text just at the limit is past it by its zero: then the stored size tells why.
  if (stored > kJLoadMaxBlobBytes)
    return Fail(path, name,
                std::string(what) + " of " + Megabytes(shown > kJLoadMaxBlobBytes ? shown : stored) +
                    " is longer than the " + Megabytes(kJLoadMaxBlobBytes) + " a settings value may hold");
  if (stored > kJLoadMaxBlobBytes - blobBytes_)
    return Fail(path, name,
                "with this value the texts and bytes of the settings come to " + Megabytes(blobBytes_ + stored) +
                    ", more than the " + Megabytes(kJLoadMaxBlobBytes) + " a settings file may hold");
  blobBytes_ += stored;
  return true;
}

int Importer::Height(ReferenceMaker* m) {
  if (!m) return 0;
  if (auto it = heights_.find(m); it != heights_.end()) return it->second;
  // Children were measured as they were added, so this goes one level down (two for a leaf).
  int below = 0;
  for (int i = 0, n = m->NumRefs(); i < n; ++i) below = std::max(below, Height(m->GetReference(i)));
  heights_.emplace(m, below + 1);
  return below + 1;
}

bool Importer::Name(const json& j, const std::string& path, std::string& name) {
  const json* n = Member(j, "name");
  if (!n) return true;
  if (!n->is_string()) return Fail(path, "", "\"name\" must be a text, not " + KindOf(*n));
  name = n->get<std::string>();
  return true;
}

bool Importer::OnlyMembers(const json& j, std::initializer_list<const char*> allowed, const std::string& path,
                           const std::string& name, const std::string& cls) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    bool ok = false;
    for (const char* a : {"class", "name", "index", "props"}) ok = ok || key == a;
    for (const char* a : allowed) ok = ok || key == a;
    if (!ok) return Fail(path, name, "unknown member \"" + key + "\" for a " + cls);
  }
  return true;
}

ReferenceMaker* Importer::Create(ClassDesc* cd, int loading) {
  HostObject* o = cd->Create(loading);
  auto* rm = dynamic_cast<ReferenceMaker*>(o);
  if (!rm) {
    if (o) o->DeleteThis();
    return nullptr;
  }
  auto* t = dynamic_cast<ReferenceTarget*>(rm);
  if (!t || !holder_.Hold(t)) {
    rm->DeleteMe();
    return nullptr;
  }
  return rm;
}

JData* Importer::Item(const json& j, const std::string& path, const std::string& name, bool unnamedChild, int level) {
  if (level > kJLoadMaxDepth) return TooDeep();
  const json* cls = Member(j, "class");
  if (!cls || !cls->is_string()) return Fail(path, name, "\"class\" must name the item's class");
  const std::string& className = cls->get_ref<const std::string&>();
  ClassDesc* cd = FindClass(className, false);
  if (!cd) return Fail(path, name, "unknown class \"" + className + "\"");
  if (!RoomForObject()) return nullptr;
  // Built as a stream builds it: the values come from the JSON, not from the class's defaults.
  auto* item = dynamic_cast<JData*>(Create(cd, 1));
  if (!item) return Fail(path, name, "class \"" + className + "\" is not a settings item");
  built_[path] = item;
  const ClassDefaults& def = defaults_.Of(cd);
  int children = 0;
  if (auto* node = dynamic_cast<JDataNode*>(item)) {
    if (!OnlyMembers(j, {"children"}, path, name, className) || !Node(*node, j, path, level)) return nullptr;
    children = node->Count();
  } else if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
    if (!OnlyMembers(j, {"controller", "value", "constant", "keys", "ort"}, path, name, className) ||
        !Leaf(*leaf, j, def, path, name))
      return nullptr;
  } else if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
    if (!OnlyMembers(j, {"value", "hex", "names"}, path, name, className) || !Blob(*blob, j, path, name)) return nullptr;
  } else if (dynamic_cast<JSubtex*>(item)) {
    if (!OnlyMembers(j, {"map"}, path, name, className)) return nullptr;
    if (const json* map = Member(j, "map"); map && !map->is_null())
      return Fail(path, name, "texture maps cannot be restored from JSON");
  } else if (!OnlyMembers(j, {}, path, name, className)) {
    return nullptr;
  }
  JPropertyList props = ExpectedProps(def, unnamedChild, children);
  if (const json* p = Member(j, "props"); p && !Props(*p, props, path, name)) return nullptr;
  // The loader makes a node's child slots from this count; a child past them would be lost.
  const Class_ID numRefs = JProp_DataBase_NumRefs();
  if (dynamic_cast<JDataNode*>(item) &&
      (props.Exist(numRefs) ? props.Value(numRefs) != static_cast<unsigned long>(children) + 1 : children > 0))
    return Fail(path, name,
                "\"props\": NumRefs must be the number of children plus one (" + std::to_string(children + 1) + ")");
  item->Properties() = props;
  return item;
}

bool Importer::Node(JDataNode& node, const json& j, const std::string& path, int level) {
  // Written for every node, even without children: a node without the list is a damaged one.
  const json* kids = Member(j, "children");
  if (!kids) return Fail(path, "", "a node needs its \"children\" list");
  if (!kids->is_array()) return Fail(path, "", "\"children\" must be a list, not " + KindOf(*kids));
  if (kids->size() > static_cast<std::size_t>(JDataNode::kMaxStoredChildren))
    return Fail(path, "", "more than " + std::to_string(JDataNode::kMaxStoredChildren) + " children");
  const int n = static_cast<int>(kids->size());
  slots_ += static_cast<unsigned long long>(n);
  if (slots_ > kJLoadMaxChildSlots) {
    why_ = "the nodes of the settings hold more than " + std::to_string(kJLoadMaxChildSlots) +
           " child slots, the most a settings file may hold";
    return false;
  }
  node.SetNumRefs(n);
  for (int i = 0; i < n; ++i) {
    const json& cj = (*kids)[static_cast<std::size_t>(i)];
    const std::string at = JoinPath(path, i);
    if (cj.is_null()) {
      node.ReplaceReference(i, nullptr, 1);
      continue;
    }
    if (!cj.is_object()) return Fail(at, "", "must be an object or null, not " + KindOf(cj));
    std::string name;
    if (!Name(cj, at, name)) return false;
    // The index is only a check: entries stand in their order.
    if (const json* index = Member(cj, "index"); index && !(index->is_number_integer() && *index == i))
      return Fail(at, name, "\"index\" is " + index->dump() + " but the entry is child " + std::to_string(i));
    JData* child = Member(cj, "sameAs") ? Shared(cj, at, name) : Item(cj, at, name, name.empty(), level + 1);
    if (!child) return false;
    // Through this node, the child's own levels (a shared item's, a leaf's controller) count too.
    if (level + Height(child) > kJLoadMaxDepth) return TooDeep();
    NodeNames::Of(node).SetString(i, name.c_str());
    if (node.ReplaceReference(i, child, 1) != REF_SUCCEED)
      return Fail(at, name, "cannot be a child of " + ClassOf(&node));
  }
  return true;
}

JData* Importer::Shared(const json& j, const std::string& path, const std::string& name) {
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "class" && it.key() != "name" && it.key() != "index" && it.key() != "sameAs")
      return Fail(path, name, "an item with \"sameAs\" takes no \"" + it.key() + "\"");
  const json& same = *Member(j, "sameAs");
  if (!same.is_string()) return Fail(path, name, "\"sameAs\" must be an item path, not " + KindOf(same));
  const std::string& target = same.get_ref<const std::string&>();
  if (target.empty() || path.starts_with(target + "."))
    return Fail(path, name, "\"sameAs\" names an item that contains it");
  auto it = built_.find(target);
  if (it == built_.end()) return Fail(path, name, "\"sameAs\": no item " + target + " before this one");
  if (const json* cls = Member(j, "class"); cls && !(cls->is_string() && *cls == ClassOf(it->second)))
    return Fail(path, name, "\"class\" " + cls->dump() + " differs from item " + target + "'s " + ClassOf(it->second));
  return it->second;
}

bool Importer::Props(const json& p, JPropertyList& out, const std::string& path, const std::string& name) {
  const char* shape = "\"props\" must be a list of [key, value] pairs";
  if (!p.is_array()) return Fail(path, name, shape);
  JPropertyList list;
  for (const json& e : p) {
    Class_ID key;
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number_integer() ||
        e[1].get<std::int64_t>() < 0 || e[1].get<std::uint64_t>() > 0xFFFFFFFFull)
      return Fail(path, name, std::string(shape) + " (values 0..4294967295); " + e.dump() + " is not one");
    if (!PropKeyFrom(e[0].get<std::string>(), key)) return Fail(path, name, "unknown property key " + e[0].dump());
    list.Add(key, static_cast<unsigned long>(e[1].get<std::uint64_t>()));
    if (list.Count() > kJLoadMaxProperties)
      return Fail(path, name,
                  "\"props\" holds more than " + std::to_string(kJLoadMaxProperties) +
                      " keys, the most a settings item may hold");
  }
  out = list;
  return true;
}

}  // namespace cli::tree_detail

namespace cli {

bool ParseJsonText(const std::string& text, nlohmann::json& out, std::string& why) {
  using json = nlohmann::json;
  // An item takes two levels of JSON (its object and its list of children); a leaf's keys, a
  // colour, properties and the file around the tree (a queue's list of filters) a few more.
  constexpr int kMaxNesting = 2 * kJLoadMaxDepth + 8;
  bool deep = false;
  try {
    // Past the limit the callback drops what follows, so no nesting costs more than the text.
    json doc = json::parse(
        text,
        [&deep](int depth, json::parse_event_t event, json&) {
          if ((event != json::parse_event_t::object_start && event != json::parse_event_t::array_start) ||
              depth < kMaxNesting)
            return true;
          deep = true;
          return false;
        },
        false);
    if (deep) {
      why = tree_detail::TooDeepText();
      return false;
    }
    if (doc.is_discarded()) {
      why = "not JSON";
      return false;
    }
    out = std::move(doc);
    return true;
  } catch (const std::exception& e) {
    why = std::string("the text could not be read: ") + e.what();
    return false;
  }
}

JData* TreeFromJson(const nlohmann::json& j, std::string& why) {
  try {
    tree_detail::Importer importer;
    return importer.Run(j, why);
  } catch (const std::exception& e) {
    why = std::string("the settings could not be read: ") + e.what();
    return nullptr;
  } catch (...) {
    why = "the settings could not be read";
    return nullptr;
  }
}

}  // namespace cli
