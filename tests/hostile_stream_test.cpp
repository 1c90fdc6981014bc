// Settings streams from a damaged or hostile file: each loads whole or is refused whole with one
// report, never a partial tree; nodes created for loading build nothing the stream will fill.
#include <gtest/gtest.h>

#include <memory>

#include "host/classdesc.h"
#include "hostile_streams.h"
#include "kelvo/plugin.h"
#include "tavrin/data/datanode.h"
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

}  // namespace
