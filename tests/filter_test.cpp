// The filter base: the tree behind Data() and its repair, SetData, LoadConfigure, and a render
// dispatch that reports progress and stops when asked.
#include "tavrin/filter/filter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "recording_window.h"
#include "tavrin/data/stream.h"
#include "tavrin/data/zcontrol.h"
#include "tree_fixture.h"

namespace {

// Shares JDataNode with TestNode but has a Class_ID of its own, so a tree of it differs from the
// expected one only where the class is checked.
class OtherNode : public JDataNode {
 public:
  explicit OtherNode(int) {}
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc() {
    // The descriptor is a function static, so GetCD and the registration in SetUp hand out the
    // same object for the life of the process.
    static JClassDesc<OtherNode, ReferenceTargetRTTI> cd(0, "OtherNode", REF_TARGET_CLASS_ID,
                                                         Class_ID(0x7E570003, 0x7E570004), "");
    return &cd;
  }
};

class TestDlg;

// Inverts the frame row by row, asking before each row whether to stop.
class TestFilter : public JFilter<TestNode, TestDlg> {
 public:
  const char* GetFilterDescription() override { return "Test Filter"; }
  const char* GetFilterAuthor() override { return ""; }
  const char* GetFilterCopyright() override { return ""; }
  JClassDescBase* GetCD() override { return nullptr; }
  ITrackViewNode* CreateNode() override { return refuseNode ? nullptr : JFilter::CreateNode(); }
  int RenderEffect(HWND hWnd) override {
    Bitmap* bm = SourceMap();
    if (!bm || !Data()) return 0;
    std::vector<BMM_Color_64> row(bm->Width());
    for (int y = 0; y < bm->Height(); ++y) {
      // Starts at 0 because a null window writes nothing here: Render(nullptr) then runs through
      // all rows.
      int stop = 0;
      SendMessage(hWnd, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&stop));
      if (stop) return 0;
      // Sent after the stop check and before the row is written, against the last row index, so a
      // frame of 6 rows ends at (5, 5).
      SendMessage(hWnd, FLT_PROGRESS, y, bm->Height() - 1);
      bm->GetLinearPixels(0, y, bm->Width(), row.data());
      for (auto& p : row) p.r = static_cast<USHORT>(65535 - p.r);
      if (!bm->PutPixels(0, y, bm->Width(), row.data())) return 0;
    }
    return 1;
  }
  bool refuseNode = false;
};

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTreeClasses();
    // The static initialiser registers the class once per process, although SetUp runs before each
    // test.
    static bool other = ClassRegistry::Instance().Register(OtherNode::Desc(), "tests", 1);
    (void)other;
  }
  // Reaches what holds the tree behind Data(): item 0 of the node. The cast gives null when a test
  // has put another kind of controller there.
  TVDummyControl* Holder() { return dynamic_cast<TVDummyControl*>(filter.Node()->GetController(0)); }
  TestFilter filter;
  ReportCounter reports;
};

TEST_F(FilterTest, DataCreatesAttachesAndKeepsADefaultTree) {
  EXPECT_EQ(filter.GetFilterVersion(), 200u);
  EXPECT_EQ(filter.GetFilterCapabilities(), 7u);
  JData* tree = filter.Data();
  ASSERT_NE(dynamic_cast<TestNode*>(tree), nullptr);
  EXPECT_EQ(tree->GetBypassThis(), 1);
  ASSERT_NE(filter.Node(), nullptr);
  EXPECT_EQ(filter.Node()->NumItems(), 1);
  EXPECT_STREQ(filter.Node()->GetName(0), "");
  ASSERT_NE(Holder(), nullptr);
  EXPECT_EQ(Holder()->GetReference(0), tree);
  EXPECT_EQ(filter.Data(), tree);
  filter.FilterUpdate();
  EXPECT_EQ(filter.Data(), tree);
}

TEST_F(FilterTest, DataRepairsAForeignOrBrokenNode) {
  filter.Data();
  ITrackViewNode* node = filter.Node();
  // A tree of another class, a controller that is not a holder, an empty holder, no item at all.
  std::vector<std::function<void()>> breakages = {
      [&] { Holder()->ReplaceReference(0, new OtherNode(0)); },
      [&] {
        node->RemoveItem(0);
        node->AddController(NewDefaultFloatController(), "x");
      },
      [&] { Holder()->DeleteReference(0); },
      [&] { node->RemoveItem(0); },
  };
  for (std::size_t i = 0; i < breakages.size(); ++i) {
    // Each breakage starts from a repaired tree, since two of them write through Holder() and need
    // it non-null.
    filter.Data();
    breakages[i]();
    // The surplus item gives the count of 1 below its meaning: repair has to drop what does not
    // belong as well as restore the holder, and do so inside the same node, which was fetched
    // before the damage.
    node->AddController(NewDefaultFloatController(), "extra");
    JData* tree = filter.Data();
    EXPECT_NE(dynamic_cast<TestNode*>(tree), nullptr) << i;
    EXPECT_EQ(node->NumItems(), 1) << i;
    EXPECT_EQ(Holder()->GetReference(0), tree) << i;
  }
  EXPECT_EQ(reports.Assertions(), 0);
}

TEST_F(FilterTest, NoNodeReportsAndAnswersNull) {
  filter.refuseNode = true;
  EXPECT_EQ(filter.Data(), nullptr);
  EXPECT_EQ(reports.Assertions(), 1);
  auto* tree = new TestNode(0);
  EXPECT_EQ(filter.SetData(tree, 1), nullptr);  // nothing to install into: the caller keeps it
  EXPECT_EQ(tree->NumDependents(), 0);
  tree->DeleteMe();
}

TEST_F(FilterTest, SetDataReplacesOrHandsBackTheOldTree) {
  JData* first = filter.Data();
  // Installing the tree already in place changes nothing and returns null, so a caller that
  // deletes whatever comes back cannot delete the live tree.
  EXPECT_EQ(filter.SetData(first, 0), nullptr);
  EXPECT_EQ(filter.Data(), first);

  auto* second = new TestNode(0);
  EXPECT_EQ(filter.SetData(second, 0), first);  // kept alive for the caller
  EXPECT_EQ(filter.Data(), second);
  EXPECT_EQ(second->GetBypassThis(), 1);
  // No dependents are left once the holder has let go, so deleting the old tree falls to the
  // caller.
  EXPECT_EQ(first->NumDependents(), 0);
  first->DeleteMe();

  auto* third = new TestNode(0);
  EXPECT_EQ(filter.SetData(third, 1), nullptr);
  EXPECT_EQ(filter.Data(), third);
}

TEST_F(FilterTest, LoadConfigureTakesOnlyATreeOfItsClass) {
  JData* tree = filter.Data();
  EXPECT_EQ(filter.EvaluateConfigure(), 0u);
  EXPECT_EQ(filter.SaveConfigure(nullptr), 1);
  // LoadConfigure answers 1 for null, refused and accepted blocks alike, so the checks below look
  // at Data() to tell which happened.
  EXPECT_EQ(filter.LoadConfigure(nullptr), 1);

  // The block is the stream's raw bytes.
  std::vector<char> garbage(16, 0);
  EXPECT_EQ(filter.LoadConfigure(garbage.data()), 1);
  EXPECT_EQ(filter.Data(), tree);

  auto* other = new OtherNode(0);
  JMemBlock* foreign = SaveRefMaker(other);
  other->DeleteMe();
  EXPECT_EQ(filter.LoadConfigure(foreign->Data()), 1);
  EXPECT_EQ(filter.Data(), tree);
  delete foreign;

  auto* saved = new TestNode(0);
  // 42 marks this tree; it is deleted before the load, so the value can only come back through the
  // block.
  dynamic_cast<JFloatData*>((*saved)(0))->SetValue(0, 42.0f);
  JMemBlock* block = SaveRefMaker(saved);
  saved->DeleteMe();
  // The sized form reads nothing past its size: one byte short is no stream.
  EXPECT_EQ(filter.LoadConfigure(block->Data(), block->Size() - 1), 1);
  EXPECT_EQ(filter.Data(), tree);
  EXPECT_EQ(filter.LoadConfigure(block->Data()), 1);
  delete block;
  auto* loaded = dynamic_cast<TestNode*>(filter.Data());
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded, tree);
  EXPECT_EQ(dynamic_cast<JFloatData*>((*loaded)(0))->GetFValue(0), 42.0f);
}

TEST_F(FilterTest, RenderStopsAfterSomeRowsKeepingThemWritten) {
  Bitmap frame(4, 6);
  frame.Fill(1000, 0, 0, 65535);
  filter.SetSource(&frame);
  RecordingWindow wnd;
  // Rows 0 to 2 pass the check and are inverted, 65535 - 1000 = 64535. The check for row 3 answers
  // stop, so rows 3 to 5 keep 1000 and Render gives 0.
  wnd.stopAfter = 3;
  EXPECT_EQ(filter.Render(&wnd), 0);
  BMM_Color_64 px;
  for (int y = 0; y < 6; ++y) {
    frame.GetPixels(2, y, 1, &px);
    EXPECT_EQ(px.r, y < 3 ? 64535 : 1000) << y;
  }
  ASSERT_EQ(wnd.progress.size(), 3u);
  EXPECT_EQ(wnd.progress.back(), std::make_pair(2, 5));

  RecordingWindow all;
  EXPECT_EQ(filter.Render(&all), 1);
  EXPECT_EQ(filter.Render(nullptr), 1);  // no window: no messages, no stop
}

}  // namespace
