// The settings stream on small reference graphs of the test's own classes: layout, round trips,
// writer and reader rules, callbacks, replacement, and damaged bytes.
#include "tavrin/data/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/anim_time.h"
#include "host/classdesc.h"
#include "host/control.h"
#include "host/report.h"
#include "tavrin/data/classdesc.h"

namespace {

// Class ids of the test graphs; the fuzz target registers look-alikes so its seeds load.
constexpr SClass_ID kSuper = REF_TARGET_CLASS_ID;
constexpr Class_ID kItemId{0x5E7E0001, 1};   // two slots
constexpr Class_ID kNodeId{0x5E7E0001, 2};   // two slots, default leaves built even while loading
constexpr Class_ID kLeafId{0x5E7E0001, 3};   // no slots
constexpr Class_ID kPickyId{0x5E7E0001, 4};  // one slot that takes leaves only
constexpr Class_ID kMakerId{0x5E7E0001, 5};  // a maker that is no target
constexpr Class_ID kPlainId{0x5E7E0001, 6};  // not even a maker

class TestItem;
// Chunks beyond the payload, for tests that need more than a payload. The load hook sees every
// chunk other than the payload, open; it answers true when the item deleted itself.
std::function<void(TestItem*, ISave*)> g_saveHook;
std::function<bool(TestItem*, ILoad*)> g_loadHook;
std::vector<std::uint32_t>* g_restored = nullptr;  // owners' payloads, as their slots get a target

// One class plays all four target ids; the class id alone decides the slot count and which targets
// a slot takes. The constructor and destructor keep `live`, which the fixture compares with 0
// after each test, while `made` only grows, so a test can count how many items a load built even
// if all were deleted again.
class TestItem : public ReferenceTarget {
 public:
  TestItem(Class_ID cid, int loading) : loadedFlag(loading), cid_(cid) {
    ++live;
    ++made;
    // The slots must exist before the default leaves go in, because SetReference drops an index
    // outside refs_ without a word.
    refs_.assign(cid == kItemId || cid == kNodeId ? 2 : cid == kPickyId ? 1 : 0, nullptr);
    // The leaves are built whatever `loading` says, so making one node raises `made` by three. A
    // loader therefore meets occupied slots and has to replace their targets, even where the
    // stored reference is null.
    if (cid == kNodeId)
      for (int i = 0; i < 2; ++i) ReplaceReference(i, new TestItem(kLeafId, 0));
  }
  ~TestItem() override { --live; }

  Class_ID ClassID() override { return cid_; }
  SClass_ID SuperClassID() override { return kSuper; }
  int NumRefs() override { return static_cast<int>(refs_.size()); }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < NumRefs() ? refs_[i] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i < 0 || i >= NumRefs()) return;
    // The refusal is silent: the slot keeps its former target and the caller has to read the slot
    // back to notice. Null is still accepted, so the slot can be emptied.
    if (cid_ == kPickyId && t && t->ClassID() != kLeafId) return;  // refuses anything but a leaf
    refs_[i] = t;
    // An owner whose payload is still 0 leaves no trace. That keeps the default leaves out of the
    // list, as a node's constructor places them before any payload is set. Null targets are not
    // recorded either.
    if (t && payload && g_restored) g_restored->push_back(payload);
  }

  // The payload chunk is closed before the hook runs, so chunks the hook opens become its
  // siblings. IO_OK is returned even if the hook broke the chunk structure; it is the writer that
  // has to remember the error and fail the save.
  IOResult Save(ISave* s) override {
    s->BeginChunk(1);
    s->Write(&payload, sizeof payload, nullptr);
    s->EndChunk();
    if (g_saveHook) g_saveHook(this, s);
    return IO_OK;
  }
  // Runs with the item's chunk 3 open and walks its children. The payload is read here, and other
  // ids go to the hook while their chunk is open. Type 1 is a container; anything else has no
  // children to open, so the item keeps its defaults and that counts as success.
  IOResult Load(ILoad* l) override {
    if (l->CurChunkType() != 1) return IO_OK;
    IOResult r;
    while ((r = l->OpenChunk()) == IO_OK) {
      if (l->CurChunkID() == 1) {
        l->Read(&payload, sizeof payload, nullptr);
      } else if (g_loadHook && g_loadHook(this, l)) {
        // The hook has deleted this item, so no member may be touched from here on. The chunk is
        // left open for the loader to deal with.
        return IO_OK;
      }
      l->CloseChunk();
    }
    // IO_END is the normal way out of the loop, when no child is left. Any other code is a real
    // failure and goes up to the loader.
    return r == IO_END ? IO_OK : r;
  }

  // Gives null for an empty slot, for an index out of range and for a target that is no TestItem,
  // so tests can check all three the same way.
  TestItem* Ref(int i) { return dynamic_cast<TestItem*>(GetReference(i)); }

  static inline int live = 0;
  static inline int made = 0;
  std::uint32_t payload = 0;
  int loadedFlag;
  // What the load hooks record.
  ULONG readCount = 0;
  // Starts at -1 so that a hook that did not run cannot pass for one that read successfully.
  IOResult readResult = -1;
  std::string text;

 private:
  Class_ID cid_;
  std::vector<RefTargetHandle> refs_;
};

// Can own a reference but cannot be the target of one, since it does not derive from
// ReferenceTarget. It shares TestItem's live counter, so one left behind by a refused load fails
// the test as well.
class TestMaker : public ReferenceMaker {
 public:
  TestMaker() { ++TestItem::live; }
  ~TestMaker() override { --TestItem::live; }
  Class_ID ClassID() override { return kMakerId; }
  SClass_ID SuperClassID() override { return kSuper; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return ref_; }
  void SetReference(int, RefTargetHandle t) override { ref_ = t; }

 private:
  RefTargetHandle ref_ = nullptr;
};

// The registry can create it, yet it is no ReferenceMaker, so a loader has to turn it down after
// it was made. The shared counter shows whether it was deleted then.
class TestPlain : public HostObject {
 public:
  TestPlain() { ++TestItem::live; }
  ~TestPlain() override { --TestItem::live; }
};

// Descriptor whose factory is a plain function, so a single class serves every test id. Only
// Create and ClassID depend on the constructor's arguments.
class TestDesc : public ClassDesc {
 public:
  TestDesc(Class_ID cid, std::function<HostObject*(int)> make) : cid_(cid), make_(std::move(make)) {}
  int IsPublic() override { return 0; }
  // If the caller passes no loading flag, the state reported by JLoading(0) is handed to the
  // factory instead.
  HostObject* Create(BOOL loading) override { return make_(loading ? 1 : JLoading(0)); }
  const char* ClassName() override { return "TestItem"; }
  SClass_ID SuperClassID() override { return kSuper; }
  Class_ID ClassID() override { return cid_; }
  const char* Category() override { return ""; }
  HINSTANCE HInstance() override { return nullptr; }

 private:
  Class_ID cid_;
  std::function<HostObject*(int)> make_;
};

void RegisterTestClasses() {
  // The initializer of a local static runs once per process, so every SetUp may call this without
  // registering an id twice. The descriptors are not deleted here, as the registry goes on using
  // them. Each factory captures its id by value because the loop variable is gone by the time it
  // runs.
  static bool done = [] {
    for (Class_ID id : {kItemId, kNodeId, kLeafId, kPickyId})
      ClassRegistry::Instance().Register(new TestDesc(id, [id](int l) { return new TestItem(id, l); }), "tests", 0);
    ClassRegistry::Instance().Register(new TestDesc(kMakerId, [](int) { return new TestMaker; }), "tests", 0);
    ClassRegistry::Instance().Register(new TestDesc(kPlainId, [](int) { return new TestPlain; }), "tests", 0);
    return true;
  }();
  (void)done;
}

// Stands in for the host's report output. Assertions are only counted; for other reports the last
// caption and text are kept too, so a later message overwrites an earlier one.
struct Reports {
  static inline int assertions = 0, messages = 0;
  static inline std::string caption, text;
  static void Record(const HostReport& r) {
    if (r.kind == HostReport::Assertion) {
      ++assertions;
    } else {
      ++messages;
      // A std::string must not be built from a null pointer, so a missing source or text is stored
      // as an empty string.
      caption = r.source ? r.source : "";
      text = r.text ? r.text : "";
    }
  }
};

// Ends a graph through DeleteMe on its root instead of a plain delete, so that the reference
// system takes the children along. The tests hold only the root and rely on this for the live
// count to return to 0.
struct Deleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
using Owned = std::unique_ptr<ReferenceMaker, Deleter>;
using Bytes = std::vector<unsigned char>;

// Builds an item directly, without the registry and with the loading flag 0. The caller owns it
// until it is referenced or wrapped in an Owned.
TestItem* Item(Class_ID cid, std::uint32_t payload) {
  auto* t = new TestItem(cid, 0);
  t->payload = payload;
  return t;
}

// Root item (payload 1) -> node N (2) and picky P (3); N -> leaf L (4) and null; P -> L.
// Entries: 0 root, 1 N, 2 P, 3 L, 4 null.
TestItem* BuildGraph() {
  TestItem* root = Item(kItemId, 1);
  TestItem* n = Item(kNodeId, 2);
  TestItem* p = Item(kPickyId, 3);
  TestItem* l = Item(kLeafId, 4);
  // The node begins with two default leaves. This call and the next push both out, so the finished
  // graph holds exactly four live items, the number the live-count checks are based on.
  n->ReplaceReference(0, l);
  n->ReplaceReference(1, nullptr);
  p->ReplaceReference(0, l);
  root->ReplaceReference(0, n);
  root->ReplaceReference(1, p);
  return root;
}

// A failed save comes back as an empty vector, so tests can check empty() instead of a null block.
// The block belongs to the caller and is freed here after its bytes are copied.
Bytes Save(ReferenceMaker* root) {
  std::unique_ptr<JMemBlock> b(SaveRefMaker(root));
  if (!b) return {};
  return Bytes(b->Data(), b->Data() + b->Size());
}

// Loads from an allocation of exactly the stream's size, so that any overread shows.
Owned Load(const Bytes& bytes) {
  // At least one byte is allocated, but the true size is what gets passed on, so an empty stream
  // is tested as length 0. The buffer is freed on return while the graph lives on, which means
  // that nothing loaded may keep a pointer into the stream.
  std::unique_ptr<char[]> exact(new char[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return Owned(LoadRefMaker(exact.get(), bytes.size()));
}

// Copies the bytes because offsets in a stream need not be aligned for a 32-bit read. There is no
// bounds check: the caller must know that at + 4 does not pass the end.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void SetU32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
// Used on chunk headers, which hold a 16-bit type at +0, a 16-bit id at +2 and a 32-bit length at
// +4.
void SetU16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Every chunk header of a well-formed stream, in order.
void Walk(const Bytes& b, std::size_t at, std::vector<std::size_t>& out) {
  out.push_back(at);
  // Only a container, type 1, has child chunks. Descending into a data chunk would take its
  // payload for headers.
  if (b[at] != 1) return;
  // A length leaves out the chunk's own 8-byte header, so the next sibling is at c + 8 + length.
  // In the stream of LeafStreamLayout the root has length 76 and ends at 84; its children start at
  // 8 and 16, and the full list is 0, 8, 16, 24, 32, 56, 64, 72.
  for (std::size_t c = at + 8, end = at + 8 + U32(b, at + 4); c < end; c += 8 + U32(b, c + 4)) Walk(b, c, out);
}
std::vector<std::size_t> Headers(const Bytes& b) {
  std::vector<std::size_t> out;
  Walk(b, 0, out);
  return out;
}
// Header offsets of the object-table entries.
std::vector<std::size_t> Entries(const Bytes& b) {
  std::vector<std::size_t> out;
  // The first entry is at 24, after the root header, the empty reserved chunk and the table
  // header, 8 bytes each. The table header sits at 16 and so its length at 20. For a single leaf
  // that length is 60, the end is 84 and the only offset found is 24.
  for (std::size_t c = 24, end = 16 + 8 + U32(b, 20); c < end; c += 8 + U32(b, c + 4)) out.push_back(c);
  return out;
}
// Header offset of an entry's inner chunk (0, 1, 2 for chunks 1, 2, 3).
std::size_t ChunkAt(const Bytes& b, std::size_t entry, int index) {
  // Skips the entry's header and then steps over `index` siblings. For the leaf entry at 24 this
  // gives 32 for index 0, 32 + 8 + 16 = 56 for index 1 and 56 + 8 + 0 = 64 for index 2.
  std::size_t c = entry + 8;
  for (int i = 0; i < index; ++i) c += 8 + U32(b, c + 4);
  return c;
}
// Payloads of an entry's chunk 1 (class ids, superclass, count) and chunk 2 (reference ids).
std::size_t ClassIdsAt(const Bytes& b, std::size_t entry) { return ChunkAt(b, entry, 0) + 8; }
// Reference ids take four bytes per slot, so slot 1 is at +4. Within the class id payload, +4 is
// part B of the class id, +8 the superclass and +12 the reference count; the tests below add these
// offsets by hand.
std::size_t RefIdsAt(const Bytes& b, std::size_t entry) { return ChunkAt(b, entry, 1) + 8; }

// Gives each test fresh hooks and report counters and then checks that nothing it made is still
// alive.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestClasses();
    prev_ = SetHostReportHandler(&Reports::Record);
    Reports::assertions = Reports::messages = 0;
    Reports::caption.clear();
    g_saveHook = nullptr;
    g_loadHook = nullptr;
  }
  // Runs after the locals of the test body are destroyed, so every Owned graph must be gone by
  // now. The hooks are cleared because some of them capture such locals by reference and would
  // dangle in the next test.
  void TearDown() override {
    g_saveHook = nullptr;
    g_loadHook = nullptr;
    SetHostReportHandler(prev_);
    EXPECT_EQ(TestItem::live, 0) << "objects left behind";
    EXPECT_EQ(JLoading(-1), 0);
  }
  HostReportHandler prev_ = nullptr;
};

TEST_F(StreamTest, LeafStreamLayout) {
  Owned leaf(Item(kLeafId, 0x11223344));
  // The lengths nest: 12 = 8 + 4 for the payload chunk, 52 = (8 + 16) + 8 + (8 + 12) for the
  // entry, 60 = 8 + 52 for the table and 76 = 8 + (8 + 60) for the root.
  const Bytes expected = {
      1, 0, 0,    0,    76, 0, 0, 0,  // root: container, id 0
      0, 0, 1,    0,    0,  0, 0, 0,  // reserved chunk 1, empty
      1, 0, 2,    0,    60, 0, 0, 0,  // object table
      1, 0, 1,    0,    52, 0, 0, 0,  // entry 0
      2, 0, 1,    0,    16, 0, 0, 0,  // class ids, superclass, reference count
      1, 0, 0x7E, 0x5E, 3,  0, 0, 0, 0,    2,    0,    0,    0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0,  // no references
      1, 0, 3,    0,    12, 0, 0, 0,                                                              // what Save wrote
      2, 0, 1,    0,    4,  0, 0, 0, 0x44, 0x33, 0x22, 0x11,
  };
  EXPECT_EQ(Save(leaf.get()), expected);
  // Loads the literal bytes, not the output of Save, so a change made to writer and reader alike
  // still fails here.
  Owned back = Load(expected);
  auto* t = dynamic_cast<TestItem*>(back.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->payload, 0x11223344u);
  EXPECT_EQ(t->loadedFlag, 1);  // built with the loading flag
}

TEST_F(StreamTest, ItemWithOneChildGivesEntriesZeroAndOne) {
  Owned root(Item(kPickyId, 7));
  static_cast<TestItem*>(root.get())->ReplaceReference(0, Item(kLeafId, 8));
  Bytes b = Save(root.get());
  auto e = Entries(b);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(U32(b, ClassIdsAt(b, e[0]) + 4), kPickyId.PartB());
  EXPECT_EQ(U32(b, ClassIdsAt(b, e[0]) + 12), 1u);  // one reference
  EXPECT_EQ(U32(b, RefIdsAt(b, e[0])), 1u);         // ... to entry 1
  EXPECT_EQ(U32(b, ClassIdsAt(b, e[1]) + 4), kLeafId.PartB());
}

TEST_F(StreamTest, RoundTripKeepsSharingNullsAndPayloads) {
  Owned root(BuildGraph());
  Bytes b = Save(root.get());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(Entries(b).size(), 5u);  // root, N, P, L and the null

  // Run on the copy from memory and on both copies from the file. A failed ASSERT leaves only this
  // lambda, so the test itself goes on.
  auto check = [](ReferenceMaker* loaded) {
    auto* r = dynamic_cast<TestItem*>(loaded);
    ASSERT_NE(r, nullptr);
    TestItem* n = r->Ref(0);
    TestItem* p = r->Ref(1);
    ASSERT_TRUE(n && p);
    EXPECT_EQ(r->payload, 1u);
    EXPECT_EQ(n->payload, 2u);
    EXPECT_EQ(p->payload, 3u);
    ASSERT_NE(n->Ref(0), nullptr);
    EXPECT_EQ(n->Ref(0), p->Ref(0));  // one object again
    EXPECT_EQ(n->Ref(0)->payload, 4u);
    EXPECT_EQ(n->GetReference(1), nullptr);  // the default leaf gave way to the stored null
    EXPECT_EQ(r->NumDependents(), 0);
  };
  // Four items live here, so eight are expected after the load. Surviving default leaves would
  // give ten, and a shared leaf loaded twice would give nine.
  const int before = TestItem::live;
  Owned fromBlock = Load(b);
  check(fromBlock.get());
  EXPECT_EQ(TestItem::live, 2 * before);  // the node's replaced default leaves are gone
  // Saving the copy must give the same bytes, which also pins the numbering of the entries.
  EXPECT_EQ(Save(fromBlock.get()), b);

  auto dir = std::filesystem::temp_directory_path() / "kelvo_stream_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = dir / "graph.kvf";
  { std::ofstream(path) << "older contents"; }
  ASSERT_EQ(SaveRefMaker(root.get(), path.c_str()), 1);
  Owned fromFile(LoadRefMakerFromFile(path.c_str()));
  check(fromFile.get());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left

  // A save that fails leaves the file as it was.
  g_saveHook = [](TestItem*, ISave* s) { s->EndChunk(), s->EndChunk(); };
  // Each item closes two chunks it did not open, so the save must report 0. The old file has to
  // load as the full graph afterwards, and no partial file may remain beside it.
  EXPECT_EQ(SaveRefMaker(root.get(), path.c_str()), 0);
  g_saveHook = nullptr;
  Owned still(LoadRefMakerFromFile(path.c_str()));
  check(still.get());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // A missing folder, a missing file and a folder in place of a file must all fail through the
  // return value alone; the message count at the end proves that no report was raised.
  EXPECT_EQ(SaveRefMaker(root.get(), (dir / "missing" / "x.kvf").c_str()), 0);
  EXPECT_EQ(LoadRefMakerFromFile((dir / "missing.kvf").c_str()), nullptr);
  EXPECT_EQ(LoadRefMakerFromFile(dir.c_str()), nullptr);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(Reports::messages, 0);
}

TEST_F(StreamTest, WriterStructureErrorsFailTheWholeSave) {
  struct Case {
    const char* name;
    std::function<void(ISave*)> save;
  };
  const Case cases[] = {
      // Each balanced, so that only the rule named is broken.
      {"data then sub-chunk",
       [](ISave* s) { s->BeginChunk(2), s->Write("ab", 2, nullptr), s->BeginChunk(3), s->EndChunk(), s->EndChunk(); }},
      {"sub-chunk then data",
       [](ISave* s) { s->BeginChunk(2), s->BeginChunk(3), s->EndChunk(), s->Write("a", 1, nullptr), s->EndChunk(); }},
      {"data into chunk 3 itself", [](ISave* s) { s->Write("a", 1, nullptr); }},
      {"closes chunk 3", [](ISave* s) { s->EndChunk(), s->BeginChunk(3); }},
      {"leaves a chunk open", [](ISave* s) { s->BeginChunk(2); }},
  };
  for (const Case& c : cases) {
    Owned root(BuildGraph());
    g_saveHook = [&c](TestItem* t, ISave* s) {
      // Only P, entry 2 of 5, breaks the rule. Entries come before and after it, so the error has
      // to survive the rest of the save.
      if (t->payload == 3) c.save(s);  // in the middle of the table
    };
    JSave save(root.get());
    EXPECT_EQ(save.Status(), IO_ERROR) << c.name;
    EXPECT_EQ(save.TakeBlock(), nullptr) << c.name;
    // Starts at a value other than 0, to show that a failed Write really sets the count.
    ULONG n = 9;
    EXPECT_EQ(save.Write("x", 1, &n), IO_ERROR) << c.name;  // every later call fails too
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(SaveRefMaker(root.get()), nullptr) << c.name;
  }
  g_saveHook = nullptr;
  EXPECT_EQ(JSave(nullptr).Status(), IO_ERROR);
  EXPECT_EQ(SaveRefMaker(nullptr), nullptr);

  // Once the stream is handed out, nothing more is written.
  Owned leaf(Item(kLeafId, 1));
  // TakeBlock hands over ownership once. BeginChunk and EndChunk give no result to test here, so
  // the second TakeBlock, which must return null, covers them.
  JSave done(leaf.get());
  std::unique_ptr<JMemBlock> block(done.TakeBlock());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(done.Write("x", 1, nullptr), IO_ERROR);
  done.BeginChunk(1);
  done.EndChunk();
  EXPECT_EQ(done.TakeBlock(), nullptr);
}

// Strings are written byte by byte whatever their character type. In u"ab" the second byte is
// already 0, as 'a' is stored as 0x61 0x00, so only "a" and its zero reach the stream.
TEST_F(StreamTest, StringsAreBytesUpToTheFirstZero) {
  struct Case {
    std::function<void(ISave*)> write;
    std::string bytes;
  };
  const Case cases[] = {
      {[](ISave* s) { s->WriteCString("ab"); }, std::string("ab\0", 3)},
      {[](ISave* s) { s->WriteWString("ab"); }, std::string("ab\0", 3)},
      {[](ISave* s) { s->WriteCString(u"ab"); }, std::string("a\0", 2)},
      {[](ISave* s) { s->WriteWString(u"ab"); }, std::string("a\0", 2)},
      {[](ISave* s) { s->WriteCString(static_cast<const char*>(nullptr)); }, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    Owned leaf(Item(kLeafId, 5));
    g_saveHook = [&c](TestItem*, ISave* s) {
      s->BeginChunk(3);
      c.write(s);
      s->EndChunk();
    };
    Bytes b = Save(leaf.get());
    g_saveHook = nullptr;
    ASSERT_GE(b.size(), c.bytes.size());
    // The leaf is the only entry and the hook writes last, so the string is the very end of the
    // stream and its length field lies in the four bytes before it. For "ab" that means the last
    // three bytes, with the value 3 ahead of them.
    EXPECT_EQ(std::string(b.end() - c.bytes.size(), b.end()), c.bytes);
    EXPECT_EQ(U32(b, b.size() - c.bytes.size() - 4), c.bytes.size());

    g_loadHook = [](TestItem* t, ILoad* l) {
      char* s = nullptr;
      t->readResult = l->ReadCStringChunk(&s);
      if (s) t->text = s;
      return false;
    };
    Owned back = Load(b);
    auto* t = dynamic_cast<TestItem*>(back.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->readResult, IO_OK);
    EXPECT_EQ(t->text, c.bytes.substr(0, c.bytes.size() - 1));

    // Without its zero inside the chunk the text is short: the load fails.
    b.back() = 'z';
    // The hook ignores the failed read and returns false, so the loader itself must remember the
    // error for the result to be null.
    EXPECT_EQ(Load(b), nullptr);
    g_loadHook = nullptr;
  }
}

TEST_F(StreamTest, ReadIsCutToTheChunk) {
  Owned leaf(Item(kLeafId, 5));
  g_saveHook = [](TestItem*, ISave* s) {
    s->BeginChunk(2);
    s->Write("0123456789AB", 12, nullptr);
    s->EndChunk();
  };
  Bytes b = Save(leaf.get());
  g_saveHook = nullptr;
  g_loadHook = [](TestItem* t, ILoad* l) {
    char buf[16];
    // Asks for 16 bytes where the chunk holds 12: the read succeeds with a count of 12. A second
    // read at the end must also succeed, with a count of 0. The value -2 marks a failure of that
    // second read, apart from the -1 of a hook that did not run.
    t->readResult = l->Read(buf, sizeof buf, &t->readCount);
    ULONG more = 7;
    if (l->Read(buf, sizeof buf, &more) != IO_OK || more != 0) t->readResult = -2;
    return false;
  };
  Owned back = Load(b);
  auto* t = dynamic_cast<TestItem*>(back.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->readResult, IO_OK);
  EXPECT_EQ(t->readCount, 12u);
  EXPECT_EQ(t->payload, 5u);
}

TEST_F(StreamTest, Chunk2WhereChunk1IsExpectedDeletesWhatWasMade) {
  Owned root(BuildGraph());
  Bytes b = Save(root.get());
  // The +8 skips the entry's own header and the +2 reaches the id field of its first inner chunk.
  // The class id of the leaf is thus not accepted and no leaf is built for it, while the three
  // entries before it already have their objects.
  SetU16(b, Entries(b)[3] + 8 + 2, 2);  // the leaf's first inner chunk
  const int made = TestItem::made;
  EXPECT_EQ(Load(b), nullptr);
  EXPECT_EQ(TestItem::made - made, 5);  // root, node with two default leaves, picky: all deleted
}

TEST_F(StreamTest, ChildRunningPastItsParentFails) {
  Owned root(BuildGraph());
  Bytes b = Save(root.get());
  const std::size_t payloadChunk = ChunkAt(b, Entries(b)[0], 2) + 8;  // inside the root's chunk 3
  ASSERT_EQ(U32(b, payloadChunk + 4), 4u);
  // Chunk 3 holds 12 bytes, a header of 8 and a payload of 4. With length 8 the child would need
  // 16 and reach into entry 1. Those bytes exist, so only a check against the parent can catch it.
  SetU32(b, payloadChunk + 4, 8);  // still inside the bytes, but past chunk 3
  EXPECT_EQ(Load(b), nullptr);
}

TEST_F(StreamTest, CallbacksRunOnceAfterAllReferencesAreRestored) {
  struct Seen : PostLoadCallback {
    TestItem* owner = nullptr;
    int runs = 0;
    std::uint32_t childPayload = 0;
    void proc(ILoad*) override {
      ++runs;
      if (TestItem* c = owner->Ref(0)) childPayload = c->payload;
    }
  } seen;
  void* patched = nullptr;
  g_saveHook = [](TestItem* t, ISave* s) {
    if (t->payload != 1) return;
    s->BeginChunk(9);  // just so the root's hook runs on load
    s->EndChunk();
  };
  Owned root(BuildGraph());
  Bytes b = Save(root.get());
  g_saveHook = nullptr;
  g_loadHook = [&](TestItem* t, ILoad* l) {
    if (t->payload != 1) return false;
    seen.owner = t;
    // Registered twice on purpose: one object must still run once.
    l->RegisterPostLoadCallback(&seen);
    l->RegisterPostLoadCallback(&seen);
    EXPECT_EQ(l->RecordBackpatch(3, &patched), IO_OK);  // the leaf is not loaded yet
    return false;
  };
  std::vector<std::uint32_t> restored;
  // Set only around the load, so the references made by BuildGraph are not recorded.
  g_restored = &restored;
  Owned back = Load(b);
  g_restored = nullptr;
  ASSERT_NE(back, nullptr);
  auto* r = static_cast<TestItem*>(back.get());
  // P restores first, then N with one value, since its other reference is null, then the root with
  // its two slots.
  EXPECT_EQ(restored, (std::vector<std::uint32_t>{3, 2, 1, 1}));  // the last entry's first
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.childPayload, 2u);  // the loaded node, not an empty default
  // The cast matters because a void pointer is compared by address: what was patched in is the
  // address of the ReferenceMaker part.
  EXPECT_EQ(patched, static_cast<ReferenceMaker*>(r->Ref(1)->Ref(0)));
}

TEST_F(StreamTest, ReplacingObjectsDuringAndAfterALoad) {
  Owned root(BuildGraph());
  // The root trades itself for a new item during its own Load; the new root takes entry 0's
  // references.
  g_loadHook = [](TestItem* t, ILoad* l) {
    // Waits for the marker chunk, by which time the payload is read and the root can be told apart
    // by its 1.
    if (t->payload != 1 || l->CurChunkID() != 9) return false;
    EXPECT_EQ(JReplaceReference(l, t, Item(kItemId, 99), 1), 1);
    // The old item is deleted by now, and true makes TestItem::Load return without touching it.
    return true;
  };
  g_saveHook = [](TestItem* t, ISave* s) {
    if (t->payload == 1) s->BeginChunk(9), s->EndChunk();
  };
  Bytes withMarker = Save(root.get());
  g_saveHook = nullptr;
  Owned back = Load(withMarker);
  g_loadHook = nullptr;
  auto* r = dynamic_cast<TestItem*>(back.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->payload, 99u);
  ASSERT_NE(r->Ref(0), nullptr);
  EXPECT_EQ(r->Ref(0)->payload, 2u);
  EXPECT_EQ(TestItem::live, 2 * 4);  // the old root is gone

  // Outside a load: every reference to the old target moves to the new one.
  auto* r0 = static_cast<TestItem*>(root.get());
  TestItem* leaf = r0->Ref(0)->Ref(0);
  TestItem* fresh = Item(kLeafId, 44);
  // The leaf is shared by the node and the picky item, so two references move. One item goes and
  // one comes, which leaves the live count at eight.
  EXPECT_EQ(JReplaceReference(leaf, fresh, 1), 2);
  EXPECT_EQ(r0->Ref(0)->Ref(0), fresh);
  EXPECT_EQ(r0->Ref(1)->Ref(0), fresh);
  EXPECT_EQ(TestItem::live, 2 * 4);  // the old leaf was deleted
  EXPECT_EQ(JReplaceReference(nullptr, fresh, 1), 0);
}

TEST_F(StreamTest, AnObjectCannotCloseChunksItDidNotOpen) {
  Owned leaf(Item(kLeafId, 5));
  g_saveHook = [](TestItem*, ISave* s) { s->BeginChunk(2), s->EndChunk(); };
  Bytes b = Save(leaf.get());
  g_saveHook = nullptr;
  // Static so that the hook can use it without a capture. It is set again on the next line because
  // a static keeps its value if the test is repeated in one process.
  static IOResult second;
  second = -1;
  g_loadHook = [](TestItem*, ILoad* l) {
    l->CloseChunk();           // its own chunk 2
    second = l->CloseChunk();  // chunk 3 is the loader's
    return false;
  };
  EXPECT_EQ(Load(b), nullptr);
  EXPECT_EQ(second, IO_ERROR);
}

// Every damaged stream loads as null or as a whole graph, and nothing outlives the root.
TEST_F(StreamTest, DamagedStreamsLoadAsNullOrAsAWholeGraph) {
  g_saveHook = [](TestItem* t, ISave* s) {
    if (t->payload != 1) return;
    s->BeginChunk(3);
    s->WriteCString("name");
    s->EndChunk();
  };
  g_loadHook = [](TestItem* t, ILoad* l) {
    char* s = nullptr;
    if (l->CurChunkID() == 3 && l->ReadCStringChunk(&s) == IO_OK) t->text = s;
    return false;
  };
  Owned graph(BuildGraph());
  const Bytes good = Save(graph.get());
  graph.reset();
  ASSERT_FALSE(good.empty());
  const auto entries = Entries(good);
  ASSERT_EQ(entries.size(), 5u);

  // kEither leaves it open whether the damaged bytes load, but a graph that does load must still
  // pass the checks in the loop below.
  enum Expect { kNull, kLoads, kEither };
  struct Case {
    std::string name;
    Bytes bytes;
    Expect expect;
    std::function<void(TestItem*)> check;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, Expect e, std::function<void(Bytes&)> edit,
                 std::function<void(TestItem*)> check = nullptr) {
    Bytes b = good;
    // The edit runs at once on a fresh copy, so it may refer to locals. The check is stored and
    // runs later, in the loop over all cases.
    edit(b);
    cases.push_back({std::move(name), std::move(b), e, std::move(check)});
  };
  for (std::size_t n = 0; n < good.size(); ++n)
    add("truncated to " + std::to_string(n), kNull, [n](Bytes& b) { b.resize(n); });
  // With the root length corrected, the outermost check passes and the inner chunks have to reveal
  // the cut. It starts at 8 because the length field ends there and n - 8 would wrap below it.
  for (std::size_t n = 8; n < good.size(); ++n)
    add("truncated to " + std::to_string(n) + ", root length fixed", kNull, [n](Bytes& b) {
      b.resize(n);
      SetU32(b, 4, static_cast<std::uint32_t>(n - 8));
    });
  for (std::size_t h : Headers(good)) {
    const std::uint32_t len = U32(good, h + 4);
    // The largest length that still fits into the bytes after this header; toEnd + 1 is the first
    // that does not.
    const std::uint32_t toEnd = static_cast<std::uint32_t>(good.size() - h - 8);
    // The large values probe 32-bit overflow: 0xFFFFFFF8 plus the 8-byte header wraps to 0. For an
    // empty chunk, len - 1 wraps to 0xFFFFFFFF as well.
    for (std::uint32_t v : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, len - 1, len + 1, len + 8, toEnd, toEnd + 1, 0x7FFFFFFFu,
                            0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFFu})
      add("length at " + std::to_string(h) + " = " + std::to_string(v), kEither,
          [h, v](Bytes& b) { SetU32(b, h + 4, v); });
    for (std::uint16_t t : {0, 1, 2, 3, 0xFFFF})
      add("type at " + std::to_string(h) + " = " + std::to_string(t), kEither, [h, t](Bytes& b) { SetU16(b, h, t); });
    for (std::uint16_t id : {0, 1, 2, 3, 4, 0xFFFF})
      add("id at " + std::to_string(h) + " = " + std::to_string(id), kEither,
          [h, id](Bytes& b) { SetU16(b, h + 2, id); });
  }
  for (std::size_t i = 0; i < good.size(); ++i)
    for (unsigned flip : {0xFFu, 0x01u, 0x80u})
      add("byte " + std::to_string(i) + " ^ " + std::to_string(flip), kEither,
          [i, flip](Bytes& b) { b[i] = static_cast<unsigned char>(b[i] ^ flip); });

  // Offsets are taken from the good stream. They stay valid in the edited copies because these
  // edits overwrite fields in place and move nothing.
  const std::size_t rootRefs = RefIdsAt(good, entries[0]);
  const std::size_t nodeRefs = RefIdsAt(good, entries[1]);
  const std::size_t pickyRefs = RefIdsAt(good, entries[2]);
  // An id naming no entry reads as null: the slot keeps what it had, the rest loads, one warning.
  add(
      "reference id = table size", kLoads, [&](Bytes& b) { SetU32(b, rootRefs, 5); },
      [](TestItem* r) {
        EXPECT_EQ(r->GetReference(0), nullptr);
        EXPECT_EQ(r->Ref(1)->payload, 3u);
        EXPECT_EQ(Reports::messages, 1);
        EXPECT_EQ(Reports::caption, "Load Warning");
      });
  add(
      "reference id = 0xFFFFFFFF", kLoads, [&](Bytes& b) { SetU32(b, nodeRefs + 4, 0xFFFFFFFF); },
      [](TestItem* r) {
        ASSERT_NE(r->Ref(0)->Ref(1), nullptr);  // the node's default leaf
        EXPECT_EQ(r->Ref(0)->Ref(1)->payload, 0u);
        EXPECT_EQ(r->Ref(0)->Ref(0)->payload, 4u);
        EXPECT_EQ(Reports::messages, 1);
      });
  add("node references itself", kNull, [&](Bytes& b) { SetU32(b, nodeRefs, 1); });
  add("node and picky reference each other", kNull, [&](Bytes& b) {
    SetU32(b, nodeRefs + 4, 2);
    SetU32(b, pickyRefs, 1);
  });
  add("node references the root", kNull, [&](Bytes& b) { SetU32(b, nodeRefs + 4, 0); });
  // Entry 4 is the null, so the root no longer reaches the node and there is no cycle. The load is
  // refused all the same, for the root would end up with a dependent.
  add("orphaned node references the root", kNull, [&](Bytes& b) {
    SetU32(b, rootRefs, 4);
    SetU32(b, nodeRefs + 4, 0);
  });
  // Refused as stored, though the picky slot would not take the root anyway.
  add("orphaned picky references the root through its leaf-only slot", kNull, [&](Bytes& b) {
    SetU32(b, rootRefs + 4, 4);
    SetU32(b, pickyRefs, 0);
  });
  add("unregistered class", kNull, [&](Bytes& b) { SetU32(b, ClassIdsAt(b, entries[3]) + 4, 0x77); });
  add("unregistered superclass", kNull, [&](Bytes& b) { SetU32(b, ClassIdsAt(b, entries[2]) + 8, 0x900); });
  // The factory succeeds here, so the loader has to delete the object it cannot use.
  add("class that is no maker", kNull, [&](Bytes& b) { SetU32(b, ClassIdsAt(b, entries[3]) + 4, kPlainId.PartB()); });
  add("referenced maker that is no target", kNull,
      [&](Bytes& b) { SetU32(b, ClassIdsAt(b, entries[3]) + 4, kMakerId.PartB()); });
  add(
      "picky slot gets a node: refused, repaired", kLoads, [&](Bytes& b) { SetU32(b, pickyRefs, 1); },
      [](TestItem* r) {
        EXPECT_EQ(r->Ref(1)->GetReference(0), nullptr);
        EXPECT_EQ(r->Ref(0)->Ref(0)->payload, 4u);
      });
  add(
      "leaf referenced by nobody", kLoads,
      [&](Bytes& b) {
        // Both owners now point at the null entry. The leaf is still in the table and gets built,
        // so the live count below shows whether it was deleted without an owner.
        SetU32(b, nodeRefs, 4);
        SetU32(b, pickyRefs, 4);
      },
      [](TestItem* r) { EXPECT_EQ(r->Ref(0)->GetReference(0), nullptr); });
  add("more reference ids than chunk 2 holds", kNull, [&](Bytes& b) { SetU32(b, ClassIdsAt(b, entries[2]) + 12, 2); });
  add(
      "no reference ids: the slot stays empty", kLoads, [&](Bytes& b) { SetU32(b, ClassIdsAt(b, entries[2]) + 12, 0); },
      [](TestItem* r) { EXPECT_EQ(r->Ref(1)->GetReference(0), nullptr); });
  add(
      "undamaged", kLoads, [](Bytes&) {}, [](TestItem* r) { EXPECT_EQ(r->text, "name"); });

  int loaded = 0;
  for (const Case& c : cases) {
    // Reset for every case, because several checks expect exactly one message.
    Reports::messages = 0;
    Reports::caption.clear();
    Owned r = Load(c.bytes);
    EXPECT_TRUE(c.expect == kEither || (r != nullptr) == (c.expect == kLoads)) << c.name;
    if (r) {
      ++loaded;
      // A root only has to be a ReferenceMaker, so the cast may give null and the dependents are
      // not checked then.
      auto* t = dynamic_cast<ReferenceTarget*>(r.get());
      EXPECT_TRUE(!t || t->NumDependents() == 0) << c.name;
      // Saving visits the graph that was loaded, so a half-restored one would show up here.
      EXPECT_FALSE(Save(r.get()).empty()) << c.name;  // the graph is whole
      auto* root = dynamic_cast<TestItem*>(r.get());
      EXPECT_TRUE(root || !c.check) << c.name;
      if (c.check && root) c.check(root);
    }
    if (c.name.rfind("unregistered", 0) == 0) {
      EXPECT_EQ(Reports::messages, 1) << c.name;
      EXPECT_EQ(Reports::caption, "Load Error") << c.name;
      EXPECT_EQ(Reports::text, "Cannot create an object.\nProbably a corresponding plug-in is absent.");
    }
    r.reset();
    // An ASSERT, because objects left behind by one case would make every later case fail too.
    ASSERT_EQ(TestItem::live, 0) << c.name;
    ASSERT_EQ(JLoading(-1), 0) << c.name;
  }
  // Guards against a reader that refuses everything and would so pass all the kEither cases.
  EXPECT_GT(loaded, 10);
  std::printf("%zu damaged streams, %d loaded\n", cases.size(), loaded);
}

// With KELVO_WRITE_SEEDS set to a folder, writes valid streams there for the fuzz target.
// A chain far deeper than any real tree is refused: deleting it would recurse once per level.
TEST_F(StreamTest, ReferenceChainsDeeperThan512AreRefused) {
  struct Case {
    int depth;
    bool loads;
  };
  for (Case c : {Case{512, true}, Case{513, false}}) {
    TestItem* head = Item(kItemId, 1);
    TestItem* at = head;
    // The depth counts the head, so the loop adds depth - 1 items, each in slot 0 of the one
    // before.
    for (int i = 1; i < c.depth; ++i) {
      TestItem* next = Item(kItemId, 1);
      at->ReplaceReference(0, next);
      at = next;
    }
    Owned root(head);
    Bytes bytes = Save(root.get());
    root.reset();
    EXPECT_EQ(Load(bytes) != nullptr, c.loads) << c.depth;
  }
}

TEST_F(StreamTest, WriteFuzzSeeds) {
  // Into KELVO_WRITE_SEEDS when set; else into a scratch folder, so every run checks that the
  // seeds are written and read back.
  const char* env = std::getenv("KELVO_WRITE_SEEDS");
  // A variable that is set but empty counts as not set. The process id in the folder name keeps
  // test runs at the same time apart.
  const bool scratch = !env || !*env;
  const std::filesystem::path dir =
      scratch ? std::filesystem::temp_directory_path() / ("kelvo_seeds_" + std::to_string(getpid())) : env;
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, ReferenceMaker* root) {
    // Takes over the root first, so it is deleted on return whatever the save gives.
    Owned owned(root);
    const std::string path = (dir / name).string();
    EXPECT_EQ(SaveRefMaker(root, path.c_str()), 1) << name;
    ReferenceMaker* back = LoadRefMakerFromFile(path.c_str());
    EXPECT_NE(back, nullptr) << name;
    if (back) back->DeleteMe();
  };
  write("leaf", Item(kLeafId, 0x11223344));
  write("graph_shared_and_null", BuildGraph());
  TestItem* picky = Item(kPickyId, 7);
  picky->ReplaceReference(0, Item(kLeafId, 8));
  write("one_child", picky);
  // Has no payload check, so every item of the graph writes both chunks.
  g_saveHook = [](TestItem*, ISave* s) {
    s->BeginChunk(2);
    s->Write("0123456789AB", 12, nullptr);
    s->EndChunk();
    s->BeginChunk(3);
    s->WriteCString("name");
    s->EndChunk();
  };
  write("strings_and_data", BuildGraph());
  g_saveHook = nullptr;
  Control* c = NewDefaultFloatController();
  // Animation mode is global, so AnimateOff must follow before anything else sets a value.
  AnimateOn();
  float v = 1.0f;
  c->SetValue(0, &v);
  v = 9.0f;
  c->SetValue(320, &v);
  AnimateOff();
  write("float_controller", c);
  // Only the scratch folder is removed; one named by the variable is kept with its seeds.
  if (scratch) std::filesystem::remove_all(dir);
}

}  // namespace
