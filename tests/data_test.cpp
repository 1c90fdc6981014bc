// The parameter tree, its leaves, byte blocks and string lists, and libTavrin's class registry.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "host/anim_time.h"
#include "host/dimension.h"
#include "tavrin/data/jassert.h"
#include "tavrin/data/stream.h"
#include "tavrin/data/zcontrol.h"
#include "tree_fixture.h"

namespace {

// Exercises the Tavrin library in-process: tree nodes with named children, leaves that hold values
// through controllers, the small containers beneath them, and the registry that creates the
// classes. Tree tests start from a fresh node with eight children, reach into it by index or path,
// change something and read the effect back through names, flags, messages or clones. A child
// lives as long as something refers to it, so tests delete just what they hold themselves: roots,
// clones, listeners and targets that were refused. Deliberately wrong calls are checked by the
// number of reports they raise. Animation mode and loading state outlive a single call, so both
// are put back after use.
class TreeTest : public ::testing::Test {
 protected:
  // Runs before each test, while the registry tests still expect exactly 16 classes: registering
  // again must not add entries.
  void SetUp() override {
    RegisterTreeClasses();
    node = new TestNode(0);
  }
  void TearDown() override {
    // A test that hands the node to another owner sets it to null, so that it is not deleted
    // twice.
    if (node) node->DeleteMe();
    // Covers a test that stops between AnimateOn and its own AnimateOff; later tests would
    // otherwise set keys instead of plain values.
    AnimateOff();
  }
  // Null if the child is empty or not a leaf.
  JDataLeafBase* Leaf(int i) { return dynamic_cast<JDataLeafBase*>((*node)(i)); }
  TestNode* node = nullptr;
  ReportCounter reports;
};

TEST(MemBlockTest, StringListsAndBlocks) {
  JSZList list;
  EXPECT_TRUE(list.IsEmpty());
  list.Append("a");
  list.Append("");
  list.Append("b");
  // The empty string adds nothing. "a" and "b" take two bytes each with their terminators, and one
  // more null closes the list: 5.
  ASSERT_EQ(list.Size(), 5u);
  // The length is given explicitly because the text contains null bytes, at which a plain C string
  // would end.
  EXPECT_EQ(std::string(list.Data(), 5), std::string("a\0b\0\0", 5));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.IsMultiple());
  std::vector<std::string> seen;
  // A null cursor asks for the first string; each call moves the cursor on and returns 0 after the
  // last one.
  char* cursor = nullptr;
  for (int more = list.GetString(cursor); more; more = list.GetString(cursor)) seen.push_back(cursor);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  JSZTab tab;
  for (const char* s : std::initializer_list<const char*>{"0", "1", nullptr, "3", "4"}) tab.Append(s);
  // Index 2 holds the null entry: the call still answers 1, although the entry does not take the
  // text.
  EXPECT_EQ(tab.SetString(2, "x"), 1);
  EXPECT_EQ(tab.GetString(2), nullptr);  // a null entry stays null
  // Five entries have indexes 0 to 4, so 5 is refused with 0.
  EXPECT_EQ(tab.SetString(5, "x"), 0);
  EXPECT_EQ(tab.SetString(1, nullptr), 1);
  EXPECT_EQ(tab.GetString(1), nullptr);
  // The argument is the number of entries to keep, counted from the front: five become two.
  tab.Shrink(2);
  EXPECT_EQ(tab.Count(), 2);
  EXPECT_STREQ(tab.GetString(0), "0");

  JMemBlock b;
  // A length of -1, the largest unsigned value, means a C string to be measured, terminator
  // included: "abc" gives 4 bytes.
  EXPECT_EQ(b.Copy("abc", static_cast<unsigned>(-1)), 4u);
  EXPECT_EQ(b.Data()[3], 0);
  JMemBlock c = b;
  EXPECT_TRUE(c == b);
  // Its own leading bytes: the block shrinks to them.
  EXPECT_EQ(b.Copy(b.Data(), 2), 2u);
  EXPECT_EQ(b.Size(), 2u);
  EXPECT_EQ(std::memcmp(b.Data(), "ab", 2), 0);
  // A null source empties the block, whatever length is passed with it.
  EXPECT_EQ(b.Copy(nullptr, 5), 0u);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_EQ(b.Data(), nullptr);
}

TEST(PropertyTest, ListAndExtensionTable) {
  JPropertyList p;
  // Add answers 0 for a new key and 1 when it replaced a value, so the second call leaves the
  // count at 1.
  EXPECT_EQ(p.Add(JProp_Wnd_NoCenter(), 3), 0);
  EXPECT_EQ(p.Add(JProp_Wnd_NoCenter(), 4), 1);
  EXPECT_EQ(p.Count(), 1);
  EXPECT_EQ(p.Value(JProp_Wnd_NoCenter()), 4u);
  // An absent key reads as 0, the same as a stored 0.
  EXPECT_EQ(p.Value(JProp_WndFlt_NoToolBar()), 0u);
  EXPECT_EQ(p.Del(JProp_Wnd_NoCenter()), 1);
  EXPECT_EQ(p.Del(JProp_Wnd_NoCenter()), 0);
  EXPECT_EQ(JProp_DataBase_NumRefs(), Class_ID(0x00283FC9, 0x6D151219));

  JExtTable ext;
  int v = 9;
  // A miss also writes to the result: the 9 in v becomes 0.
  EXPECT_EQ(ext.FindExtProperty(Class_ID(1, 2), &v), 0);
  EXPECT_EQ(v, 0);
  ext.AddExtProperty(Class_ID(1, 2), 5);
  // Adding the same id again makes the newer value, 6, the one that is found.
  ext.AddExtProperty(Class_ID(1, 2), 6);
  EXPECT_EQ(ext.FindExtProperty(Class_ID(1, 2), &v), 1);
  EXPECT_EQ(v, 6);
}

TEST_F(TreeTest, NamesReconcileBetweenNodeAndChild) {
  EXPECT_STREQ(node->GetName(-1), "Unnamed");
  EXPECT_STREQ(node->GetName(node->Count()), "Unnamed");
  EXPECT_STREQ(node->GetName(0), "Size");
  EXPECT_STREQ((*node)(0)->GetName(), "Size");  // the child took the node's entry
  (*node)(1)->SetName("Tint");
  EXPECT_STREQ(node->GetName(1), "Tint");  // the node's entry took the child's
  EXPECT_STREQ(node->SubAnimName(1), "Tint");
}

// A child added without a name is hidden by two flags: the bypass itself and a mask that guards
// it.
TEST_F(TreeTest, EmptyNameHidesChildForGood) {
  JData* title = (*node)(4);
  EXPECT_TRUE(title->GetBypassTree());
  EXPECT_TRUE(title->GetBypassTreeMask());
  auto* later = new JFloatData(0);
  node->Add(later, nullptr);
  EXPECT_TRUE(later->GetBypassTree() && later->GetBypassTreeMask());
  // With the mask set, the plain setter has no effect. The free function BypassTree does get
  // through, and the mask is still set afterwards, so the next plain call would be blocked again.
  later->SetBypassTree(0);
  EXPECT_TRUE(later->GetBypassTree());
  EXPECT_EQ(BypassTree(later, 0), 1);
  EXPECT_FALSE(later->GetBypassTree());
  EXPECT_TRUE(later->GetBypassTreeMask());
  // The fixture's eight children and the one added make nine; the stored property reads one more
  // than that, 10.
  EXPECT_EQ(node->Properties().Value(JProp_DataBase_NumRefs()), 10u);
}

TEST_F(TreeTest, NullChildIsReportedAndLeavesEmptySlot) {
  // The null child raises a report but still takes a slot: the count goes from 8 to 9 and index 8
  // is empty.
  node->Add(nullptr, "nothing");
  EXPECT_EQ(reports.Assertions(), 1);
  EXPECT_EQ(node->Count(), 9);
  EXPECT_EQ(node->Child(8), nullptr);
}

TEST_F(TreeTest, BypassFlagsNotifyOnlyOnChange) {
  JData* size = (*node)(0);
  Listener* l = new Listener(size);  // shares the child with the node
  // Any non-zero value counts as on, so the call with 1 that follows changes nothing and sends
  // nothing.
  size->SetBypassThis(5);
  size->SetBypassThis(1);
  size->SetBypassThisMask(1);
  // Blocked by the mask set just before, so the flag stays on and the listener hears nothing.
  size->SetBypassThis(0);
  EXPECT_TRUE(size->GetBypassThis());
  EXPECT_EQ(BypassView(size, 0), 1);
  EXPECT_FALSE(size->GetBypassThis());
  EXPECT_TRUE(size->GetBypassThisMask());
  // One message for the flag going on, one for BypassView taking it off; the repeated set, the
  // mask and the blocked call add none.
  EXPECT_EQ(l->messages, (std::vector<RefMessage>{REFMSG_BYPASS_CHANGE, REFMSG_BYPASS_CHANGE}));
  l->DeleteMe();
  EXPECT_EQ((*node)(0), size);  // still held by the node
}

TEST_F(TreeTest, HiddenNodeHasNoSubsButKeepsChildren) {
  // The count still includes the hidden blob, so a caller walking the subs must expect a null at
  // its index.
  EXPECT_EQ(node->NumSubs(), 8);
  EXPECT_EQ(node->SubAnim(4), nullptr);  // the blob is hidden
  EXPECT_FALSE(node->BypassTreeView());
  node->SetBypassTree(1);
  // Hiding the node itself takes away its subs, but the children stay reachable by index.
  EXPECT_EQ(node->NumSubs(), 0);
  EXPECT_NE((*node)(2), nullptr);
  EXPECT_TRUE(node->BypassTreeView());
}

TEST_F(TreeTest, TreeViewBypassWalksVisibleSubs) {
  auto* inner = new TestNode(0);
  for (int i = 0; i < inner->Count(); ++i) BypassView((*inner)(i), 1);
  // Empties the outer node, so inner becomes its single child and alone decides the answer.
  node->SetNumRefs(0);
  node->Add(inner, "Inner");
  EXPECT_TRUE(node->BypassTreeView());  // every leaf below is hidden
  BypassView((*inner)(0), 0);
  // One visible leaf two levels down is enough to bring the outer node back into the tree view.
  EXPECT_FALSE(node->BypassTreeView());
  auto* blob = new JBinaryData(0);
  // Clearing the tree flag is not enough for binary data: it stays out of the tree view and has no
  // subs.
  blob->SetBypassTree(0);
  EXPECT_TRUE(blob->BypassTreeView());
  EXPECT_EQ(blob->NumSubs(), 0);
  // The blob was not added to any node, so the test deletes it itself.
  blob->DeleteMe();
}

TEST_F(TreeTest, MissingChildComesFromDefaults) {
  // Cuts the eight children to the first five, so child 7 no longer exists when the fixture's
  // check asks for it.
  node->SetNumRefs(5);
  ExpectDefaultChild7(node);
}

TEST_F(TreeTest, PathsDescendNodesOnly) {
  auto* inner = new TestNode(0);
  node->Add(inner, "Inner");
  // A path is a list of child indexes ended by -1: child 8 of node is inner, and child 1 of that
  // is the result. The variadic form below follows the same rule.
  const int good[] = {8, 1, -1};
  EXPECT_EQ((*node)(good), (*inner)(1));
  EXPECT_EQ((*node)(8, 0, -1), (*inner)(0));
  const int bad[] = {0, 1, -1};  // child 0 is a leaf
  EXPECT_EQ((*node)(bad), nullptr);
  EXPECT_EQ((*node)(static_cast<const int*>(nullptr)), nullptr);
  // One report for stepping into a leaf and one for the null path; both gave null.
  EXPECT_EQ(reports.Assertions(), 2);
}

TEST_F(TreeTest, CloneCopiesValuesNamesAndSharesOnce) {
  auto* shared = new JFloatData(0);
  shared->SetValue(0, 3.0f);
  node->Add(shared, "A");
  node->ReplaceReference(8, shared);  // no-op: same target
  auto* other = new TestNode(0);
  node->Add(other, "B");
  other->ReplaceReference(0, shared);  // `shared` now hangs in two places
  (*node)(0)->SetName("Renamed");

  // The hierarchy clone remembers what it has already copied, so the float leaf used in two places
  // becomes one new leaf used in the same two places.
  auto* copy = dynamic_cast<TestNode*>(CloneRefHierarchy(node));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetName(0), "Renamed");
  EXPECT_EQ(dynamic_cast<JFloatData*>((*copy)(8))->GetFValue(0), 3.0f);
  // The copy must not refer back to the original's leaf, or editing one tree would change the
  // other.
  EXPECT_NE((*copy)(8), shared);
  EXPECT_EQ((*copy)(8), (*copy)(9, 0, -1));  // cloned once
  Point3 c;
  dynamic_cast<JColor3Data*>((*copy)(1))->GetValue(0, c);
  EXPECT_EQ(c, Point3(1.0f, 0.5f, 0.25f));
  EXPECT_STREQ(dynamic_cast<JBinaryData*>((*copy)(4))->GetText(), "title");

  auto* loose = dynamic_cast<TestNode*>(node->Clone(NoRemap()));
  EXPECT_NE((*loose)(8), (*loose)(9, 0, -1));  // without a directory each use clones anew
  // Both clones are roots that nothing refers to, so the test has to delete them along with their
  // children.
  copy->DeleteMe();
  loose->DeleteMe();
}

TEST_F(TreeTest, NodesCarryNoValueAndAnswerDimension) {
  float v = 0;
  Interval iv = FOREVER;
  // A node has no value of its own, so asking for one raises a report.
  node->GetValue(&v, 0, iv, CTRL_ABSOLUTE);
  EXPECT_EQ(reports.Assertions(), 1);
  ParamDimension* dim = nullptr;
  // The PartID argument carries the address of a pointer, and the answer is written through it.
  // The angle leaf fills in its dimension.
  PartID part = reinterpret_cast<PartID>(&dim);
  (*node)(3)->NotifyRefChanged(FOREVER, nullptr, part, REFMSG_GET_PARAM_DIM);
  EXPECT_EQ(dim, stdAngleDim);
  PartID none = 0;
  // A zero PartID gives no place to write: the call still succeeds but adds the second report.
  EXPECT_EQ((*node)(3)->NotifyRefChanged(FOREVER, nullptr, none, REFMSG_GET_PARAM_DIM), REF_SUCCEED);
  EXPECT_EQ(reports.Assertions(), 2);
}

TEST_F(TreeTest, LeafValuesTruncateAndReadBackAsStored) {
  JDataLeafBase* size = Leaf(0);
  struct Case {
    float v;
    int truncated;
  };
  // Conversion to integer cuts toward zero rather than rounding: -2.9 becomes -2, not -3.
  for (Case c : {Case{2.9f, 2}, Case{-2.9f, -2}, Case{0.5f, 0}}) {
    size->SetValue(0, c.v);
    EXPECT_EQ(size->GetIValue(0), c.truncated) << c.v;
  }
  EXPECT_EQ(Leaf(5)->GetParamDimension(0), stdPercentDim);
  EXPECT_EQ(Leaf(2)->GetParamDimension(0), defaultDim);

  // With animation on, setting values at two times creates keys instead of replacing one constant.
  AnimateOn();
  size->SetValue(0, 1.0f);
  size->SetValue(160, 3.0f);
  AnimateOff();
  // Time 80 is halfway between the keys at 0 and 160, so the value is (1 + 3) / 2 = 2.
  EXPECT_EQ(size->GetFValue(80), 2.0f);
  EXPECT_EQ(size->GetFValue(160), 3.0f);
  EXPECT_TRUE(size->IsAnimated());
  float value = 0, most = 0;
  // Gives two answers: the value at the asked time, 1, and the greatest value over the animation,
  // 3.
  size->GetValueMax(0, value, most);
  EXPECT_EQ(value, 1.0f);
  EXPECT_EQ(most, 3.0f);

  // A Point3 leaf is not read as a float.
  EXPECT_EQ(Leaf(1)->GetFValue(0), 0.0f);
  // The read of the wrong type answered 0 and raised the single report of this test.
  EXPECT_EQ(reports.Assertions(), 1);
}

TEST_F(TreeTest, AssignControllerReplacesAndNotifies) {
  JDataLeafBase* size = Leaf(0);
  Listener* l = new Listener(size);
  Control* c = NewDefaultFloatController();
  float v = 4.0f;
  c->SetValue(0, &v);
  // On success, answered by 1, the leaf takes over the controller, so c is not deleted here.
  EXPECT_EQ(size->AssignController(c, 0), 1);
  EXPECT_EQ(size->GetController(), c);
  EXPECT_EQ(size->GetFValue(0), 4.0f);
  // The order matters to listeners: first that the controller was exchanged, then the general
  // change.
  EXPECT_EQ(l->messages, (std::vector<RefMessage>{REFMSG_CONTROLREF_CHANGE, REFMSG_CHANGE}));
  // A Point3 controller does not fit a float leaf.
  Control* p3 = NewDefaultPoint3Controller();
  EXPECT_EQ(size->AssignController(p3, 0), 0);
  // A refused controller leaves the current one in place, and p3 still belongs to the caller, who
  // deletes it.
  EXPECT_EQ(size->GetController(), c);
  p3->DeleteMe();
  l->DeleteMe();
}

TEST_F(TreeTest, SubtexAndHolder) {
  auto* sub = Create_JSubtex();
  ASSERT_NE(sub, nullptr);
  sub->SetName("Map");
  auto* map = new Texmap;
  map->SetName("Noise");
  sub->MakeRefByID(FOREVER, 0, map);
  // The shown name joins the slot's own name and that of the map in it.
  EXPECT_STREQ(sub->SubAnimName(0), "Map: Noise");
  EXPECT_EQ(sub->NumSubs(), 1);
  sub->DeleteMe();  // takes the map with it

  TVDummyControl* holder = Create_TVDummyControl();
  ASSERT_NE(holder, nullptr);
  Control* notTree = NewDefaultFloatController();
  // The holder accepts a tree node as its target, not a plain float controller.
  EXPECT_EQ(holder->MakeRefByID(FOREVER, 0, notTree), REF_FAIL);
  notTree->DeleteMe();  // a refused target stays the caller's
  EXPECT_EQ(holder->Tree(), nullptr);
  EXPECT_EQ(holder->MakeRefByID(FOREVER, 0, node), REF_SUCCEED);
  // Cloning the holder clones its tree as well: the copy has a tree, and it is not the same node.
  auto* copy = dynamic_cast<TVDummyControl*>(holder->Clone(NoRemap()));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Tree(), nullptr);
  EXPECT_NE(copy->Tree(), node);
  EXPECT_EQ(copy->ClassID(), Class_ID(0x2A100BDF, 0x7ACF24D9));
  copy->DeleteMe();
  holder->DeleteMe();  // the tree goes with its holder
  // The holder has deleted the node; without this line TearDown would delete it again.
  node = nullptr;
}

// The class ids are the type tags of every stored file: each descriptor's, in list order.
TEST(RegistryTest, ClassIdsInListOrder) {
  RegisterTreeClasses();
  const Class_ID ids[] = {{0x55756B07, 0x16AD0D15}, {0x36193D67, 0x43815853}, {0x549C7750, 0x2FDB75B8},
                          {0x36CB2D8D, 0x40B60A9F}, {0x611F0BCA, 0x78D42A43}, {0x5D656B80, 0x76F60770},
                          {0x54A03885, 0x45395460}, {0x7265232F, 0x215B736B}, {0x41BE1C7A, 0x6ED25117},
                          {0x27A11519, 0x625449AB}, {0x2DC57967, 0x7A8D75AB}, {0x6AE30B7D, 0x37903626},
                          {0x2A100BDF, 0x7ACF24D9}, {0x181D5EE1, 0x69B06262}, {0x15CA4601, 0x62E43DD1},
                          {0x26450C71, 0x6C00010D}};
  // Stops here if the count is off, because the loop would otherwise use descriptors that do not
  // exist.
  ASSERT_EQ(LibNumberClasses(), 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(LibClassDesc(i)->ClassID(), ids[i]) << LibClassDesc(i)->ClassName();
    // Entry 12, TVDummyControl, is the one class with another superclass.
    EXPECT_EQ(LibClassDesc(i)->SuperClassID(), i == 12 ? 0x9008u : 0x200u) << LibClassDesc(i)->ClassName();
  }
}

TEST(RegistryTest, DescriptorsAndLoadingState) {
  RegisterTreeClasses();
  ASSERT_EQ(LibNumberClasses(), 16);
  // Both ends just outside the range 0 to 15 answer null.
  EXPECT_EQ(LibClassDesc(-1), nullptr);
  EXPECT_EQ(LibClassDesc(16), nullptr);
  const char* names[] = {"JFloatData",     "JWorldData",   "JAngleData",   "JColorData",    "JPercentData", "JBoolData",
                         "JFloat3Data",    "JWorld3Data",  "JColor3Data",  "JPercent3Data", "JBinaryData",  "JSubtex",
                         "TVDummyControl", "JFlagCtlData", "JFlagSetData", "JGradCtlData"};
  for (int i = 0; i < 16; ++i) {
    EXPECT_STREQ(LibClassDesc(i)->ClassName(), names[i]);
    EXPECT_FALSE(LibClassDesc(i)->IsPublic());
    EXPECT_EQ(LibClassDesc(i)->HInstance(), TavrinInstance());
  }
  EXPECT_EQ(LibVersion(), 118620928u);
  EXPECT_TRUE(CustomControlsInitialized(TavrinInstance()));

  // Marks the next creation as part of loading a file: that object comes without a controller. The
  // creation also uses the mark up, so the state reads 0 afterwards and the second object gets its
  // controller as usual.
  JLoading(1);
  JFloatData* loading = Create_JFloatData();
  EXPECT_EQ(JLoading(-1), 0);
  JFloatData* normal = Create_JFloatData();
  ASSERT_TRUE(loading && normal);
  EXPECT_EQ(loading->GetController(), nullptr);
  EXPECT_NE(normal->GetController(), nullptr);
  EXPECT_EQ(normal->GetCD(), LibClassDesc(0));
  loading->DeleteMe();
  normal->DeleteMe();

  // The state belongs to the thread that set it.
  JLoading(1);
  int seen = -1;
  std::thread([&] { seen = JLoading(-1); }).join();
  EXPECT_EQ(seen, 0);
  // Setting a state returns the one it replaces: still 1 on this thread. The 0 also clears it, so
  // later tests create objects in the normal way.
  EXPECT_EQ(JLoading(0), 1);
}

// A class whose construction runs out of memory.
class Starved : public JDataNode {
 public:
  // The throw comes from the constructor, so no object is ever completed and GetCD is not reached.
  explicit Starved(int) { throw std::bad_alloc(); }
  JClassDescBase* GetCD() override { return nullptr; }
};

TEST(RegistryTest, CreateAnswersNullWhenMemoryRunsOut) {
  static JClassDesc<Starved, ReferenceTargetRTTI> cd(0, "Starved", REF_TARGET_CLASS_ID, Class_ID(0x57A1, 0x57A2), "");
  // Create must turn the exception into null for both kinds of call, with the loading argument 0
  // and 1.
  EXPECT_EQ(cd.Create(0), nullptr);
  EXPECT_EQ(cd.Create(1), nullptr);
  // Checked at compile time: a JLoad can be neither copied nor assigned.
  static_assert(!std::is_copy_constructible_v<JLoad> && !std::is_copy_assignable_v<JLoad>);
}

TEST(RegistryTest, TavrinLoadsThroughPluginLoader) {
  std::string err;
  const PluginModule* m = PluginLoader::Load(TAVRIN_MODULE_PATH, &err);
  ASSERT_NE(m, nullptr) << err;
  EXPECT_EQ(m->numClasses, 16);
  // Loading the module also enters its classes in the registry, where they are found by superclass
  // and class id together.
  EXPECT_NE(ClassRegistry::Instance().Find(CTRL_USERTYPE_CLASS_ID, Class_ID(0x2A100BDF, 0x7ACF24D9)), nullptr);
  // Loading the same path again gives back the same module entry.
  EXPECT_EQ(PluginLoader::Load(TAVRIN_MODULE_PATH, &err), m);
  EXPECT_EQ(PluginLoader::Load("/nonexistent/libNope.so", &err), nullptr);
  // After a failed load the error text must name the file.
  EXPECT_NE(err.find("libNope"), std::string::npos);
}

TEST(AssertTest, YesNoBoxBecomesReport) {
  ReportCounter reports;
  // Returns the condition it was given. The true one stays silent; the false one raises the single
  // message counted below.
  EXPECT_EQ(jassert(1, "fine", "f.cpp", 1), 1);
  EXPECT_EQ(jassert(0, "broken", "f.cpp", 2), 0);
  EXPECT_EQ(reports.Messages(), 1);
  EXPECT_EQ(reports.LastCaption(), "Assertion failed");
}

}  // namespace

namespace {

TEST_F(TreeTest, ModuleTextsAndByteResources) {
  // A reference to the module's own handle, so a handle created here stays set after the test; one
  // that already exists is kept.
  HINSTANCE& self = ThisModuleInstance();
  if (!self) self = CreateModuleInstance("tests");
  AddModuleString(self, 501, "Glow Size");
  const unsigned char bytes[] = {1, 0, 0, 0};
  AddModuleRCData(self, 502, bytes, sizeof bytes);

  EXPECT_EQ(node->GetInstanceHandle(), self);
  // This form of Add takes a string id instead of a name and looks it up in the module's texts.
  node->Add(new JFloatData(0), 501);
  EXPECT_STREQ(node->GetName(node->Count() - 1), "Glow Size");

  // A text stays where it is, whichever thread asks and whatever is added later.
  const char* text = JLoadString(self, 501);
  const char* other = nullptr;
  std::thread([&] { other = JLoadString(self, 501); }).join();
  // A hundred more texts could make the storage move; the checks below require the first pointer
  // to stay valid, since callers may keep it.
  for (int id = 600; id < 700; ++id) AddModuleString(self, id, "more");
  EXPECT_EQ(other, text);
  EXPECT_EQ(JLoadString(self, 501), text);
  // An unknown id and a null module both give an empty string, not null, so the result can be used
  // without a test.
  EXPECT_STREQ(JLoadString(self, 999), "");
  EXPECT_STREQ(JLoadString(nullptr, 501), "");

  std::size_t size = 0;
  EXPECT_NE(Load_RCDATA(self, 502, &size), nullptr);
  EXPECT_EQ(size, sizeof bytes);
  // Unlike texts, missing bytes give null; the size is also set to 0, so the 4 from the call
  // before does not linger.
  EXPECT_EQ(Load_RCDATA(self, 503, &size), nullptr);
  EXPECT_EQ(size, 0u);
  node->LoadResource(self, 502);
  EXPECT_EQ(node->ResourceSize(), sizeof bytes);
  // Stops here on null, because memcmp would read through the pointer.
  ASSERT_NE(node->ResourceData(), nullptr);
  EXPECT_EQ(std::memcmp(node->ResourceData(), bytes, sizeof bytes), 0);
}

}  // namespace
