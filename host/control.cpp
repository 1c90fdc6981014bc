/*
 * Holds a constant and a time-sorted key list, evaluates them at a time, and edits, saves, loads
 * and undoes them for float, bool, point and colour values. One class serves these kinds: values
 * travel as Point3 inside and are converted at the val pointers, with the kind choosing dimension,
 * ids and interpolation. An edit first puts a snapshot into the hold, then changes the state, then
 * notifies dependents. Undo swaps whole snapshots back through a weak handle to the controller.
 * Descriptors at the end make the same class creatable through the registry.
 */
#include "host/control.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "host/anim_time.h"
#include "host/byteorder.h"
#include "host/hold.h"
#include "host/iosave.h"

namespace {

enum class Kind { Float, Bool, Point3, Color };

Class_ID KindClassID(Kind k) {
  switch (k) {
    case Kind::Float:
      return FLOAT_CONTROL_CLASS_ID;
    case Kind::Bool:
      return BOOL_CONTROL_CLASS_ID;
    case Kind::Point3:
      return POINT3_CONTROL_CLASS_ID;
    case Kind::Color:
      return COLOR_CONTROL_CLASS_ID;
  }
  return Class_ID();
}

// Bool shares the float superclass because its value also passes through a float pointer.
SClass_ID KindSuperClassID(Kind k) {
  return k == Kind::Float || k == Kind::Bool ? CTRL_FLOAT_CLASS_ID : CTRL_POINT3_CLASS_ID;
}

// These ids are written into saved streams, so changing one makes existing data load as an ignored
// chunk.
constexpr USHORT CHUNK_ORT = 0x0001;
constexpr USHORT CHUNK_CONSTANT = 0x0002;
constexpr USHORT CHUNK_KEYS = 0x0003;

struct Key {
  TimeValue time;
  Point3 value;  // float kinds use x only
};

// Everything an undo record needs to put a controller back.
struct State {
  // The out-of-range types are not part of the snapshot, so undo and redo leave them as they are.
  Point3 constant;
  std::vector<Key> keys;
};

class KeyControl;

// Snapshot of one controller from before an edit. The state after the edit is not known at
// construction; Restore captures it when undoing, and Redo needs that capture.
class ControlRestore final : public RestoreObj {
 public:
  ControlRestore(std::weak_ptr<KeyControl*> ctl, State before) : ctl_(std::move(ctl)), before_(std::move(before)) {}
  void Restore(int isUndo) override;
  void Redo() override;
  bool Alive() const override { return !ctl_.expired(); }

 private:
  std::weak_ptr<KeyControl*> ctl_;  // expires with the controller, so late undo is harmless
  State before_;
  State after_;
  bool haveAfter_ = false;
};

class KeyControl final : public Control {
 public:
  // self_ holds the address of this object, and undo records keep only weak references to it. The
  // handle is never shared with a clone, which makes its own.
  explicit KeyControl(Kind kind) : kind_(kind), self_(std::make_shared<KeyControl*>(this)) {}
  // Null when memory runs out, so that nothing throws across the boundary.
  static KeyControl* Make(Kind kind) noexcept {
    try {
      return new KeyControl(kind);
    } catch (...) {
      return nullptr;
    }
  }

  Class_ID ClassID() override { return KindClassID(kind_); }
  SClass_ID SuperClassID() override { return KindSuperClassID(kind_); }
  void GetClassName(CStr& s) override { s = KindName(kind_); }
  static const char* KindName(Kind k) {
    switch (k) {
      case Kind::Float:
        return "Float Keys";
      case Kind::Bool:
        return "Bool Keys";
      case Kind::Point3:
        return "Point3 Keys";
      case Kind::Color:
        return "Color Keys";
    }
    return "";
  }

  BOOL IsAnimated() override { return keys_.empty() ? 0 : 1; }
  int NumRefs() override { return 0; }

  // The copy carries values, keys and out-of-range types, but no undo records. A failed copy is
  // deleted, so the caller gets a complete controller or null.
  RefTargetHandle Clone(RemapDir&) override {
    KeyControl* c = Make(kind_);
    if (!c) return nullptr;
    try {
      c->constant_ = constant_;
      c->keys_ = keys_;
    } catch (...) {
      delete c;
      return nullptr;
    }
    c->ortBefore_ = ortBefore_;
    c->ortAfter_ = ortAfter_;
    return c;
  }

  // With CTRL_RELATIVE the result is added to what val already holds, so val must be initialised
  // in that case.
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override {
    if (!val) return;
    Point3 v = Eval(t, &valid);
    Store(v, val, method);
  }

  void SetValue(TimeValue t, void* val, int, GetSetMethod method) override {
    if (!val) return;
    try {
      Point3 in = Fetch(val);
      Point3 cur = Eval(t, nullptr);
      // A relative input is added to the value at t: 2 plus 3 stores 5. Bool is normalised after
      // the sum, so 1 plus 1 stores 1.
      Point3 v = Normalize(method == CTRL_RELATIVE ? cur + in : in);
      // The snapshot must be taken before keys or constant change, or undo would restore the
      // edited state.
      if (theHold.Holding()) theHold.Put(new ControlRestore(self_, State{constant_, keys_}));
      if (Animating()) {
        // Finds the first key not earlier than t, which is either the key to overwrite or the
        // insertion point that keeps times sorted and unique.
        auto it = std::lower_bound(keys_.begin(), keys_.end(), t, [](const Key& k, TimeValue x) { return k.time < x; });
        if (it != keys_.end() && it->time == t)
          it->value = v;
        else
          keys_.insert(it, Key{t, v});
      } else {
        // Shifting bool keys could leave 0 and 1 (a key of 1 with a delta of 1 gives 2), so they
        // all take the new value.
        if (kind_ == Kind::Bool) {
          for (Key& k : keys_) k.value = v;
        } else {
          // Moves the whole curve so that it passes through v at t. With keys 2 and 6 and a
          // current value of 4, setting 5 gives a delta of 1 and keys 3 and 7.
          Point3 delta = v - cur;
          for (Key& k : keys_) k.value = k.value + delta;
        }
        // Eval ignores this while keys exist; it becomes the value again once they are deleted.
        constant_ = v;
      }
    } catch (...) {
      return;  // out of memory: the controller keeps what it had
    }
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }

  // Eval does not read these types, so changing one alters no value and sends no notification.
  // Other ort codes are ignored.
  void SetORT(int ort, int type) override {
    if (ort == ORT_BEFORE)
      ortBefore_ = type;
    else if (ort == ORT_AFTER)
      ortAfter_ = type;
  }
  int GetORT(int ort) override {
    if (ort == ORT_BEFORE) return ortBefore_;
    if (ort == ORT_AFTER) return ortAfter_;
    return ORT_CONSTANT;
  }
  BOOL IsKeyable() override { return 1; }
  int NumKeys() override { return static_cast<int>(keys_.size()); }
  TimeValue GetKeyTime(int i) override { return InRange(i) ? keys_[i].time : 0; }
  void GetKeyValue(int i, void* val) override {
    if (val && InRange(i)) Store(keys_[i].value, val, CTRL_ABSOLUTE);
  }
  // The value falls back to constant_, not to the value of a former key.
  void DeleteKeys() override {
    if (keys_.empty()) return;
    try {
      if (theHold.Holding()) theHold.Put(new ControlRestore(self_, State{constant_, keys_}));
    } catch (...) {
    }
    keys_.clear();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }
  int ValueDim() override { return Dim(); }

  // A controller without keys still writes an empty keys chunk, which clears existing keys when
  // loaded.
  IOResult Save(ISave* isave) override {
    if (!isave) return IO_ERROR;
    const int dim = Dim();
    unsigned char buf[16];
    PutU32(buf, static_cast<std::uint32_t>(ortBefore_));
    PutU32(buf + 4, static_cast<std::uint32_t>(ortAfter_));
    if (IOResult r = WriteChunk(isave, CHUNK_ORT, buf, 8); r != IO_OK) return r;
    for (int i = 0; i < dim; ++i) PutF32(buf + 4 * i, constant_[i]);
    if (IOResult r = WriteChunk(isave, CHUNK_CONSTANT, buf, 4 * dim); r != IO_OK) return r;
    std::vector<unsigned char> rec;
    try {
      rec.resize(keys_.size() * RecordSize());
    } catch (...) {
      return IO_ERROR;
    }
    unsigned char* p = rec.data();
    for (const Key& k : keys_) {
      PutU32(p, static_cast<std::uint32_t>(k.time));
      for (int i = 0; i < dim; ++i) PutF32(p + 4 + 4 * i, k.value[i]);
      p += RecordSize();
    }
    return WriteChunk(isave, CHUNK_KEYS, rec.data(), rec.size());
  }

  IOResult Load(ILoad* iload) override {
    if (!iload) return IO_ERROR;
    try {
      return LoadChunks(iload);
    } catch (...) {
      return IO_ERROR;
    }
  }

  // Used by undo and redo: it notifies dependents but records nothing in the hold.
  void SetState(const State& s) {
    constant_ = s.constant;
    keys_ = s.keys;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }
  State GetState() const { return State{constant_, keys_}; }

 private:
  int Dim() const { return kind_ == Kind::Float || kind_ == Kind::Bool ? 1 : 3; }
  std::size_t RecordSize() const { return 4 + 4 * static_cast<std::size_t>(Dim()); }
  bool InRange(int i) const { return i >= 0 && i < static_cast<int>(keys_.size()); }

  Point3 Fetch(const void* val) const {
    if (Dim() == 1) return Point3(*static_cast<const float*>(val), 0, 0);
    return *static_cast<const Point3*>(val);
  }
  void Store(const Point3& v, void* val, GetSetMethod method) const {
    if (Dim() == 1) {
      float* f = static_cast<float*>(val);
      *f = method == CTRL_RELATIVE ? *f + v.x : v.x;
    } else {
      Point3* p = static_cast<Point3*>(val);
      *p = method == CTRL_RELATIVE ? *p + v : v;
    }
  }
  Point3 Normalize(Point3 v) const {
    if (kind_ == Kind::Bool) return Point3(v.x != 0.0f ? 1.0f : 0.0f, 0, 0);
    if (Dim() == 1) v.y = v.z = 0;
    return v;
  }

  // The value at t; narrows *valid (when given) to the span over which it holds.
  Point3 Eval(TimeValue t, Interval* valid) const {
    // Without keys the value holds at all times, so the caller's interval stays untouched.
    if (keys_.empty()) return constant_;
    const Key& first = keys_.front();
    const Key& last = keys_.back();
    auto narrow = [valid](TimeValue s, TimeValue e) {
      if (valid) *valid &= Interval(s, e);
    };
    // This test and the next also cover a single key, which then acts as a constant over all time.
    if (t <= first.time) {
      narrow(TIME_NegInfinity, first.time);
      return first.value;
    }
    if (t >= last.time) {
      narrow(last.time, TIME_PosInfinity);
      return last.value;
    }
    // first.time < t < last.time, so both neighbours exist.
    auto hi = std::upper_bound(keys_.begin(), keys_.end(), t, [](TimeValue x, const Key& k) { return x < k.time; });
    // hi is the first key later than t, so lo is at t or before it.
    auto lo = hi - 1;
    if (kind_ == Kind::Bool) {
      // The step lasts until just before the next key: with keys at 0 and 100, a value read at 40
      // is valid from 0 to 99.
      narrow(lo->time, hi->time - 1);
      return lo->value;
    }
    // An interpolated value changes with time, so it is valid only at this instant, even exactly
    // on a key.
    narrow(t, t);
    if (lo->time == t) return lo->value;
    // Converting to double before subtracting avoids integer overflow between distant keys. With
    // keys at 0 and 100 and values 2 and 6, t = 25 gives u = 0.25 and the value 3.
    double u = (static_cast<double>(t) - lo->time) / (static_cast<double>(hi->time) - lo->time);
    Point3 d = hi->value - lo->value;
    return lo->value + d * static_cast<float>(u);
  }

  // The chunk is closed even when the write fails, keeping begin and end paired. A short write
  // counts as an error.
  static IOResult WriteChunk(ISave* isave, USHORT id, const void* data, std::size_t n) {
    isave->BeginChunk(id);
    ULONG written = 0;
    IOResult r = n ? isave->Write(data, static_cast<ULONG>(n), &written) : IO_OK;
    isave->EndChunk();
    if (r == IO_OK && written != n) r = IO_ERROR;
    return r;
  }

  // Reads up to n bytes of the open chunk, never past its end; the count read, or -1 on a reader error.
  static long ReadSome(ILoad* iload, ULONG& left, unsigned char* buf, ULONG n) {
    // left tracks the chunk's unread bytes. With 20 left and records of 16, the first call returns
    // 16 and the next 4, which the caller sees as a partial record.
    n = std::min(n, left);
    if (n == 0) return 0;
    ULONG got = 0;
    if (iload->Read(buf, n, &got) != IO_OK) return -1;
    got = std::min(got, n);
    left = got < n ? 0 : left - got;  // a short read ends the chunk's data
    return static_cast<long>(got);
  }

  // Chunks may come in any order and each takes effect as it is read, so an error further on
  // leaves earlier ones applied.
  IOResult LoadChunks(ILoad* iload) {
    const int dim = Dim();
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
      // Containers are not ours to read; an empty chunk is data of no bytes.
      const int type = iload->CurChunkType();
      // Id 0 matches none of the known ids, so a container goes straight to CloseChunk.
      USHORT id = type == 1 ? 0 : iload->CurChunkID();
      ULONG left = type == 2 ? iload->CurChunkLength() : 0;
      // 16 bytes fit the largest record: a 4-byte time and three 4-byte floats.
      unsigned char buf[16];
      if (id == CHUNK_ORT) {
        long n = ReadSome(iload, left, buf, 8);
        if (n < 0) return IO_ERROR;
        if (n >= 4) ortBefore_ = static_cast<int>(GetU32(buf));
        if (n >= 8) ortAfter_ = static_cast<int>(GetU32(buf + 4));
      } else if (id == CHUNK_CONSTANT) {
        long n = ReadSome(iload, left, buf, 4 * dim);
        if (n < 0) return IO_ERROR;
        // The constant is replaced only when all its components were read.
        if (n == 4 * dim) {
          Point3 v;
          for (int i = 0; i < dim; ++i) v[i] = GetF32(buf + 4 * i);
          constant_ = Normalize(v);
        }
      } else if (id == CHUNK_KEYS) {
        std::vector<Key> keys;
        const ULONG rs = static_cast<ULONG>(RecordSize());
        for (;;) {
          long n = ReadSome(iload, left, buf, rs);
          if (n < 0) return IO_ERROR;
          if (static_cast<ULONG>(n) < rs) break;  // a partial record is dropped
          Key k{static_cast<TimeValue>(GetU32(buf)), Point3()};
          for (int i = 0; i < dim; ++i) k.value[i] = GetF32(buf + 4 + 4 * i);
          k.value = Normalize(k.value);
          keys.push_back(k);
        }
        // The sort must be stable: keys sharing a time stay in stream order, which the
        // last-one-wins pass below relies on. Times 10, 5, 10 become 5, 10, 10, and the second 10
        // survives.
        std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
        // Of keys sharing a time the last one read wins.
        std::vector<Key> unique;
        unique.reserve(keys.size());
        for (const Key& k : keys) {
          if (!unique.empty() && unique.back().time == k.time)
            unique.back() = k;
          else
            unique.push_back(k);
        }
        keys_ = std::move(unique);
      }
      if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    // IO_END is the normal way out of the loop; any other code goes to the caller.
    return r == IO_END ? IO_OK : r;
  }

  Kind kind_;
  Point3 constant_;
  std::vector<Key> keys_;  // sorted by time, times unique
  int ortBefore_ = ORT_CONSTANT;
  int ortAfter_ = ORT_CONSTANT;
  std::shared_ptr<KeyControl*> self_;
};

void ControlRestore::Restore(int isUndo) {
  auto p = ctl_.lock();
  if (!p) return;
  KeyControl* c = *p;
  // Only an undo captures the current state. A restore with isUndo zero just rolls back and gives
  // Redo nothing new.
  if (isUndo) {
    after_ = c->GetState();
    haveAfter_ = true;
  }
  c->SetState(before_);
}

void ControlRestore::Redo() {
  auto p = ctl_.lock();
  if (!p || !haveAfter_) return;
  (*p)->SetState(after_);
}

HINSTANCE HostInstance() {
  static HINSTANCE h = CreateModuleInstance("Host");
  return h;
}

// Create ignores the loading flag, since a new controller is the same empty object whether or not
// a stream will fill it.
class ControlDesc final : public ClassDesc {
 public:
  explicit ControlDesc(Kind kind) : kind_(kind) {}
  int IsPublic() override { return 1; }
  HostObject* Create(BOOL) override { return KeyControl::Make(kind_); }
  const char* ClassName() override { return KeyControl::KindName(kind_); }
  SClass_ID SuperClassID() override { return KindSuperClassID(kind_); }
  Class_ID ClassID() override { return KindClassID(kind_); }
  const char* Category() override { return "Host"; }
  HINSTANCE HInstance() override { return HostInstance(); }

 private:
  Kind kind_;
};

}  // namespace

// These four build controllers directly, without a registry lookup, and return null when memory
// runs out.
Control* NewDefaultFloatController() { return KeyControl::Make(Kind::Float); }
Control* NewDefaultBoolController() { return KeyControl::Make(Kind::Bool); }
Control* NewDefaultPoint3Controller() { return KeyControl::Make(Kind::Point3); }
Control* NewDefaultColorController() { return KeyControl::Make(Kind::Color); }

void RegisterHostControllers(ClassRegistry& reg) {
  // Function-local so that they exist whenever the registry is first asked for.
  static ControlDesc descs[] = {ControlDesc(Kind::Float), ControlDesc(Kind::Bool), ControlDesc(Kind::Point3),
                                ControlDesc(Kind::Color)};
  // The registry stores the descriptor pointers, so the array has to be static. The count must
  // match its length.
  for (int i = 0; i < 4; ++i) reg.Register(&descs[i], "Host", i);
}
