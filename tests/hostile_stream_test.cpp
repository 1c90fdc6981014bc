// Settings streams from a damaged or hostile file: each loads whole or is refused whole with one
// report, never a partial tree; nodes created for loading build nothing the stream will fill.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/classdesc.h"
#include "hostile_streams.h"
#include "kelvo/flare/flare_data.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/hilight/hilight_data.h"
#include "kelvo/plugin.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"
#include "tavrin/gradient/gradctl.h"
#include "tavrin/plugin.h"
#include "tree_fixture.h"

namespace {

struct Deleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
using Owned = std::unique_ptr<ReferenceMaker, Deleter>;

// Every registered class whose objects are parameter nodes.
std::vector<ClassDesc*> NodeClasses() {
  std::vector<ClassDesc*> nodes;
  for (const RegisteredClass& c : ClassRegistry::Instance().Classes()) {
    if (c.desc->SuperClassID() != REF_TARGET_CLASS_ID) continue;
    HostObject* made = c.desc->Create(1);
    if (dynamic_cast<JDataNode*>(made)) nodes.push_back(c.desc);
    if (auto* rm = dynamic_cast<ReferenceMaker*>(made))
      rm->DeleteMe();
    else if (made)
      made->DeleteThis();
  }
  return nodes;
}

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
    if (c.loads) {
      EXPECT_NE(reports.LastCaption(), "Load Error") << c.name;
    } else {
      EXPECT_EQ(reports.Messages(), 1) << c.name;
      EXPECT_EQ(reports.LastCaption(), "Load Error") << c.name;
    }
  }
}

TEST_F(HostileStreamTest, NodesCreatedForLoadingBuildNoChildren) {
  const std::vector<ClassDesc*> nodes = NodeClasses();
  EXPECT_GE(nodes.size(), 24u);  // Kelvo's 21 and the three gradient classes
  for (ClassDesc* cd : nodes) {
    auto* node = dynamic_cast<JDataNode*>(cd->Create(1));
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

// With KELVO_WRITE_SEEDS set to a folder, writes seeds for the fuzz target there: the real trees
// of three filters and a gradient, one entry of every class, and small hostile streams.
TEST_F(HostileStreamTest, WriteFuzzSeeds) {
  const char* dir = std::getenv("KELVO_WRITE_SEEDS");
  if (!dir || !*dir) GTEST_SKIP() << "KELVO_WRITE_SEEDS not set";
  using namespace hostile;
  auto writeTree = [&](const char* name, ReferenceMaker* root) {
    Owned owned(root);
    EXPECT_EQ(SaveRefMaker(root, (std::filesystem::path(dir) / name).c_str()), 1) << name;
  };
  auto writeBytes = [&](const char* name, const Bytes& b) {
    std::FILE* f = std::fopen((std::filesystem::path(dir) / name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size()) << name;
    std::fclose(f);
  };
  writeTree("glow_defaults", Create_KVGlow_Data());
  writeTree("hilight_defaults", Create_KVHilight_Data());
  writeTree("focus_defaults", Create_KVFocus_Data());
  writeTree("gradient_defaults", Create_JGradCtlData());
  // A flare root first, then one entry of every node class of both libraries, each claiming a
  // few children.
  Bytes every = Entry(kFlareRoot, {}, ItemChunks(3));
  for (ClassDesc* cd : NodeClasses()) every = Cat({every, Entry(cd->ClassID(), {}, ItemChunks(4))});
  writeBytes("every_node_class", Stream(every));
  writeBytes("flare_roots", FlareRoots(50));
  writeBytes("flag_sets_claiming_children", ClaimingFlagSets(30));
  writeBytes("tiny_entries", TinyEntries(2000));
  writeBytes("chain_512", Chain(512));
  writeBytes("leaf_without_controller", Stream(Cat({Entry(kFocusRoot, {2, 2, 2, 2, 1}, ItemChunks(5)),
                                                    Entry(kFloatLeaf, {}, ItemChunks()), EmptyEntry()})));
  writeBytes("id_naming_no_entry", Stream(Cat({Entry(kFocusRoot, {2, 2, 2, 2, 99}, ItemChunks(5)),
                                               Entry(kFloatLeaf, {}, ItemChunks()), EmptyEntry()})));
}

}  // namespace
