// Parameter trees through the settings stream: round trips, older files, and damaged bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/anim_time.h"
#include "tavrin/data/stream.h"
#include "tavrin/data/zcontrol.h"
#include "tree_fixture.h"

namespace {

struct Deleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
using Owned = std::unique_ptr<ReferenceMaker, Deleter>;

std::uint32_t U32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

class TreeStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTreeClasses(); }
  void TearDown() override { AnimateOff(); }

  // Children: the eight defaults, an animated shared leaf at 8 that `inner` (9) also holds,
  // and a null slot at 10.
  TestNode* BuildTree() {
    auto* root = new TestNode(0);
    auto* size = dynamic_cast<JFloatData*>((*root)(0));
    AnimateOn();
    size->SetValue(0, 1.0f);
    size->SetValue(320, 9.0f);
    AnimateOff();
    Point3 c(0.1f, 0.2f, 0.3f);
    dynamic_cast<JColor3Data*>((*root)(1))->SetValue(0, c);
    dynamic_cast<JBinaryData*>((*root)(4))->SetText("a title");
    (*root)(5)->SetBypassThis(1);
    // Distinct values in every other numeric leaf: On, Angle, Spread, Distance, Later.
    for (auto [i, v] : {std::pair{2, 1.0f}, {3, 0.5f}, {5, 0.25f}, {6, 12.5f}, {7, -3.0f}})
      dynamic_cast<JDataLeafBase*>((*root)(i))->SetValue(0, v);
    auto* shared = new JPercentData(0);
    shared->SetValue(0, 0.75f);
    root->Add(shared, "Shared");
    auto* inner = new TestNode(0);
    inner->ReplaceReference(2, shared);
    root->Add(inner, "Inner");
    root->SetNumRefs(11);
    return root;
  }

  void ExpectTree(ReferenceMaker* loaded) {
    auto* root = dynamic_cast<TestNode*>(loaded);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Count(), 11);
    auto* size = dynamic_cast<JFloatData*>(root->Child(0));
    ASSERT_NE(size, nullptr);
    Control* keys = size->GetController();
    ASSERT_EQ(keys->NumKeys(), 2);
    float first = 0, last = 0;
    keys->GetKeyValue(0, &first);
    keys->GetKeyValue(1, &last);
    EXPECT_EQ(std::make_pair(keys->GetKeyTime(0), first), std::make_pair(0, 1.0f));
    EXPECT_EQ(std::make_pair(keys->GetKeyTime(1), last), std::make_pair(320, 9.0f));
    EXPECT_EQ(size->GetFValue(160), 5.0f);
    for (auto [i, v] : {std::pair{2, 1.0f}, {3, 0.5f}, {5, 0.25f}, {6, 12.5f}, {7, -3.0f}})
      EXPECT_EQ(dynamic_cast<JDataLeafBase*>(root->Child(i))->GetFValue(0), v) << i;
    Point3 c;
    dynamic_cast<JColor3Data*>(root->Child(1))->GetValue(0, c);
    EXPECT_EQ(c, Point3(0.1f, 0.2f, 0.3f));
    EXPECT_STREQ(dynamic_cast<JBinaryData*>(root->Child(4))->GetText(), "a title");
    EXPECT_TRUE(root->Child(5)->GetBypassThis());
    // Names are not stored: they come back from the class's defaults.
    EXPECT_STREQ(root->GetName(0), "Size");
    auto* inner = dynamic_cast<TestNode*>(root->Child(9));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->Child(2), root->Child(8));  // one object again
    EXPECT_EQ(dynamic_cast<JPercentData*>(root->Child(8))->GetFValue(0), 0.75f);
    EXPECT_EQ(root->Child(10), nullptr);
  }
};

TEST_F(TreeStreamTest, RoundTripThroughBlockAndFile) {
  Owned root(BuildTree());
  std::unique_ptr<JMemBlock> block(SaveRefMaker(root.get()));
  ASSERT_NE(block, nullptr);
  Owned loaded(LoadRefMaker(block.get()));
  ExpectTree(loaded.get());

  // Saving what was loaded gives the same bytes.
  std::unique_ptr<JMemBlock> again(SaveRefMaker(loaded.get()));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(*again == *block);

  auto path = std::filesystem::temp_directory_path() / "kelvo_tree_stream_test.kvg";
  ASSERT_EQ(SaveRefMaker(root.get(), path.c_str()), 1);
  Owned fromFile(LoadRefMakerFromFile(path.c_str()));
  ExpectTree(fromFile.get());
  std::filesystem::remove(path);
  EXPECT_EQ(LoadRefMakerFromFile(path.c_str()), nullptr);
  EXPECT_EQ(SaveRefMaker(root.get(), "/nonexistent-dir/x.kvg"), 0);
}

TEST_F(TreeStreamTest, SingleLeafWritesLeafThenController) {
  Owned leaf(Create_JFloatData());
  std::unique_ptr<JMemBlock> block(SaveRefMaker(leaf.get()));
  ASSERT_NE(block, nullptr);
  const char* d = block->Data();
  // root header, empty chunk 1, object table chunk 2 whose entries start at 24
  ASSERT_EQ(U32(d + 4), block->Size() - 8);
  std::size_t at = 24;
  std::vector<Class_ID> ids;
  while (at + 8 <= block->Size()) {
    ids.emplace_back(U32(d + at + 16), U32(d + at + 20));  // entry header, then chunk 1's header
    at += 8 + U32(d + at + 4);
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], Class_ID(0x55756B07, 0x16AD0D15));
  EXPECT_EQ(ids[1], FLOAT_CONTROL_CLASS_ID);
}

TEST_F(TreeStreamTest, OlderFileGainsDefaultChildren) {
  Owned root(new TestNode(0));
  dynamic_cast<TestNode*>(root.get())->SetNumRefs(5);
  std::unique_ptr<JMemBlock> block(SaveRefMaker(root.get()));
  Owned loaded(LoadRefMaker(block.get()));
  auto* node = dynamic_cast<TestNode*>(loaded.get());
  ASSERT_NE(node, nullptr);
  ExpectDefaultChild7(node);
}

// Every truncation and every single damaged byte of a real tree's stream loads as null or as a
// whole tree; the sanitizer build checks that nothing is read out of bounds or leaked.
TEST_F(TreeStreamTest, DamagedStreamsNeverCrashOrLeak) {
  ReportCounter quiet;
  Owned root(BuildTree());
  std::unique_ptr<JMemBlock> block(SaveRefMaker(root.get()));
  ASSERT_NE(block, nullptr);
  std::vector<char> bytes(block->Data(), block->Data() + block->Size());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<char> cut(bytes.begin(), bytes.begin() + n);  // its own allocation, so overreads show
    Owned r(LoadRefMaker(cut.data(), cut.size()));
    EXPECT_EQ(r.get(), nullptr) << "truncated to " << n;
  }
  int loaded = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    for (unsigned char flip : {0xFFu, 0x01u, 0x80u}) {
      std::vector<char> bad = bytes;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      Owned r(LoadRefMaker(bad.data(), bad.size()));
      if (r) {
        ++loaded;
        std::unique_ptr<JMemBlock> resaved(SaveRefMaker(r.get()));  // a loaded graph is whole
        EXPECT_NE(resaved, nullptr);
      }
    }
  EXPECT_GT(loaded, 0);  // damage inside values still loads
}

// Seeds for the settings-stream fuzz target: real trees and leaves, written only on request.
TEST_F(TreeStreamTest, WriteFuzzSeeds) {
  // Into KELVO_WRITE_SEEDS when set; else into a scratch folder, so every run checks that the
  // seeds are written and read back.
  const char* env = std::getenv("KELVO_WRITE_SEEDS");
  const bool scratch = !env || !*env;
  const std::filesystem::path dir =
      scratch ? std::filesystem::temp_directory_path() / ("kelvo_seeds_" + std::to_string(getpid())) : env;
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, ReferenceMaker* root) {
    Owned owned(root);
    const std::string path = (dir / name).string();
    EXPECT_EQ(SaveRefMaker(root, path.c_str()), 1) << name;
    ReferenceMaker* back = LoadRefMakerFromFile(path.c_str());
    EXPECT_NE(back, nullptr) << name;
    if (back) back->DeleteMe();
  };
  write("tree", BuildTree());
  TVDummyControl* holder = Create_TVDummyControl();
  holder->MakeRefByID(FOREVER, 0, BuildTree());
  write("tree_in_holder", holder);
  auto* blob = Create_JBinaryData();
  blob->SetText("Omni01\0Omni02");
  write("blob", blob);
  auto* subtex = Create_JSubtex();
  subtex->SetName("Map");
  write("subtex", subtex);
  if (scratch) std::filesystem::remove_all(dir);
}

}  // namespace
