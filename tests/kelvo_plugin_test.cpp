// libKelvo as a plug-in: entry points, the string table and the default-gradient resources.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "host/classdesc.h"
#include "host/module.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/plugin.h"
#include "tavrin/gradient/gradctl.h"
#include "tavrin/plugin.h"

namespace {

struct Flag {
  float pos;
  int r, g, b;
};

// The flags of a default gradient in list order, colours back on 0..255.
std::vector<Flag> Flags(int resourceId) {
  std::vector<Flag> out;
  JGradCtlData* grad = Create_JGradCtlData(KelvoInstance(), resourceId);
  if (!grad) return out;
  for (int i = 0; i < grad->GetFlagCount(); ++i) {
    JFlagCtlData* f = grad->GetFlag(i);
    float pos = 0;
    Point3 c;
    f->GetPos(0, pos);
    f->GetColor(0, c);
    out.push_back({pos, static_cast<int>(c.x * 255 + 0.5f), static_cast<int>(c.y * 255 + 0.5f),
                   static_cast<int>(c.z * 255 + 0.5f)});
  }
  grad->DeleteMe();
  return out;
}

class KelvoPluginTest : public ::testing::Test {
 protected:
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
  ASSERT_TRUE(count && at && version);
  EXPECT_EQ(m->numClasses, count());
  EXPECT_EQ(version(), 0x07120300ul);
  EXPECT_EQ(at(count()), nullptr);
  EXPECT_EQ(at(-1), nullptr);
  EXPECT_NE(m->description.find("Kelvo"), std::string::npos);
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
  // The flare's and the hilight's classes join before and after these as they are built.
  const Expected table[] = {
      {"KVFocus_Data", REF_TARGET_CLASS_ID, Class_ID(0x643D793D, 0x79A103BB), 0, ""},
      {"Solvane Focus Filter", FLT_CLASS_ID, Class_ID(0x55F05DD5, 0x325C2B57), 1, "Image Filter"},
      {"KVGlow_Rend_Data", REF_TARGET_CLASS_ID, Class_ID(0x320E337C, 0x543E3A8A), 0, ""},
      {"KVGlow_Aux_Data", REF_TARGET_CLASS_ID, Class_ID(0x71F04C0A, 0x3A5B4FB8), 0, ""},
      {"KVGlow_Data", REF_TARGET_CLASS_ID, Class_ID(0x08CD663B, 0x6CC41D9F), 0, ""},
      {"Solvane Glow Filter", FLT_CLASS_ID, Class_ID(0x3ED54232, 0x3E1B1B92), 1, "Image Filter"},
  };
  std::string err;
  const PluginModule* m = PluginLoader::Load(KELVO_MODULE_PATH, &err);
  ASSERT_NE(m, nullptr) << err;
  auto count = reinterpret_cast<int (*)()>(dlsym(m->handle, "LibNumberClasses"));
  auto at = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(m->handle, "LibClassDesc"));
  ASSERT_TRUE(count && at);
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
  ASSERT_TRUE(glow && focus);
  EXPECT_EQ(static_cast<JClassBase*>(glow)->GetCD(), at(5));
  EXPECT_EQ(static_cast<JClassBase*>(focus)->GetCD(), at(1));
  glow->DeleteThis();
  focus->DeleteThis();
  for (auto* data :
       {static_cast<JDataNode*>(Create_KVGlow_Data()), static_cast<JDataNode*>(Create_KVGlow_Rend_Data()),
        static_cast<JDataNode*>(Create_KVGlow_Aux_Data()), static_cast<JDataNode*>(Create_KVFocus_Data())}) {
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
  std::vector<int> ids;
  for (int id = 142; id <= 162; ++id) ids.push_back(id);
  for (int id = 168; id <= 172; ++id) ids.push_back(id);
  for (int id = 198; id <= 219; ++id) ids.push_back(id);
  for (int id : ids) {
    std::size_t size = 0;
    ASSERT_NE(FindModuleRCData(KelvoInstance(), id, &size), nullptr) << id;
    JGradCtlData* grad = Create_JGradCtlData();
    ASSERT_NE(grad, nullptr);
    EXPECT_NE(grad->LoadResource(KelvoInstance(), id), 0) << id;
    EXPECT_GE(grad->GetFlagCount(), 2) << id;
    grad->DeleteMe();
  }
  std::size_t size = 0;
  FindModuleRCData(KelvoInstance(), 209, &size);
  EXPECT_EQ(size, 40u);  // two flags named "Flag #1" and "Flag #2"
}

TEST_F(KelvoPluginTest, GradientFlagsAsGiven) {
  struct Case {
    int id;
    std::vector<Flag> flags;
  };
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
    ASSERT_EQ(got.size(), c.flags.size()) << c.id;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].pos, c.flags[i].pos, 1e-6) << c.id << " flag " << i;
      EXPECT_EQ(got[i].r, c.flags[i].r) << c.id << " flag " << i;
      EXPECT_EQ(got[i].g, c.flags[i].g) << c.id << " flag " << i;
      EXPECT_EQ(got[i].b, c.flags[i].b) << c.id << " flag " << i;
    }
  }
}

}  // namespace
