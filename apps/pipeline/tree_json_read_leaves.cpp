// The JSON reader's leaves: a leaf's controller with its value, keys and out-of-range types, and
// a blob's text or bytes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/anim_time.h"
#include "tree_internal.h"

namespace cli::tree_detail {
namespace {

// Restores the host's animate mode, which building keys switches.
struct AnimateRestore {
  // Reads the mode when constructed, so it must be declared before the first AnimateOff or
  // AnimateOn of its scope.
  AnimateRestore() : was(Animating() != 0) {}
  ~AnimateRestore() { was ? AnimateOn() : AnimateOff(); }
  AnimateRestore(const AnimateRestore&) = delete;
  AnimateRestore& operator=(const AnimateRestore&) = delete;
  bool was;
};

// Accepts a finite number that still fits a float, or one of three texts for the values JSON has
// no number for. A number such as 1e39 is refused, since the cast would not give a finite float.
bool JsonFloat(const json& j, float& out) {
  if (j.is_number()) {
    const double d = j.get<double>();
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

// Takes integers only: 3.0 is stored as a floating-point number and is refused. Unsigned values
// are tested first in their own type, because 18446744073709551615 read as a signed 64-bit integer
// would turn into -1 and pass the range test.
bool JsonInt(const json& j, int& out) {
  if (j.is_number_unsigned()) {
    if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
  } else if (!j.is_number_integer() || j.get<std::int64_t>() < std::numeric_limits<int>::min() ||
             j.get<std::int64_t>() > std::numeric_limits<int>::max()) {
    return false;
  }
  out = static_cast<int>(j.get<std::int64_t>());
  return true;
}

// One value lands in x with y and z at zero, which is where Set looks for it; any other dim needs
// exactly three entries. On failure err holds only the end of a sentence, which callers prefix
// with the member's name, and out may already be partly written.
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
      err = "must be a list of three numbers [r, g, b]; entry " + std::to_string(i + 1) + " is " + KindOf(j[i]);
      return false;
    }
  return true;
}

bool FromHex(const std::string& s, std::string& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    // Both characters must be used up: "1g" parses as 1 but stops after one character, so it is
    // refused.
    if (r.ec != std::errc() || r.ptr != s.data() + i + 2) return false;
    out += static_cast<char>(v);
  }
  return true;
}

// The pointer passed must suit the controller: a single float when dim is 1, the whole Point3
// otherwise. Leaf compares the controller's ValueDim with the leaf's before any call here.
void Set(Control* ctrl, TimeValue t, Point3 v, int dim) {
  if (dim == 1)
    ctrl->SetValue(t, &v.x, 1, CTRL_ABSOLUTE);
  else
    ctrl->SetValue(t, &v, 1, CTRL_ABSOLUTE);
}

// The message is taken by value, so a caller can build it from the old err and pass it while err
// is being replaced.
bool Bad(std::string& err, std::string msg) {
  err = std::move(msg);
  return false;
}

// Reads one key as a time in ticks and a value. "ticks" wins when both times are given, and
// "frame" is then not looked at.
bool Key(const json& k, int dim, std::pair<TimeValue, Point3>& out, std::string& err) {
  if (!k.is_object()) return Bad(err, "must be an object {\"frame\", \"value\"}, not " + KindOf(k));
  for (auto it = k.begin(); it != k.end(); ++it)
    if (it.key() != "frame" && it.key() != "ticks" && it.key() != "value")
      return Bad(err, "unknown member \"" + it.key() + "\"");
  const json* ticks = Member(k, "ticks");
  const json* frame = Member(k, "frame");
  const json* value = Member(k, "value");
  if (!value) return Bad(err, "has no \"value\"");
  if (ticks) {
    if (!JsonInt(*ticks, out.first)) return Bad(err, "\"ticks\" must be a whole number of ticks");
  } else if (frame) {
    // Fractions of a frame are allowed: at 160 ticks a frame, 2.5 becomes tick 400. Anything but a
    // number becomes NAN, which the negated comparison below rejects along with times too large
    // for an int.
    const double at = frame->is_number() ? frame->get<double>() * std::max(GetTicksPerFrame(), 1) : NAN;
    if (!(std::fabs(at) <= std::numeric_limits<int>::max())) return Bad(err, "\"frame\" must be a frame number");
    out.first = static_cast<TimeValue>(std::llround(at));
  } else {
    return Bad(err, "has no \"frame\"");
  }
  if (!JsonValue(*value, dim, out.second, err)) return Bad(err, "\"value\" " + err);
  return true;
}

}  // namespace

// Everything is parsed and checked first; only then is the controller filled and attached to the
// leaf. Each error return may leave a created controller behind, because the holder owns it.
bool Importer::Leaf(JDataLeafBase& leaf, const json& j, const ClassDefaults& def, const std::string& path,
                    const std::string& name) {
  const int dim = leaf.ValueDim();
  // An absent "controller" means the class default, null means none, and a text names another
  // class.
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
    for (const char* key : {"value", "constant", "keys", "ort"})
      if (Member(j, key)) return Fail(path, name, "has no controller, so no \"" + std::string(key) + "\"");
    return true;
  }
  ClassDesc* cd = FindClass(ctrlClass, true);
  if (!cd) return Fail(path, name, "unknown controller class \"" + ctrlClass + "\"");
  if (!RoomForObject()) return false;
  // FindClass can answer with a class of another kind that bears the same name, so the cast
  // decides whether this is a controller at all.
  auto* ctrl = dynamic_cast<Control*>(Create(cd, 0));
  if (!ctrl) return Fail(path, name, "\"" + ctrlClass + "\" is not a controller");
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
  // "value" stands in for a missing "constant"; when both are given, "value" is checked but not
  // stored.
  if (!c) constant = value;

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
    HoldOff hold;
    AnimateRestore restore;
    ctrl->SetORT(ORT_BEFORE, ort[0]);
    ctrl->SetORT(ORT_AFTER, ort[1]);
    AnimateOff();
    // Set with animate mode off, so that it makes no key; with neither member given the controller
    // keeps what it was created with.
    if (v || c) Set(ctrl, 0, constant, dim);
    AnimateOn();
    // Animate mode must be on here for each call to make a key. Keys are set in list order, so of
    // two at the same tick the later entry is set last.
    for (const auto& [at, kv] : keys) Set(ctrl, at, kv, dim);
  }
  // Success alone is not enough: the leaf must also report this very controller as its own.
  if (leaf.ReplaceReference(0, ctrl, 1) != REF_SUCCEED || leaf.GetController() != ctrl)
    return Fail(path, name, "the leaf does not take a \"" + ctrlClass + "\" controller");
  return true;
}

// At most one of the three forms may be given; with none the blob is set empty.
bool Importer::Blob(JBinaryData& blob, const json& j, const std::string& path, const std::string& name) {
  const json* text = Member(j, "value");
  const json* hex = Member(j, "hex");
  const json* names = Member(j, "names");
  std::string bytes;
  if ((text != nullptr) + (hex != nullptr) + (names != nullptr) > 1)
    return Fail(path, name, "takes one of \"value\", \"hex\" and \"names\"");
  if (names) {
    if (!names->is_array()) return Fail(path, name, "\"names\" must be a list of texts, not " + KindOf(*names));
    std::size_t size = 0;
    for (const json& n : *names) {
      if (!n.is_string() || n.get_ref<const std::string&>().empty() ||
          n.get_ref<const std::string&>().find('\0') != std::string::npos)
        return Fail(path, name, "\"names\" must hold names: texts, not empty, without a zero character");
      // Counts each name with its zero: "a" and "bc" give 2 + 3 = 5, and the closing zero makes 6
      // bytes stored.
      size += n.get_ref<const std::string&>().size() + 1;
    }
    // Ended by one zero more, as the list is stored; no names is no bytes.
    if (size && !RoomForBytes(size + 1, size + 1, "a names list", path, name)) return false;
    for (const json& n : *names) bytes += n.get_ref<const std::string&>() + '\0';
    if (size) bytes += '\0';
  } else if (text) {
    if (!text->is_string()) return Fail(path, name, "\"value\" must be a text, not " + KindOf(*text));
    const std::string& s = text->get_ref<const std::string&>();
    if (s.find('\0') != std::string::npos)
      return Fail(path, name, "\"value\" holds a zero character; give such bytes as \"hex\"");
    // Stored with the zero that ends it.
    if (!RoomForBytes(s.size() + 1, s.size(), "a text", path, name)) return false;
    bytes = s + '\0';
  } else if (hex) {
    if (!hex->is_string() || hex->get_ref<const std::string&>().size() % 2)
      return Fail(path, name, "\"hex\" must be a text of hex digit pairs");
    const std::size_t n = hex->get_ref<const std::string&>().size() / 2;
    // The size is known from the digit count, so the limits are checked before anything is
    // decoded.
    if (!RoomForBytes(n, n, "a value", path, name)) return false;
    if (!FromHex(hex->get<std::string>(), bytes)) return Fail(path, name, "\"hex\" must be a text of hex digit pairs");
  }
  if (!SetBlob(blob, bytes)) return Fail(path, name, "out of memory");
  // Kept for Run, which sets the same bytes again once the whole tree stands. The move empties
  // bytes, so this has to follow SetBlob.
  blobs_.emplace_back(&blob, std::move(bytes));
  return true;
}

// Called twice for a blob, from Blob and from the end of Run. Empty bytes skip the allocation and
// pass an empty block; false means only that the allocation failed.
bool Importer::SetBlob(JBinaryData& blob, const std::string& bytes) {
  JMemBlock block;
  if (!bytes.empty()) {
    if (!block.Alloc(static_cast<unsigned int>(bytes.size()))) return false;
    std::memcpy(block.Data(), bytes.data(), bytes.size());
  }
  Interval valid = FOREVER;
  blob.SetValue(&block, 0, valid, CTRL_ABSOLUTE);
  return true;
}

}  // namespace cli::tree_detail
