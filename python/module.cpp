// The Python module `kelvo._kelvo`: frames over numpy arrays, settings by caption, scenes, queue
// files and the render, all through the pipeline library the command line uses, so a render here
// gives the bytes `kelvo render` gives. Failures become Python exceptions with the reason; no C++
// exception leaves this file except as one.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "atomic_file.h"
#include "filter_queue.h"
#include "frame_file.h"
#include "frame_internal.h"
#include "host/anim_time.h"
#include "host/interface.h"
#include "host/window.h"
#include "plugins.h"
#include "queue_file.h"
#include "render_warnings.h"
#include "scene.h"
#include "tavrin/data/stream.h"
#include "tree_internal.h"
#include "tree_text.h"

namespace py = pybind11;

namespace {

// The host (time, scene, animate mode) is one per process, so renders and keyed changes take
// turns. Always taken with the GIL released, so a thread holding it can ask for the GIL.
std::mutex& HostMutex() {
  // One mutex for the process, built on first use. The lock order is to give up the GIL first,
  // then wait here: a render holding this mutex takes the GIL to call its progress callback, so a
  // thread that waited here with the GIL held would deadlock with it.
  static std::mutex m;
  return m;
}

// The filter classes, fetched once and kept. An empty answer is not kept, so a call made before
// any plugin is loaded does not fix an empty list for the whole process. After the first filled
// answer the vector is not assigned again, so pointers to its entries stay valid and can be
// compared.
const std::vector<cli::FilterClass>& Classes() {
  static std::vector<cli::FilterClass> classes;
  static bool filled = false;
  if (!filled) {
    classes = cli::FilterClasses();
    filled = !classes.empty();
  }
  return classes;
}

// pybind11 turns value_error into Python's ValueError, the answer here to bad arguments and bad
// file contents.
[[noreturn]] void Fail(const std::string& why) { throw py::value_error(why); }

// An exception of a Python type that pybind11 has no C++ twin for.
[[noreturn]] void Raise(PyObject* type, const std::string& why) {
  // Sets the Python error and then wraps it, which needs the GIL. That is why callers carry a
  // reason string out of their GIL-released block and raise only after it.
  PyErr_SetString(type, why.c_str());
  throw py::error_already_set();
}

// A str or os.PathLike as the path text.
std::string PathText(const py::object& path) {
  // os.fspath passes a str through, asks a path object for its text and raises TypeError for
  // anything else, which reaches the caller as it is.
  return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

// A frame number may be fractional and is rounded to the nearest tick: at 160 ticks per frame,
// frame 2.5 is tick 400. The ticks per frame are the host's current ones, which Render sets from
// its scene.
TimeValue Ticks(double frame) { return static_cast<TimeValue>(std::lround(frame * GetTicksPerFrame())); }

// ---- Settings -------------------------------------------------------------------------------

struct Settings {
  // Shared, so copying a Settings copies only the handle: a Python object and the queue entries
  // made from it work on the same filter and tree. CopySettings is the way to an independent one.
  std::shared_ptr<cli::QueuedFilter> f = std::make_shared<cli::QueuedFilter>();

  // The tree stays the filter's; callers must not delete it or keep it beyond the filter. Null
  // when no filter has been made.
  JData* Tree() const { return f->filter ? f->filter->Data() : nullptr; }
  const std::string& Name() const { return f->cls->shortName; }
};

// The defaults of a filter: the class is looked up by name, then an instance is created in the
// fresh Settings. Either step's reason becomes the ValueError text.
Settings NewSettings(const std::string& name) {
  std::string why;
  const cli::FilterClass* cls = cli::FindFilterClass(Classes(), name, why);
  if (!cls) Fail(why);
  Settings s;
  if (!cli::CreateFilter(*cls, *s.f, why)) Fail(why);
  return s;
}

// A filter holding the tree (owned by the caller until it is taken). where names the source.
Settings SettingsOfTree(JData* tree, const std::string& where) {
  // The tree itself tells which filter it is for. Until SetData takes it, this function must
  // delete it on every way out, because Fail throws and nothing else would free it.
  const cli::FilterClass* cls = cli::FilterOfTree(Classes(), tree);
  if (!cls) {
    tree->DeleteMe();
    Fail(where + ": the settings are of no known filter");
  }
  Settings s;
  std::string why;
  if (!cli::CreateFilter(*cls, *s.f, why)) {
    tree->DeleteMe();
    Fail(why);
  }
  // The new filter already has a default tree. SetData hands the replaced one back, and it is
  // deleted here; from then on the filter owns the given tree.
  if (JData* old = s.f->filter->SetData(tree, 0)) old->DeleteMe();
  return s;
}

// Parsing the text and building a tree from it fail separately, each with its own reason. The
// finished tree is passed on with its ownership, so nothing is freed here.
Settings SettingsFromJson(const std::string& text) {
  nlohmann::json json;
  std::string why;
  if (!cli::ParseJsonText(text, json, why)) Fail("settings JSON: " + why);
  JData* tree = cli::TreeFromJson(json, why);
  if (!tree) Fail("settings JSON: " + why);
  return SettingsOfTree(tree, "settings JSON");
}

std::string SettingsJson(const Settings& s) { return cli::TreeToJsonText(s.Tree(), 0) + "\n"; }

Settings LoadSettings(const py::object& where) {
  const std::string path = PathText(where);
  std::string why;
  JData* tree = cli::LoadSettingsTree(path, why);
  if (!tree) Fail(why);
  Settings s = SettingsOfTree(tree, "\"" + path + "\"");
  s.f->settings = path;
  return s;
}

void SaveSettings(const Settings& s, const py::object& where) {
  const std::string path = PathText(where);
  // A path found unwritable beforehand raises ValueError with the reason; a save that fails after
  // that check raises OSError.
  if (const std::string reason = cli::WhyNotWritable(path); !reason.empty())
    Fail("cannot write \"" + path + "\": " + reason);
  if (!SaveRefMaker(s.Tree(), path.c_str())) Raise(PyExc_OSError, "cannot write \"" + path + "\"");
}

// A Python value as the text --set takes.
std::string ValueText(const py::handle& v) {
  // bool has to be tested before int, since Python's bool is a subclass of int and True would
  // otherwise come out as 1 instead of on.
  if (py::isinstance<py::bool_>(v)) return v.cast<bool>() ? "on" : "off";
  if (py::isinstance<py::int_>(v)) return std::to_string(v.cast<long long>());
  // repr gives the shortest digits that read back as the same double: 0.1 stays 0.1 and 1e-07
  // stays 1e-07, where a fixed six decimals would turn the latter into zero.
  if (py::isinstance<py::float_>(v)) return py::str(py::repr(v)).cast<std::string>();
  // A str is itself a sequence, so it must be caught before the sequence test or its letters would
  // be taken as a list of names.
  if (py::isinstance<py::str>(v)) return v.cast<std::string>();
  if (py::isinstance<py::sequence>(v)) {
    const py::sequence seq = v.cast<py::sequence>();
    // An empty sequence does not count as numbers and goes on as an empty list of names. A
    // sequence of only numbers is joined with commas: (1, 0.5, 0) becomes 1,0.5,0.
    bool numbers = seq.size() > 0;
    for (const py::handle& item : seq) numbers = numbers && (py::isinstance<py::int_>(item) || py::isinstance<py::float_>(item));
    if (numbers) {
      std::string out;
      for (const py::handle& item : seq) out += (out.empty() ? "" : ",") + ValueText(item);
      return out;
    }
    std::vector<std::string> names;
    for (const py::handle& item : seq) {
      if (!py::isinstance<py::str>(item)) throw py::type_error("a list of settings values holds numbers or names");
      names.push_back(item.cast<std::string>());
    }
    return cli::NamesText(names);
  }
  throw py::type_error("a setting takes a number, a bool, a str, (r, g, b) or a list of names");
}

void SetSettingValue(const Settings& s, const std::string& path, const py::object& value, std::optional<double> time) {
  // The Python value is turned into text while the GIL is still held; the block below works on C++
  // data alone.
  const std::string text = ValueText(value);
  std::string why;
  bool ok = false;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(HostMutex());
    // Without a time the value is set outside animation, as --set sets it: at every frame.
    const bool was = Animating();
    // With a time, animation is switched on so that the value becomes a key at that tick; without
    // one it is off and tick 0 is passed. The mode belongs to the whole process, hence the host
    // lock around it.
    if (time) AnimateOn(); else AnimateOff();
    ok = cli::SetSetting(s.Tree(), path, time ? Ticks(*time) : 0, text, why);
    // The mode found on entry is put back whether or not the value was accepted, so a set leaves
    // no trace in the host's state.
    if (was) AnimateOn(); else AnimateOff();
  }
  if (!ok) Fail(s.Name() + "." + path + ": " + why);
}

// The caption entry of an item by its index path.
const KVCaption* CaptionAt(JData* root, const std::string& indexPath) {
  // The answer can be null for an item without a caption, so callers test it before reading a
  // kind, a range or choices.
  return kvcaptions::Find(cli::CaptionsOf(root), indexPath);
}

// Turns one item into the Python value that suits its caption. For a number the tests run from the
// most specific form to the plainest: colour, choice name, switch, integer, float. Without a
// caption only the colour and the float forms are possible.
py::object LeafValue(JData* item, const KVCaption* c, TimeValue t) {
  using namespace cli::tree_detail;
  if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
    Control* ctl = leaf->GetController();
    if (!ctl) return py::none();
    const int dim = leaf->ValueDim();
    const Point3 v = ControllerValue(ctl, dim, t);
    if (dim == 3) return py::make_tuple(v.x, v.y, v.z);
    if (c && c->choices) {
      // The stored float is truncated to find the choice's name. A number without a name is not an
      // error: it falls through to the tests below and is returned as a number or a bool by its
      // kind.
      const std::string_view name = kvcaptions::ChoiceName(*c, static_cast<int>(v.x));
      if (!name.empty()) return py::str(std::string(name));
    }
    if (c && c->kind == KV_SWITCH) return py::bool_(v.x != 0);
    if (c && c->kind == KV_INTEGER) return py::int_(static_cast<long long>(v.x));
    return py::float_(v.x);
  }
  if (auto* blob = dynamic_cast<JBinaryData*>(item)) {
    // Binary data is read by its caption first, as a list of names; then as text if it holds text;
    // and otherwise handed out as raw bytes, so nothing stored is unreadable from Python.
    const JMemBlock& b = blob->Blob();
    std::vector<std::string> names;
    if (c && c->kind == KV_NAMES) {
      BlobNames(b, names);
      return py::cast(names);
    }
    std::string text;
    if (BlobText(b, text)) return py::str(text);
    // Empty data is given as an empty literal with length 0, so no pointer from an empty block is
    // passed to Python.
    return py::bytes(b.Size() ? static_cast<const char*>(b.Data()) : "", b.Size());
  }
  return py::none();
}

py::object GetSettingValue(const Settings& s, const std::string& path, double time) {
  std::string why, indexPath;
  // The lookup also fills the index path of the item it found, which is what captions are keyed
  // by; the caller's path may have been written with names.
  JData* item = cli::FindItem(s.Tree(), path, why, &indexPath);
  if (!item) throw py::key_error(s.Name() + "." + path + ": " + why);
  // Only number leaves and binary data have a value of their own. Anything else found is a group
  // and is refused with KeyError, as an unknown path is.
  if (!dynamic_cast<JDataLeafBase*>(item) && !dynamic_cast<JBinaryData*>(item))
    throw py::key_error(s.Name() + "." + path + ": a group of settings, not one setting");
  return LeafValue(item, CaptionAt(s.Tree(), indexPath), Ticks(time));
}

// Every setting: path by names (index path where names do not find it), caption, kind, range.
void ListItems(JData* root, JData* item, const std::string& names, const std::string& indices, py::list& out) {
  using namespace cli::tree_detail;
  // The recursion ends here: an item that is not a node has no children to list.
  auto* node = dynamic_cast<JDataNode*>(item);
  if (!node) return;
  for (int i = 0; i < node->Count(); ++i) {
    JData* child = node->Child(i);
    if (!child) continue;
    const std::string index = JoinPath(indices, i);
    const KVCaption* c = CaptionAt(root, index);
    // The name comes from the first source that has one: the child's own name, its caption, then
    // its class name cut down. In the last case a class A_Glow_Data loses its _Data ending and
    // then everything up to the last underscore, leaving Glow.
    std::string name = ChildName(*node, i);
    if (name.empty() && c && c->caption) name = c->caption;
    if (name.empty()) {
      name = ClassOf(child);
      if (name.size() > 5 && name.compare(name.size() - 5, 5, "_Data") == 0) name.resize(name.size() - 5);
      if (const std::size_t us = name.rfind('_'); us != std::string::npos) name = name.substr(us + 1);
    }
    std::string path = names.empty() ? name : names + "." + name;
    std::string why;
    // The name path is used only if looking it up leads back to this very child. With two siblings
    // of one name the lookup can reach only one of them, so the other gets its index path. A dot
    // inside a name would be read as a separator, so it forces the index path too.
    if (name.find('.') != std::string::npos || cli::FindItem(root, path, why) != child) path = index;
    const bool leaf = dynamic_cast<JDataLeafBase*>(child) != nullptr, blob = dynamic_cast<JBinaryData*>(child) != nullptr;
    if (leaf || blob) {
      // The kind starts from the storage type and is refined by the caption. Three dimensions mean
      // a colour whatever the caption says, and having choices outranks being a switch or an
      // integer.
      std::string kind = blob ? (c && c->kind == KV_NAMES ? "names" : "text") : "number";
      if (leaf && static_cast<JDataLeafBase*>(child)->ValueDim() == 3) kind = "colour";
      else if (leaf && c && c->choices) kind = "choice";
      else if (leaf && c && c->kind == KV_SWITCH) kind = "switch";
      else if (leaf && c && c->kind == KV_INTEGER) kind = "integer";
      py::object range = py::none();
      if (c && kvcaptions::HasRange(*c)) range = py::make_tuple(c->min, c->max);
      py::list choices;
      if (c && c->choices) {
        std::string_view rest = c->choices;
        // The choices are one string split at the bars. The loop takes each piece that is followed
        // by a bar, and the last piece is added after it: A|B|C gives A and B here and C below.
        for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1))
          choices.append(py::str(std::string(rest.substr(0, bar))));
        choices.append(py::str(std::string(rest)));
      }
      // Seven values by position: path, name, kind, range, choices, index path, note. A reader in
      // Python depends on this order; range and note are None where the caption has none.
      out.append(py::make_tuple(path, name, kind, range, py::tuple(choices), index,
                                c && c->note ? py::object(py::str(c->note)) : py::object(py::none())));
    }
    // The child's chosen path becomes the prefix for its own children. Below a group that needed
    // its index path, paths therefore mix indices and names, and each is again checked by lookup
    // before it is used.
    ListItems(root, child, path, index, out);
  }
}

py::list SettingsItems(const Settings& s) {
  py::list out;
  ListItems(s.Tree(), s.Tree(), "", "", out);
  return out;
}

// Goes through the JSON text and back into a newly created filter, because copying the Settings
// itself would share the tree. The path it was loaded from is not carried over.
Settings CopySettings(const Settings& s) { return SettingsFromJson(SettingsJson(s)); }

// ---- Scene ----------------------------------------------------------------------------------

struct PyScene {
  // Shared like the filter in Settings: copies of a PyScene refer to one scene, which Render only
  // reads.
  std::shared_ptr<cli::Scene> scene = std::make_shared<cli::Scene>();
};

PyScene LoadScene(const py::object& where) {
  const std::string path = PathText(where);
  PyScene s;
  std::string why;
  if (!cli::LoadScene(path, *s.scene, why)) Fail(why);
  return s;
}

PyScene SceneFromText(const std::string& text) {
  PyScene s;
  std::string why;
  if (!cli::ParseScene(text, *s.scene, why)) Fail("scene: " + why);
  return s;
}

// ---- Frames ---------------------------------------------------------------------------------

// The channels a frame takes from numpy, by their Python names: the file channels they become,
// whether they are the frame's ids (uint32) or floats.
struct ChannelKind {
  // One entry ties a Python keyword to its file channels. The number of channels is also the
  // length of the array's third axis; an entry with a single channel takes a two-dimensional
  // array.
  const char* name;
  std::vector<const char*> channels;
  bool ids;
  // OutputArray reaches the other channels by counting up from this role, so the roles of a group
  // such as normals must follow each other in cli::Role in the order of its channels.
  cli::Role role;  // the role of the first channel
};

const std::vector<ChannelKind>& ChannelKinds() {
  static const std::vector<ChannelKind> kinds = {
      {"depth", {"Z"}, false, cli::Role::Depth},
      {"object_id", {"objectId"}, true, cli::Role::ObjectId},
      {"material_id", {"materialId"}, true, cli::Role::MaterialId},
      {"normals", {"N.x", "N.y", "N.z"}, false, cli::Role::NormalX},
      {"coverage", {"coverage"}, false, cli::Role::Coverage},
      {"background", {"background.R", "background.G", "background.B"}, false, cli::Role::BackgroundR},
  };
  return kinds;
}

const ChannelKind* FindKind(const std::string& name) {
  for (const ChannelKind& k : ChannelKinds())
    if (name == k.name) return &k;
  return nullptr;
}

std::string KindNames() {
  std::string out = "rgba";
  for (const ChannelKind& k : ChannelKinds()) out += std::string(", ") + k.name;
  return out;
}

// Writes a shape as Python prints a tuple, so the message matches what the user sees in numpy:
// (1080, 1920), and with the trailing comma (5,) for one axis.
std::string ShapeText(const std::vector<py::ssize_t>& shape) {
  std::string out = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + (shape.size() == 1 ? ",)" : ")");
}

// Frames of one size come and go while a script renders: the planes of the largest frame made
// so far are kept whole for the next one, where fresh pages would be cleared by the kernel and
// faulted in again on every frame (the most of a frame's making at 1080p). The allocator's own
// settings are left alone: they are the host program's (an interpreter, Blender), not ours.
// Called with the GIL held.
void KeepFrameMemory(const cli::FrameFile* made = nullptr) {
  static std::size_t kept = 0;
  if (!made) return;
  // The size is summed over all planes of all parts, since a frame needs them together.
  std::size_t bytes = 0;
  for (const cli::FrameFile::Part& p : made->parts)
    for (const cli::Plane& plane : p.planes) bytes += cli::PlaneMemory(plane.size());
  // The limit only grows: a frame smaller than the largest so far leaves it alone, so scripts that
  // switch between sizes keep the memory of the larger one.
  if (bytes > kept) cli::KeepFreedPlanes(kept = bytes);
}

struct Frame {
  // Copying a Frame shares the file and its bitmap. Render relies on this for in-place work, where
  // its result and the caller's frame are the same pixels; CopyFrame makes separate ones.
  std::shared_ptr<cli::FrameFile> file = std::make_shared<cli::FrameFile>();
  cli::ReadOptions read;  // what it was made with, for a copy
  // Set once a filter has run on this frame. It tells CopyParts that the planes no longer hold the
  // current colour and depth.
  bool filtered = false;

  int Width() const { return file->bitmap->Width(); }
  int Height() const { return file->bitmap->Height(); }
};

// One numpy array checked for its dtype and shape, to be copied into planes of the part: where
// its values lie, and the array kept alive until they are copied.
struct ArrayInput {
  // Holding the array keeps numpy's memory alive, which base points into without owning. The
  // strides are in bytes and can be negative, as in a reversed view; the channel stride is 0 for a
  // two-dimensional array.
  py::array array;
  const char* base;
  py::ssize_t sy, sx, sc;
  std::size_t first, count;  // its planes in the part
  bool ids;
};

// Checks one array and appends its channels to the part's description, without copying a value
// yet. Planes are made later from the channel names in the same order, so the two lists stay
// parallel.
ArrayInput CheckArray(cli::FrameFile::Part& part, const py::handle& obj, const std::string& name,
                      const std::vector<const char*>& channels, bool ids, int w, int h) {
  const std::size_t n = channels.size();
  std::vector<py::ssize_t> want = {h, w};
  if (n > 1) want.push_back(static_cast<py::ssize_t>(n));
  const char* dtype = ids ? "uint32" : "float32";
  py::array a = py::reinterpret_borrow<py::object>(obj).cast<py::array>();
  const bool okType = ids ? a.dtype().is(py::dtype::of<std::uint32_t>()) : a.dtype().is(py::dtype::of<float>());
  std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
  // Type and shape must match exactly; nothing is converted. A float64 depth or a depth of shape
  // (h, w, 1) is refused, with both the expected and the given form in the message.
  if (!okType || shape != want)
    Fail("channel \"" + name + "\": expected " + dtype + " of shape " + ShapeText(want) + ", got " +
         py::str(a.dtype()).cast<std::string>() + " of shape " + ShapeText(shape));
  // The first plane index is the number of channels so far, so it has to be read before the loop
  // below appends. After rgba has taken 0 to 3, depth gets 4, and normals given next get 5, 6 and
  // 7.
  ArrayInput in{a, static_cast<const char*>(a.data()), a.strides(0), a.strides(1), n > 1 ? a.strides(2) : 0,
                part.spec.channelnames.size(), n, ids};
  for (std::size_t c = 0; c < n; ++c) {
    part.spec.channelnames.push_back(channels[c]);
    part.spec.channelformats.push_back(ids ? OIIO::TypeUInt : OIIO::TypeFloat);
  }
  return in;
}

// Rows [y0, y1) of an array of N channels into its planes. Packed pixels (the usual C-contiguous
// array) take a loop the compiler can vectorise; any other strides are read as they are.
template <int N, bool Ids>
void CopyRows(const ArrayInput& in, float* const* dst, int w, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const char* row = in.base + y * in.sy;
    const std::size_t at = static_cast<std::size_t>(y) * w;
    using T = std::conditional_t<Ids, std::uint32_t, float>;
    // Packed means the pixel stride and channel stride leave no gaps, 16 and 4 bytes for float32
    // rgba, and the row starts aligned. The row stride may be anything, so a view cropped or
    // flipped by rows still takes this way. With one channel there is no channel stride to test.
    if (in.sx == static_cast<py::ssize_t>(N * sizeof(T)) && (N == 1 || in.sc == static_cast<py::ssize_t>(sizeof(T))) &&
        reinterpret_cast<std::uintptr_t>(row) % alignof(T) == 0) {
      const T* src = reinterpret_cast<const T*>(row);
      if constexpr (N == 1 && !Ids) {
        std::memcpy(dst[0] + at, src, static_cast<std::size_t>(w) * sizeof(float));
      } else {
        for (int c = 0; c < N; ++c) {
          float* d = dst[c] + at;
          // Splits interleaved pixels into one plane per pass. Ids are converted by value, not by
          // bit pattern; a float holds whole numbers exactly up to 16777216.
          for (int x = 0; x < w; ++x) d[x] = static_cast<float>(src[static_cast<std::size_t>(x) * N + c]);
        }
      }
      continue;
    }
    for (int c = 0; c < N; ++c)
      for (int x = 0; x < w; ++x) {
        T v;
        // Copied bytewise because an array with odd strides may hold values at unaligned
        // addresses, where reading through a typed pointer is undefined.
        std::memcpy(&v, row + x * in.sx + c * in.sc, sizeof v);
        dst[c][at + x] = static_cast<float>(v);
      }
  }
}

// Every array into its planes, row runs side by side, the GIL released by the caller: each plane
// is first touched by the run that writes it, so its pages are also faulted in on every core.
void CopyArrays(cli::FrameFile::Part& part, const std::vector<ArrayInput>& inputs, int w, int h) {
  const std::size_t count = static_cast<std::size_t>(w) * h;
  for (std::size_t c = 0; c < part.spec.channelnames.size(); ++c) part.planes.emplace_back(count);
  // At least about 16384 pixels per run, so small frames are not cut into runs that cost more than
  // they copy: 8 rows at a width of 1920, and 1 row for anything wider than 16384. The width must
  // be above 0, which MakeFrame has checked.
  const std::size_t grain = std::max<std::size_t>(1, (std::size_t{1} << 14) / static_cast<std::size_t>(w));
  cli::frame_detail::ForEachRunOfFile(static_cast<std::size_t>(h), grain, [&](std::size_t y0, std::size_t y1) {
    for (const ArrayInput& in : inputs) {
      float* dst[4];
      for (std::size_t c = 0; c < in.count; ++c) dst[c] = part.planes[in.first + c].data();
      const int a = static_cast<int>(y0), b = static_cast<int>(y1);
      // Ids have one channel each and the other inputs have 1, 3 or 4, so the last branch means
      // exactly 4. A channel kind with another count needs its own case here, or four planes would
      // be written where it has fewer.
      if (in.ids) CopyRows<1, true>(in, dst, w, a, b);
      else if (in.count == 1) CopyRows<1, false>(in, dst, w, a, b);
      else if (in.count == 3) CopyRows<3, false>(in, dst, w, a, b);
      else CopyRows<4, false>(in, dst, w, a, b);
    }
  });
}

Frame MakeFrame(const py::handle& rgba, const py::dict& channels) {
  py::array colour = py::reinterpret_borrow<py::object>(rgba).cast<py::array>();
  // The colour is checked first because its shape sets the height and width that every other array
  // must match.
  if (colour.ndim() != 3 || colour.shape(2) != 4 || !colour.dtype().is(py::dtype::of<float>()))
    Fail("channel \"rgba\": expected float32 of shape (height, width, 4), got " +
         py::str(colour.dtype()).cast<std::string>() + " of shape " +
         ShapeText(std::vector<py::ssize_t>(colour.shape(), colour.shape() + colour.ndim())));
  const int h = static_cast<int>(colour.shape(0)), w = static_cast<int>(colour.shape(1));
  if (w <= 0 || h <= 0) Fail("channel \"rgba\": the frame has no pixels");
  Frame f;
  KeepFrameMemory();
  f.file->isExr = true;  // every channel is carried on into an EXR output
  cli::FrameFile::Part part;
  part.spec = OIIO::ImageSpec(w, h, 0, OIIO::TypeFloat);
  // The description starts without channels; CheckArray adds them one array at a time, and the
  // count is filled in once all are known.
  part.spec.channelnames.clear();
  part.spec.channelformats.clear();
  std::vector<ArrayInput> inputs;
  // The colour has to go in first: that puts R, G, B and A at channels 0 to 3, which the alpha
  // index 3 set below relies on.
  inputs.push_back(CheckArray(part, colour, "rgba", {"R", "G", "B", "A"}, false, w, h));
  for (const auto& [key, value] : channels) {
    const std::string name = py::str(key).cast<std::string>();
    // None counts as not given, so a caller can pass optional channels through without sorting
    // them out.
    if (value.is_none()) continue;
    const ChannelKind* kind = FindKind(name);
    if (!kind) Fail("no channel \"" + name + "\": a frame takes " + KindNames());
    inputs.push_back(CheckArray(part, value, name, kind->channels, kind->ids, w, h));
  }
  part.spec.nchannels = static_cast<int>(part.spec.channelnames.size());
  part.spec.format = OIIO::TypeFloat;
  part.spec.alpha_channel = 3;
  std::string why;
  bool ok;
  {
    // The arrays stay alive in inputs; no Python object is touched until the GIL is back.
    py::gil_scoped_release release;
    // The copy comes before the part is moved into the file, and only then is the frame built from
    // it. Errors are kept in ok and why, since raising needs the GIL.
    CopyArrays(part, inputs, w, h);
    f.file->parts.push_back(std::move(part));
    ok = cli::FrameFromParts(*f.file, f.read, why);
  }
  if (!ok) Fail("frame: " + why);
  KeepFrameMemory(f.file.get());
  return f;
}

Frame ReadFrame(const py::object& where, const std::optional<std::string>& layer, const py::dict& channels) {
  const std::string path = PathText(where);
  KeepFrameMemory();
  Frame f;
  f.read.layer = layer;
  for (const auto& [key, value] : channels) {
    cli::Role role;
    const std::string name = py::str(key).cast<std::string>();
    if (!cli::RoleFromName(name, role)) Fail("channels: \"" + name + "\" is no role (R, G, B, A, Z, objectId, ...)");
    // Each role named by the caller gets the channel to read for it; roles not named are left as
    // ReadOptions has them.
    f.read.channel[static_cast<int>(role)] = py::str(value).cast<std::string>();
  }
  std::string why;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = cli::ReadFrameFile(path, f.read, *f.file, why);
  }
  if (!ok) {
    // Whether the file exists is asked only after reading has failed, to pick the exception type;
    // the reader's reason is the text in both cases. The error code overload keeps the question
    // itself from throwing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) Raise(PyExc_FileNotFoundError, why);
    Fail(why);
  }
  KeepFrameMemory(f.file.get());
  return f;
}

// The copy's parts from the frame's, its colour and depth as the filters left them, and the
// frame made from them; false with why.
bool CopyParts(const Frame& src, cli::FrameFile& to, std::string& why) {
  const cli::FrameFile& from = *src.file;
  for (const cli::FrameFile::Part& p : from.parts) {
    cli::FrameFile::Part part{p.spec, {}};
    for (const cli::Plane& plane : p.planes) {
      cli::Plane copy(plane.size());
      // The work is cut into runs of at least 65536 floats, 256 KiB, each writing its own stretch
      // of the new plane.
      cli::frame_detail::ForEachRunOfFile(plane.size(), std::size_t{1} << 16, [&](std::size_t b, std::size_t e) {
        std::memcpy(copy.data() + b, plane.data() + b, (e - b) * sizeof(float));
      });
      part.planes.push_back(std::move(copy));
    }
    // Its colour is in the working space and associated now.
    part.spec.erase_attribute("oiio:UnassociatedAlpha");
    to.parts.push_back(std::move(part));
  }
  // The filters work on the frame's bitmap, not on the planes, so after a render the planes of
  // colour and depth are out of date and are overwritten with the current values. Without a render
  // the copies above are already right.
  if (src.filtered) {
    const std::size_t n = static_cast<std::size_t>(src.Width()) * src.Height();
    std::vector<float> values(n);
    for (cli::Role role : {cli::Role::R, cli::Role::G, cli::Role::B, cli::Role::A, cli::Role::Depth}) {
      const cli::ChannelSource s = from.source[static_cast<int>(role)];
      // A role without a channel in the file has no plane to write to, and one whose values cannot
      // be had keeps the copied plane.
      if (!s.ok() || !cli::OutputValues(from, role, values.data(), why)) continue;
      const OIIO::ImageSpec& spec = from.parts[s.part].spec;
      // The values are laid out by the frame's rows and columns. They are written back only where
      // the part has the same size and starts at the origin, so an index means the same pixel in
      // both.
      if (spec.width != src.Width() || spec.height != src.Height() || spec.x || spec.y) continue;
      const OIIO::TypeDesc type = spec.channelformat(s.channel);
      const double scale = role != cli::Role::Depth && type.basetype != OIIO::TypeDesc::FLOAT &&
                                   type.basetype != OIIO::TypeDesc::HALF && type.basetype != OIIO::TypeDesc::DOUBLE
                               ? static_cast<double>(type.basetype == OIIO::TypeDesc::UINT8 ? 255 : 65535)
                               : 1.0;
      // The planes of integer channels hold code values, so colour from 0 to 1 is scaled up: 0.5
      // becomes 127.5 for an 8-bit channel and 32767.5 for a 16-bit one, kept as a float without
      // rounding. Float channels and depth are written as they are.
      float* dst = to.parts[s.part].planes[s.channel].data();
      cli::frame_detail::ForEachRunOfFile(n, std::size_t{1} << 14, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) dst[i] = static_cast<float>(values[i] * scale);
      });
    }
  }
  return cli::FrameFromParts(to, src.read, why);
}

// Another frame of the same pixels, channels and headers, made again from the planes; the
// filters' changes so far are taken into the planes first.
Frame CopyFrame(const Frame& src) {
  KeepFrameMemory();
  Frame f;
  f.read = src.read;
  const cli::FrameFile& from = *src.file;
  cli::FrameFile& to = *f.file;
  to.path = from.path;
  to.isExr = from.isExr;
  to.layers = from.layers;
  std::string why;
  bool ok;
  {
    // No Python object is touched here: the copy's memory is written on the cores, GIL released.
    py::gil_scoped_release release;
    ok = CopyParts(src, to, why);
  }
  if (!ok) Fail("frame copy: " + why);
  to.path = from.path;
  KeepFrameMemory(&to);
  return f;
}

py::array_t<float> OutputArray(const Frame& f, cli::Role role, int count) {
  const int w = f.Width(), h = f.Height();
  std::vector<py::ssize_t> shape = {h, w};
  if (count > 1) shape.push_back(count);
  py::array_t<float> out(shape);
  // The data pointer is taken while the GIL is held; the loop below then writes plain memory and
  // touches no Python object.
  float* dst = out.mutable_data();
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // One role is fetched at a time into this plane and then spread into the interleaved array, so
  // the buffer is reused for each channel.
  std::vector<float> values(n);
  for (int c = 0; c < count; ++c) {
    std::string why;
    bool ok;
    {
      py::gil_scoped_release release;
      ok = cli::OutputValues(*f.file, static_cast<cli::Role>(static_cast<int>(role) + c), values.data(), why);
      if (ok)
        cli::frame_detail::ForEachRunOfFile(n, std::size_t{1} << 14, [&](std::size_t b, std::size_t e) {
          // Channel c of pixel i lies at i * count + c: with four channels, green of pixel 2 goes
          // to element 9. The runs write separate pixels, so they do not meet.
          for (std::size_t i = b; i < e; ++i) dst[i * count + c] = values[i];
        });
    }
    if (!ok) Fail(why);
  }
  return out;
}

py::object Channel(const Frame& f, const std::string& name) {
  if (name == "rgba") return OutputArray(f, cli::Role::R, 4);
  const ChannelKind* kind = FindKind(name);
  if (!kind) throw py::key_error("no channel \"" + name + "\": a frame has " + KindNames());
  // A known name whose channel this frame lacks is a KeyError too, with its own message.
  if (!f.file->source[static_cast<int>(kind->role)].ok()) throw py::key_error("the frame has no \"" + name + "\" channel");
  py::array_t<float> values = OutputArray(f, kind->role, static_cast<int>(kind->channels.size()));
  if (!kind->ids) return values;
  // The values come out as floats even for ids, so they are converted back to the type in which a
  // frame takes them.
  return values.attr("astype")("uint32");
}

std::vector<std::string> ChannelNames(const Frame& f) {
  std::vector<std::string> out = {"rgba"};
  for (const ChannelKind& k : ChannelKinds())
    if (f.file->source[static_cast<int>(k.role)].ok()) out.push_back(k.name);
  return out;
}

void WriteFrame(const Frame& f, const py::object& where, bool effectOnly, const std::string& compression) {
  const std::string path = PathText(where);
  cli::WriteOptions options;
  options.effectOnly = effectOnly;
  options.compression = compression;
  std::string why;
  // The compression name is checked before anything is written, so a misspelt one is a ValueError
  // and not a failed write. An empty name skips the check.
  if (!compression.empty() && !cli::KnownCompression(compression, why)) Fail(why);
  bool ok;
  {
    py::gil_scoped_release release;
    cli::StagedFile staged;
    ok = cli::WriteFrameFileStaged(*f.file, path, options, staged, why);
    std::string reason;
    // Writing to the staged file and committing it are two steps, and the frame counts as written
    // only when both succeed. A failed commit replaces the reason with its own, naming the path.
    if (ok && !staged.Commit(reason)) {
      ok = false;
      why = "image file \"" + path + "\": " + reason;
    }
  }
  if (!ok) Raise(PyExc_OSError, why);
}

// ---- Render ---------------------------------------------------------------------------------

// Ctrl+C during a render: seen by whichever thread asks the stop question, and passed on to
// Python's own handler so that KeyboardInterrupt is raised once the render is back.
std::atomic<bool> gInterrupted{false};
struct sigaction gPythonHandler {};

void OnInterrupt(int sig) {
  gInterrupted = true;
  // Calls the earlier handler only if it is a plain one-argument function. SIG_DFL and SIG_IGN are
  // marker values that cannot be called, and a handler installed with SA_SIGINFO takes other
  // arguments.
  if (!(gPythonHandler.sa_flags & SA_SIGINFO) && gPythonHandler.sa_handler != SIG_DFL &&
      gPythonHandler.sa_handler != SIG_IGN && gPythonHandler.sa_handler)
    gPythonHandler.sa_handler(sig);
}

// Installs the handler for the render's time, on the main thread only (where Python's is).
class InterruptWatch {
 public:
  explicit InterruptWatch(bool main) : on_(main) {
    if (!on_) return;
    // Cleared before the handler goes in, so a Ctrl+C left over from an earlier render does not
    // stop this one.
    gInterrupted = false;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // If the handler cannot be installed, on_ turns false and the destructor restores nothing,
    // since no earlier handler was saved.
    on_ = sigaction(SIGINT, &sa, &gPythonHandler) == 0;
  }
  ~InterruptWatch() {
    if (on_) sigaction(SIGINT, &gPythonHandler, nullptr);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  bool on_;
};

// What the filters report to: (done, total) to the Python callback, which may answer False to
// stop, and Ctrl+C seen on the main thread within a moment.
class Progress : public HostWindow {
 public:
  Progress(py::object callback, bool mainThread)
      : callback_(std::move(callback)), main_(mainThread), thread_(std::this_thread::get_id()) {}

  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case FLT_PROGRESS:
        // The message carries the lines done in wParam and the total in lParam.
        Report(static_cast<long long>(wParam), static_cast<long long>(lParam));
        break;
      case FLT_CHECKABORT:
        // The interrupt flag is read on whichever thread asks. The answer is only ever raised to 1
        // through the pointer in lParam, never cleared, so a value already set there is kept.
        if (gInterrupted) stop_ = true;
        Check();
        if (stop_ && lParam) *reinterpret_cast<int*>(lParam) = 1;
        break;
      case FLT_TEXTMSG:
        if (lParam) {
          // The text is copied under the lock, so the sender's buffer need not outlive the message
          // and Status can be called from another thread.
          std::lock_guard<std::mutex> lock(mutex_);
          status_ = reinterpret_cast<const char*>(lParam);
        }
        break;
      default:
        break;
    }
    return 0;
  }

  // A filter's last status: its reason when it fails.
  std::string Status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  // Called before each filter. Clearing last_ lets the filter's first report through, and clearing
  // the status keeps an earlier filter's message from being given as this one's reason. A stop is
  // not cleared, so it holds for the rest of the queue.
  void Begin(int filter, int filters) {
    filter_ = filter;
    filters_ = filters;
    last_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    status_.clear();
  }
  bool Stopped() const { return stop_; }
  // An exception raised by the callback or by a signal handler, to be raised again.
  std::optional<py::error_already_set>& Error() { return error_; }

 private:
  // Lines of the whole queue: the filter's own lines scaled into its share.
  void Report(long long done, long long total) {
    // Reports from other threads than the one that made this object are dropped, so the callback
    // runs only on the caller's thread. A total of 0 would divide by zero, and nothing is reported
    // after a stop.
    if (callback_.is_none() || total <= 0 || stop_ || std::this_thread::get_id() != thread_) return;
    const long long all = 1000LL * filters_;
    const long long now = 1000LL * filter_ + std::min(done, total) * 1000 / total;
    if (now == last_) return;
    last_ = now;
    py::gil_scoped_acquire gil;
    try {
      py::object answer = callback_(now, all);
      if (!answer.is_none() && !answer.cast<bool>()) stop_ = true;
    } catch (py::error_already_set& e) {
      // The exception must not unwind through the filter's code, so it is stored, the filter is
      // asked to stop, and Render raises it once the filter has returned.
      error_.emplace(std::move(e));
      stop_ = true;
    }
  }

  // Signals are looked at on the main thread only, a few times a second at most.
  void Check() {
    if (stop_ || !main_ || std::this_thread::get_id() != thread_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one look every 20 milliseconds: a filter may ask very often, and each look has to
    // take the GIL.
    if (now - lastCheck_ < std::chrono::milliseconds(20)) return;
    lastCheck_ = now;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      // Constructed without arguments, the exception object takes over the Python error that the
      // signal handler has just set.
      error_.emplace();
      stop_ = true;
    }
  }

  // Releasing this reference needs the GIL, so a Progress must be destroyed where it is held;
  // Render declares it outside its GIL-released block.
  py::object callback_;
  const bool main_;
  const std::thread::id thread_;
  // Atomic because filters may ask the stop question from several threads while the callback's
  // thread sets it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string status_;
  int filter_ = 0, filters_ = 1;
  long long last_ = -1;
  std::chrono::steady_clock::time_point lastCheck_{};
  std::optional<py::error_already_set> error_;
};

Frame Render(Frame& frame, const std::vector<Settings>& queue, const std::optional<PyScene>& scene, int frameNumber,
             std::optional<std::pair<int, int>> range, std::optional<int> threads, const py::object& progress,
             bool inplace, const std::string& hdr) {
  // The arguments and the scene names are all checked before the frame is copied or the host
  // touched, so a refused call changes nothing.
  if (hdr != "clip" && hdr != "keep") Fail("hdr \"" + hdr + "\": expected \"clip\" or \"keep\"");
  if (threads && *threads <= 0) Fail("threads: expected a positive number or None");
  if (hdr == "keep" && !frame.file->isExr) Fail("hdr=\"keep\" keeps float colour, which only a frame of float channels has");
  const cli::Scene noScene;
  const cli::Scene& sc = scene ? *scene->scene : noScene;
  std::vector<cli::QueuedFilter*> filters;
  for (const Settings& s : queue) filters.push_back(s.f.get());
  // The names a flare or focus looks for must be in the scene, as `kelvo render` refuses them.
  {
    std::vector<cli::QueuedFilter> names;
    // The name check takes a list of queue entries, so entries are made that borrow the class and
    // filter pointers. They must be emptied again before the list goes, which is done right after
    // the check.
    for (cli::QueuedFilter* q : filters) {
      cli::QueuedFilter v;
      v.cls = q->cls;
      v.filter = q->filter;
      names.push_back(std::move(v));
    }
    const std::string unfound = cli::UnfoundNames(names, scene ? &sc : nullptr, "the scene");
    for (cli::QueuedFilter& v : names) v.filter = nullptr;  // the Settings own them
    if (!unfound.empty()) Fail(unfound);
  }
  // In place, the result shares the caller's pixels; otherwise the filters work on a copy and the
  // given frame stays as it was.
  Frame out = inplace ? frame : CopyFrame(frame);
  const int first = range ? range->first : frameNumber, last = range ? range->second : frameNumber;
  // Signals can be handled only on Python's main thread, so its identity is compared with the
  // current thread's.
  const bool mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<long long>() ==
                          py::module_::import("threading").attr("get_ident")().cast<long long>();
  Progress win(progress, mainThread);
  std::string why;
  bool failed = false;
  cli::FrameFile& file = *out.file;
  {
    InterruptWatch watch(mainThread);
    // The order of declarations matters, as they are undone in reverse: the thread limit goes, the
    // host is unlocked, the GIL is taken back, and last the signal handler is restored. Unlocking
    // before waiting for the GIL avoids the deadlock between the two.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(HostMutex());
    std::unique_ptr<tbb::global_control> limit;
    if (threads)
      limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    static_cast<std::size_t>(*threads));
    // Must come before the time is set below, which multiplies the frame number by it: frame 12 at
    // 160 ticks per frame is tick 1920.
    SetTicksPerFrame(sc.ticksPerFrame);
    PopulateHost(sc, *GetCOREInterface(), first, last);
    Bitmap* bm = file.bitmap.get();
    cli::FillRenderInfo(sc, frameNumber, bm->Width(), bm->Height(), bm->Aspect(), *bm->AllocRenderInfo());
    GetCOREInterface()->SetTime(static_cast<TimeValue>(frameNumber) * GetTicksPerFrame());
    ImageFilterInfo info;
    info.QueueRange.SetFirst(first);
    info.QueueRange.SetLast(last);
    info.QueueRange.SetCurrent(frameNumber);
    const bool keepFloats = hdr == "keep";
    for (std::size_t i = 0; i < filters.size() && !failed; ++i) {
      cli::QueuedFilter& f = *filters[i];
      win.Begin(static_cast<int>(i), static_cast<int>(filters.size()));
      // The focus blurs the float colour beside the 16-bit one, so HDR survives it.
      const bool floats = keepFloats && f.cls->shortName == "focus" && cli::TakeFloatColour(file);
      // The filter is lent the bitmap and the queue information for this one call; the loop ends
      // at the first filter that fails.
      f.filter->SetSource(bm);
      f.filter->SetMask(nullptr);
      f.filter->SetFilterInfo(&info);
      const BOOL ok = f.filter->Render(&win);
      // The filter outlives this call, while info is a local and the bitmap is the frame's, so
      // both pointers are taken back whether or not the render succeeded.
      f.filter->SetSource(nullptr);
      f.filter->SetFilterInfo(nullptr);
      // Set even after a failure, because a filter may have changed pixels before it gave up.
      out.filtered = true;
      if (ok && floats) cli::MarkFloatColour(file);
      // A stop asked for by the callback or a signal also makes a filter return failure. Only a
      // failure without a stop gets a message, built from the last status text the filter sent.
      if (!ok) {
        failed = true;
        if (!win.Stopped()) {
          const std::string reason = win.Status();
          why = "the " + f.cls->shortName + " filter failed" + (reason.empty() ? "" : ": " + reason);
        }
      }
    }
    file.keepHdr = keepFloats;
  }
  // Python's handler has the signal pending: raising it here gives KeyboardInterrupt.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  // The results are looked at in order: a pending signal, then a stored exception, then a stop,
  // then a filter's own failure. A stored exception is raised even if the filters finished, while
  // a plain stop that came too late to fail one still returns the frame.
  if (auto& e = win.Error(); e) {
    e->restore();
    throw py::error_already_set();
  }
  if (failed && win.Stopped()) Raise(PyExc_InterruptedError, "the render was stopped by its progress callback");
  if (failed) throw std::runtime_error(why);
  return out;
}

std::vector<Settings> QueueOf(const py::handle& filters) {
  std::vector<Settings> out;
  for (const py::handle& item : filters.cast<py::sequence>()) {
    if (py::isinstance<Settings>(item)) {
      // The entry shares the caller's settings and does not copy them, so the render uses the tree
      // as it stands when it starts.
      out.push_back(item.cast<Settings>());
    } else if (py::isinstance<py::str>(item)) {
      out.push_back(NewSettings(item.cast<std::string>()));
    } else if (py::isinstance<py::tuple>(item) && py::len(item) == 2 && py::isinstance<py::str>(item[py::int_(0)])) {
      const std::string name = item[py::int_(0)].cast<std::string>();
      py::handle s = item[py::int_(1)];
      // A name paired with None means the filter's defaults, the same as the name alone.
      if (s.is_none()) {
        out.push_back(NewSettings(name));
        continue;
      }
      if (!py::isinstance<Settings>(s)) throw py::type_error("(\"" + name + "\", settings): settings must be kelvo.Settings or None");
      Settings settings = s.cast<Settings>();
      std::string why;
      const cli::FilterClass* cls = cli::FindFilterClass(Classes(), name, why);
      if (!cls) Fail(why);
      // Comparing pointers is enough, since both classes come from the one list that Classes
      // keeps. The name is thus only a check on the settings and cannot change their filter.
      if (cls != settings.f->cls) Fail("(\"" + name + "\", settings): the settings are of the " + settings.Name() + " filter");
      out.push_back(settings);
    } else {
      throw py::type_error("a queue entry is a filter name, kelvo.Settings or (name, kelvo.Settings)");
    }
  }
  return out;
}

// A queue file's filters: (name, settings, on) each.
py::list ReadQueue(const py::object& where) {
  const std::string path = PathText(where);
  std::vector<cli::QueueEntry> entries;
  std::string why;
  if (!cli::ReadQueueFile(path, Classes(), entries, why)) Fail(why);
  py::list out;
  for (cli::QueueEntry& e : entries) {
    Settings s;
    *s.f = std::move(e.filter);
    // The filter is moved out of the entry into its own Settings, so each outlives the list read
    // from the file. All of them record the queue file as their source.
    s.f->settings = path;
    out.append(py::make_tuple(s.Name(), s, e.on));
  }
  return out;
}

void WriteQueue(const py::object& where, const py::list& entries) {
  const std::string path = PathText(where);
  // The entries' trees are shared with the Settings, so the queue written holds copies.
  std::vector<cli::QueueEntry> queue;
  for (const py::handle& e : entries) {
    // Only items 1 and 2 of each entry are read, the settings and the on flag; the filter's name
    // follows from the settings. Moving the filter out below empties the copy, never the caller's
    // object.
    const Settings s = CopySettings(e[py::int_(1)].cast<Settings>());
    cli::QueueEntry entry;
    entry.filter = std::move(*s.f);
    entry.on = e[py::int_(2)].cast<bool>();
    queue.push_back(std::move(entry));
  }
  std::string why;
  if (!cli::WriteQueueFile(path, queue, why)) Raise(PyExc_OSError, why);
}

int LoadPluginFolders(const std::vector<std::string>& folders) {
  int loaded = 0;
  std::vector<std::string> errors;
  for (const std::string& dir : folders) {
    // A folder that does not exist is passed over without an error, so a caller may list places
    // that are only sometimes there.
    if (!std::filesystem::is_directory(dir)) continue;
    std::string err;
    loaded += PluginLoader::LoadFolder(dir, &err);
    if (!err.empty()) errors.push_back(err);
  }
  // Errors are raised only if no folder gave a filter, and then the first one is shown. With
  // something loaded, the count is returned.
  if (!errors.empty() && !loaded) throw std::runtime_error("cannot load the filters: " + errors.front());
  return loaded;
}

}  // namespace

PYBIND11_MODULE(_kelvo, m) {
  m.doc() = "The compiled core of kelvo; use the kelvo package.";
  m.def("_load_plugins", &LoadPluginFolders, py::arg("folders"), "Loads the filter modules of the folders.");
  m.def("_filter_names", [] {
    std::vector<std::string> out;
    for (const cli::FilterClass& c : Classes()) out.push_back(c.shortName);
    return out;
  });

  py::class_<Settings>(m, "Settings", R"(One filter's settings: its parameter tree, as a settings file holds it.

Settings("glow") gives the defaults of a filter by its short name ("flare", "glow",
"hilight", "focus") or its class name. Items are reached by the caption paths that
`kelvo render --set` takes: s["Rend.Size"] = 12, s["Rend.Color"] = "Gradient". A value is
checked against the range the setup dialog allows (ValueError naming the range). A choice
reads back as the name of its value, a switch as bool, a colour as (r, g, b), a names list
as a list of str.)")
      .def(py::init(&NewSettings), py::arg("filter"), "The defaults of a filter, by short or class name.")
      .def_static("load", &LoadSettings, py::arg("path"), "Reads a settings file (.kvf, .kvg, .kvh, .kvo).")
      .def("save", &SaveSettings, py::arg("path"), "Writes a settings file that `kelvo render --filter NAME=PATH` reads.")
      .def("to_json", &SettingsJson, "The JSON text `kelvo settings export` writes.")
      .def_static("from_json", &SettingsFromJson, py::arg("text"),
                  "Settings from the JSON text `kelvo settings export` writes (ValueError when it is not).")
      .def("set", &SetSettingValue, py::arg("path"), py::arg("value"), py::kw_only(), py::arg("time") = py::none(),
           R"(Sets one setting by its caption or index path.

Without time the value holds at every frame (as --set sets it); with time (a frame number) it
sets a key at that frame. ValueError when the path finds no setting or the value is outside
its range.)")
      .def("get", &GetSettingValue, py::arg("path"), py::kw_only(), py::arg("time") = 0.0,
           "The setting's value at a frame (KeyError for an unknown path).")
      .def("__getitem__", [](const Settings& s, const std::string& p) { return GetSettingValue(s, p, 0); })
      .def("__setitem__", [](const Settings& s, const std::string& p, const py::object& v) {
        // Item assignment has no place for a time, so it sets the value outside animation; a key
        // needs the set method.
        SetSettingValue(s, p, v, std::nullopt);
      })
      .def("_items", &SettingsItems)
      .def("copy", &CopySettings, "An independent copy.")
      .def_property_readonly("filter", &Settings::Name, "The filter's short name (\"glow\").")
      .def_property_readonly("class_name", [](const Settings& s) { return s.f->cls->className; },
                             "The filter's class name.")
      .def("__repr__", [](const Settings& s) { return "kelvo.Settings(\"" + s.Name() + "\")"; });

  py::class_<PyScene>(m, "Scene", R"(The scene a render sees: frame rate, camera per frame and named nodes
(lights and objects), as a scene file (docs/scene.md) holds them.)")
      .def(py::init<>(), "An empty scene: a camera at the origin looking down -z, no nodes.")
      .def_static("load", &LoadScene, py::arg("path"), "Reads a scene file (JSON).")
      .def_static("_from_text", &SceneFromText, py::arg("text"))
      .def_property_readonly("fps", [](const PyScene& s) { return s.scene->fps; }, "Frames per second.")
      .def_property_readonly("nodes", [](const PyScene& s) {
        std::vector<std::string> out;
        for (const cli::SceneNode& n : s.scene->nodes) out.push_back(n.name);
        return out;
      }, "The nodes' names, in file order.")
      .def("__repr__", [](const PyScene& s) { return "<kelvo.Scene of " + std::to_string(s.scene->nodes.size()) + " nodes>"; });

  py::class_<Frame>(m, "Frame", R"(A rendered frame: colour and G-buffer, as the filters see it.

Frame(rgba, depth=..., object_id=..., ...) copies numpy arrays into the frame's own planes:
rgba float32 (H, W, 4), linear with associated alpha; depth float32 (H, W), a positive
distance; object_id and material_id uint32 (H, W); normals float32 (H, W, 3) in camera
space; coverage float32 (H, W); background float32 (H, W, 3). Values above 1 in rgba are the
unclamped colour the filters read. A wrong dtype or shape raises ValueError naming the
channel and the shape expected.

frame.rgba and frame["depth"] etc. are new arrays (copies) holding what an EXR written now
would hold; changing them does not change the frame.)")
      .def(py::init([](const py::array& rgba, const py::kwargs& channels) { return MakeFrame(rgba, channels); }),
           py::arg("rgba"))
      .def_property_readonly("width", &Frame::Width, "Width in pixels.")
      .def_property_readonly("height", &Frame::Height, "Height in pixels.")
      .def_property_readonly("shape", [](const Frame& f) { return py::make_tuple(f.Height(), f.Width()); },
                             "(height, width).")
      .def_property_readonly("rgba", [](const Frame& f) { return Channel(f, "rgba"); },
                             "The colour, float32 (H, W, 4): a new array each time.")
      .def_property_readonly("channels", &ChannelNames, "The names of the channels the frame has.")
      .def_property_readonly("layer", [](const Frame& f) { return f.file->layer; },
                             "The render layer read (\"\" for colour without a layer name).")
      .def_property_readonly("layers", [](const Frame& f) { return f.file->layers; }, "The file's render layers.")
      .def_property_readonly("path", [](const Frame& f) { return f.file->path; }, "The file it was read from, or \"\".")
      .def("__getitem__", &Channel, py::arg("name"), "A channel by name as a new array (KeyError when absent).")
      .def("__contains__", [](const Frame& f, const std::string& name) {
        // Tests the channels this frame really has, so a valid name such as normals answers False
        // on a frame without them, while rgba is always there.
        const auto names = ChannelNames(f);
        return std::find(names.begin(), names.end(), name) != names.end();
      })
      .def("write", &WriteFrame, py::arg("path"), py::kw_only(), py::arg("effect_only") = false,
           py::arg("compression") = "",
           R"(Writes the frame as `kelvo render` writes its output: the format by the extension (.exr,
.png, .tif); an EXR carries every channel on. effect_only writes only what the filters
added, on black. compression: an EXR compression ("zip", "dwaa:45", ...); "" keeps the
input's. OSError when it cannot be written.)")
      .def("copy", &CopyFrame, "An independent copy.")
      .def("__repr__", [](const Frame& f) {
        std::string names;
        for (const std::string& n : ChannelNames(f)) names += (names.empty() ? "" : ", ") + n;
        return "<kelvo.Frame " + std::to_string(f.Width()) + "x" + std::to_string(f.Height()) + ": " + names + ">";
      });

  m.def("read_frame", &ReadFrame, py::arg("path"), py::arg("layer") = py::none(), py::arg("channels") = py::dict(),
        R"(Reads a frame file (EXR, PNG, TIFF) with the channel names and rules of `kelvo render`.

layer: the render layer to filter ("" for channels without a layer name; None: the first with
a G-buffer of its own). channels: {role: channel} as --channel takes them, e.g.
{"Z": "ViewLayer.Mist.Z"}. FileNotFoundError when the file is missing, ValueError when it
cannot be read.)");

  // Registered after the classes, so the signatures pybind11 writes into the help text show
  // Settings, Scene and Frame by their Python names.
  m.def("_render", &Render, py::arg("frame"), py::arg("queue"), py::arg("scene"), py::arg("frame_number"),
        py::arg("frame_range"), py::arg("threads"), py::arg("progress"), py::arg("inplace"), py::arg("hdr"));
  m.def("_queue_of", &QueueOf, py::arg("filters"));
  m.def("_read_queue", &ReadQueue, py::arg("path"));
  m.def("_write_queue", &WriteQueue, py::arg("path"), py::arg("entries"));
  // This list repeats rgba and the names in ChannelKinds by hand, in the same order, so a kind
  // added there has to be added here too.
  m.attr("_channel_names") = py::cast(std::vector<std::string>{"rgba", "depth", "object_id", "material_id", "normals",
                                                                "coverage", "background"});
}
