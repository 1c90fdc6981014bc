#pragma once
// A small node class of the tests' own, registered like a plug-in's: eight default children
// (the last three as if added by a later version), plus helpers shared by the tree tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/report.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"
#include "tavrin/plugin.h"

class TestNode : public JDataNode {
 public:
  explicit TestNode(int loading) {
    (void)loading;  // like the effects' nodes: defaults are built in any case
    auto* size = new JFloatData(0);
    size->SetValue(0, 5.0f);
    Add(size, "Size");
    auto* color = new JColor3Data(0);
    Point3 c(1.0f, 0.5f, 0.25f);
    color->SetValue(0, c);
    Add(color, "Color");
    Add(new JBoolData(0), "On");
    Add(new JAngleData(0), "Angle");
    auto* title = new JBinaryData(0);
    title->SetText("title");
    Add(title, "");
    Add(new JPercentData(0), "Spread");
    Add(new JWorldData(0), "Distance");
    auto* later = new JFloatData(0);
    later->SetValue(0, 7.0f);
    Add(later, "Later");
  }
  JClassDescBase* GetCD() override { return Desc(); }
  static JClassDescBase* Desc() {
    static JClassDesc<TestNode, ReferenceTargetRTTI> cd(0, "TestNode", REF_TARGET_CLASS_ID,
                                                        Class_ID(0x7E570001, 0x7E570002), "");
    return &cd;
  }
};

// A node cut to five children, as saved before children 5..7 existed, grows to child 7 from the
// defaults when 7 is addressed; 5 and 6 stay empty.
inline void ExpectDefaultChild7(TestNode* node) {
  ASSERT_EQ(node->Count(), 5);
  EXPECT_EQ((*node)(99), nullptr);
  auto* later = dynamic_cast<JFloatData*>((*node)(7));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->GetFValue(0), 7.0f);
  EXPECT_EQ(node->Count(), 8);
  EXPECT_EQ(node->Child(5), nullptr);
  EXPECT_EQ(node->Child(6), nullptr);
  EXPECT_STREQ(node->GetName(7), "Later");
  EXPECT_EQ((*node)(7), later);
}

// Registers libTavrin's classes and the test node once.
inline void RegisterTreeClasses() {
  static bool done = [] {
    TavrinRegisterClasses();
    ClassRegistry::Instance().Register(TestNode::Desc(), "tests", 0);
    return true;
  }();
  (void)done;
}

// Counts reports instead of printing them, for the life of the object.
class ReportCounter {
 public:
  ReportCounter() {
    Counts() = {};
    prev_ = SetHostReportHandler(&Record);
  }
  ~ReportCounter() { SetHostReportHandler(prev_); }
  int Assertions() const { return Counts().assertions; }
  int Messages() const { return Counts().messages; }
  const std::string& LastCaption() const { return Counts().caption; }

 private:
  struct State {
    int assertions = 0, messages = 0;
    std::string caption;
  };
  static State& Counts() {
    static State s;
    return s;
  }
  static void Record(const HostReport& r) {
    if (r.kind == HostReport::Assertion) {
      ++Counts().assertions;
    } else {
      ++Counts().messages;
      Counts().caption = r.source ? r.source : "";
    }
  }
  HostReportHandler prev_;
};

// A dependent that records the messages its target sends.
class Listener : public ReferenceMaker {
 public:
  explicit Listener(ReferenceTarget* t) { MakeRefByID(FOREVER, 0, t); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return target_; }
  void SetReference(int, RefTargetHandle t) override { target_ = t; }
  RefResult NotifyRefChanged(Interval, RefTargetHandle, PartID& part, RefMessage msg) override {
    messages.push_back(msg);
    parts.push_back(part);
    return REF_SUCCEED;
  }
  std::vector<RefMessage> messages;
  std::vector<PartID> parts;

 private:
  RefTargetHandle target_ = nullptr;
};
