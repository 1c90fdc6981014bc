// Settings streams from a damaged or hostile file: each loads whole or is refused whole with one
// report, never a partial tree; nodes created for loading build nothing the stream will fill.
#include <gtest/gtest.h>

#include <memory>

#include "host/classdesc.h"
#include "hostile_streams.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/plugin.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"
#include "tavrin/plugin.h"
#include "tree_fixture.h"

namespace {

struct Deleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
using Owned = std::unique_ptr<ReferenceMaker, Deleter>;

class HostileStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TavrinRegisterClasses();
    KelvoRegisterClasses();
  }
};

TEST_F(HostileStreamTest, EachLoadsWholeOrIsRefusedWithOneReport) {
  for (const hostile::Case& c : hostile::Cases(kJLoadMaxChildSlots)) {
    ReportCounter reports;
    Owned root(LoadRefMaker(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(root != nullptr, c.loads) << c.name;
    EXPECT_EQ(reports.Messages(), c.loads ? 0 : 1) << c.name;
    if (!c.loads) {
      EXPECT_EQ(reports.LastCaption(), "Load Error") << c.name;
    }
  }
}

TEST_F(HostileStreamTest, NodesCreatedForLoadingBuildNoChildren) {
  for (int i = 0; i < LibNumberClasses(); ++i) {
    ClassDesc* cd = LibClassDesc(i);
    if (cd->SuperClassID() != REF_TARGET_CLASS_ID) continue;
    HostObject* made = cd->Create(1);
    auto* node = dynamic_cast<JDataNode*>(made);
    ASSERT_NE(node, nullptr) << cd->ClassName();
    EXPECT_EQ(node->Count(), 0) << cd->ClassName();
    node->DeleteMe();
  }
}

// A focus root whose slot 4 (a size leaf, 30 by default) is a leaf stored without its
// controller, or an id naming no entry; slots 0..3 are null. Either loads, slot 4 reads its
// default, and one warning tells.
TEST_F(HostileStreamTest, LenientWhereTheFormatAllows) {
  using namespace hostile;
  struct Case {
    const char* name;
    std::uint32_t slot4;
  };
  for (const Case& c : {Case{"leaf without controller", 1}, Case{"id naming no entry", 99}}) {
    const Bytes bytes = Stream(Cat(
        {Entry(kFocusRoot, {2, 2, 2, 2, c.slot4}, ItemChunks(5)), Entry(kFloatLeaf, {}, ItemChunks()), EmptyEntry()}));
    ReportCounter reports;
    Owned root(LoadRefMaker(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto* focus = dynamic_cast<KVFocus_Data*>(root.get());
    ASSERT_NE(focus, nullptr) << c.name;
    EXPECT_EQ(reports.Messages(), 1) << c.name;
    EXPECT_EQ(reports.LastCaption(), "Load Warning") << c.name;
    EXPECT_EQ(focus->Child(0), nullptr) << c.name;
    auto* size = dynamic_cast<JFloatData*>((*focus)(4));
    ASSERT_NE(size, nullptr) << c.name;
    EXPECT_EQ(size->GetFValue(0), 30.0f) << c.name;
    EXPECT_EQ(reports.Assertions(), 0) << c.name;
  }
}

}  // namespace
