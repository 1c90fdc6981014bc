// Queue files: a queue written and read back keeps its filters, order, switches and every setting;
// text that is no queue is refused with the entry at fault, and nothing is half read.
#include <gtest/gtest.h>

#include "doc_blocks.h"
#include "queue_file.h"
#include "render_fixture.h"
#include "tavrin/data/stream.h"
#include "tree_text.h"

namespace {

// Flattens a settings tree into the bytes it saves as, so two trees can be compared by everything
// they store rather than item by item. The unique_ptr frees the block on return; a null block
// becomes an empty string.
std::string StreamBytes(JData* root) {
  std::unique_ptr<JMemBlock> block(SaveRefMaker(root));
  return block ? std::string(block->Data(), block->Size()) : std::string();
}

class QueueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration comes first, so the list taken on the next line is built with the classes in
    // place.
    RegisterKelvoClasses();
    classes_ = cli::FilterClasses();
  }
  // Builds an entry with the named filter as it is created, before any setting is changed. The
  // name must be found in classes_, because the lookup result is dereferenced at once. EXPECT is
  // used since gtest's ASSERT macros need a function that returns void.
  cli::QueueEntry Entry(const char* name, bool on) {
    std::string why;
    cli::QueueEntry e;
    e.on = on;
    EXPECT_TRUE(cli::CreateFilter(*cli::FindFilterClass(classes_, name, why), e.filter, why)) << why;
    return e;
  }
  std::vector<cli::FilterClass> classes_;
};

TEST_F(QueueFile, RoundTripKeepsOrderSwitchesAndSettings) {
  std::vector<cli::QueueEntry> queue;
  queue.push_back(Entry("focus", false));
  queue.push_back(Entry("glow", true));
  queue.push_back(Entry("glow", true));
  std::string why;
  // Only the first of the two glow entries is changed. The other keeps its created value, so
  // swapping them or sharing one tree between them would show in the byte comparison below.
  ASSERT_TRUE(cli::SetItemValue(cli::FindItem(queue[1].filter.filter->Data(), "Rend.Size", why), 0, "17", why));
  const std::string text = cli::QueueFileText(queue);
  std::vector<cli::QueueEntry> back;
  ASSERT_TRUE(cli::ParseQueueText(text, classes_, back, why)) << why;
  ASSERT_EQ(back.size(), queue.size());
  for (std::size_t i = 0; i < queue.size(); ++i) {
    EXPECT_EQ(back[i].filter.cls->shortName, queue[i].filter.cls->shortName);
    EXPECT_EQ(back[i].on, queue[i].on);
    EXPECT_EQ(StreamBytes(back[i].filter.filter->Data()), StreamBytes(queue[i].filter.filter->Data())) << i;
  }
  // Writing the queue that was read must give the same text again, which also covers anything the
  // comparisons above leave out.
  EXPECT_EQ(cli::QueueFileText(back), text);
  // back still holds three entries here, so an empty list has to replace the old contents, not add
  // to them.
  EXPECT_TRUE(cli::ParseQueueText("{\"kelvo queue\": 1, \"filters\": []}", classes_, back, why));
  EXPECT_TRUE(back.empty());
}

// The example of docs/queue.md, as the document holds it: the filters in order with their
// switches, and without "settings" each filter's defaults.
TEST_F(QueueFile, DocumentedExampleReadsAsWritten) {
  const std::string text = doc_blocks::Block(doc_blocks::ReadDoc(KELVO_DOCS "/queue.md"), "# Queue files", "json");
  ASSERT_FALSE(text.empty()) << "no example in docs/queue.md";
  std::vector<cli::QueueEntry> queue;
  std::string why;
  ASSERT_TRUE(cli::ParseQueueText(text, classes_, queue, why)) << why;
  const struct {
    const char* name;
    bool on;
  } want[] = {{"glow", true}, {"hilight", false}, {"focus", true}};
  ASSERT_EQ(queue.size(), std::size(want));
  for (std::size_t i = 0; i < queue.size(); ++i) {
    EXPECT_EQ(queue[i].filter.cls->shortName, want[i].name);
    EXPECT_EQ(queue[i].on, want[i].on);
    // The switch passed to Entry has no bearing here, as only the settings trees are compared.
    EXPECT_EQ(StreamBytes(queue[i].filter.filter->Data()), StreamBytes(Entry(want[i].name, true).filter.filter->Data()))
        << want[i].name << " has its defaults";
  }
}

TEST_F(QueueFile, TextThatIsNoQueueIsRefusedAndChangesNothing) {
  std::vector<cli::QueueEntry> glowTree;
  glowTree.push_back(Entry("glow", true));
  // A genuine glow tree, so the focus case below is refused for belonging to another filter and
  // not for being malformed.
  const std::string glowSettings = cli::TreeToJsonText(glowTree[0].filter.filter->Data(), 0, -1);
  const struct {
    std::string text, why;
  } cases[] = {
      {"not json", "not JSON"},
      {"{\"filters\": []}", "not a queue file"},
      {"{\"kelvo queue\": 2, \"filters\": []}", "not a queue file"},
      {"{\"kelvo queue\": 1}", "no \"filters\""},
      {"{\"kelvo queue\": 1, \"filters\": [{\"on\": true}]}", "filter 1: no \"filter\""},
      {"{\"kelvo queue\": 1, \"filters\": [{\"filter\": \"blur\"}]}", "filter 1: no filter \"blur\""},
      {"{\"kelvo queue\": 1, \"filters\": [{\"filter\": \"glow\", \"on\": 1}]}", "\"on\" is not true or false"},
      {"{\"kelvo queue\": 1, \"filters\": [{\"filter\": \"glow\"}, {\"filter\": \"focus\", \"settings\": " +
           glowSettings + "}]}",
       "filter 2: the settings are not of the focus filter"},
      {"{\"kelvo queue\": 1, \"filters\": [{\"filter\": \"glow\", \"settings\": {\"class\": \"Nothing\"}}]}",
       "filter 1 settings:"},
  };
  for (const auto& c : cases) {
    std::vector<cli::QueueEntry> out;
    // No case mentions hilight, so finding this one entry afterwards shows that the output was
    // left alone, even where the first filter of the text was good and the second failed.
    out.push_back(Entry("hilight", true));
    std::string why;
    EXPECT_FALSE(cli::ParseQueueText(c.text, classes_, out, why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].filter.cls->shortName, "hilight");
  }
}

}  // namespace
