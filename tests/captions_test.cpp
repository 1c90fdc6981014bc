// The dialog caption tables beside each filter's tree: every unnamed setting a user edits has a
// caption, every entry names a setting of the default tree, every default lies in its range, and
// switches and whole numbers hold what they are marked as.
#include "kelvo/captions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "kelvo/flare/flare_captions.h"
#include "kelvo/flare/flare_data.h"
#include "kelvo/focus/focus_captions.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_captions.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/hilight/hilight_captions.h"
#include "kelvo/hilight/hilight_data.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"
#include "tavrin/gradient/gradctl.h"

extern "C" const KVCaptionTable* KVCaptionsFor(const char* dataClass);

namespace {

struct RefDeleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
using Tree = std::unique_ptr<JData, RefDeleter>;

struct Walk {
  const KVCaptionTable* table;
  const std::set<std::string>& unedited;  // stored but edited by no control
  std::vector<std::string> uncaptioned, outOfRange, badKind;
  int leaves = 0;

  void Node(JDataNode& node, const std::string& path) {
    for (int i = 0; i < node.Count(); ++i) {
      JData* c = node.Child(i);
      if (!c || dynamic_cast<JGradCtlData*>(c)) continue;  // gradients have editors of their own
      const std::string at = path.empty() ? std::to_string(i) : path + "." + std::to_string(i);
      if (auto* sub = dynamic_cast<JDataNode*>(c)) {
        Node(*sub, at);
        continue;
      }
      ++leaves;
      const KVCaption* cap = kvcaptions::Find(table, at);
      const char* name = node.GetName(i);
      if ((!name || !*name) && (!cap || !cap->caption) && !unedited.count(at)) uncaptioned.push_back(at);
      auto* leaf = dynamic_cast<JDataLeafBase*>(c);
      if (cap && leaf && leaf->ValueDim() == 1 && kvcaptions::HasRange(*cap)) {
        const float v = leaf->GetFValue(0);
        if (v < cap->min || v > cap->max) outOfRange.push_back(at);
      }
      // A switch holds 0 or 1 in a 0..1 range; a whole number a whole default in whole bounds;
      // a names list is a blob.
      if (cap && cap->kind == KV_NAMES) {
        if (!dynamic_cast<JBinaryData*>(c)) badKind.push_back(at);
      } else if (cap && cap->kind != KV_NUMBER) {
        const float v = leaf && leaf->ValueDim() == 1 ? leaf->GetFValue(0) : 0.5f;
        const bool ok = cap->kind == KV_SWITCH
                            ? !cap->choices && cap->min == 0 && cap->max == 1 && (v == 0 || v == 1)
                            : !cap->choices && v == std::trunc(v) &&
                                  (!kvcaptions::HasRange(*cap) ||
                                   (cap->min == std::trunc(cap->min) && cap->max == std::trunc(cap->max)));
        if (!dynamic_cast<JFloatData*>(c) || !ok) badKind.push_back(at);
      }
    }
  }
};

struct Case {
  const char* name;
  JData* (*make)();
  const KVCaptionTable* table;
  std::set<std::string> unedited;
};

TEST(Captions, EveryEditedSettingHasOneAndEveryDefaultFitsItsRange) {
  RegisterKelvoClasses();
  const Case cases[] = {
      {"glow",
       [] { return static_cast<JData*>(Create_KVGlow_Data()); },
       GlowCaptions(),
       {"0", "1.20", "1.53", "1.54", "1.55"}},
      {"hilight",
       [] { return static_cast<JData*>(Create_KVHilight_Data()); },
       HilightCaptions(),
       {"0", "1.29", "1.47", "1.48", "1.49"}},
      {"focus", [] { return static_cast<JData*>(Create_KVFocus_Data()); }, FocusCaptions(), {}},
      // The set containers' bookkeeping, the set names (shown in a label) and reserved leaves.
      {"flare",
       [] { return static_cast<JData*>(Create_KVFlare_Data()); },
       FlareCaptions(),
       {"0", "1.17.2", "1.26", "1.25.1", "1.20.0", "1.20.1", "1.20.2", "1.21.0", "1.21.1", "1.21.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(c.make());
    auto* root = dynamic_cast<JDataNode*>(tree.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(KVCaptionsFor(root->GetCD()->ClassName()), c.table) << "the module's entry point finds the table";
    std::set<std::string> unedited = c.unedited;
    // Set names are the set's own child 0 in every set.
    for (int i = 3; i < 12; ++i) unedited.insert("1.20." + std::to_string(i) + ".0");
    for (int i = 4; i < 12; ++i) unedited.insert("1.21." + std::to_string(i) + ".0");
    Walk w{c.table, unedited, {}, {}, {}, 0};
    w.Node(*root, "");
    EXPECT_GT(w.leaves, 5);
    for (const std::string& p : w.uncaptioned) ADD_FAILURE() << "no caption for " << p;
    for (const std::string& p : w.outOfRange) ADD_FAILURE() << "the default of " << p << " is outside its range";
    for (const std::string& p : w.badKind) ADD_FAILURE() << p << " does not hold what its kind says";

    // Every entry is a setting of the default tree.
    for (const KVCaptionTable* t = c.table; t; t = t->next)
      for (int i = 0; i < t->count; ++i) {
        std::string path = t->entries[i].path;
        // "*" as the first set of each container.
        if (const std::size_t star = path.find('*'); star != std::string::npos)
          path.replace(star, 1, path.rfind("1.20.", 0) == 0 ? "3" : "4");
        JData* item = tree.get();
        for (std::size_t at = 0; item && at <= path.size();) {
          const std::size_t dot = path.find('.', at);
          auto* node = dynamic_cast<JDataNode*>(item);
          item = node ? node->Child(std::stoi(path.substr(at, dot - at))) : nullptr;
          if (dot == std::string::npos) break;
          at = dot + 1;
        }
        EXPECT_NE(item, nullptr) << t->entries[i].path;
      }
  }
}

TEST(Captions, ChoicesByNameAndIndex) {
  const KVCaption* colour = kvcaptions::Find(GlowCaptions(), "1.28");
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(kvcaptions::ChoiceIndex(*colour, "pixel"), 1);
  EXPECT_EQ(kvcaptions::ChoiceIndex(*colour, "Pix"), -1);
  EXPECT_EQ(kvcaptions::ChoiceName(*colour, 2), "User");
  EXPECT_EQ(kvcaptions::ChoiceName(*colour, 3), "");
  // The hilight shares the glow's source selection; the flare's sets match any set index.
  EXPECT_STREQ(kvcaptions::Find(HilightCaptions(), "1.13")->caption, "Filter");
  EXPECT_STREQ(kvcaptions::Find(FlareCaptions(), "1.20.7.8")->caption, "Shape");
  EXPECT_EQ(kvcaptions::Find(FlareCaptions(), "1.20.7"), nullptr);
}

}  // namespace
