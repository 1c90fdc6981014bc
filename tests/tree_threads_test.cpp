// One tree, an editing thread and a render thread, as the editor's previews run them: renders
// read snapshots, and what the threads still share (controller keys through the clone, default
// children, the class registry, undo) holds up. The race-detector build checks these for races.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/anim_time.h"
#include "host/classdesc.h"
#include "host/hold.h"
#include "kelvo/flare/flare_data.h"
#include "kelvo/plugin.h"
#include "tavrin/data/sharing.h"
#include "tavrin/gradient/gradctl.h"
#include "tavrin/plugin.h"

namespace {

// Snapshots handed from the editing thread to the render thread, with what each must render.
struct Handover {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::pair<JTreeSnapshot, std::vector<BMM_Color_24>>> queue;
  bool done = false;

  void Put(JTreeSnapshot s, std::vector<BMM_Color_24> expected) {
    std::lock_guard<std::mutex> hold(lock);
    queue.emplace_back(std::move(s), std::move(expected));
    ready.notify_one();
  }
  bool Take(JTreeSnapshot& s, std::vector<BMM_Color_24>& expected) {
    std::unique_lock<std::mutex> hold(lock);
    ready.wait(hold, [&] { return done || !queue.empty(); });
    if (queue.empty()) return false;
    s = std::move(queue.front().first);
    expected = std::move(queue.front().second);
    queue.pop_front();
    return true;
  }
  void Finish() {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    ready.notify_one();
  }
};

constexpr int kWidth = 64;

std::vector<BMM_Color_24> RenderRow(JGradCtlData* g, TimeValue t) {
  std::vector<BMM_Color_24> row(kWidth);
  g->Render(row.data(), t, kWidth, 1, 1.0f, 0);
  return row;
}

bool Same(const std::vector<BMM_Color_24>& a, const std::vector<BMM_Color_24>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
  return true;
}

class TreeThreadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TavrinRegisterClasses();
    KelvoRegisterClasses();
  }
  void TearDown() override { AnimateOff(); }
};

// The editor keys a flag's colour while a render thread renders snapshots: each snapshot
// renders what the original showed when it was taken, whatever was keyed since.
TEST_F(TreeThreadsTest, SnapshotsRenderWhatTheyWereWhileTheOriginalIsKeyed) {
  JGradCtlData* grad = Create_JGradCtlData();
  ASSERT_NE(grad, nullptr);
  Handover handover;
  std::atomic<int> rendered{0}, wrong{0};
  std::thread render([&] {
    JTreeSnapshot s;
    std::vector<BMM_Color_24> expected;
    while (handover.Take(s, expected)) {
      auto* g = s.As<JGradCtlData>();
      if (!g || !Same(RenderRow(g, 20 * GetTicksPerFrame()), expected)) ++wrong;
      ++rendered;
      s = JTreeSnapshot();
    }
  });
  AnimateOn();
  const int kEdits = 200;
  for (int i = 0; i < kEdits; ++i) {
    // Keys at frames 0..39 come and go around the frame the render reads.
    grad->GetFlag(i % 2)->SetColor((i % 40) * GetTicksPerFrame(),
                                   Point3((i % 255) / 255.0f, ((i * 7) % 255) / 255.0f, 0.5f));
    handover.Put(JTreeSnapshot(grad), RenderRow(grad, 20 * GetTicksPerFrame()));
  }
  handover.Finish();
  render.join();
  EXPECT_EQ(rendered.load(), kEdits);
  EXPECT_EQ(wrong.load(), 0);
  grad->DeleteMe();
}

// Both threads create the same missing default children, each in its own tree: the flare's
// render node built for loading has none, so every child comes from the shared default.
TEST_F(TreeThreadsTest, DefaultChildrenOnDemandOnTwoThreads) {
  auto fill = [](std::vector<std::string>& names, int& made) {
    for (int round = 0; round < 20; ++round) {
      auto* node = dynamic_cast<KVFlare_Rend_Data*>(KVFlare_Rend_Data::Desc()->Create(1));
      names.clear();
      for (int i = 0; i < 64 && (*node)(i); ++i) names.emplace_back(node->GetName(i));
      made += node->Count();
      node->DeleteMe();
    }
  };
  std::vector<std::string> a, b;
  int madeA = 0, madeB = 0;
  std::thread other([&] { fill(b, madeB); });
  fill(a, madeA);
  other.join();
  EXPECT_GT(a.size(), 20u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(madeA, madeB);
}

// A node class of this test's own, so that its default is first built here.
class KeyedLater : public JDataNode {
 public:
  explicit KeyedLater(int loading) {
    if (loading) return;
    auto* size = new JFloatData(0);
    size->SetValue(0, 5.0f);
    Add(size, "Size");
  }
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc() {
    static JClassDesc<KeyedLater, ReferenceTargetRTTI> cd(0, "KeyedLater", REF_TARGET_CLASS_ID,
                                                          Class_ID(0x4EED0001, 0x4EED0002), "");
    return &cd;
  }
};

// The shared default, first built while the editor animates with its undo open, holds a plain
// value that undo cannot take back: later on-demand children still get it.
TEST_F(TreeThreadsTest, SharedDefaultsOutliveAnimateAndUndo) {
  ClassRegistry::Instance().Register(KeyedLater::Desc(), "tests", 0);
  AnimateOn();
  theHold.Begin();
  auto* first = dynamic_cast<KeyedLater*>(KeyedLater::Desc()->Create(1));
  auto* size = dynamic_cast<JFloatData*>((*first)(0));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->GetController()->NumKeys(), 0);
  size->SetValue(10 * GetTicksPerFrame(), 8.0f);  // the editor's own change
  theHold.Accept("Size");
  theHold.Undo();
  theHold.ClearUndo();
  AnimateOff();
  auto* second = dynamic_cast<KeyedLater*>(KeyedLater::Desc()->Create(1));
  auto* again = dynamic_cast<JFloatData*>((*second)(0));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetFValue(0), 5.0f);
  EXPECT_EQ(again->GetController()->NumKeys(), 0);
  first->DeleteMe();
  second->DeleteMe();
  ClassRegistry::Instance().Unregister(KeyedLater::Desc());
}

class LateDesc : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  HostObject* Create(BOOL) override { return nullptr; }
  const char* ClassName() override { return "Late"; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x1A7E0001, 0x1A7E0002); }
  const char* Category() override { return ""; }
  HINSTANCE HInstance() override { return nullptr; }
};

// A module registering classes while a render creates instances: every creation succeeds.
TEST_F(TreeThreadsTest, RegistryTakesClassesWhileOthersCreate) {
  std::atomic<bool> stop{false};
  std::thread registering([&] {
    LateDesc late;
    while (!stop) {
      ClassRegistry::Instance().Register(&late, "late", 0);
      ClassRegistry::Instance().Unregister(&late);
    }
  });
  int made = 0;
  for (int i = 0; i < 2000; ++i)
    if (JFloatData* f = Create_JFloatData()) {
      ++made;
      f->DeleteMe();
    }
  stop = true;
  registering.join();
  EXPECT_EQ(made, 2000);
}

// While the editor holds its undo open, a render building whole default trees records nothing:
// the editor's undo puts back its own change only.
TEST_F(TreeThreadsTest, UndoRecordsOnlyTheEditingThread) {
  KVFlare_Data* tree = Create_KVFlare_Data();
  ASSERT_NE(tree, nullptr);
  auto* seed = dynamic_cast<JFloatData*>((*tree)(1, 0, -1));
  ASSERT_NE(seed, nullptr);
  const float before = seed->GetFValue(0);
  const int undoBefore = theHold.UndoCount();

  theHold.Begin();
  std::atomic<bool> stop{false};
  std::thread render([&] {
    while (!stop)
      if (KVFlare_Data* other = Create_KVFlare_Data()) other->DeleteMe();
  });
  for (int i = 0; i < 50; ++i) seed->SetValue(0, before + 1.0f + i);
  stop = true;
  render.join();
  theHold.Accept("Seed");

  EXPECT_EQ(theHold.UndoCount(), undoBefore + 1);
  ASSERT_EQ(theHold.Undo(), 1);
  EXPECT_EQ(seed->GetFValue(0), before);
  theHold.ClearUndo();
  tree->DeleteMe();
}

}  // namespace
