// libKelvo as a plug-in: entry points, the string table and the default-gradient resources.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "host/classdesc.h"
#include "host/module.h"
#include "kelvo/flare/flare_filter.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/hilight/hilight_data.h"
#include "kelvo/plugin.h"
#include "tavrin/gradient/gradctl.h"
#include "tavrin/plugin.h"

namespace {

// Loads the built module through the host's loader and compares its exported class list, its
// strings and its gradient resources with literal tables. The class list is read through functions
// looked up on the handle the loader returns, while factories, strings and gradients are called
// directly. Tavrin's classes are registered once for the suite, and the descriptor test registers
// Kelvo's own just before it uses the factories. Flag holds one gradient stop, and Flags turns a
// resource into a list of them that can be compared with expected stops.
struct Flag {
  float pos;
  int r, g, b;
};

// The flags of a default gradient in list order, colours back on 0..255.
std::vector<Flag> Flags(int resourceId) {
  // A gradient that can't be created gives an empty list, so the size check in the caller fails
  // instead of this helper using a null pointer.
  std::vector<Flag> out;
  JGradCtlData* grad = Create_JGradCtlData(KelvoInstance(), resourceId);
  if (!grad) return out;
  for (int i = 0; i < grad->GetFlagCount(); ++i) {
    JFlagCtlData* f = grad->GetFlag(i);
    float pos = 0;
    Point3 c;
    f->GetPos(0, pos);
    f->GetColor(0, c);
    // Adding 0.5 before the cast rounds to the nearest integer. A channel stored as 174/255 may
    // come back as 173.99999 after the multiplication, which the bare cast would turn into 173.
    out.push_back({pos, static_cast<int>(c.x * 255 + 0.5f), static_cast<int>(c.y * 255 + 0.5f),
                   static_cast<int>(c.z * 255 + 0.5f)});
  }
  // The positions and colours have been copied out by now, so nothing in the result refers to the
  // gradient.
  grad->DeleteMe();
  return out;
}

class KelvoPluginTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the suite's first test, so each test can also be run on its
  // own through a filter.
  static void SetUpTestSuite() { TavrinRegisterClasses(); }
};

TEST_F(KelvoPluginTest, LoadsThroughThePluginLoader) {
  std::string err;
  const PluginModule* m = PluginLoader::Load(KELVO_MODULE_PATH, &err);
  ASSERT_NE(m, nullptr) << err;
  // Every module exports the same names: ask this module's own.
  auto count = reinterpret_cast<int (*)()>(dlsym(m->handle, "LibNumberClasses"));
  auto at = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(m->handle, "LibClassDesc"));
  auto version = reinterpret_cast<unsigned long (*)()>(dlsym(m->handle, "LibVersion"));
  // dlsym answers null for a missing name, so all three pointers are checked before any of them is
  // called.
  ASSERT_TRUE(count && at && version);
  EXPECT_EQ(m->numClasses, count());
  EXPECT_EQ(version(), 0x07120300ul);
  // Valid indexes run from 0 to count() - 1; one past the end and a negative index must both give
  // null.
  EXPECT_EQ(at(count()), nullptr);
  EXPECT_EQ(at(-1), nullptr);
  EXPECT_NE(m->description.find("Kelvo"), std::string::npos);
  // The handles must differ because resources and strings are looked up by module and id, and both
  // modules may use the same id.
  EXPECT_NE(KelvoInstance(), TavrinInstance());
}

TEST_F(KelvoPluginTest, DescriptorsInTableOrder) {
  struct Expected {
    const char* name;
    SClass_ID superClass;
    Class_ID id;
    int isPublic;
    const char* category;
  };
  // A row's position is the index passed to LibClassDesc, so the order matters as much as the
  // contents. Only the four filters are public and have a category.
  const Expected table[] = {
      {"KVFlare_Rend_Data", REF_TARGET_CLASS_ID, Class_ID(0x446D5905, 0x1C830AAC), 0, ""},
      {"KVFlare_Aux_Data", REF_TARGET_CLASS_ID, Class_ID(0x75BF5F08, 0x72C36C82), 0, ""},
      {"KVFlare_Data", REF_TARGET_CLASS_ID, Class_ID(0x7F3540F5, 0x149B2862), 0, ""},
      {"Solvane Flare Filter", FLT_CLASS_ID, Class_ID(0x743A422E, 0x31FC277F), 1, "Image Filter"},
      {"KVFlare_Prefs_Data", REF_TARGET_CLASS_ID, Class_ID(0x20F75595, 0x08CE5656), 0, ""},
      {"KVFlare_Glow_Data", REF_TARGET_CLASS_ID, Class_ID(0x2F975DD3, 0x5639342B), 0, ""},
      {"KVFlare_Ring_Data", REF_TARGET_CLASS_ID, Class_ID(0x4DEF6E61, 0x6B6C0316), 0, ""},
      {"KVFlare_AutoSec_Base", REF_TARGET_CLASS_ID, Class_ID(0x766D3658, 0x315131A9), 0, ""},
      {"KVFlare_ManSec_Base", REF_TARGET_CLASS_ID, Class_ID(0x6963084B, 0x63F42549), 0, ""},
      {"KVFlare_Rays_Data", REF_TARGET_CLASS_ID, Class_ID(0x723756BD, 0x2C8D23AA), 0, ""},
      {"KVFlare_Star_Data", REF_TARGET_CLASS_ID, Class_ID(0x364B25D2, 0x76A8435B), 0, ""},
      {"KVFlare_Streak_Data", REF_TARGET_CLASS_ID, Class_ID(0x250E39EE, 0x53107615), 0, ""},
      {"KVFlare_Inferno_Data", REF_TARGET_CLASS_ID, Class_ID(0x7480730A, 0x61E50999), 0, ""},
      {"KVFlare_AutoSec_Data", REF_TARGET_CLASS_ID, Class_ID(0x31725ADF, 0x5C2D5C2D), 0, ""},
      {"KVFlare_ManSec_Data", REF_TARGET_CLASS_ID, Class_ID(0x33FA1411, 0x2B2A08B7), 0, ""},
      {"KVFocus_Data", REF_TARGET_CLASS_ID, Class_ID(0x643D793D, 0x79A103BB), 0, ""},
      {"Solvane Focus Filter", FLT_CLASS_ID, Class_ID(0x55F05DD5, 0x325C2B57), 1, "Image Filter"},
      {"KVGlow_Rend_Data", REF_TARGET_CLASS_ID, Class_ID(0x320E337C, 0x543E3A8A), 0, ""},
      {"KVGlow_Aux_Data", REF_TARGET_CLASS_ID, Class_ID(0x71F04C0A, 0x3A5B4FB8), 0, ""},
      {"KVGlow_Data", REF_TARGET_CLASS_ID, Class_ID(0x08CD663B, 0x6CC41D9F), 0, ""},
      {"Solvane Glow Filter", FLT_CLASS_ID, Class_ID(0x3ED54232, 0x3E1B1B92), 1, "Image Filter"},
      {"KVHilight_Rend_Data", REF_TARGET_CLASS_ID, Class_ID(0x484A41BB, 0x32CF0E8A), 0, ""},
      {"KVHilight_Aux_Data", REF_TARGET_CLASS_ID, Class_ID(0x02272A56, 0x2AF27295), 0, ""},
      {"KVHilight_Data", REF_TARGET_CLASS_ID, Class_ID(0x093159BC, 0x42596234), 0, ""},
      {"Solvane Hilight Filter", FLT_CLASS_ID, Class_ID(0x057C70F4, 0x55602815), 1, "Image Filter"},
  };
  std::string err;
  const PluginModule* m = PluginLoader::Load(KELVO_MODULE_PATH, &err);
  ASSERT_NE(m, nullptr) << err;
  auto count = reinterpret_cast<int (*)()>(dlsym(m->handle, "LibNumberClasses"));
  auto at = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(m->handle, "LibClassDesc"));
  ASSERT_TRUE(count && at);
  // Fatal on purpose: the loop below runs to count() and indexes the table with it, so a longer
  // class list would read past the last row.
  ASSERT_EQ(count(), static_cast<int>(std::size(table)));
  for (int i = 0; i < count(); ++i) {
    ClassDesc* cd = at(i);
    ASSERT_NE(cd, nullptr) << i;
    EXPECT_STREQ(cd->ClassName(), table[i].name) << i;
    EXPECT_EQ(cd->SuperClassID(), table[i].superClass) << i;
    EXPECT_EQ(cd->ClassID(), table[i].id) << i;
    EXPECT_EQ(cd->IsPublic(), table[i].isPublic) << i;
    EXPECT_STREQ(cd->Category(), table[i].category) << i;
    EXPECT_EQ(cd->HInstance(), KelvoInstance()) << i;
  }

  // The factories go through the host's registry and answer objects described by the list.
  KelvoRegisterClasses();
  KVGlow_Filter* glow = Create_KVGlow_Filter();
  KVFocus_Filter* focus = Create_KVFocus_Filter();
  KVFlare_Filter* flare = Create_KVFlare_Filter();
  KVHilight_Filter* hilight = Create_KVHilight_Filter();
  ASSERT_TRUE(glow && focus && flare && hilight);
  // This compares pointers: the object must name the very descriptor the module exports, not an
  // equal copy. The indexes are the filters' rows in the table counted from 0, so inserting a row
  // above one of them means changing its number here.
  EXPECT_EQ(static_cast<JClassBase*>(glow)->GetCD(), at(20));
  EXPECT_EQ(static_cast<JClassBase*>(focus)->GetCD(), at(16));
  EXPECT_EQ(static_cast<JClassBase*>(flare)->GetCD(), at(3));
  EXPECT_EQ(static_cast<JClassBase*>(hilight)->GetCD(), at(24));
  // Filters are released with DeleteThis, the data nodes below with DeleteMe.
  glow->DeleteThis();
  focus->DeleteThis();
  flare->DeleteThis();
  hilight->DeleteThis();
  // The casts to the common base give the list a single element type, which the range-based loop
  // needs to deduce it.
  for (auto* data :
       {static_cast<JDataNode*>(Create_KVGlow_Data()), static_cast<JDataNode*>(Create_KVGlow_Rend_Data()),
        static_cast<JDataNode*>(Create_KVGlow_Aux_Data()), static_cast<JDataNode*>(Create_KVFocus_Data()),
        static_cast<JDataNode*>(Create_KVFlare_Data()), static_cast<JDataNode*>(Create_KVHilight_Data()),
        static_cast<JDataNode*>(Create_KVHilight_Rend_Data()), static_cast<JDataNode*>(Create_KVHilight_Aux_Data())}) {
    ASSERT_NE(data, nullptr);
    data->DeleteMe();
  }
}

TEST_F(KelvoPluginTest, StringTable) {
  EXPECT_STREQ(KVLoadString(8), "Kelvo Glow Parameters");
  EXPECT_STREQ(KVLoadString(9), "Kelvo Hilight Parameters");
  EXPECT_STREQ(KVLoadString(10), "Kelvo Flare Parameters");
  EXPECT_STREQ(KVLoadString(50), "Dist Blur Intensity");
  EXPECT_STREQ(KVLoadString(94), "Inferno Seed");
  EXPECT_STREQ(KVLoadString(152), "Alt. Ray Size");
  EXPECT_STREQ(KVLoadString(167), "Focal Limit");
  EXPECT_STREQ(KVLoadString(3), "");  // an id without text
  // Tavrin's texts are its own: the same id reads differently in each module.
  EXPECT_STRNE(FindModuleString(TavrinInstance(), 1002), KVLoadString(1002));
}

TEST_F(KelvoPluginTest, EveryDefaultGradientResourceLoads) {
  // The three ranges include both ends: 21, 5 and 22 ids, 48 in all.
  std::vector<int> ids;
  for (int id = 142; id <= 162; ++id) ids.push_back(id);
  for (int id = 168; id <= 172; ++id) ids.push_back(id);
  for (int id = 198; id <= 219; ++id) ids.push_back(id);
  for (int id : ids) {
    std::size_t size = 0;
    // Looking the resource up first separates a missing resource from one that is present but
    // fails to load.
    ASSERT_NE(FindModuleRCData(KelvoInstance(), id, &size), nullptr) << id;
    JGradCtlData* grad = Create_JGradCtlData();
    ASSERT_NE(grad, nullptr);
    // Creating an empty gradient and loading it in a second step exposes the result of the load,
    // which the creating call used in Flags doesn't return.
    EXPECT_NE(grad->LoadResource(KelvoInstance(), id), 0) << id;
    EXPECT_GE(grad->GetFlagCount(), 2) << id;
    grad->DeleteMe();
  }
  // Starting from 0 keeps a lookup that writes no size from passing the check below.
  std::size_t size = 0;
  FindModuleRCData(KelvoInstance(), 209, &size);
  EXPECT_EQ(size, 40u);  // two flags named "Flag #1" and "Flag #2"
}

TEST_F(KelvoPluginTest, GradientFlagsAsGiven) {
  struct Case {
    int id;
    std::vector<Flag> flags;
  };
  // List order is not position order: the two end flags at 0 and 1 come first and the inner ones
  // follow, so 149 reads 0, 1, 0.24, 0.78. Sorting either side by position would break the
  // comparison.
  const Case cases[] = {
      {143, {{0, 255, 255, 255}, {1, 174, 0, 12}}},
      {149, {{0, 3, 3, 3}, {1, 0, 0, 0}, {0.24f, 80, 80, 80}, {0.78f, 80, 80, 80}}},
      {169, {{0, 158, 158, 158}, {1, 0, 0, 0}, {0.93f, 16, 16, 16}}},
      {205, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0.25f, 0, 255, 50}, {0.5f, 255, 255, 255}, {0.75f, 0, 255, 50}}},
      {209, {{0, 255, 255, 255}, {1, 0, 0, 255}}},
      {218, {{0, 0, 0, 0}, {1, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<Flag> got = Flags(c.id);
    // Fatal, because the loop indexes both lists with the same i; it also catches the empty list
    // of a gradient that wasn't created.
    ASSERT_EQ(got.size(), c.flags.size()) << c.id;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Positions are floats and get a tolerance, while colours were already rounded to integers
      // and must match exactly.
      EXPECT_NEAR(got[i].pos, c.flags[i].pos, 1e-6) << c.id << " flag " << i;
      EXPECT_EQ(got[i].r, c.flags[i].r) << c.id << " flag " << i;
      EXPECT_EQ(got[i].g, c.flags[i].g) << c.id << " flag " << i;
      EXPECT_EQ(got[i].b, c.flags[i].b) << c.id << " flag " << i;
    }
  }
}

}  // namespace
