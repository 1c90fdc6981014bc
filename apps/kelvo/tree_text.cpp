// Settings trees as text: items found by a dotted path, leaves set from command-line text, the
// tree printed for people, and the tree written to and rebuilt from JSON. The JSON carries
// everything the settings stream stores for each item (properties, controllers with their keys
// and out-of-range types, blobs, shared items), so a rebuilt tree saves to the same bytes.
#include "tree_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/anim_time.h"
#include "host/classdesc.h"
#include "host/control.h"
#include "host/hold.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"

namespace cli {
namespace {

using json = nlohmann::json;

// ---- reading a tree without changing it

// A node's own table of child names. JDataNode::GetName(i) writes the name it settles on back
// into the child, which for a gradient flag rewrites the flag's name text; reading the table
// directly leaves the tree as it was.
struct NodeNames : JDataNode {
  // The pointer to member is named through NodeNames, which is what gives access to names_, but
  // its type is a member of JDataNode. It can therefore be applied to a plain node without casting
  // it to NodeNames, and the caller gets the live table, so writes through it change the node.
  static JSZTab& Of(JDataNode& node) { return node.*(&NodeNames::names_); }
};

// The child's own name wins and the parent's table is the fallback. An empty slot has no child to
// ask, so it goes straight to the table, and an item with neither name gives an empty string,
// which callers treat as unnamed.
std::string ChildName(JDataNode& node, int i) {
  if (JData* c = node.Child(i)) {
    const char* own = c->GetName();
    if (own && *own) return own;
  }
  const char* n = NodeNames::Of(node).GetString(i);
  return n ? n : "";
}

// A null item, a missing descriptor and a null class name all give an empty string, so callers can
// build messages and compare names without testing first.
std::string ClassOf(JData* item) {
  JClassDescBase* cd = item ? item->GetCD() : nullptr;
  const char* name = cd ? cd->ClassName() : nullptr;
  return name ? name : "";
}

// Controllers and texture maps, which are not JData, have their class name read through this
// overload.
std::string ClassOf(Animatable* a) {
  CStr s;
  a->GetClassName(s);
  return s.str();
}

// "KVGlow_Rend_Data" answers to "Rend": the effects' nodes are unnamed children of their roots.
std::string ShortClassName(std::string s) {
  // The first underscore ends the prefix: "KVGlow_Rend_Data" becomes "Rend_Data" and then "Rend".
  // A name without an underscore comes back whole, and the length test keeps a remainder that is
  // just "_Data" from being cut down to nothing.
  const std::size_t first = s.find('_');
  if (first == std::string::npos) return s;
  s.erase(0, first + 1);
  if (s.size() > 5 && s.ends_with("_Data")) s.resize(s.size() - 5);
  return s;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7F are where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The root's path is the empty string, so its child 2 is "2" and that child's first child is
// "2.0". Export, import and printing all build their paths here, which is what lets a "sameAs"
// path written by one be looked up by the other.
std::string JoinPath(const std::string& path, int i) {
  return path.empty() ? std::to_string(i) : path + "." + std::to_string(i);
}

// An item as error texts name it: its index path (which FindItem takes) and its name.
std::string Where(const std::string& path, const std::string& name) {
  if (path.empty()) return "the root";
  return "item " + path + (name.empty() ? "" : " \"" + name + "\"");
}

struct RefDeleter {
  // Objects of the host go through DeleteMe, not a plain delete, so a unique_ptr that owns one
  // must carry this deleter.
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};

// Undo records for objects that are being read or built are of no use to anyone.
struct HoldOff {
  // Each Suspend is matched by one Resume at the end of the scope, also when an exception leaves
  // it. Copying is forbidden because a copy would resume a second time.
  HoldOff() { theHold.Suspend(); }
  ~HoldOff() { theHold.Resume(); }
  HoldOff(const HoldOff&) = delete;
  HoldOff& operator=(const HoldOff&) = delete;
};

// Restores the host's animate mode, which building keys switches.
struct AnimateRestore {
  // The mode is read once at the start, so the scope may switch it on and off freely and the
  // destructor still puts back what was there on entry.
  AnimateRestore() : was(Animating() != 0) {}
  ~AnimateRestore() { was ? AnimateOn() : AnimateOff(); }
  AnimateRestore(const AnimateRestore&) = delete;
  AnimateRestore& operator=(const AnimateRestore&) = delete;
  bool was;
};

// ---- values

Point3 ControllerValue(Control* c, int dim, TimeValue t) {
  // GetValue needs an interval to work on, but the result is dropped, since callers want just the
  // value at t. A one-value result travels in x with y and z at zero, so the rest of the code can
  // handle both sizes as a Point3.
  Interval valid = FOREVER;
  if (dim == 1) {
    float f = 0;
    c->GetValue(t, &f, valid, CTRL_ABSOLUTE);
    return Point3(f, 0, 0);
  }
  Point3 p;
  c->GetValue(t, &p, valid, CTRL_ABSOLUTE);
  return p;
}

// The same packing as ControllerValue, but by key index. The pointer handed over must match the
// controller's size, float or Point3, so dim has to be the controller's own.
Point3 KeyValue(Control* c, int dim, int i) {
  if (dim == 1) {
    float f = 0;
    c->GetKeyValue(i, &f);
    return Point3(f, 0, 0);
  }
  Point3 p;
  c->GetKeyValue(i, &p);
  return p;
}

// The value the controller holds apart from its keys: saved with it, though keys hide it. A
// copy without keys shows it.
bool ConstantOf(Control* c, int dim, Point3& out) {
  // The keys are deleted from a clone, so the controller in the tree keeps its own. With no keys
  // left, the time asked for no longer matters and 0 will do. If the clone is not a Control the
  // answer is false and out is left alone.
  std::unique_ptr<ReferenceTarget, RefDeleter> copy(c->Clone(NoRemap()));
  auto* keyless = dynamic_cast<Control*>(copy.get());
  if (!keyless) return false;
  HoldOff hold;
  keyless->DeleteKeys();
  out = ControllerValue(keyless, dim, 0);
  return true;
}

// Comparing bits and not values keeps 0 and -0 apart and lets a NaN equal itself. With == a
// constant of -0 beside a value of 0 would be dropped from the JSON, and the rebuilt tree would
// save different bytes.
bool SameBits(const Point3& a, const Point3& b, int dim) {
  return std::memcmp(&a.x, &b.x, sizeof(float)) == 0 &&
         (dim == 1 || (std::memcmp(&a.y, &b.y, sizeof(float)) == 0 && std::memcmp(&a.z, &b.z, sizeof(float)) == 0));
}

// The shortest text that reads back as the same float.
std::string FloatText(float v) {
  // to_chars without a precision gives the shortest form that round-trips, and it ignores the
  // locale, so the decimal sign is a point everywhere. It writes no terminating zero, hence the
  // string is made from the pointer range.
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string ValueText(const Point3& v, int dim) {
  if (dim == 1) return FloatText(v.x);
  return "[" + FloatText(v.x) + ", " + FloatText(v.y) + ", " + FloatText(v.z) + "]";
}

// Whole numbers are written as integers; others as the double nearest the float's shortest
// text, so the file shows 0.1 rather than 0.10000000149011612. JSON has no infinities or NaN:
// they are written as strings.
template <class J>
J FloatJson(float v) {
  // NaN and the infinities must go first, because the tests and the integer cast below make sense
  // for finite values alone.
  if (std::isnan(v)) return J("nan");
  if (std::isinf(v)) return J(v > 0 ? "inf" : "-inf");
  // 3.0 is written as 3. The bound of 1e15 keeps the cast well inside 64 bits, and -0 is excluded
  // because an integer zero would lose its sign on the way back.
  if (v == std::trunc(v) && std::fabs(v) < 1e15f && !(v == 0 && std::signbit(v)))
    return J(static_cast<std::int64_t>(v));
  std::string text = FloatText(v);
  // d starts as the plain widened float, so a parse that fails leaves a usable value. For 0.1f the
  // text "0.1" parses to the double 0.1.
  double d = v;
  std::from_chars(text.data(), text.data() + text.size(), d);
  // The rebuilt tree must hold the same float, so the shorter double is used just when it rounds
  // back to v. Otherwise the exact widened value goes out.
  if (static_cast<float>(d) != v) d = v;
  return J(d);
}

template <class J>
J ValueJson(const Point3& v, int dim) {
  // One value is written bare and three as a list. JsonValue expects exactly these two shapes for
  // the same dim.
  if (dim == 1) return FloatJson<J>(v.x);
  J a = J::array();
  for (int i = 0; i < 3; ++i) a.push_back(FloatJson<J>(v[i]));
  return a;
}

// Doubles from here up round to infinity as floats.
constexpr double kFloatLimit = 0x1.ffffffp+127;

// Reads what FloatJson writes: numbers, and the three strings for values JSON cannot express. out
// is left unchanged when the answer is false.
bool JsonFloat(const json& j, float& out) {
  if (j.is_number()) {
    const double d = j.get<double>();
    // The limit lies halfway between the largest float and the next power of two. A double below
    // it rounds to a finite float, while one at or above it would turn into infinity, so it is
    // refused here instead of changing its meaning.
    if (!std::isfinite(d) || std::fabs(d) >= kFloatLimit) return false;
    out = static_cast<float>(d);
    return true;
  }
  if (!j.is_string()) return false;
  const std::string& s = j.get_ref<const std::string&>();
  if (s == "nan")
    out = std::numeric_limits<float>::quiet_NaN();
  else if (s == "inf")
    out = std::numeric_limits<float>::infinity();
  else if (s == "-inf")
    out = -std::numeric_limits<float>::infinity();
  else
    return false;
  return true;
}

bool JsonInt(const json& j, int& out) {
  // Unsigned numbers need their own test first, since the JSON library counts them as integers
  // too. Read as a signed 64-bit number, 18446744073709551615 would come out as -1 and pass the
  // range check below.
  if (j.is_number_unsigned()) {
    if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
  } else if (!j.is_number_integer() || j.get<std::int64_t>() < std::numeric_limits<int>::min() ||
             j.get<std::int64_t>() > std::numeric_limits<int>::max()) {
    return false;
  }
  // Both branches above have shown that the value fits an int, so the cast loses nothing.
  out = static_cast<int>(j.get<std::int64_t>());
  return true;
}

// The phrases are made to follow "must be ..., not" in an error text. Signed, unsigned and
// floating numbers share the default case.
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

// err gets only the end of a sentence, such as "must be a number, not a text"; the caller puts the
// member name before it. For three values out is filled entry by entry, so after a failure it may
// be partly written and must not be used.
bool JsonValue(const json& j, int dim, Point3& out, std::string& err) {
  if (dim == 1) {
    float f = 0;
    if (!JsonFloat(j, f)) {
      err = "must be a number, not " + KindOf(j);
      return false;
    }
    out = Point3(f, 0, 0);
    return true;
  }
  if (!j.is_array() || j.size() != 3) {
    err = "must be a list of three numbers [r, g, b], not " +
          (j.is_array() ? "a list of " + std::to_string(j.size()) : KindOf(j));
    return false;
  }
  for (int i = 0; i < 3; ++i)
    if (!JsonFloat(j[i], out[i])) {
      // Entries are counted from one in the message, so a text in the middle of [1, "x", 3] is
      // reported as entry 2.
      err = "must be a list of three numbers [r, g, b]; entry " + std::to_string(i + 1) + " is " + KindOf(j[i]);
      return false;
    }
  return true;
}

// ---- blobs

bool IsUtf8(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // The lead byte tells the length of the sequence: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
    // A stray continuation byte fits none of these and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, hence the lower limit 0xC2. The last
    // test catches a sequence cut off by the end of the data, so the loop below cannot read past
    // n.
    if (len == 0 || (len == 2 && c < 0xC2) || n - i < len) return false;
    // The mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For C3
    // A9 this leaves 3, and the loop adds six bits to get 3 * 64 + 41 = 233, the code point of e
    // with an acute accent.
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// A blob is a text when it is one: UTF-8 ended by its only zero byte, as SetText stores it.
bool BlobText(const JMemBlock& b, std::string& text) {
  // A blob of size 0 is not a text, while one holding a single zero byte is the empty text. The
  // two are kept apart because they are stored differently; the test also keeps Size() - 1 from
  // wrapping.
  if (b.Size() == 0) return false;
  const char* d = b.Data();
  const std::size_t n = b.Size() - 1;
  if (d[n] != 0 || std::memchr(d, 0, n) || !IsUtf8(reinterpret_cast<const unsigned char*>(d), n)) return false;
  text.assign(d, n);
  return true;
}

// Two lower-case digits a byte: 0xAF gives "af". The unsigned cast matters, as a negative char
// shifted right would index before the table.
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

// An empty text is accepted and gives no bytes. On failure out may hold the pairs read so far, so
// callers have to drop it.
bool FromHex(const std::string& s, std::string& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    // The end pointer has to be checked as well as the error code: for "4g" from_chars reads the
    // 4, reports success and stops before the g.
    if (r.ec != std::errc() || r.ptr != s.data() + i + 2) return false;
    out += static_cast<char>(v);
  }
  return true;
}

// Used for printing to people, not for JSON. Bytes from 0x80 up pass unchanged, so UTF-8 text
// stays readable, while control characters are escaped so that a value cannot break the one-line
// layout.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// ---- properties

struct PropName {
  // The key is held as a function to call, so the table can be built without calling any of them;
  // the Class_ID is fetched when a lookup needs it.
  const char* name;
  const Class_ID& (*id)();
};
// The table is read in both directions, by PropKeyText and PropKeyFrom, so each name and each key
// may stand here once. Renaming an entry makes JSON written with the old name unreadable, while a
// key that is not listed still travels in its number form.
const PropName kPropNames[] = {
    {"BypassThis", JProp_DataBase_BypassThis},     {"BypassThisMask", JProp_DataBase_BypassThisMask},
    {"BypassTree", JProp_DataBase_BypassTree},     {"BypassTreeMask", JProp_DataBase_BypassTreeMask},
    {"NumRefs", JProp_DataBase_NumRefs},           {"PreviewWidth", JProp_FltDlg_PreviewWidth},
    {"PreviewHeight", JProp_FltDlg_PreviewHeight}, {"PreviewAspect", JProp_FltDlg_PreviewAspect},
    {"PreviewType", JProp_FltDlg_PreviewType},     {"NoCenter", JProp_Wnd_NoCenter},
    {"NoToolBar", JProp_WndFlt_NoToolBar},
};

// Known keys by name, others as "0xAAAAAAAA:0xBBBBBBBB".
std::string PropKeyText(const Class_ID& key) {
  for (const PropName& p : kPropNames)
    if (p.id() == key) return p.name;
  char buf[32];
  // With 32-bit parts this gives 21 characters, two groups of ten and a colon, the fixed layout
  // PropKeyFrom demands.
  std::snprintf(buf, sizeof buf, "0x%08lX:0x%08lX", static_cast<unsigned long>(key.PartA()),
                static_cast<unsigned long>(key.PartB()));
  return buf;
}

// Known names are tried before the number form. key is assigned only on success, so a caller's key
// survives a failed parse.
bool PropKeyFrom(const std::string& text, Class_ID& key) {
  for (const PropName& p : kPropNames)
    if (text == p.name) {
      key = p.id();
      return true;
    }
  std::uint32_t a = 0, b = 0;
  const char* s = text.data();
  const char* end = s + text.size();
  // The fixed positions are "0x" at 0, eight digits from 2, the colon at 10, "0x" at 11 and eight
  // more digits from 13 to the end. A shorter or unpadded number is refused.
  if (text.size() != 21 || text.compare(0, 2, "0x") != 0 || text[10] != ':' || text.compare(11, 2, "0x") != 0)
    return false;
  auto ra = std::from_chars(s + 2, s + 10, a, 16);
  auto rb = std::from_chars(s + 13, end, b, 16);
  // A character that is no hex digit stops the parse early and leaves the pointer short. Eight hex
  // digits cannot overflow 32 bits, so the error codes need no look.
  if (ra.ptr != s + 10 || rb.ptr != end) return false;
  key = Class_ID(a, b);
  return true;
}

// Order counts: the same entries in another sequence are unequal, so Exporter writes such a list
// out in full and the rebuilt item gets them in the stored order.
bool SameProps(const JPropertyList& a, const JPropertyList& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (!(a.Entry(i).key == b.Entry(i).key) || a.Entry(i).value != b.Entry(i).value) return false;
  return true;
}

// What a fresh object of a class holds, so that members at their default can be left out.
struct ClassDefaults {
  // A class that cannot be built as a JData, or a null class, keeps these members empty. An item
  // of it is then compared with an empty property list.
  JPropertyList props;
  bool hasController = false;
  std::string controller;
};

class DefaultsCache {
 public:
  const ClassDefaults& Of(ClassDesc* cd) {
    // An object of each class is built once, on its first use, and a null class shares one empty
    // entry. The container must be one that keeps its entries in place, as std::map does:
    // Importer::Item still uses its reference after its children have added further classes.
    auto [it, fresh] = map_.try_emplace(cd);
    if (fresh && cd) Fill(cd, it->second);
    return it->second;
  }

 private:
  static void Fill(ClassDesc* cd, ClassDefaults& out) {
    // Built with 0, as a new object with its defaults, in contrast to the importer, which passes 1
    // for items.
    HostObject* o = cd->Create(0);
    auto* rm = dynamic_cast<ReferenceMaker*>(o);
    if (!rm) {
      // An object that is no ReferenceMaker cannot be owned by the RefDeleter below, so it is let
      // go here by the host's other call.
      if (o) o->DeleteThis();
      return;
    }
    // From here the sample object is deleted on every way out. What is kept of it, the property
    // list and the class name, has been copied by then.
    std::unique_ptr<ReferenceMaker, RefDeleter> owned(rm);
    auto* d = dynamic_cast<JData*>(rm);
    if (!d) return;
    out.props = d->Properties();
    // A leaf class that makes no controller of its own leaves hasController false, and then the
    // exporter names the controller of every such leaf that has one.
    if (auto* leaf = dynamic_cast<JDataLeafBase*>(d); leaf && leaf->GetController()) {
      out.hasController = true;
      out.controller = ClassOf(leaf->GetController());
    }
  }
  std::map<ClassDesc*, ClassDefaults> map_;
};

// The properties an item has when its class built it and a node added it: an unnamed child is
// hidden by JDataNode::Add, and a node counts its children in NumRefs.
JPropertyList ExpectedProps(const ClassDefaults& def, bool unnamedChild, int children) {
  // Exporter leaves the properties out when they equal this list and Importer starts from it when
  // they are absent, so both must call it with the same facts. A change here changes how existing
  // JSON without "props" is read.
  JPropertyList p;
  p = def.props;
  if (unnamedChild) {
    // The bypass flag is put in just when neither the flag nor its mask has a value yet, so a
    // class that sets either one keeps its own choice. The mask is set for every unnamed child.
    if (!p.Value(JProp_DataBase_BypassTreeMask()) && !p.Value(JProp_DataBase_BypassTree()))
      p.Add(JProp_DataBase_BypassTree(), 1);
    p.Add(JProp_DataBase_BypassTreeMask(), 1);
  }
  // A node with 3 children is expected to hold 4 in NumRefs. Classes whose fresh object has no
  // such property do not get one.
  if (p.Exist(JProp_DataBase_NumRefs())) p.Add(JProp_DataBase_NumRefs(), static_cast<unsigned long>(children) + 1);
  return p;
}

// ---- JSON out

template <class J>
class Exporter {
 public:
  // t is the time at which each leaf's "value" is sampled; keys carry their own times. An exporter
  // serves one tree, since the paths it collects for shared items belong to that tree.
  explicit Exporter(TimeValue t) : t_(t) {}

  // Called with index -1 for the root, which therefore gets no "index" member. The class, name and
  // index are written before the check for shared items because they describe this place in the
  // tree, even when the object itself was written elsewhere.
  J Item(JData* item, const std::string& path, int index, const std::string& name) {
    J j = J::object();
    JClassDescBase* cd = item->GetCD();
    j["class"] = ClassOf(item);
    if (!name.empty()) j["name"] = name;
    if (index >= 0) j["index"] = index;
    // A second reference to one object: the stream stores the object once.
    if (auto it = seen_.find(item); it != seen_.end()) {
      j["sameAs"] = it->second;
      return j;
    }
    // The item is entered before its children are visited, so the path recorded is that of its
    // first place in reading order. The importer builds in the same order and has that item ready
    // when "sameAs" names it.
    seen_.emplace(item, path);
    const ClassDefaults& def = defaults_.Of(cd);
    auto* node = dynamic_cast<JDataNode*>(item);
    if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
      Leaf(*leaf, def, j);
    } else if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
      Blob(blob->Blob(), j);
    } else if (auto* sub = dynamic_cast<JSubtex*>(item)) {
      // The class name tells a reader that a map is there. None of the map's settings go out, and
      // the importer refuses an item with a map that is not null.
      if (Texmap* map = sub->GetMap()) j["map"] = ClassOf(map);
    }
    // An unnamed root does not count as an unnamed child, since no node added it; the index test
    // tells them apart.
    const JPropertyList expected = ExpectedProps(def, index >= 0 && name.empty(), node ? node->Count() : 0);
    if (!SameProps(item->Properties(), expected)) j["props"] = Props(item->Properties());
    if (node) {
      J kids = J::array();
      for (int i = 0; i < node->Count(); ++i) {
        JData* c = node->Child(i);
        // An empty slot is written as null and not skipped, otherwise the children after it would
        // move up and paths such as "3.1" would point elsewhere.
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
      // Null is written only where the class would have built a controller. Where it would not,
      // leaving the member out already means none.
      if (def.hasController) j["controller"] = nullptr;
      return;
    }
    const int dim = leaf.ValueDim();
    const std::string cls = ClassOf(c);
    // The name is left out when the class's own default is used, and the importer fills it in from
    // the same cache.
    if (!def.hasController || cls != def.controller) j["controller"] = cls;
    const Point3 now = ControllerValue(c, dim, t_);
    // With keys present this is the animated value at the chosen time, there for the reader and as
    // a stand-by for "constant". The keys themselves are what rebuilds the animation.
    j["value"] = ValueJson<J>(now, dim);
    if (const int n = c->NumKeys(); n > 0) {
      Point3 constant;
      // The constant is written only when it differs from "value", because the importer takes
      // "value" for a missing constant. With "value" 1 at time t and a hidden constant of 0.5,
      // "constant": 0.5 must be there or the rebuilt controller would store 1.
      if (ConstantOf(c, dim, constant) && !SameBits(constant, now, dim)) j["constant"] = ValueJson<J>(constant, dim);
      J keys = J::array();
      // At least 1, so that the remainder and the division below cannot divide by zero.
      const int tpf = std::max(GetTicksPerFrame(), 1);
      for (int i = 0; i < n; ++i) {
        J key = J::object();
        const TimeValue at = c->GetKeyTime(i);
        // Frames for people; the ticks too where a frame number would have to be rounded.
        if (at % tpf == 0) {
          key["frame"] = at / tpf;
        } else {
          // At 160 ticks a frame, tick 480 is written as frame 3 alone, while tick 200 becomes
          // frame 1.25 with "ticks": 200. The importer prefers the ticks, so no rounding reaches
          // the key time.
          key["frame"] = static_cast<double>(at) / tpf;
          key["ticks"] = at;
        }
        key["value"] = ValueJson<J>(KeyValue(c, dim, i), dim);
        keys.push_back(std::move(key));
      }
      j["keys"] = std::move(keys);
    }
    const int before = c->GetORT(ORT_BEFORE), after = c->GetORT(ORT_AFTER);
    // Both sides are written as soon as one differs, in the order before, after. A missing member
    // stands for ORT_CONSTANT on both sides.
    if (before != ORT_CONSTANT || after != ORT_CONSTANT) {
      J ort = J::array();
      ort.push_back(before);
      ort.push_back(after);
      j["ort"] = std::move(ort);
    }
  }

  // Three states are kept apart: a text, even an empty one, gives "value"; other bytes give "hex";
  // a blob of size 0 gives neither member, which the importer reads as no bytes.
  static void Blob(const JMemBlock& b, J& j) {
    std::string text;
    if (BlobText(b, text))
      j["value"] = text;
    else if (b.Size())
      j["hex"] = Hex(b.Data(), b.Size());
  }

  static J Props(const JPropertyList& props) {
    // A list of pairs and not an object, because an object could sort the keys and the order of
    // the properties is part of what has to survive.
    J out = J::array();
    for (int i = 0; i < props.Count(); ++i) {
      J e = J::array();
      e.push_back(PropKeyText(props.Entry(i).key));
      // unsigned long has 64 bits on some platforms. The mask keeps the number in the 32-bit range
      // that the importer accepts.
      e.push_back(static_cast<std::uint64_t>(props.Entry(i).value & 0xFFFFFFFFul));
      out.push_back(std::move(e));
    }
    return out;
  }

  TimeValue t_;
  DefaultsCache defaults_;
  // Each object written so far with the path of its first place; a later meeting becomes a
  // "sameAs" with that path.
  std::map<JData*, std::string> seen_;
};

// ---- JSON in

// Holds everything built until the tree is whole, so that a failure anywhere (or an exception)
// deletes every object made and nothing else.
class Holder final : public ReferenceMaker {
 public:
  // One slot for each object ever held. Released slots stay as nulls, so the indexes of the others
  // do not move.
  int NumRefs() override { return static_cast<int>(slots_.size()); }
  RefTargetHandle GetReference(int i) override { return InRange(i) ? slots_[i] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (InRange(i)) slots_[i] = t;
  }
  bool Hold(ReferenceTarget* t) {
    // The slot has to exist before ReplaceReference is called with its index, since SetReference
    // ignores an index out of range.
    slots_.push_back(nullptr);
    // A refusal leaves a null slot behind and answers false; the object then still belongs to the
    // caller, which must delete it.
    return ReplaceReference(static_cast<int>(slots_.size()) - 1, t, 0) == REF_SUCCEED;
  }
  // Lets go of an object without deleting it: it belongs to the caller now.
  void Release(ReferenceTarget* t) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i] == t) ReplaceReference(static_cast<int>(i), nullptr, 0);
  }

 private:
  bool InRange(int i) const { return i >= 0 && static_cast<std::size_t>(i) < slots_.size(); }
  std::vector<ReferenceTarget*> slots_;
};

ClassDesc* FindClass(const std::string& name, bool control) {
  // The first class with the right name but the wrong kind is remembered and returned if no better
  // one turns up. The caller's cast then fails, and the message can say the class is not a
  // settings item or not a controller instead of calling it unknown.
  ClassDesc* other = nullptr;
  for (const RegisteredClass& c : ClassRegistry::Instance().Classes()) {
    const char* cn = c.desc ? c.desc->ClassName() : nullptr;
    if (!cn || name != cn) continue;
    const SClass_ID sc = c.desc->SuperClassID();
    // A controller may be a one-value or a three-value one; whether the size suits the leaf is
    // checked later in Importer::Leaf.
    if (control ? sc == CTRL_FLOAT_CLASS_ID || sc == CTRL_POINT3_CLASS_ID : sc == REF_TARGET_CLASS_ID) return c.desc;
    if (!other) other = c.desc;
  }
  return other;
}

const json* Member(const json& j, const char* key) {
  // The library's find answers end for anything that is not an object, so a wrong kind of value
  // simply has no members. The pointer looks into j and is good as long as j is not changed.
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

class Importer {
 public:
  // The tree is built under holder_ and handed over only when everything has worked. On failure
  // the caller gets null and the text in why, and the objects made so far go with the importer.
  JData* Run(const json& j, std::string& why) {
    JData* root = nullptr;
    if (!j.is_object()) {
      why_ = "the settings must be an object, not " + KindOf(j);
    } else if (const json* index = Member(j, "index"); index && !(index->is_number_integer() && *index == 0)) {
      why_ = "the root: \"index\" must be 0 or absent";
    } else if (std::string name; Name(j, "", name)) {
      root = Item(j, "", name, false);
      // The root has no parent table to keep its name, so the name is set on the object itself,
      // and only if it differs from the one it already has.
      if (root && !name.empty() && name != root->GetName()) root->SetName(name.c_str());
    }
    // Adding children can rewrite a gradient flag's name text; the blobs are put back last.
    if (root)
      for (auto& [blob, bytes] : blobs_)
        if (!SetBlob(*blob, bytes)) {
          why_ = "out of memory";
          // Clearing root sends this into the failure path below, so the half-restored tree stays
          // with the holder and is deleted.
          root = nullptr;
        }
    if (!root) {
      why = why_;
      return nullptr;
    }
    // Without this the root would go when holder_ is destroyed, and the caller would be left with
    // a dangling pointer.
    holder_.Release(root);
    return root;  // the holder's end deletes whatever was built and not used
  }

 private:
  // Answers null or false, whichever the caller returns.
  struct Failed {
    // The two conversions let one "return Fail(...)" serve functions that return an item and
    // functions that return a bool.
    operator JData*() const { return nullptr; }
    operator bool() const { return false; }
  };
  Failed Fail(const std::string& path, const std::string& name, const std::string& msg) {
    // There is room for one message. Callers return as soon as something fails, so the text that
    // reaches the user is that of the first problem met.
    why_ = Where(path, name) + ": " + msg;
    return {};
  }

  // A missing name is fine and leaves the caller's string empty, which marks the item as unnamed.
  // The failure text cannot show a name, so it gives the path alone.
  bool Name(const json& j, const std::string& path, std::string& name) {
    const json* n = Member(j, "name");
    if (!n) return true;
    if (!n->is_string()) return Fail(path, "", "\"name\" must be a text, not " + KindOf(*n));
    name = n->get<std::string>();
    return true;
  }

  bool OnlyMembers(const json& j, std::initializer_list<const char*> allowed, const std::string& path,
                   const std::string& name, const std::string& cls) {
    // Unknown members are an error and not ignored, so a misspelt "vlaue" is reported instead of
    // leaving the item without its value. "sameAs" on the root ends here as well, since Run sends
    // the root straight to Item.
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      bool ok = false;
      for (const char* a : {"class", "name", "index", "props"}) ok = ok || key == a;
      for (const char* a : allowed) ok = ok || key == a;
      if (!ok) return Fail(path, name, "unknown member \"" + key + "\" for a " + cls);
    }
    return true;
  }

  // What comes back is already held by holder_, so callers must not delete it. An object of the
  // wrong type or one the holder refuses is deleted here, so a null answer leaves nothing to clean
  // up.
  ReferenceMaker* Create(ClassDesc* cd, int loading) {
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

  // Builds one item and, through Node, everything below it. Attaching it to its parent is the
  // parent's task, after this returns.
  JData* Item(const json& j, const std::string& path, const std::string& name, bool unnamedChild) {
    const json* cls = Member(j, "class");
    if (!cls || !cls->is_string()) return Fail(path, name, "\"class\" must name the item's class");
    const std::string& className = cls->get_ref<const std::string&>();
    ClassDesc* cd = FindClass(className, false);
    if (!cd) return Fail(path, name, "unknown class \"" + className + "\"");
    // Built as a stream builds it: the values come from the JSON, not from the class's defaults.
    auto* item = dynamic_cast<JData*>(Create(cd, 1));
    if (!item) return Fail(path, name, "class \"" + className + "\" is not a settings item");
    // Entered before the children are read, so they can find earlier items by path. That makes
    // unfinished ancestors visible too, which is why Shared has to refuse a path that contains the
    // item.
    built_[path] = item;
    const ClassDefaults& def = defaults_.Of(cd);
    int children = 0;
    if (auto* node = dynamic_cast<JDataNode*>(item)) {
      if (!OnlyMembers(j, {"children"}, path, name, className) || !Node(*node, j, path)) return nullptr;
      children = node->Count();
    } else if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
      if (!OnlyMembers(j, {"controller", "value", "constant", "keys", "ort"}, path, name, className) ||
          !Leaf(*leaf, j, def, path, name))
        return nullptr;
    } else if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
      if (!OnlyMembers(j, {"value", "hex"}, path, name, className) || !Blob(*blob, j, path, name)) return nullptr;
    } else if (dynamic_cast<JSubtex*>(item)) {
      if (!OnlyMembers(j, {"map"}, path, name, className)) return nullptr;
      // A null map is accepted, as it says the same as leaving the member out.
      if (const json* map = Member(j, "map"); map && !map->is_null())
        return Fail(path, name, "texture maps cannot be restored from JSON");
    } else if (!OnlyMembers(j, {}, path, name, className)) {
      return nullptr;
    }
    JPropertyList props = ExpectedProps(def, unnamedChild, children);
    if (const json* p = Member(j, "props"); p && !Props(*p, props, path, name)) return nullptr;
    // This comes after the children and the controller are in place, so whatever attaching them
    // did to the item's properties is overwritten by the list from the JSON or the expected one.
    item->Properties() = props;
    return item;
  }

  bool Node(JDataNode& node, const json& j, const std::string& path) {
    // Stands in for a missing "children", so a node without that member goes through the same
    // checks and ends up with no slots.
    static const json kNone = json::array();
    const json* kids = Member(j, "children");
    if (!kids) kids = &kNone;
    if (!kids->is_array()) return Fail(path, "", "\"children\" must be a list, not " + KindOf(*kids));
    // The limit is tested on the full size before it is narrowed to int, so a huge list cannot
    // wrap round to a small or negative count.
    if (kids->size() > static_cast<std::size_t>(JDataNode::kMaxStoredChildren))
      return Fail(path, "", "more than " + std::to_string(JDataNode::kMaxStoredChildren) + " children");
    const int n = static_cast<int>(kids->size());
    // The slots are made first, then filled by index below; ReplaceReference needs slot i to
    // exist.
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
      // An entry with "sameAs" gives the object built earlier, so two places end up holding one
      // item. The others are built new, and an empty name is what makes such a child count as
      // unnamed.
      JData* child = Member(cj, "sameAs") ? Shared(cj, at, name) : Item(cj, at, name, name.empty());
      if (!child) return false;
      // The name goes into the parent's table and not onto the child, so a shared item can stand
      // under a different name in each place.
      NodeNames::Of(node).SetString(i, name.c_str());
      if (node.ReplaceReference(i, child, 1) != REF_SUCCEED)
        return Fail(at, name, "cannot be a child of " + ClassOf(&node));
    }
    return true;
  }

  JData* Shared(const json& j, const std::string& path, const std::string& name) {
    // A shared entry describes a place and not an object. Values given here would have to change
    // the item at its first place too, so they are refused.
    for (auto it = j.begin(); it != j.end(); ++it)
      if (it.key() != "class" && it.key() != "name" && it.key() != "index" && it.key() != "sameAs")
        return Fail(path, name, "an item with \"sameAs\" takes no \"" + it.key() + "\"");
    const json& same = *Member(j, "sameAs");
    if (!same.is_string()) return Fail(path, name, "\"sameAs\" must be an item path, not " + KindOf(same));
    const std::string& target = same.get_ref<const std::string&>();
    // The dot matters: "10.2" does not start with "1.", but "1.2" does and would make item 1 its
    // own descendant. The empty path is the root, which contains everything.
    if (target.empty() || path.starts_with(target + "."))
      return Fail(path, name, "\"sameAs\" names an item that contains it");
    // The item's own path is not in the table yet, so naming itself, like naming a later item,
    // ends in "before this one".
    auto it = built_.find(target);
    if (it == built_.end()) return Fail(path, name, "\"sameAs\": no item " + target + " before this one");
    // The class may be left out, but if given it must match. This catches a path that went stale
    // when children were moved or deleted by hand.
    if (const json* cls = Member(j, "class"); cls && !(cls->is_string() && *cls == ClassOf(it->second)))
      return Fail(path, name,
                  "\"class\" " + cls->dump() + " differs from item " + target + "'s " + ClassOf(it->second));
    return it->second;
  }

  bool Leaf(JDataLeafBase& leaf, const json& j, const ClassDefaults& def, const std::string& path,
            const std::string& name) {
    const int dim = leaf.ValueDim();
    // "controller" has three meanings: absent takes the class's default, a text names another
    // class, and null asks for none even where the class would have one.
    bool want = def.hasController;
    std::string ctrlClass = def.controller;
    if (const json* c = Member(j, "controller")) {
      if (c->is_string()) {
        want = true;
        ctrlClass = c->get<std::string>();
      } else if (c->is_null()) {
        want = false;
      } else {
        return Fail(path, name, "\"controller\" must name a controller class or be null");
      }
    }
    if (!want) {
      // Without a controller there is nowhere to put these, so a value given together with
      // "controller": null is an error and not silently lost.
      for (const char* key : {"value", "constant", "keys", "ort"})
        if (Member(j, key)) return Fail(path, name, "has no controller, so no \"" + std::string(key) + "\"");
      return true;
    }
    ClassDesc* cd = FindClass(ctrlClass, true);
    if (!cd) return Fail(path, name, "unknown controller class \"" + ctrlClass + "\"");
    auto* ctrl = dynamic_cast<Control*>(Create(cd, 0));
    if (!ctrl) return Fail(path, name, "\"" + ctrlClass + "\" is not a controller");
    // The sizes must agree because Set and the leaf pass values as raw pointers to one float or to
    // a Point3, chosen by dim.
    if (ctrl->ValueDim() != dim)
      return Fail(path, name,
                  "controller \"" + ctrlClass + "\" holds " + std::to_string(ctrl->ValueDim()) + " values, the leaf " +
                      std::to_string(dim)),
             false;

    std::string err;
    Point3 value, constant;
    const json* v = Member(j, "value");
    if (v && !JsonValue(*v, dim, value, err)) return Fail(path, name, "\"value\" " + err);
    const json* c = Member(j, "constant");
    if (c && !JsonValue(*c, dim, constant, err)) return Fail(path, name, "\"constant\" " + err);
    // The counterpart of the exporter leaving out a constant equal to "value". If "value" is
    // missing too, this is not used and the controller keeps what it was built with.
    if (!c) constant = value;

    // The keys and the ranges are read completely before the controller is touched, so each
    // mistake in them is reported before any value is set.
    std::vector<std::pair<TimeValue, Point3>> keys;
    if (const json* k = Member(j, "keys")) {
      if (!k->is_array()) return Fail(path, name, "\"keys\" must be a list, not " + KindOf(*k));
      for (std::size_t i = 0; i < k->size(); ++i) {
        const std::string which = "key " + std::to_string(i + 1);
        std::pair<TimeValue, Point3> key;
        if (!Key((*k)[i], dim, key, err)) return Fail(path, name, which + ": " + err);
        keys.push_back(key);
      }
    }
    int ort[2] = {ORT_CONSTANT, ORT_CONSTANT};
    if (const json* o = Member(j, "ort")) {
      bool ok = o->is_array() && o->size() == 2;
      for (std::size_t i = 0; ok && i < 2; ++i) {
        const json& e = (*o)[i];
        ok = JsonInt(e, ort[i]);
      }
      if (!ok) return Fail(path, name, "\"ort\" must be two whole numbers [before, after]");
    }

    {
      // Keeps the changes below out of the undo records, as the controller is not part of a
      // finished tree yet.
      HoldOff hold;
      AnimateRestore restore;
      ctrl->SetORT(ORT_BEFORE, ort[0]);
      ctrl->SetORT(ORT_AFTER, ort[1]);
      // With animate mode off the value is set as the constant; with it on each call makes a key
      // at its time. The constant goes in first, while there are no keys. If the modes were
      // swapped, time 0 would gain a key and the real keys would be lost.
      AnimateOff();
      if (v || c) Set(ctrl, 0, constant, dim);
      AnimateOn();
      for (const auto& [at, kv] : keys) Set(ctrl, at, kv, dim);
    }
    // The second test guards against a leaf that reports success yet holds another controller.
    if (leaf.ReplaceReference(0, ctrl, 1) != REF_SUCCEED || leaf.GetController() != ctrl)
      return Fail(path, name, "the leaf does not take a \"" + ctrlClass + "\" controller");
    return true;
  }

  // v is taken by value so that its address can be passed on. The host reads a float or a Point3
  // through that pointer, so dim has to match the controller.
  static void Set(Control* ctrl, TimeValue t, Point3 v, int dim) {
    if (dim == 1)
      ctrl->SetValue(t, &v.x, 1, CTRL_ABSOLUTE);
    else
      ctrl->SetValue(t, &v, 1, CTRL_ABSOLUTE);
  }

  // Key knows neither path nor name; it hands back a bare message and Leaf adds the item and the
  // number of the key.
  static bool Bad(std::string& err, std::string msg) {
    err = std::move(msg);
    return false;
  }

  static bool Key(const json& k, int dim, std::pair<TimeValue, Point3>& out, std::string& err) {
    if (!k.is_object()) return Bad(err, "must be an object {\"frame\", \"value\"}, not " + KindOf(k));
    for (auto it = k.begin(); it != k.end(); ++it)
      if (it.key() != "frame" && it.key() != "ticks" && it.key() != "value")
        return Bad(err, "unknown member \"" + it.key() + "\"");
    const json* ticks = Member(k, "ticks");
    const json* frame = Member(k, "frame");
    const json* value = Member(k, "value");
    if (!value) return Bad(err, "has no \"value\"");
    // "ticks" wins when both are given, since "frame" may be a rounded number. Someone who moves
    // such a key by hand has to change or remove the ticks.
    if (ticks) {
      if (!JsonInt(*ticks, out.first)) return Bad(err, "\"ticks\" must be a whole number of ticks");
    } else if (frame) {
      // A frame that is no number becomes NaN and is caught by the next test, along with one too
      // large.
      const double at = frame->is_number() ? frame->get<double>() * std::max(GetTicksPerFrame(), 1) : NAN;
      // Written as a negated <= because every comparison with NaN is false; a plain > would let
      // NaN through to the integer conversion.
      if (!(std::fabs(at) <= std::numeric_limits<int>::max())) return Bad(err, "\"frame\" must be a frame number");
      // Rounded to the nearest tick: at 160 ticks a frame, frame 1.25 is tick 200. Cutting off the
      // fraction could miss by one when the product lands just below a whole number.
      out.first = static_cast<TimeValue>(std::llround(at));
    } else {
      return Bad(err, "has no \"frame\"");
    }
    if (!JsonValue(*value, dim, out.second, err)) return Bad(err, "\"value\" " + err);
    return true;
  }

  // With neither member bytes stays empty and the blob is emptied, which is how the exporter
  // writes a blob of size 0.
  bool Blob(JBinaryData& blob, const json& j, const std::string& path, const std::string& name) {
    const json* text = Member(j, "value");
    const json* hex = Member(j, "hex");
    std::string bytes;
    if (text && hex) return Fail(path, name, "takes \"value\" or \"hex\", not both");
    if (text) {
      if (!text->is_string()) return Fail(path, name, "\"value\" must be a text, not " + KindOf(*text));
      bytes = text->get<std::string>();
      // A zero inside the text would break the form BlobText recognises, where the only zero is
      // the one at the end.
      if (bytes.find('\0') != std::string::npos)
        return Fail(path, name, "\"value\" holds a zero character; give such bytes as \"hex\"");
      bytes += '\0';
    } else if (hex && !(hex->is_string() && FromHex(hex->get<std::string>(), bytes))) {
      return Fail(path, name, "\"hex\" must be a text of hex digit pairs");
    }
    if (!SetBlob(blob, bytes)) return Fail(path, name, "out of memory");
    // The bytes are kept as well as set, because Run writes them again once the whole tree stands.
    // The pointer is not an owner; the holder keeps the blob alive.
    blobs_.emplace_back(&blob, std::move(bytes));
    return true;
  }

  static bool SetBlob(JBinaryData& blob, const std::string& bytes) {
    JMemBlock block;
    // No bytes means the block is left unallocated, and an empty block is what is handed to the
    // blob.
    if (!bytes.empty()) {
      if (!block.Alloc(static_cast<unsigned int>(bytes.size()))) return false;
      std::memcpy(block.Data(), bytes.data(), bytes.size());
    }
    Interval valid = FOREVER;
    blob.SetValue(&block, 0, valid, CTRL_ABSOLUTE);
    return true;
  }

  bool Props(const json& p, JPropertyList& out, const std::string& path, const std::string& name) {
    const char* shape = "\"props\" must be a list of [key, value] pairs";
    if (!p.is_array()) return Fail(path, name, shape);
    // Collected in a list of its own and copied to out at the end. The given list replaces the
    // expected one as a whole, so an empty "props" leaves the item without properties.
    JPropertyList list;
    for (const json& e : p) {
      Class_ID key;
      // The value must be a whole number in 32 bits. The test for negatives comes before the
      // unsigned read, which would turn -1 into a huge number.
      if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number_integer() ||
          e[1].get<std::int64_t>() < 0 || e[1].get<std::uint64_t>() > 0xFFFFFFFFull)
        return Fail(path, name, std::string(shape) + " (values 0..4294967295); " + e.dump() + " is not one");
      if (!PropKeyFrom(e[0].get<std::string>(), key)) return Fail(path, name, "unknown property key " + e[0].dump());
      list.Add(key, static_cast<unsigned long>(e[1].get<std::uint64_t>()));
    }
    out = list;
    return true;
  }

  Holder holder_;  // first member, so it is destroyed last
  DefaultsCache defaults_;
  std::map<std::string, JData*> built_;  // index path -> item, for "sameAs"
  std::vector<std::pair<JBinaryData*, std::string>> blobs_;
  // The text of the failure, set by Fail or Run and copied out by Run when there is no root to
  // return.
  std::string why_;
};

// ---- command-line text

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // Text made up of spaces alone comes back empty, and the parsers refuse that as no number.
  return s;
}

// Spaces round the number are allowed, anything else after it is not, so "5px" fails. Messages
// quote the text as it was typed, and out is written only on success.
bool ParseNumber(std::string_view text, float& out, std::string& why) {
  std::string_view s = Trim(text);
  // from_chars does not take a leading plus sign, so it is skipped here to let "+0.5" work.
  std::string_view digits = s.starts_with('+') ? s.substr(1) : s;
  double d = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (digits.empty() || r.ec == std::errc::invalid_argument || r.ptr != digits.data() + digits.size()) {
    why = "\"" + std::string(text) + "\" is not a number";
    return false;
  }
  // from_chars also understands "inf" and "nan". They are numbers in JSON import but not on the
  // command line.
  if (r.ec == std::errc() && !std::isfinite(d)) {
    why = "\"" + std::string(text) + "\" is not a finite number";
    return false;
  }
  // Two limits are covered: "1e999" is already too large for a double, while "1e39" is a fine
  // double but would become infinity as a float.
  if (r.ec == std::errc::result_out_of_range || std::fabs(d) >= kFloatLimit) {
    why = "\"" + std::string(text) + "\" is out of range";
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

// The effects keep their switches in plain float leaves, so every one-value leaf takes the words.
bool ParseSwitchOrNumber(std::string_view text, float& out, std::string& why) {
  // The words are compared in lower case and without spaces round them, so " On " gives 1. Text
  // that is no switch word goes on to ParseNumber, and its message is extended to mention both
  // forms.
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

// A name is shown in quotes and a class name without, so a message shows which of the two it is
// using.
std::string ItemLabel(JData* item) {
  const char* n = item->GetName();
  return n && *n ? "\"" + std::string(n) + "\"" : ClassOf(item);
}

// ---- finding

std::string ChildList(JDataNode& node) {
  std::vector<std::string> names;
  for (int i = 0; i < node.Count(); ++i) {
    std::string n = ChildName(node, i);
    // An unnamed node is listed by the short class name Step accepts. Unnamed single values are
    // left out of the list, though they can still be reached by index.
    if (n.empty())
      if (auto* sub = dynamic_cast<JDataNode*>(node.Child(i))) n = ShortClassName(ClassOf(sub));
    if (!n.empty()) names.push_back(n);
  }
  // With ten names the first eight are listed, followed by "...".
  const std::size_t kShown = 8;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += ", ...";
  if (out.empty()) return "its children are unnamed; use an index 0.." + std::to_string(node.Count() - 1);
  return "children: " + out;
}

JData* Step(JDataNode& node, std::string_view comp, const std::string& where, std::string& why) {
  // A component of digits alone is an index, so a child whose name is a number cannot be reached
  // by that name. An empty component would pass this test as well; FindItem turns it away before
  // calling.
  if (std::all_of(comp.begin(), comp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int i = -1;
    auto r = std::from_chars(comp.data(), comp.data() + comp.size(), i);
    // A number too large for an int fails the conversion and is reported like any other child that
    // does not exist.
    JData* c = r.ec == std::errc() ? node(i) : nullptr;
    if (!c) {
      why = where + " has no child " + std::string(comp) + " (" +
            (node.Count() ? "children 0.." + std::to_string(node.Count() - 1) : "it has none") + ")";
    }
    return c;
  }
  // Names are matched without regard to case, and hits are collected as indexes because several
  // children may share a name.
  const std::string want = Lower(comp);
  std::vector<int> hits;
  for (int i = 0; i < node.Count(); ++i)
    if (Lower(ChildName(node, i)) == want) hits.push_back(i);
  // Unnamed children answer to their class name, short or whole.
  if (hits.empty())
    for (int i = 0; i < node.Count(); ++i)
      if (JData* c = node.Child(i); c && ChildName(node, i).empty()) {
        const std::string cls = ClassOf(c);
        if (Lower(cls) == want || Lower(ShortClassName(cls)) == want) hits.push_back(i);
      }
  // More than one match is an error and not a pick of the first, since the caller may go on to
  // change the item. Up to six indexes are listed so the user can choose one.
  if (hits.size() > 1) {
    std::string list;
    for (std::size_t k = 0; k < hits.size() && k < 6; ++k) list += (k ? ", " : "") + std::to_string(hits[k]);
    if (hits.size() > 6) list += ", ...";
    why = "\"" + std::string(comp) + "\" matches several children of " + where + " (" + list + "); use an index";
    return nullptr;
  }
  if (hits.empty()) {
    why = "\"" + std::string(comp) + "\" matches no child of " + where + " (" + ChildList(node) + ")";
    return nullptr;
  }
  JData* c = node(hits[0]);
  // The parent's table can hold a name for a slot without a child, so a match by name may still
  // lead to nothing.
  if (!c) why = "child " + std::to_string(hits[0]) + " of " + where + " is empty";
  return c;
}

// ---- printing

std::string LeafText(JDataLeafBase& leaf, TimeValue t) {
  Control* c = leaf.GetController();
  if (!c) return " = (no controller)";
  const int dim = leaf.ValueDim();
  std::string out = " = " + ValueText(ControllerValue(c, dim, t), dim);
  if (const int n = c->NumKeys(); n > 0) {
    const int tpf = std::max(GetTicksPerFrame(), 1);
    out += "  keys:";
    for (int i = 0; i < n; ++i) {
      const TimeValue at = c->GetKeyTime(i);
      // Partial frames are shown as a fraction, such as 1.25 for tick 200 at 160 ticks a frame.
      // This is for reading only; the exact ticks are in the JSON.
      const std::string frame = at % tpf == 0 ? std::to_string(at / tpf) : FloatText(static_cast<float>(at) / tpf);
      out += " " + frame + "=" + ValueText(KeyValue(c, dim, i), dim);
    }
  }
  return out;
}

std::string BlobLine(const JMemBlock& b) {
  std::string text;
  // The text test comes first, so an empty text prints as "" while a blob of no bytes prints as
  // (empty).
  if (BlobText(b, text)) return " = " + Quoted(text);
  if (b.Size() == 0) return " = (empty)";
  return " = <" + std::to_string(b.Size()) + " bytes>";
}

void PrintItem(JData* item, TimeValue t, std::FILE* out, int depth, int index, const std::string& name,
               const std::string& path, std::map<JData*, std::string>& seen) {
  // Two spaces for each level. The index follows, except for the root, so the numbers along the
  // branch make up a path that FindItem takes.
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  if (index >= 0) line += std::to_string(index) + " ";
  if (!item) {
    std::fputs((line + "(empty)\n").c_str(), out);
    return;
  }
  if (!name.empty()) line += name + " ";
  line += "(" + ClassOf(item) + ")";
  // A shared item is printed in full once; later places point to that path and do not list its
  // children again.
  if (auto it = seen.find(item); it != seen.end()) {
    std::fputs((line + " = same as " + it->second + "\n").c_str(), out);
    return;
  }
  seen.emplace(item, path.empty() ? "the root" : path);
  if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
    line += LeafText(*leaf, t);
  } else if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
    line += BlobLine(blob->Blob());
  } else if (auto* sub = dynamic_cast<JSubtex*>(item)) {
    line += sub->GetMap() ? " = map " + Quoted(sub->GetMap()->GetName().str()) : " = no map";
  }
  // The item's own line goes out before its children are visited, which gives the output its order
  // from parent to child.
  std::fputs((line + "\n").c_str(), out);
  if (auto* node = dynamic_cast<JDataNode*>(item))
    for (int i = 0; i < node->Count(); ++i)
      PrintItem(node->Child(i), t, out, depth + 1, i, ChildName(*node, i), JoinPath(path, i), seen);
}

// ---- JSON text

using ojson = nlohmann::ordered_json;

// Writes what dump would, but with a space after each comma and colon. Keys go through the library
// too, so special characters in them are escaped.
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
  // Names come from the tree and may not be valid UTF-8. dump would throw on such bytes by
  // default; here they are replaced, and the rest of the text is still produced.
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Looks through lists inside lists, and through the values when j is an object. A leaf without
// keys holds no object, while one with keys or a node with children does.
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
  // Anything with an object inside is spread out whatever its length, so a leaf with a single
  // short key still takes several lines.
  if (!HoldsObject(j)) {
    std::string one = Inline(j);
    // The indentation counts towards the limit: at depth 3 with an indent of 2, a value of 104
    // characters still fits. A key standing before the value is not counted, so a line can run
    // somewhat longer.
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
    // The count tells which entry is last, as JSON allows no comma after it.
    out += k + 1 < j.size() ? ",\n" : "\n";
  }
  out.append(static_cast<std::size_t>(depth * indent), ' ');
  out += object ? "}" : "]";
}

}  // namespace

JData* FindItem(JData* root, std::string_view path, std::string& why) {
  try {
    if (!root) {
      why = "no settings tree";
      return nullptr;
    }
    JData* cur = root;
    std::string walked;  // the path so far, as the user wrote it
    std::size_t start = 0;
    // An empty path names the root itself and skips the loop. start may equal the length so that a
    // path ending in a dot, such as "2.", gets one more round and is reported for its empty last
    // name.
    while (start <= path.size() && !path.empty()) {
      const std::size_t dot = path.find('.', start);
      const std::string_view comp = path.substr(start, dot == std::string_view::npos ? path.npos : dot - start);
      // Messages name the part of the path that did work, so the user sees at which step the
      // lookup stopped.
      const std::string where = walked.empty() ? "the root " + ClassOf(root) : "\"" + walked + "\"";
      std::string detail;
      auto* node = dynamic_cast<JDataNode*>(cur);
      if (comp.empty())
        detail = "an empty name between dots";
      else if (!node)
        detail = where + " is a single value and has no children";
      else
        cur = Step(*node, comp, where, detail);
      // The text in detail is the sign of failure. Step fills it whenever it returns null, so past
      // this point cur is a real item.
      if (!detail.empty()) {
        why = "no item \"" + std::string(path) + "\": " + detail;
        return nullptr;
      }
      if (!walked.empty()) walked += '.';
      walked.append(comp);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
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
    // The kinds are told apart before the text is looked at, and nothing is changed until all of
    // the text has been parsed, so a false answer for a bad value leaves the item as it was.
    if (auto* node = dynamic_cast<JDataNode*>(item)) {
      why = ItemLabel(item) + " is a group of " + std::to_string(node->Count()) + " settings, not one value";
      return false;
    }
    if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
      // SetText gets a C string, which would end at the first zero and quietly lose the rest.
      if (text.find('\0') != std::string_view::npos) {
        why = "a text setting cannot hold a zero character";
        return false;
      }
      blob->SetText(std::string(text).c_str());
      return true;
    }
    auto* leaf = dynamic_cast<JDataLeafBase*>(item);
    if (!leaf) {
      why = ItemLabel(item) + " (" + ClassOf(item) + ") cannot be set from text";
      return false;
    }
    // A leaf can exist without a controller, and then a value would have nowhere to go.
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
    // Splits at each comma. An empty part, as in "1,,2" or after a comma at the end, reaches
    // ParseNumber as empty text and is refused.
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
      why = "\"" + std::string(text) + "\" has " + std::to_string(parts.size()) +
            " numbers; expected three \"r,g,b\", or one for all three";
      return false;
    }
    // "0.5" becomes (0.5, 0.5, 0.5), a grey when the leaf is a colour.
    Point3 p = parts.size() == 1 ? Point3(parts[0], parts[0], parts[0]) : Point3(parts[0], parts[1], parts[2]);
    leaf->SetValue(t, p);
    return true;
  } catch (...) {
    why = "out of memory";
    return false;
  }
}

void PrintTree(JData* root, TimeValue t, std::FILE* out) {
  if (!out) return;
  try {
    if (!root) {
      std::fputs("(no settings)\n", out);
      return;
    }
    // Made new for each call, so an item counts as shared only when it is met twice within this
    // one tree.
    std::map<JData*, std::string> seen;
    PrintItem(root, t, out, 0, -1, root->GetName(), "", seen);
  } catch (...) {
    // Lines already written stay in the output; this one marks where the listing broke off.
    std::fputs("(out of memory)\n", out);
  }
}

json TreeToJson(JData* root, TimeValue t) {
  if (!root) return nullptr;
  try {
    // The plain json type sorts the members of an object by name. Null comes back both for a
    // missing root and for a failure, so a caller cannot tell the two apart.
    return Exporter<json>(t).Item(root, "", -1, root->GetName());
  } catch (...) {
    return nullptr;
  }
}

std::string TreeToJsonText(JData* root, TimeValue t, int indent) {
  if (!root) return {};
  try {
    // The ordered type keeps the members in the order Exporter adds them, with the class and name
    // first, which suits a file meant to be read.
    const ojson j = Exporter<ojson>(t).Item(root, "", -1, root->GetName());
    // A negative indent asks for a single line, and that form has no line break at the end, unlike
    // the indented one.
    if (indent < 0) return Inline(j);
    std::string out;
    Pretty(j, 0, indent, out);
    return out + "\n";
  } catch (...) {
    return {};
  }
}

JData* TreeFromJson(const json& j, std::string& why) {
  try {
    // The importer lives inside the try block, so when something throws it is destroyed first and
    // takes the objects built so far with it; then the message is made.
    Importer importer;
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
