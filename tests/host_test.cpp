// The host boundary: controllers, undo, the reference graph, dimensions, reports, scene and time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/anim_time.h"
#include "host/classdesc.h"
#include "host/control.h"
#include "host/dimension.h"
#include "host/hold.h"
#include "host/interface.h"
#include "host/iosave.h"
#include "host/ref.h"
#include "host/report.h"

namespace {

// Releases a controller through DeleteMe instead of a plain delete. Use it only for controllers
// that no reference owns, as a second release would follow otherwise.
struct DeleteMeFn {
  void operator()(ReferenceMaker* m) const { m->DeleteMe(); }
};
using CtlPtr = std::unique_ptr<Control, DeleteMeFn>;

// Each test starts outside animation with an empty undo history.
class Host : public ::testing::Test {
 protected:
  // theHold and the animate switch are shared by the whole process, so without this reset the
  // UndoCount checks would depend on which tests ran before.
  void SetUp() override {
    AnimateOff();
    theHold.ClearUndo();
  }
  // Switches animation off even when a test ends with it on or a failed ASSERT leaves the body
  // early between AnimateOn and AnimateOff.
  void TearDown() override { AnimateOff(); }

  // A key is made only while animating; outside animation the same SetValue would shift existing
  // keys or set the constant. It passes the address of one float, so it suits one-component
  // controllers only.
  static void Key(Control* c, TimeValue t, float v) {
    AnimateOn();
    c->SetValue(t, &v);
    AnimateOff();
  }
  // Reads an absolute value. GetValue only narrows the interval it is given, so a caller that
  // passes iv must set it first, normally to FOREVER. The start value -1 shows up in the result if
  // nothing is written.
  static float F(Control* c, TimeValue t, Interval* iv = nullptr) {
    float v = -1;
    Interval local = FOREVER;
    c->GetValue(t, &v, iv ? *iv : local);
    return v;
  }
  // Lists key times in index order, so comparing the result checks the sorting as well as the
  // times.
  static std::vector<TimeValue> Times(Control* c) {
    std::vector<TimeValue> r;
    for (int i = 0; i < c->NumKeys(); ++i) r.push_back(c->GetKeyTime(i));
    return r;
  }
  // GetKeyValue writes into a single float here, so this must not be used on Point3 controllers.
  static std::vector<float> Values(Control* c) {
    std::vector<float> r;
    for (int i = 0; i < c->NumKeys(); ++i) {
      float v;
      c->GetKeyValue(i, &v);
      r.push_back(v);
    }
    return r;
  }
};

// A reference target with a fixed number of slots that counts what reaches it.
struct Node : ReferenceTarget {
  // Counts every live Node in the process, including those on the stack. Tests that check it set
  // it to 0 before creating their first node.
  static inline int alive = 0;
  explicit Node(int slots = 0, SClass_ID sc = REF_TARGET_CLASS_ID) : refs(slots, nullptr), sc(sc) { ++alive; }
  ~Node() override { --alive; }
  SClass_ID SuperClassID() override { return sc; }
  int NumRefs() override { return static_cast<int>(refs.size()); }
  RefTargetHandle GetReference(int i) override { return refs[i]; }
  void SetReference(int i, RefTargetHandle t) override { refs[i] = t; }
  // Counts change messages only, but returns the configured answer for every message, so a test
  // can set REF_STOP to cut the propagation at this node.
  RefResult NotifyRefChanged(Interval, RefTargetHandle, PartID&, RefMessage m) override {
    if (m == REFMSG_CHANGE) ++changes;
    return answer;
  }
  // The copy starts with empty slots and fills them through ReplaceReference, so it becomes a real
  // dependent of its targets. The remap decides whether a target met twice is cloned once or
  // twice. The change count and the answer are not carried over.
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* c = new Node(NumRefs(), sc);
    for (int i = 0; i < NumRefs(); ++i) c->ReplaceReference(i, remap.CloneRef(refs[i]));
    return c;
  }
  std::vector<RefTargetHandle> refs;
  SClass_ID sc;
  int changes = 0;
  RefResult answer = REF_SUCCEED;
};

// Little-endian record builder for stream chunks.
struct Bytes {
  std::vector<unsigned char> b;
  // Goes through unsigned so that shifting a negative value is well defined, then emits the low
  // byte first: 200 becomes C8 00 00 00. Returns itself so that fields can be chained.
  Bytes& i32(std::int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * i)));
    return *this;
  }
  // Copies the bit pattern rather than converting the number, so a NaN reaches the stream as a
  // NaN.
  Bytes& f32(float f) {
    std::int32_t v;
    std::memcpy(&v, &f, 4);
    return i32(v);
  }
  // Appends n filler bytes, used for tails and for chunks too short to hold a value.
  Bytes& raw(int n) {
    b.insert(b.end(), n, 0xAB);
    return *this;
  }
};

struct Chunk {
  USHORT id;
  std::vector<unsigned char> data;
};

// Flat chunk lists stand in for the stream: enough for one controller's data chunks.
class FakeSave : public ISave {
 public:
  std::vector<Chunk> chunks;
  int GetRefID(void*) override { return -1; }
  // Opens a new chunk at the end of the list, and Write always appends to the last one. A chunk
  // must therefore be begun before anything is written, and chunks must not nest, because EndChunk
  // does not go back to a parent.
  void BeginChunk(USHORT id) override { chunks.push_back({id, {}}); }
  void EndChunk() override {}
  int CurChunkDepth() override { return 1; }
  IOResult Write(const void* buf, ULONG n, ULONG* nw) override {
    auto p = static_cast<const unsigned char*>(buf);
    chunks.back().data.insert(chunks.back().data.end(), p, p + n);
    *nw = n;
    return IO_OK;
  }
  IOResult WriteWString(const char*) override { return IO_ERROR; }
  IOResult WriteWString(const char16_t*) override { return IO_ERROR; }
  IOResult WriteCString(const char*) override { return IO_ERROR; }
  IOResult WriteCString(const char16_t*) override { return IO_ERROR; }
  int DoingWhat() override { return 0; }
};

class FakeLoad : public ILoad {
 public:
  // Takes its own copy of the chunks, so the saved list stays usable. With failReads set, chunks
  // still open and report their length, but each Read fails.
  explicit FakeLoad(std::vector<Chunk> c, bool failReads = false) : chunks_(std::move(c)), failReads_(failReads) {}
  void* GetAddr(int) override { return nullptr; }
  IOResult RecordBackpatch(int, void**) override { return IO_ERROR; }
  void SetRootAddr(void*) override {}
  void* GetRootAddr() override { return nullptr; }
  // The cursor starts at -1, so the first call opens chunk 0. Resetting the position here means
  // that bytes left unread in the previous chunk are simply skipped.
  IOResult OpenChunk() override {
    if (++cur_ >= static_cast<int>(chunks_.size())) return IO_END;
    pos_ = 0;
    return IO_OK;
  }
  USHORT CurChunkID() override { return chunks_[cur_].id; }
  int CurChunkType() override { return chunks_[cur_].data.empty() ? 0 : 2; }
  ULONG CurChunkLength() override { return static_cast<ULONG>(chunks_[cur_].data.size()); }
  int CurChunkDepth() override { return 1; }
  IOResult CloseChunk() override { return IO_OK; }
  USHORT PeekNextChunkID() override { return 0; }
  // All or nothing: a request past the end copies nothing, leaves the position alone and does not
  // set nr. Asking for 4 bytes of a 3-byte chunk is an error, so a loader has to compare
  // CurChunkLength with what it needs before reading.
  IOResult Read(void* buf, ULONG n, ULONG* nr) override {
    const auto& d = chunks_[cur_].data;
    if (failReads_ || pos_ + n > d.size()) return IO_ERROR;  // strict: a reader may refuse to over-read
    std::memcpy(buf, d.data() + pos_, n);
    pos_ += n;
    *nr = n;
    return IO_OK;
  }
  IOResult ReadWStringChunk(char**) override { return IO_ERROR; }
  IOResult ReadWStringChunk(char16_t**) override { return IO_ERROR; }
  IOResult ReadCStringChunk(char**) override { return IO_ERROR; }
  IOResult ReadCStringChunk(char16_t**) override { return IO_ERROR; }
  void SetObsolete() override {}
  void RegisterPostLoadCallback(PostLoadCallback*) override {}
  const char* GetDir(int) override { return ""; }
  int DoingWhat() override { return 0; }
  INode* RootNode() override { return nullptr; }

 private:
  std::vector<Chunk> chunks_;
  bool failReads_;
  int cur_ = -1;
  std::size_t pos_ = 0;
};

// Kept at namespace scope because the handler receives only the report and has no other way to
// reach a test's local counter.
int g_reports = 0;
void CountReport(const HostReport&) { ++g_reports; }

// ---------------------------------------------------------------- controllers

TEST_F(Host, ConstantControllerKeepsValidityAndSupportsRelative) {
  CtlPtr c(NewDefaultFloatController());
  float v = 2.5f;
  c->SetValue(40, &v);
  Interval iv(10, 20);
  EXPECT_EQ(F(c.get(), -1000, &iv), 2.5f);
  EXPECT_EQ(iv, Interval(10, 20));  // narrowed only, never widened
  // A relative read adds to what the caller passes in: 1 + 2.5 = 3.5.
  float acc = 1;
  Interval all = FOREVER;
  c->GetValue(0, &acc, all, CTRL_RELATIVE);
  EXPECT_EQ(acc, 3.5f);
  EXPECT_EQ(all, FOREVER);
  EXPECT_FALSE(c->IsAnimated());
}

TEST_F(Host, KeyedEvaluationAndValidity) {
  CtlPtr fl(NewDefaultFloatController()), bo(NewDefaultBoolController());
  using Keys = std::vector<std::pair<TimeValue, float>>;
  // The keys go in out of time order, so the Times check below also proves that insertion sorts
  // them.
  for (auto [t, v] : Keys{{0, 0}, {200, 30}, {100, 10}}) Key(fl.get(), t, v);
  for (auto [t, v] : Keys{{0, 3}, {100, 0}, {200, -1}}) Key(bo.get(), t, v);  // stored as 1, 0, 1
  EXPECT_EQ(Times(fl.get()), (std::vector<TimeValue>{0, 100, 200}));
  EXPECT_EQ(Values(bo.get()), (std::vector<float>{1, 0, 1}));
  // Between two float keys the value changes at every tick, so it is valid for that instant only:
  // at 50, halfway from 0 to 10, it is 5 on [50, 50]. A bool holds its key until the tick before
  // the next one, hence [0, 99]. Before the first and after the last key the validity is
  // open-ended.
  struct Case {
    Control* c;
    TimeValue t;
    float value;
    Interval valid;
  } cases[] = {
      {fl.get(), -50, 0, {TIME_NegInfinity, 0}},
      {fl.get(), 0, 0, {TIME_NegInfinity, 0}},
      {fl.get(), 50, 5, {50, 50}},
      {fl.get(), 100, 10, {100, 100}},
      {fl.get(), 150, 20, {150, 150}},
      {fl.get(), 200, 30, {200, TIME_PosInfinity}},
      {fl.get(), 900, 30, {200, TIME_PosInfinity}},
      {bo.get(), -5, 1, {TIME_NegInfinity, 0}},
      {bo.get(), 1, 1, {0, 99}},
      {bo.get(), 99, 1, {0, 99}},
      {bo.get(), 100, 0, {100, 199}},
      {bo.get(), 200, 1, {200, TIME_PosInfinity}},
  };
  for (const Case& k : cases) {
    Interval iv = FOREVER;
    EXPECT_FLOAT_EQ(F(k.c, k.t, &iv), k.value) << "t=" << k.t;
    EXPECT_EQ(iv, k.valid) << "t=" << k.t;
  }
  // The caller's sampling loop ends, visiting each step of the bool once.
  std::vector<float> seen;
  // Jumps to the tick after each validity interval, visiting 0, 1, 100 and 200. The value 1 is
  // seen twice because the first interval ends at the first key itself. The size check stops the
  // loop if an interval fails to advance.
  for (TimeValue t = 0;;) {
    Interval iv = FOREVER;
    seen.push_back(F(bo.get(), t, &iv));
    if (iv.End() == TIME_PosInfinity) break;
    t = iv.End() + 1;
    ASSERT_LT(seen.size(), 10u);
  }
  EXPECT_EQ(seen, (std::vector<float>{1, 1, 0, 1}));
}

TEST_F(Host, Point3InterpolatesPerComponent) {
  CtlPtr c(NewDefaultColorController());
  EXPECT_EQ(c->ValueDim(), 3);
  AnimateOn();
  Point3 a(0, 1, 2), b(10, 1, -2);
  c->SetValue(0, &a);
  c->SetValue(160, &b);
  AnimateOff();
  Point3 out(1, 1, 1);
  Interval iv = FOREVER;
  // At 40 of 160 ticks the blend is a quarter, giving (2.5, 1, 1). The relative read adds that to
  // the (1, 1, 1) already in out, which makes (3.5, 2, 2).
  c->GetValue(40, &out, iv, CTRL_RELATIVE);
  EXPECT_EQ(out, Point3(3.5f, 2, 2));
  EXPECT_EQ(iv, Interval(40, 40));
}

TEST_F(Host, SetValueAnimatingSetsOrInsertsKeys) {
  CtlPtr c(NewDefaultFloatController());
  Key(c.get(), 100, 1);
  Key(c.get(), 0, 2);
  Key(c.get(), 100, 3);  // same time: the key is set, not added
  EXPECT_EQ(Times(c.get()), (std::vector<TimeValue>{0, 100}));
  EXPECT_EQ(Values(c.get()), (std::vector<float>{2, 3}));
  AnimateOn();
  float d = 0.5f;
  c->SetValue(50, &d, 1, CTRL_RELATIVE);  // relative to the interpolated 2.5
  AnimateOff();
  // The middle entry is the new key at 50, holding 2.5 + 0.5 = 3; its neighbours are untouched.
  EXPECT_EQ(Values(c.get()), (std::vector<float>{2, 3, 3}));
  EXPECT_TRUE(c->IsAnimated());
  c->DeleteKeys();
  EXPECT_EQ(c->NumKeys(), 0);
}

TEST_F(Host, SetValueOutsideAnimationAppliesAtEveryTime) {
  CtlPtr fl(NewDefaultFloatController()), bo(NewDefaultBoolController());
  Key(fl.get(), 0, 0);
  Key(fl.get(), 100, 10);
  float v = 15;
  fl->SetValue(50, &v);  // was 5 at t=50: every key moves by +10
  EXPECT_EQ(Values(fl.get()), (std::vector<float>{10, 20}));
  EXPECT_EQ(F(fl.get(), 50), 15);
  float d = -20;
  // A relative value is itself the offset, so -20 goes to both keys: 10 becomes -10 and 20 becomes
  // 0.
  fl->SetValue(0, &d, 1, CTRL_RELATIVE);
  EXPECT_EQ(Values(fl.get()), (std::vector<float>{-10, 0}));

  Key(bo.get(), 0, 1);
  Key(bo.get(), 100, 0);
  float on = 7;
  // A bool is not shifted by a difference: each key takes the new value, stored as 1 for any
  // nonzero input, and the time does not matter even though 500 lies past the last key.
  bo->SetValue(500, &on);
  EXPECT_EQ(Values(bo.get()), (std::vector<float>{1, 1}));
}

TEST_F(Host, ChangesNotifyDependents) {
  Node owner(1);
  // A raw pointer rather than a CtlPtr, because the reference made next takes over the ownership.
  Control* c = NewDefaultFloatController();
  ASSERT_EQ(owner.MakeRefByID(FOREVER, 0, c), REF_SUCCEED);
  float v = 1;
  c->SetValue(0, &v);
  EXPECT_EQ(owner.changes, 1);
}

TEST_F(Host, HoldCancelAndUndoRedoRestoreControllerState) {
  CtlPtr c(NewDefaultFloatController());
  float one = 1, two = 2, three = 3;
  theHold.Begin();
  c->SetValue(0, &one);
  c->SetValue(0, &two);
  // Cancel rolls back both edits made since Begin, returning to the fresh controller's 0, and
  // files no entry.
  theHold.Cancel();
  EXPECT_EQ(F(c.get(), 0), 0);
  EXPECT_EQ(theHold.UndoCount(), 0);

  theHold.Begin();
  theHold.Accept("nothing");  // no records: nothing filed
  EXPECT_EQ(theHold.UndoCount(), 0);

  // This entry holds two edits, the constant set to 1 and a key at 100 set to 2, which must later
  // be undone together.
  theHold.Begin();
  c->SetValue(0, &one);
  AnimateOn();
  c->SetValue(100, &two);
  AnimateOff();
  theHold.Accept("edit");
  theHold.Begin();
  // Outside animation with one key present, this moves the key at 100 from 2 to 3 instead of
  // changing the constant.
  c->SetValue(0, &three);
  theHold.Accept("later");
  ASSERT_EQ(theHold.UndoCount(), 2);
  EXPECT_STREQ(theHold.UndoName(0), "edit");

  EXPECT_EQ(theHold.Undo(), 1);
  EXPECT_EQ(F(c.get(), 0), 2);  // the key at 100 holds before it
  // One step takes back the whole "edit" entry, both the key and the constant. The call after it
  // returns 0 because the history is used up.
  EXPECT_EQ(theHold.Undo(), 1);
  EXPECT_EQ(F(c.get(), 0), 0);
  EXPECT_EQ(c->NumKeys(), 0);
  EXPECT_EQ(theHold.Undo(), 0);
  // Replays "edit" only. "later" can still be redone at this point, which is what the new entry
  // below discards.
  EXPECT_EQ(theHold.Redo(), 1);
  EXPECT_EQ(Times(c.get()), (std::vector<TimeValue>{100}));
  EXPECT_EQ(F(c.get(), 0), 2);

  theHold.Begin();  // a new entry drops what could be redone
  c->SetValue(0, &three);
  theHold.Accept("new");
  EXPECT_EQ(theHold.Redo(), 0);
}

// Logs its id in lower case when undone and in upper case when redone, so one string shows both
// direction and order. The alive counter shows when the hold frees a record. Both pointers must
// outlive the record.
struct LogRestore : RestoreObj {
  LogRestore(std::string* log, char id, int* alive) : log(log), id(id), alive(alive) { ++*alive; }
  ~LogRestore() override { --*alive; }
  void Restore(int) override { *log += id; }
  void Redo() override { *log += static_cast<char>(id - 'a' + 'A'); }
  std::string* log;
  char id;
  int* alive;
};

TEST_F(Host, HoldOrdersRecordsAndOwnsThem) {
  std::string log;
  int alive = 0;
  theHold.Put(new LogRestore(&log, 'x', &alive));  // not holding: discarded
  EXPECT_EQ(alive, 0);
  theHold.Begin();
  theHold.Begin();
  theHold.Put(new LogRestore(&log, 'a', &alive));
  // Only the outermost Accept files an entry, so a and b end up in the same one.
  theHold.Accept("inner");  // nested: still holding
  EXPECT_TRUE(theHold.Holding());
  theHold.Put(new LogRestore(&log, 'b', &alive));
  theHold.Accept("outer");
  EXPECT_EQ(theHold.UndoCount(), 1);
  theHold.Undo();
  theHold.Redo();
  // Undo runs the newest record first, giving "ba", and redo runs the oldest first, giving "AB".
  // Cancel also goes backwards, which adds "dc" below.
  EXPECT_EQ(log, "baAB");
  theHold.Begin();
  theHold.Put(new LogRestore(&log, 'c', &alive));
  theHold.Put(new LogRestore(&log, 'd', &alive));
  theHold.Cancel();
  EXPECT_EQ(log, "baABdc");
  // The filed records point at the local log and counter, so they have to be freed before this
  // function returns.
  theHold.ClearUndo();
  EXPECT_EQ(alive, 0);
}

TEST_F(Host, ControllerSaveLoadRoundTrip) {
  CtlPtr c(NewDefaultPoint3Controller());
  // The NaN component checks that floats pass through the stream bit for bit, and the first key's
  // negative time checks that the sign survives.
  Point3 k0(1, 2, 3), k1(-4, 5, NAN);
  AnimateOn();
  c->SetValue(-160, &k0);
  c->SetValue(320, &k1);
  AnimateOff();
  c->SetORT(ORT_AFTER, 4);
  FakeSave save;
  ASSERT_EQ(c->Save(&save), IO_OK);
  ASSERT_EQ(save.chunks.size(), 3u);
  // Two keys of 16 bytes each: a 4-byte time and three 4-byte floats.
  EXPECT_EQ(save.chunks[2].data.size(), 2u * 16);

  CtlPtr d(static_cast<Control*>(CreateInstance(CTRL_POINT3_CLASS_ID, POINT3_CONTROL_CLASS_ID)));
  FakeLoad load(save.chunks);
  ASSERT_EQ(d->Load(&load), IO_OK);
  EXPECT_EQ(Times(d.get()), (std::vector<TimeValue>{-160, 320}));
  Point3 got;
  d->GetKeyValue(1, &got);
  EXPECT_EQ(got.x, -4);
  // NaN is unequal to everything, itself included, so comparing the whole point would fail even
  // after a perfect round trip.
  EXPECT_TRUE(std::isnan(got.z));
  EXPECT_EQ(d->GetORT(ORT_AFTER), 4);
  EXPECT_EQ(d->GetORT(ORT_BEFORE), ORT_CONSTANT);
}

TEST_F(Host, LoadRepairsKeysAndToleratesShortChunks) {
  CtlPtr c(NewDefaultFloatController());
  Bytes keys;
  // Four whole 8-byte keys and 5 stray bytes make 37. The load drops the tail and sorts the rest,
  // and of the two keys at 0 the later one in the stream, with value 7, wins.
  keys.i32(200).f32(2).i32(0).f32(0.5f).i32(100).f32(1).i32(0).f32(7).raw(5);  // unsorted, a duplicate, a tail
  FakeLoad load({{0x0001, Bytes().i32(3).b},                                   // "after" missing: keeps its default
                 {0x0002, Bytes().raw(3).b},                                   // too short: the constant stays
                 {0x7777, Bytes().raw(9).b},
                 {0x0003, keys.b}});
  ASSERT_EQ(c->Load(&load), IO_OK);
  EXPECT_EQ(Times(c.get()), (std::vector<TimeValue>{0, 100, 200}));
  EXPECT_EQ(Values(c.get()), (std::vector<float>{7, 1, 2}));
  EXPECT_EQ(c->GetORT(ORT_BEFORE), 3);
  EXPECT_EQ(c->GetORT(ORT_AFTER), ORT_CONSTANT);
  c->DeleteKeys();
  // With the keys gone the controller falls back to its constant, still 0 because the 3-byte chunk
  // was too short to replace it.
  EXPECT_EQ(F(c.get(), 0), 0);

  CtlPtr b(NewDefaultBoolController());
  // NaN does not compare equal to zero, so it counts as true and is stored as 1.
  FakeLoad bools({{0x0002, Bytes().f32(NAN).b}});
  ASSERT_EQ(b->Load(&bools), IO_OK);
  EXPECT_EQ(F(b.get(), 0), 1);

  // Short and unknown chunks are tolerated, but a read that fails on a chunk of the proper length
  // must be reported to the caller.
  FakeLoad broken({{0x0002, Bytes().f32(1).b}}, true);
  EXPECT_EQ(b->Load(&broken), IO_ERROR);
}

TEST_F(Host, RegisteredControllersAndClones) {
  struct Case {
    SClass_ID sc;
    Class_ID id;
    int dim;
  } cases[] = {{CTRL_FLOAT_CLASS_ID, FLOAT_CONTROL_CLASS_ID, 1},
               {CTRL_FLOAT_CLASS_ID, BOOL_CONTROL_CLASS_ID, 1},
               {CTRL_POINT3_CLASS_ID, POINT3_CONTROL_CLASS_ID, 3},
               {CTRL_POINT3_CLASS_ID, COLOR_CONTROL_CLASS_ID, 3}};
  for (const Case& k : cases) {
    ClassDesc* cd = ClassRegistry::Instance().Find(k.sc, k.id);
    ASSERT_NE(cd, nullptr);
    EXPECT_STREQ(ModuleName(cd->HInstance()), "Host");
    CtlPtr c(dynamic_cast<Control*>(cd->Create(1)));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ClassID(), k.id);
    EXPECT_EQ(c->SuperClassID(), k.sc);
    EXPECT_EQ(c->ValueDim(), k.dim);
    Point3 v(1, 1, 1);  // float kinds read only the first float
    AnimateOn();
    c->SetValue(10, &v);
    AnimateOff();
    // The only key already holds 1, so setting 1 outside animation shifts it by zero and the key
    // stays at 10.
    c->SetValue(0, &v);
    c->SetORT(ORT_BEFORE, 3);
    CtlPtr copy(static_cast<Control*>(c->Clone(NoRemap())));
    EXPECT_EQ(copy->ClassID(), k.id);
    EXPECT_EQ(copy->GetORT(ORT_BEFORE), 3);
    EXPECT_EQ(Times(copy.get()), Times(c.get()));
    // Emptying the original must leave the copy's key in place, which shows that the two do not
    // share key storage.
    c->DeleteKeys();
    EXPECT_EQ(copy->NumKeys(), 1);
  }
}

// ---------------------------------------------------------------- dimensions, reports

TEST_F(Host, DimensionsConvertBothWays) {
  // Pairs of a stored value and what the user sees: pi radians as 180 degrees, 0.5 as 0.5 * 255 =
  // 127.5, and 0.25 as 25 percent.
  struct Case {
    ParamDimension* dim;
    float stored, shown;
  } cases[] = {{defaultDim, 0.3f, 0.3f},
               {stdAngleDim, 3.14159265f, 180.0f},
               {stdColor255Dim, 0.5f, 127.5f},
               {stdPercentDim, 0.25f, 25.0f}};
  for (const Case& k : cases) {
    EXPECT_NEAR(k.dim->Convert(k.stored), k.shown, 1e-4) << k.dim->DimensionName();
    EXPECT_NEAR(k.dim->UnConvert(k.shown), k.stored, 1e-6) << k.dim->DimensionName();
  }
}

// ---------------------------------------------------------------- reference graph

TEST_F(Host, ReferencesOwnTheirTargets) {
  Node::alive = 0;
  // Only root is released directly, at the end. The other nodes live as long as something refers
  // to them, which is why they are raw pointers.
  auto* root = new Node(2);
  auto* a = new Node(1);
  auto* b = new Node;
  ASSERT_EQ(root->MakeRefByID(FOREVER, 0, a), REF_SUCCEED);
  ASSERT_EQ(root->MakeRefByID(FOREVER, 1, b), REF_SUCCEED);
  ASSERT_EQ(a->MakeRefByID(FOREVER, 0, b), REF_SUCCEED);
  EXPECT_EQ(b->NumDependents(), 2);
  EXPECT_EQ(root->MakeRefByID(FOREVER, 2, b), REF_FAIL);  // no such slot

  // The handler is process-wide, so the previous one is kept and put back once the counting is
  // done.
  HostReportHandler prev = SetHostReportHandler(&CountReport);
  g_reports = 0;
  EXPECT_EQ(b->MakeRefByID(FOREVER, 0, root), REF_FAIL);  // b has no slot
  auto* loop = new Node(1);
  ASSERT_EQ(a->ReplaceReference(0, loop), REF_SUCCEED);  // b stays: root still holds it
  // root already reaches loop through a, so this reference would close a cycle and is refused.
  EXPECT_EQ(loop->MakeRefByID(FOREVER, 0, root), REF_FAIL);
  // Two references were refused since the counter was reset, yet only one report came out.
  EXPECT_EQ(g_reports, 1);
  HostMessage("caption", "text");
  EXPECT_EQ(g_reports, 2);
  SetHostReportHandler(prev);

  EXPECT_EQ(Node::alive, 4);
  EXPECT_EQ(b->NumDependents(), 1);
  root->DeleteReference(0);  // a, and loop through it, lose their last dependent
  // root and b remain: b survives because root's slot 1 still holds it.
  EXPECT_EQ(Node::alive, 2);
  EXPECT_EQ(root->GetReference(0), nullptr);
  root->DeleteMe();
  EXPECT_EQ(Node::alive, 0);
}

TEST_F(Host, NotifyPropagatesAndFilters) {
  // Messages travel from leaf to mid to top, from target to dependent. top gets a different
  // superclass so that the filtered calls below can tell it apart.
  Node top(1, FLT_CLASS_ID), mid(1), leaf;
  top.MakeRefByID(FOREVER, 0, &mid);
  mid.MakeRefByID(FOREVER, 0, &leaf);
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(mid.changes, 1);
  EXPECT_EQ(top.changes, 1);
  // The final 0 turns propagation off: the direct dependent mid is told, but top is not.
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, NOTIFY_ALL, 0);
  EXPECT_EQ(mid.changes, 2);
  EXPECT_EQ(top.changes, 1);
  // mid still receives the message, but its answer ends the walk before top.
  mid.answer = REF_STOP;
  leaf.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(top.changes, 1);
  mid.answer = REF_SUCCEED;
  mid.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, REF_TARGET_CLASS_ID);
  EXPECT_EQ(top.changes, 1);  // top is an image filter
  mid.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, FLT_CLASS_ID);
  EXPECT_EQ(top.changes, 2);
  // Declared top first, so each target goes before its dependent and nothing is deleted twice.
}

TEST_F(Host, RemapDirClonesSharedTargetOnce) {
  Node::alive = 0;
  auto* root = new Node(2);
  auto* shared = new Node;
  root->MakeRefByID(FOREVER, 0, shared);
  root->MakeRefByID(FOREVER, 1, shared);
  // One remap serves the whole walk, so the second slot finds the clone already made for the first
  // and sharing is preserved.
  auto* once = static_cast<Node*>(CloneRefHierarchy(root));
  EXPECT_EQ(once->refs[0], once->refs[1]);
  EXPECT_NE(once->refs[0], shared);
  // NoRemap remembers nothing, so the shared node is cloned anew for each slot.
  auto* twice = static_cast<Node*>(NoRemap().CloneRef(root));
  EXPECT_NE(twice->refs[0], twice->refs[1]);
  // Two originals, two nodes in the sharing clone, and three in the other because its target was
  // duplicated.
  EXPECT_EQ(Node::alive, 2 + 2 + 3);
  for (Node* n : {root, once, twice}) n->DeleteMe();
  EXPECT_EQ(Node::alive, 0);
}

// ---------------------------------------------------------------- scene and time

TEST_F(Host, NodeTransformSamples) {
  INode n("n", NodeKind::Geometry);
  EXPECT_EQ(n.GetNodeTM(5), Matrix3());
  Matrix3 a, b;
  a.SetTrans({0, 10, 0});
  b.SetTrans({100, 0, 0});
  b.SetRow(0, {3, 0, 0});
  n.SetNodeTM(100, b);
  n.SetNodeTM(0, b);
  n.SetNodeTM(0, a);  // replaces the sample at 0
  // At 25 of 100 the samples blend by a quarter: x is 25, y is 10 - 2.5 = 7.5, and the scale goes
  // from 1 to 1.5. Outside the sampled range the nearest sample holds.
  struct Case {
    TimeValue t;
    Point3 trans;
    float sx;
  } cases[] = {{-10, {0, 10, 0}, 1},
               {0, {0, 10, 0}, 1},
               {25, {25, 7.5f, 0}, 1.5f},
               {100, {100, 0, 0}, 3},
               {500, {100, 0, 0}, 3}};
  for (const Case& k : cases) {
    Matrix3 m = n.GetNodeTM(k.t);
    EXPECT_EQ(m.GetTrans(), k.trans) << k.t;
    EXPECT_EQ(m[0].x, k.sx) << k.t;
  }
}

struct TimeCb : TimeChangeCallback {
  std::vector<TimeValue> got;
  void TimeChanged(TimeValue t) override { got.push_back(t); }
};
struct ExitCb : ExitCallback {
  int calls = 0;
  void Exiting() override { ++calls; }
};

TEST_F(Host, InterfaceTimeCallbacksAndNodes) {
  Interface* ip = GetCOREInterface();
  EXPECT_EQ(ip, GetCOREInterface());
  TimeCb t1, t2;
  ExitCb e;
  ip->RegisterTimeChangeCallback(&t1);
  ip->RegisterTimeChangeCallback(&t2);
  ip->RegisterExitCallback(&e);
  ip->SetTime(320);
  // t2 leaves between the two time changes, so it must have seen 320 but not 480.
  ip->UnRegisterTimeChangeCallback(&t2);
  ip->SetTime(480);
  ip->NotifyExit();
  // The callbacks live on this stack while the interface outlives the test, so they must be
  // unregistered before returning.
  ip->UnRegisterTimeChangeCallback(&t1);
  ip->UnRegisterExitCallback(&e);
  EXPECT_EQ(ip->GetTime(), 480);
  EXPECT_EQ(t1.got, (std::vector<TimeValue>{320, 480}));
  EXPECT_EQ(t2.got, (std::vector<TimeValue>{320}));
  EXPECT_EQ(e.calls, 1);
  // Puts the shared clock back for later tests, after unregistering so that t1 does not record it.
  ip->SetTime(0);

  ip->ClearScene();
  INode* first = ip->CreateNode("Lamp", NodeKind::Light);
  ip->CreateNode("Lamp", NodeKind::Geometry);
  EXPECT_EQ(ip->NumNodes(), 2);
  // Names need not be unique: the lookup returns the first node created. It is case-sensitive, and
  // a null name finds nothing.
  EXPECT_EQ(ip->GetINodeByName("Lamp"), first);
  EXPECT_EQ(ip->GetINodeByName("lamp"), nullptr);
  EXPECT_EQ(ip->GetINodeByName(nullptr), nullptr);
  ip->ClearScene();
}

// A render pins the scene it was asked for; the user interface opens other scenes meanwhile, and
// a node added while the render holds the list goes into a copy.
TEST_F(Host, ARenderReadsItsSnapshotWhileTheSceneIsRebuilt) {
  Interface* ip = GetCOREInterface();
  ip->ClearScene();
  Matrix3 at;
  at.SetTrans(Point3(1, 2, 3));
  ip->CreateNode("Sun", NodeKind::Light)->SetNodeTM(0, at);
  // Sharing ownership of the node list keeps this Sun alive after ClearScene drops it from the
  // live scene.
  std::shared_ptr<const SceneNodes> asked = ip->SceneSnapshot();
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  // Do not add an ASSERT between here and join: an early return would destroy a running thread
  // object and terminate the process.
  std::thread render([&] {
    // While the pin exists, name lookups on this thread go to the pinned list; the main thread
    // keeps seeing the live scene.
    const ScenePin pin(asked);
    while (!done) {
      INode* sun = ip->GetINodeByName("Sun");
      // The rebuilt scenes have a Moon, and their Sun has no transform set, so reading the live
      // scene by mistake trips at least one of these checks. Misses are counted here and judged
      // after the join.
      if (!sun || sun->GetNodeTM(0).GetTrans() != Point3(1, 2, 3) || ip->GetINodeByName("Moon")) ++wrong;
    }
  });
  for (int i = 0; i < 500; ++i) {
    ip->ClearScene();
    ip->CreateNode("Moon", NodeKind::Geometry);
    ip->CreateNode("Sun", NodeKind::Light);
  }
  // Must come before join, as the render loop ends on this flag alone.
  done = true;
  render.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_NE(ip->GetINodeByName("Moon"), nullptr);  // this thread reads the scene as it is now
  // Added while a snapshot holds the list: the snapshot keeps what it had.
  std::shared_ptr<const SceneNodes> held = ip->SceneSnapshot();
  ip->CreateNode("Star", NodeKind::Light);
  EXPECT_EQ(held->Find("Star"), nullptr);
  EXPECT_NE(ip->GetINodeByName("Star"), nullptr);
  // Moon and Sun from the last rebuild, plus Star.
  EXPECT_EQ(ip->NumNodes(), 3);
  ip->ClearScene();
}

TEST_F(Host, AnimationTimeSettings) {
  EXPECT_EQ(GetTicksPerFrame(), 160);
  // Zero ticks per frame is refused and the old setting stays. The range below is 100 frames of
  // 160 ticks, so it ends at 16000.
  SetTicksPerFrame(0);
  EXPECT_EQ(GetTicksPerFrame(), 160);
  EXPECT_EQ(GetAnimRange(), Interval(0, 100 * 160));
  EXPECT_FALSE(Animating());
  AnimateOn();
  EXPECT_TRUE(Animating());
}

}  // namespace
