// The tree written as JSON: every item with what the settings stream stores for it, members at
// their class's default left out, and the text laid out to read and diff well.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/anim_time.h"
#include "tree_internal.h"

namespace cli {

using namespace tree_detail;

namespace {

// ---- values

// The value the controller holds apart from its keys: saved with it, though keys hide it. A
// copy without keys shows it.
bool ConstantOf(Control* c, int dim, Point3& out) {
  std::unique_ptr<ReferenceTarget, RefDeleter> copy(c->Clone(NoRemap()));
  auto* keyless = dynamic_cast<Control*>(copy.get());
  if (!keyless) return false;
  HoldOff hold;
  keyless->DeleteKeys();
  out = ControllerValue(keyless, dim, 0);
  return true;
}

bool SameBits(const Point3& a, const Point3& b, int dim) {
  return std::memcmp(&a.x, &b.x, sizeof(float)) == 0 &&
         (dim == 1 || (std::memcmp(&a.y, &b.y, sizeof(float)) == 0 && std::memcmp(&a.z, &b.z, sizeof(float)) == 0));
}

// Whole numbers are written as integers; others as the double nearest the float's shortest
// text, so the file shows 0.1 rather than 0.10000000149011612. JSON has no infinities or NaN:
// they are written as strings.
template <class J>
J FloatJson(float v) {
  if (std::isnan(v)) return J("nan");
  if (std::isinf(v)) return J(v > 0 ? "inf" : "-inf");
  if (v == std::trunc(v) && std::fabs(v) < 1e15f && !(v == 0 && std::signbit(v)))
    return J(static_cast<std::int64_t>(v));
  std::string text = FloatText(v);
  double d = v;
  std::from_chars(text.data(), text.data() + text.size(), d);
  if (static_cast<float>(d) != v) d = v;
  return J(d);
}

template <class J>
J ValueJson(const Point3& v, int dim) {
  if (dim == 1) return FloatJson<J>(v.x);
  J a = J::array();
  for (int i = 0; i < 3; ++i) a.push_back(FloatJson<J>(v[i]));
  return a;
}

// ---- blobs and properties

std::string Hex(const char* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool SameProps(const JPropertyList& a, const JPropertyList& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (!(a.Entry(i).key == b.Entry(i).key) || a.Entry(i).value != b.Entry(i).value) return false;
  return true;
}

// ---- JSON out

template <class J>
class Exporter {
 public:
  explicit Exporter(TimeValue t) : t_(t) {}

  J Item(JData* item, const std::string& path, int index, const std::string& name) {
    J j = J::object();
    JClassDescBase* cd = item->GetCD();
    j["class"] = ClassOf(item);
    j["name"] = name;  // always, so every item reads the same
    if (index >= 0) j["index"] = index;
    // A second reference to one object: the stream stores the object once.
    if (auto it = seen_.find(item); it != seen_.end()) {
      j["sameAs"] = it->second;
      return j;
    }
    seen_.emplace(item, path);
    const ClassDefaults& def = defaults_.Of(cd);
    auto* node = dynamic_cast<JDataNode*>(item);
    if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
      Leaf(*leaf, def, j);
    } else if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
      Blob(blob->Blob(), j);
    } else if (auto* sub = dynamic_cast<JSubtex*>(item)) {
      if (Texmap* map = sub->GetMap()) j["map"] = ClassOf(map);
    }
    const JPropertyList expected = ExpectedProps(def, index >= 0 && name.empty(), node ? node->Count() : 0);
    if (!SameProps(item->Properties(), expected)) j["props"] = Props(item->Properties());
    if (node) {
      J kids = J::array();
      for (int i = 0; i < node->Count(); ++i) {
        JData* c = node->Child(i);
        kids.push_back(c ? Item(c, JoinPath(path, i), i, ChildName(*node, i)) : J());
      }
      j["children"] = std::move(kids);
    }
    return j;
  }

 private:
  void Leaf(JDataLeafBase& leaf, const ClassDefaults& def, J& j) {
    Control* c = leaf.GetController();
    if (!c) {
      if (def.hasController) j["controller"] = nullptr;
      return;
    }
    const int dim = leaf.ValueDim();
    const std::string cls = ClassOf(c);
    if (!def.hasController || cls != def.controller) j["controller"] = cls;
    const Point3 now = ControllerValue(c, dim, t_);
    j["value"] = ValueJson<J>(now, dim);
    if (const int n = c->NumKeys(); n > 0) {
      Point3 constant;
      if (ConstantOf(c, dim, constant) && !SameBits(constant, now, dim)) j["constant"] = ValueJson<J>(constant, dim);
      J keys = J::array();
      const int tpf = std::max(GetTicksPerFrame(), 1);
      for (int i = 0; i < n; ++i) {
        J key = J::object();
        const TimeValue at = c->GetKeyTime(i);
        // Frames for people; the ticks too where a frame number would have to be rounded.
        if (at % tpf == 0) {
          key["frame"] = at / tpf;
        } else {
          key["frame"] = static_cast<double>(at) / tpf;
          key["ticks"] = at;
        }
        key["value"] = ValueJson<J>(KeyValue(c, dim, i), dim);
        keys.push_back(std::move(key));
      }
      j["keys"] = std::move(keys);
    }
    const int before = c->GetORT(ORT_BEFORE), after = c->GetORT(ORT_AFTER);
    if (before != ORT_CONSTANT || after != ORT_CONSTANT) {
      J ort = J::array();
      ort.push_back(before);
      ort.push_back(after);
      j["ort"] = std::move(ort);
    }
  }

  static void Blob(const JMemBlock& b, J& j) {
    std::string text;
    std::vector<std::string> names;
    if (BlobText(b, text))
      j["value"] = text;
    else if (BlobNames(b, names))
      j["names"] = names;
    else if (b.Size())
      j["hex"] = Hex(b.Data(), b.Size());
  }

  static J Props(const JPropertyList& props) {
    J out = J::array();
    for (int i = 0; i < props.Count(); ++i) {
      J e = J::array();
      e.push_back(PropKeyText(props.Entry(i).key));
      e.push_back(static_cast<std::uint64_t>(props.Entry(i).value & 0xFFFFFFFFul));
      out.push_back(std::move(e));
    }
    return out;
  }

  TimeValue t_;
  DefaultsCache defaults_;
  std::map<JData*, std::string> seen_;
};

// ---- JSON text

using ojson = nlohmann::ordered_json;

std::string Inline(const ojson& j) {
  if (j.is_object()) {
    std::string out = "{";
    for (auto it = j.begin(); it != j.end(); ++it)
      out += (it == j.begin() ? "" : ", ") + ojson(it.key()).dump() + ": " + Inline(*it);
    return out + "}";
  }
  if (j.is_array()) {
    std::string out = "[";
    for (auto it = j.begin(); it != j.end(); ++it) out += (it == j.begin() ? "" : ", ") + Inline(*it);
    return out + "]";
  }
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

bool HoldsObject(const ojson& j) {
  for (const ojson& e : j)
    if (e.is_object() || (e.is_array() && HoldsObject(e))) return true;
  return false;
}

// One item a line where it fits (a leaf, a key, a colour), nodes and long lists spread out: the
// shape that reads well and diffs well in version control.
void Pretty(const ojson& j, int depth, int indent, std::string& out) {
  constexpr std::size_t kLine = 110;
  if (!j.is_structured() || j.empty()) {
    out += Inline(j);
    return;
  }
  if (!HoldsObject(j)) {
    std::string one = Inline(j);
    if (one.size() + static_cast<std::size_t>(depth * indent) <= kLine) {
      out += one;
      return;
    }
  }
  const bool object = j.is_object();
  out += object ? "{\n" : "[\n";
  std::size_t k = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++k) {
    out.append(static_cast<std::size_t>((depth + 1) * indent), ' ');
    if (object) out += ojson(it.key()).dump() + ": ";
    Pretty(*it, depth + 1, indent, out);
    out += k + 1 < j.size() ? ",\n" : "\n";
  }
  out.append(static_cast<std::size_t>(depth * indent), ' ');
  out += object ? "}" : "]";
}

}  // namespace

json TreeToJson(JData* root, TimeValue t) {
  if (!root) return nullptr;
  try {
    return Exporter<json>(t).Item(root, "", -1, root->GetName());
  } catch (...) {
    return nullptr;
  }
}

std::string TreeToJsonText(JData* root, TimeValue t, int indent) {
  if (!root) return {};
  try {
    const ojson j = Exporter<ojson>(t).Item(root, "", -1, root->GetName());
    if (indent < 0) return Inline(j);
    std::string out;
    Pretty(j, 0, indent, out);
    return out + "\n";
  } catch (...) {
    return {};
  }
}

}  // namespace cli
