// What the other tree_*.cpp files share: child names and class names read without changing the
// tree, controller values, blob texts, property keys, and the class defaults that JSON leaves out.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tree_internal.h"

namespace cli::tree_detail {
namespace {

// The lead byte gives the length, then each following byte adds six bits: C3 A9 starts at 3 and
// ends as 0xE9. A sequence cut off by the end of the data fails before its missing bytes are read.
bool IsUtf8(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || (len == 2 && c < 0xC2) || n - i < len) return false;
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

// Holds the getter rather than the ID, so building the table calls none of them; the ID is fetched
// on each comparison.
struct PropName {
  const char* name;
  const Class_ID& (*id)();
};
const PropName kPropNames[] = {
    {"BypassThis", JProp_DataBase_BypassThis},     {"BypassThisMask", JProp_DataBase_BypassThisMask},
    {"BypassTree", JProp_DataBase_BypassTree},     {"BypassTreeMask", JProp_DataBase_BypassTreeMask},
    {"NumRefs", JProp_DataBase_NumRefs},           {"PreviewWidth", JProp_FltDlg_PreviewWidth},
    {"PreviewHeight", JProp_FltDlg_PreviewHeight}, {"PreviewAspect", JProp_FltDlg_PreviewAspect},
    {"PreviewType", JProp_FltDlg_PreviewType},     {"NoCenter", JProp_Wnd_NoCenter},
    {"NoToolBar", JProp_WndFlt_NoToolBar},
};

}  // namespace

// ---- reading a tree without changing it

std::string ChildName(JDataNode& node, int i) {
  // A name the child carries itself wins over the one its parent's name table holds for that slot.
  // With neither, the result is empty.
  if (JData* c = node.Child(i)) {
    const char* own = c->GetName();
    if (own && *own) return own;
  }
  const char* n = NodeNames::Of(node).GetString(i);
  return n ? n : "";
}

// A null item, a missing class description and a null class name all give an empty string, so
// callers need no checks of their own.
std::string ClassOf(JData* item) {
  JClassDescBase* cd = item ? item->GetCD() : nullptr;
  const char* name = cd ? cd->ClassName() : nullptr;
  return name ? name : "";
}

std::string ClassOf(Animatable* a) {
  CStr s;
  a->GetClassName(s);
  return s.str();
}

// Child indices joined by dots: child 2 of the root is 2, and its first child is 2.0.
std::string JoinPath(const std::string& path, int i) {
  return path.empty() ? std::to_string(i) : path + "." + std::to_string(i);
}

// ---- values

Point3 ControllerValue(Control* c, int dim, TimeValue t) {
  Interval valid = FOREVER;
  // The host writes through an untyped pointer, so the variable must match the controller's
  // dimension. A single float comes back in x, with y and z zero.
  if (dim == 1) {
    float f = 0;
    c->GetValue(t, &f, valid, CTRL_ABSOLUTE);
    return Point3(f, 0, 0);
  }
  Point3 p;
  c->GetValue(t, &p, valid, CTRL_ABSOLUTE);
  return p;
}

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

// to_chars without a precision writes the shortest text that reads back to the same float,
// whatever the locale: 0.1f gives 0.1.
std::string FloatText(float v) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// ---- blobs

bool BlobText(const JMemBlock& b, std::string& text) {
  if (b.Size() == 0) return false;
  const char* d = b.Data();
  const std::size_t n = b.Size() - 1;
  // Text means one terminating zero at the very end, none before it, and valid UTF-8 between. A
  // lone zero byte is therefore the empty text.
  if (d[n] != 0 || std::memchr(d, 0, n) || !IsUtf8(reinterpret_cast<const unsigned char*>(d), n)) return false;
  text.assign(d, n);
  return true;
}

// Reads names that each end in a zero, with one more zero closing the list: a, 0, b, 0, 0 gives a
// and b. On failure names may keep those read so far.
bool BlobNames(const JMemBlock& b, std::vector<std::string>& names) {
  names.clear();
  const char* d = b.Data();
  const std::size_t n = b.Size();
  // The two closing zeros also guarantee that strlen below stops inside the block.
  if (n < 2 || d[n - 1] != 0 || d[n - 2] != 0) return false;
  for (std::size_t at = 0; at + 1 < n;) {
    const std::size_t len = std::strlen(d + at);
    // An empty name is refused, so a block of just two zeros is not a list.
    if (len == 0 || !IsUtf8(reinterpret_cast<const unsigned char*>(d + at), len)) return false;
    names.emplace_back(d + at, len);
    at += len + 1;
  }
  return true;
}

// ---- properties

std::string PropKeyText(const Class_ID& key) {
  // Known keys get their name; others get both ID parts in hex, the form PropKeyFrom reads back.
  for (const PropName& p : kPropNames)
    if (p.id() == key) return p.name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08lX:0x%08lX", static_cast<unsigned long>(key.PartA()),
                static_cast<unsigned long>(key.PartB()));
  return buf;
}

bool PropKeyFrom(const std::string& text, Class_ID& key) {
  for (const PropName& p : kPropNames)
    if (text == p.name) {
      key = p.id();
      return true;
    }
  std::uint32_t a = 0, b = 0;
  const char* s = text.data();
  const char* end = s + text.size();
  // 21 characters are two groups of 0x plus 8 digits and the colon between them. The fixed length
  // makes the offsets below valid.
  if (text.size() != 21 || text.compare(0, 2, "0x") != 0 || text[10] != ':' || text.compare(11, 2, "0x") != 0)
    return false;
  auto ra = std::from_chars(s + 2, s + 10, a, 16);
  auto rb = std::from_chars(s + 13, end, b, 16);
  // Eight hex digits always fit 32 bits, so checking that each parse reached its end is enough.
  if (ra.ptr != s + 10 || rb.ptr != end) return false;
  key = Class_ID(a, b);
  return true;
}

// Learns a class's defaults by creating an instance and reading it. When that instance is no
// JData, out stays as it was passed in.
void DefaultsCache::Fill(ClassDesc* cd, ClassDefaults& out) {
  HostObject* o = cd->Create(0);
  auto* rm = dynamic_cast<ReferenceMaker*>(o);
  if (!rm) {
    if (o) o->DeleteThis();
    return;
  }
  // From here every return releases the instance. The branch above must call DeleteThis itself
  // because an object that is no ReferenceMaker cannot go to this owner.
  std::unique_ptr<ReferenceMaker, RefDeleter> owned(rm);
  auto* d = dynamic_cast<JData*>(rm);
  if (!d) return;
  out.props = d->Properties();
  if (auto* leaf = dynamic_cast<JDataLeafBase*>(d); leaf && leaf->GetController()) {
    out.hasController = true;
    out.controller = ClassOf(leaf->GetController());
  }
}

// Builds the properties a node has without any setting of its own: the class defaults, adjusted
// for its place in the tree.
JPropertyList ExpectedProps(const ClassDefaults& def, bool unnamedChild, int children) {
  JPropertyList p;
  p = def.props;
  if (unnamedChild) {
    // The bypass is added only when neither the mask nor the bypass is already set; the mask is
    // then set in either case.
    if (!p.Value(JProp_DataBase_BypassTreeMask()) && !p.Value(JProp_DataBase_BypassTree()))
      p.Add(JProp_DataBase_BypassTree(), 1);
    p.Add(JProp_DataBase_BypassTreeMask(), 1);
  }
  // Touched only if the class has the property at all. The value is one above the child count, so
  // 3 children give 4.
  if (p.Exist(JProp_DataBase_NumRefs())) p.Add(JProp_DataBase_NumRefs(), static_cast<unsigned long>(children) + 1);
  return p;
}

}  // namespace cli::tree_detail
