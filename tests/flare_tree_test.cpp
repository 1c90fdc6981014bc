// The flare's parameter tree: its class descriptors, every node's defaults and gradient flags,
// the settings stream round trip, and the set containers with their names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "flare_fixture.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_data.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"
#include "tavrin/gradient/flagctl.h"
#include "tavrin/gradient/gradctl.h"
#include "tree_fixture.h"

namespace {

using namespace flare;
using namespace flare_test;

// The flare's classes as the module registers them, under their list indices.
struct FlareClass {
  // The address of each class's static Desc function, called when the test runs, so building this
  // table does not yet touch a descriptor.
  JClassDescBase* (*desc)();
  int index;
  const char* name;
  unsigned a, b;
};
const FlareClass kFlareClasses[] = {
    {&KVFlare_Rend_Data::Desc, 0, "KVFlare_Rend_Data", 0x446D5905, 0x1C830AAC},
    {&KVFlare_Aux_Data::Desc, 1, "KVFlare_Aux_Data", 0x75BF5F08, 0x72C36C82},
    {&KVFlare_Data::Desc, 2, "KVFlare_Data", 0x7F3540F5, 0x149B2862},
    {&KVFlare_Prefs_Data::Desc, 4, "KVFlare_Prefs_Data", 0x20F75595, 0x08CE5656},
    {&KVFlare_Glow_Data::Desc, 5, "KVFlare_Glow_Data", 0x2F975DD3, 0x5639342B},
    {&KVFlare_Ring_Data::Desc, 6, "KVFlare_Ring_Data", 0x4DEF6E61, 0x6B6C0316},
    {&KVFlare_AutoSec_Base::Desc, 7, "KVFlare_AutoSec_Base", 0x766D3658, 0x315131A9},
    {&KVFlare_ManSec_Base::Desc, 8, "KVFlare_ManSec_Base", 0x6963084B, 0x63F42549},
    {&KVFlare_Rays_Data::Desc, 9, "KVFlare_Rays_Data", 0x723756BD, 0x2C8D23AA},
    {&KVFlare_Star_Data::Desc, 10, "KVFlare_Star_Data", 0x364B25D2, 0x76A8435B},
    {&KVFlare_Streak_Data::Desc, 11, "KVFlare_Streak_Data", 0x250E39EE, 0x53107615},
    {&KVFlare_Inferno_Data::Desc, 12, "KVFlare_Inferno_Data", 0x7480730A, 0x61E50999},
    {&KVFlare_AutoSec_Data::Desc, 13, "KVFlare_AutoSec_Data", 0x31725ADF, 0x5C2D5C2D},
    {&KVFlare_ManSec_Data::Desc, 14, "KVFlare_ManSec_Data", 0x33FA1411, 0x2B2A08B7},
};

// A gradient's flags in list order as "pos:(r,g,b)" with r, g, b on 0..255, rounded to 0.01.
double Round2(double v) { return std::round(v * 100) / 100; }
// The order is that of the list and not of the positions: the two ends come first and further
// flags follow, as in "0:...; 1:...; 0.24:...". Colours are held as 0..1 and scaled by 255. %g
// drops trailing zeros, so whole values print as 255 while an uneven one keeps its decimals, as
// 161.64.
std::string FlagList(JGradCtlData* g) {
  std::string out;
  for (int i = 0; i < g->GetFlagCount(); ++i) {
    float pos = 0;
    Point3 c;
    g->GetFlag(i)->GetPos(0, pos);
    g->GetFlag(i)->GetColor(0, c);
    char buf[96];
    // The separator goes in front of each flag but the first, so the text never ends in one and
    // can be compared as a whole with the tables.
    std::snprintf(buf, sizeof buf, "%s%g:(%g,%g,%g)", i ? "; " : "", Round2(pos), Round2(c.x * 255), Round2(c.y * 255),
                  Round2(c.z * 255));
    out += buf;
  }
  return out;
}
// Each name holds a space itself, so three flags read "Flag #1 Flag #2 Flag #3". The test compares
// the complete text, which pins both the names and their number.
std::string FlagNames(JGradCtlData* g) {
  std::string out;
  for (int i = 0; i < g->GetFlagCount(); ++i) {
    if (i) out += ' ';
    out += g->GetFlag(i)->GetName();
  }
  return out;
}

// ---- the default tree

enum Kind { kF, kT, kG, kN };  // float leaf, text blob, gradient, node
// One expected child. A row's place in its vector is the child's index, so adding or dropping a
// row shifts all those after it. The display name is checked for every kind, and fields that a
// kind does not use are left at 0 or "".
struct Row {
  Kind kind;
  float value;       // kF
  const char* name;  // the child's display name
  const char* text;  // kT: the blob's text; kG: the flag list; kN: the class name
};

// Texts in the form FlagList produces, compared character by character; spacing and flag order
// have to match it exactly.
constexpr const char* kWhite2 = "0:(255,255,255); 1:(255,255,255)";
constexpr const char* kBlack2 = "0:(0,0,0); 1:(0,0,0)";
constexpr const char* kWhiteToBlack = "0:(255,255,255); 1:(0,0,0)";

const std::vector<Row> kRootRows = {
    {kT, 0, "", "Kelvo Flare Parameters"}, {kN, 0, "", "KVFlare_Rend_Data"}, {kN, 0, "", "KVFlare_Aux_Data"}};

// The tree's main node: its own leaves come first and the element nodes follow. The one text row
// is the blob for the source names, empty by default. An empty name means that the node gives the
// child no display name, and that is checked as well.
const std::vector<Row> kRendRows = {
    {kF, 2001, "Seed", ""},
    {kF, 30, "Size", ""},
    {kF, 0, "Hue %", ""},
    {kF, 0, "", ""},
    {kT, 0, "", ""},
    {kF, 0, "Angle", ""},
    {kF, 0, "", ""},
    {kF, 100, "Intensity", ""},
    {kF, 0, "Squeeze", ""},
    {kF, 100, "Brighten", ""},
    {kF, 0, "", ""},
    {kF, 0, "Dist Fade", ""},
    {kF, 0, "", ""},
    {kF, 0, "Center Fade", ""},
    {kF, 0, "Dist Blur", ""},
    {kF, 0, "Dist Blur Intensity", ""},
    {kF, 0, "Soften", ""},
    {kN, 0, "Preferences", "KVFlare_Prefs_Data"},
    {kN, 0, "Glow", "KVFlare_Glow_Data"},
    {kN, 0, "Ring", "KVFlare_Ring_Data"},
    {kN, 0, "Auto Secondaries", "KVFlare_AutoSec_Base"},
    {kN, 0, "Man Secondaries", "KVFlare_ManSec_Base"},
    {kN, 0, "Rays", "KVFlare_Rays_Data"},
    {kN, 0, "Star", "KVFlare_Star_Data"},
    {kN, 0, "Streak", "KVFlare_Streak_Data"},
    {kN, 0, "Inferno", "KVFlare_Inferno_Data"},
    {kF, 0, "", ""},
    {kF, 0, "", ""},
};

// For runs of numeric leaves that have no display name; the order of the values is the order of
// the children.
std::vector<Row> Unnamed(std::initializer_list<float> values) {
  std::vector<Row> rows;
  for (float v : values) rows.push_back({kF, v, "", ""});
  return rows;
}
const std::vector<Row> kAuxRows = Unnamed({0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0});

// Built by a lambda called on the spot, because the regular part is easier to check as a loop.
// Seven single rows are followed by five rows for each of seven elements, which makes 42 children.
const std::vector<Row> kPrefsRows = [] {
  std::vector<Row> rows = {{kF, 0, "Motion Blur", ""},
                           {kF, 10, "Occlusion Radius", ""},
                           {kF, 0, "", ""},
                           {kG, 0, "Axial Fade", kWhite2},
                           {kF, 0, "", ""},
                           {kF, 0, "", ""},
                           {kF, 100, "Bright Occlusion", ""}};
  struct Line {
    // One value serves two leaves, as the render flag and the off-scene flag of an element share
    // their default.
    float on;
    const char* occlusion;
  };
  for (Line l : {Line{1, "Glow Occlusion"},
                 {1, "Ring Occlusion"},
                 {0, "Auto Sec Occlusion"},
                 {1, "Man Sec Occlusion"},
                 {1, "Rays Occlusion"},
                 {0, "Star Occlusion"},
                 {0, "Streak Occlusion"}}) {
    // The order is render, off scene, squeeze, inferno, and then the occlusion amount. For the
    // glow these are children 7 to 10 and 11. Squeeze and inferno start at 0 for every element
    // here.
    for (float v : {l.on, l.on, 0.0f, 0.0f}) rows.push_back({kF, v, "", ""});
    rows.push_back({kF, 100, l.occlusion, ""});
  }
  return rows;
}();

// The five gradients of an element and its two composite modes.
std::vector<Row> Tail(std::vector<Row> head, const char* rc, const char* rt, const char* cc, const char* ct,
                      float mode) {
  // Appends seven rows in the order an element holds them, so the radial colour lands at the
  // element's gradient base and the radial transparency at base + 1. AutoSet and ManSet rely on
  // those two offsets. Radial size is white throughout for each element; the two closing rows are
  // the composite modes. The head is taken by value because it is extended and returned.
  head.push_back({kG, 0, "Radial Color", rc});
  head.push_back({kG, 0, "Radial Transparency", rt});
  head.push_back({kG, 0, "Circular Color", cc});
  head.push_back({kG, 0, "Circular Transparency", ct});
  head.push_back({kG, 0, "Radial Size", kWhite2});
  head.push_back({kF, mode, "", ""});
  head.push_back({kF, mode, "", ""});
  return head;
}

const std::vector<Row> kGlowRows = Tail({{kF, 45, "Size", ""}, {kF, 0, "Hue %", ""}}, "0:(255,255,255); 1:(174,0,12)",
                                        kWhiteToBlack, kBlack2, kBlack2, 0);
// The two appended flags make a plateau: the transparency rises from 3 to 80 at 0.24, stays there
// up to 0.78 and falls to 0 at the end.
const std::vector<Row> kRingRows =
    Tail({{kF, 31, "Size", ""}, {kF, 3.5f, "Thickness", ""}, {kF, 0, "Hue %", ""}}, "0:(150,39,18); 1:(150,39,18)",
         "0:(3,3,3); 1:(0,0,0); 0.24:(80,80,80); 0.78:(80,80,80)", kBlack2, kBlack2, 0);
const std::vector<Row> kRaysRows =
    Tail({{kF, 110, "Size", ""},
          {kF, 125, "Number", ""},
          {kF, 0, "Hue", ""},
          {kF, 9.9f, "Sharpness", ""},
          {kF, 0, "Angle", ""},
          {kF, 0, "", ""},
          {kF, 0, "", ""}},
         "0:(255,255,255); 1:(255,155,74)", "0:(0,0,0); 1:(0,0,0); 0.09:(3,3,3); 0.25:(30,30,30)", kBlack2, kBlack2, 0);
// The star and the streak share one layout, so their indices are the same. They differ in size,
// quantity, width and the two colour gradients. The circular transparency peaks in the middle, at
// 0.5, and both composite modes are 2 where the other elements have 0.
std::vector<Row> Spike(float size, float quantity, float width, const char* rc, const char* cc) {
  return Tail({{kF, size, "Size", ""},
               {kF, quantity, "Quantity", ""},
               {kF, 0, "Hue %", ""},
               {kF, 10, "Sharpness", ""},
               {kF, 0, "Angle", ""},
               {kF, width, "Width", ""},
               {kF, 0, "Taper", ""},
               {kF, 0, "", ""},
               {kF, 0, "", ""}},
              rc, kWhiteToBlack, cc, "0:(0,0,0); 1:(0,0,0); 0.5:(255,255,255)", 2);
}
const std::vector<Row> kStarRows = Spike(125, 8, 5, "0:(255,255,255); 1:(255,216,0)",
                                         "0:(0,0,0); 1:(0,0,0); 0.25:(255,90,0); 0.5:(255,255,255); 0.75:(255,90,0)");
const std::vector<Row> kStreakRows = Spike(250, 2, 10, "0:(255,255,255); 1:(0,18,255)",
                                           "0:(0,0,0); 1:(0,0,0); 0.25:(0,255,50); 0.5:(255,255,255); 0.75:(0,255,50)");
const std::vector<Row> kInfernoRows = {
    {kF, 0, "", ""},
    {kF, 1, "", ""},
    {kF, 0, "", ""},
    {kF, 0, "", ""},
    {kF, 10, "Inferno Motion", ""},
    {kF, 0, "Inferno Direction", ""},
    {kF, 3, "Inferno Quality", ""},
    {kF, 12789, "Inferno Seed", ""},
    {kF, 10, "Inferno Size", ""},
    {kF, 1, "Inferno Speed", ""},
    {kF, 50, "Inferno Base", ""},
    {kF, 100, "Inferno Amplitude", ""},
    {kF, 50, "Inferno Bias", ""},
    {kF, 100, "Inferno Edge", ""},
    {kG, 0, "Inferno Radial Density", kWhite2},
};

// The first three leaves are the next set number, the index of the current set and the count. The
// two threes mean different things: the next set will be "Set 3", while the current set is child
// 3, the first one after the leaves.
const std::vector<Row> kAutoBaseRows = {{kF, 3, "", ""},
                                        {kF, 3, "", ""},
                                        {kF, 2, "", ""},
                                        {kN, 0, "Set 1", "KVFlare_AutoSec_Data"},
                                        {kN, 0, "Set 2", "KVFlare_AutoSec_Data"}};
// A set as its constructor builds it.
const std::vector<Row> kAutoSetRows =
    Tail({{kT, 0, "", ""},
          {kF, 10, "Minimum Size", ""},
          {kF, 15, "Maximum Size", ""},
          {kF, 3, "Axis Length", ""},
          {kF, 0, "Hue %", ""},
          {kF, 1, "", ""},
          {kF, 30, "Quantity", ""},
          {kF, 0, "", ""},
          {kF, 0, "", ""}},
         "0:(255,255,255); 1:(255,0,0)", "0:(158,158,158); 1:(0,0,0); 0.93:(77,77,77)", kBlack2, kBlack2, 0);
// Set 2 is what the constructor builds plus its name, whereas Set 1 has four values and one
// gradient of its own. That gradient differs in its first flag alone, 159 against 158, so the two
// texts are easy to take for the same. A number other than 1 gives Set 2.
std::vector<Row> AutoSet(int number) {
  std::vector<Row> rows = kAutoSetRows;
  rows[kAutoName].text = number == 1 ? "Set 1" : "Set 2";
  if (number == 1) {
    rows[kAutoMinSize].value = 3;
    rows[kAutoMaxSize].value = 30;
    rows[kAutoAxisLength].value = 1.5f;
    rows[kAutoQuantity].value = 10;
    rows[kAutoGradients + 1].text = "0:(159,159,159); 1:(0,0,0); 0.93:(77,77,77)";
  }
  return rows;
}

// As with the automatic sets, the first leaves are next number, current index and count. The plane
// scale is a fourth leaf, so the sets begin at child 4, and that is also the current index.
const std::vector<Row> kManBaseRows = {
    {kF, 7, "", ""},
    {kF, 4, "", ""},
    {kF, 6, "", ""},
    {kF, 3, "Plane Scale", ""},
    {kN, 0, "Man Sec 1", "KVFlare_ManSec_Data"},
    {kN, 0, "Man Sec 2", "KVFlare_ManSec_Data"},
    {kN, 0, "Man Sec 3", "KVFlare_ManSec_Data"},
    {kN, 0, "Man Sec 4", "KVFlare_ManSec_Data"},
    {kN, 0, "Man Sec 5", "KVFlare_ManSec_Data"},
    {kN, 0, "Man Sec 6", "KVFlare_ManSec_Data"},
};
const std::vector<Row> kManSetRows =
    Tail({{kT, 0, "", ""},
          {kF, 20, "Size", ""},
          {kF, 0, "Plane", ""},
          {kF, 0, "Hue %", ""},
          {kF, 1, "", ""},
          {kF, 0, "", ""},
          {kF, 0, "", ""}},
         "0:(0,0,255); 1:(0,0,255)", "0:(158,158,158); 1:(0,0,0); 0.93:(16,16,16)", kBlack2, kBlack2, 0);
// What a default manual secondary changes over the constructor's rows; ManSet takes everything
// else from kManSetRows.
struct ManSecDefault {
  const char* name;
  float size, plane;
  const char *colour, *transparency;
};
// Flags are listed as they were added, so positions need not rise: the last transparency goes
// 0.93, 0.63, 0.96. Two flags may also print the same position, as 0.93 twice in Man Sec 3, since
// FlagList rounds to two decimals.
const ManSecDefault kManSecs[] = {
    {"Man Sec 1", 140, -135, "0:(255,220,220); 1:(255,220,220)", "0:(35,35,35); 1:(0,0,0); 0.93:(16,16,16)"},
    {"Man Sec 2", 40, 0, "0:(255,255,255); 1:(213,0,0); 0.51:(215,15,15)", "0:(75,75,75); 1:(0,0,0); 0.93:(16,16,16)"},
    {"Man Sec 3", 12, 100, "0:(30,46,125); 1:(30,46,125)", "0:(45,45,45); 1:(0,0,0); 0.93:(16,16,16); 0.93:(45,45,45)"},
    {"Man Sec 4", 33, 252, "0:(218,87,0); 1:(225,120,45)", "0:(35,35,35); 1:(0,0,0); 0.93:(16,16,16); 0.95:(42,42,42)"},
    {"Man Sec 5", 12, 299, "0:(12,45,210); 1:(0,37,225)", "0:(245,245,245); 1:(0,0,0); 0.93:(16,16,16)"},
    {"Man Sec 6", 95, 430,
     "0:(9,0,191); 1:(121,0,0); 0.89:(11,2,190); 0.92:(0,161.64,54); 0.94:(14,137,48); 0.96:(126,0,0)",
     "0:(10,10,10); 1:(0,0,0); 0.93:(16,16,16); 0.63:(15,15,15); 0.96:(55,55,55)"},
};
// Starts from a copy of the constructor's rows, so a change there reaches all six sets. The text
// pointers are borrowed from the table entry, which must outlive the returned rows.
std::vector<Row> ManSet(const ManSecDefault& d) {
  std::vector<Row> rows = kManSetRows;
  rows[kManName].text = d.name;
  rows[kManSize].value = d.size;
  rows[kManPlane].value = d.plane;
  rows[kManGradients].text = d.colour;
  rows[kManGradients + 1].text = d.transparency;
  return rows;
}

// Returns nothing because the ASSERT macros leave a function by a plain return. The count is
// checked before the loop, which keeps the row index in range. A child of the wrong type ends the
// comparison of this node, and the caller goes on with the next one.
void ExpectRows(JDataNode* node, const std::vector<Row>& rows) {
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->Count(), static_cast<int>(rows.size()));
  for (int i = 0; i < node->Count(); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[static_cast<std::size_t>(i)];
    JData* c = node->Child(i);
    EXPECT_STREQ(node->GetName(i), r.name);
    switch (r.kind) {
      case kF:
        // The type is checked before the value is read, so that a blob or node in this place is
        // reported as such and not as a wrong number.
        ASSERT_NE(dynamic_cast<JFloatData*>(c), nullptr);
        EXPECT_FLOAT_EQ(LeafValue(node, i), r.value);
        break;
      case kT: {
        auto* blob = dynamic_cast<JBinaryData*>(c);
        ASSERT_NE(blob, nullptr);
        EXPECT_STREQ(blob->GetText(), r.text);
        break;
      }
      case kG: {
        auto* g = dynamic_cast<JGradCtlData*>(c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(FlagList(g), r.text);
        break;
      }
      case kN:
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->GetCD()->ClassName(), r.text);
        break;
    }
  }
}

TEST(FlareTree, DescriptorsCarryTheClassIds) {
  RegisterFlareClasses();
  for (const FlareClass& c : kFlareClasses) {
    SCOPED_TRACE(c.name);
    JClassDescBase* cd = c.desc();
    EXPECT_STREQ(cd->ClassName(), c.name);
    EXPECT_EQ(cd->ClassID(), Class_ID(c.a, c.b));
    EXPECT_EQ(cd->SuperClassID(), REF_TARGET_CLASS_ID);
    EXPECT_EQ(cd->IsPublic(), 0);
    EXPECT_STREQ(cd->Category(), "");
  }
  EXPECT_STREQ(kFlareSettingsFile.extension, "kvf");
  EXPECT_STREQ(kFlareSettingsFile.fileType, "Solvane Flare files (*.kvf)");
}

TEST(FlareTree, EveryNodeHoldsItsDefaultChildren) {
  Root root = NewTree();
  ASSERT_NE(root, nullptr);
  struct Node {
    const char* what;
    // The braces in the nodes array keep the numbers behind each path alive as long as the array
    // itself. A Node filled by assignment would be left with a path into a list that is already
    // gone.
    std::initializer_list<int> path;
    const std::vector<Row>& rows;
  };
  // Composed before the array because Node holds its rows by reference; the other tables are at
  // namespace scope.
  const std::vector<Row> set1 = AutoSet(1), set2 = AutoSet(2);
  const Node nodes[] = {
      {"root", {}, kRootRows},
      {"rend", {kRootRend}, kRendRows},
      {"aux", {kRootAux}, kAuxRows},
      {"prefs", {kRootRend, kPrefs}, kPrefsRows},
      {"glow", {kRootRend, kGlow}, kGlowRows},
      {"ring", {kRootRend, kRing}, kRingRows},
      {"auto secondaries", {kRootRend, kAutoSecondaries}, kAutoBaseRows},
      {"Set 1", {kRootRend, kAutoSecondaries, kAutoFirstSet}, set1},
      {"Set 2", {kRootRend, kAutoSecondaries, kAutoFirstSet + 1}, set2},
      {"manual secondaries", {kRootRend, kManSecondaries}, kManBaseRows},
      {"rays", {kRootRend, kRays}, kRaysRows},
      {"star", {kRootRend, kStar}, kStarRows},
      {"streak", {kRootRend, kStreak}, kStreakRows},
      {"inferno", {kRootRend, kInferno}, kInfernoRows},
  };
  for (const Node& n : nodes) {
    SCOPED_TRACE(n.what);
    ExpectRows(At(root.get(), n.path), n.rows);
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kManSecs[i].name);
    ExpectRows(At(root.get(), {kRootRend, kManSecondaries, kManFirstSet + i}), ManSet(kManSecs[i]));
  }

  // These flags belong to the node itself and are not children, so ExpectRows cannot see them.
  JDataNode* rend = At(root.get(), {kRootRend});
  EXPECT_EQ(rend->GetBypassThis(), 1);
  EXPECT_EQ(rend->GetBypassThisMask(), 1);
  EXPECT_EQ(rend->GetBypassTree(), 0);
  EXPECT_EQ(rend->GetBypassTreeMask(), 1);
}

// Sets made directly by their factories match the constructor rows unchanged. Together with the
// tree test this separates what a set's constructor gives from what the default tree writes over
// it, such as the names and Set 1's quantity of 10 in place of 30.
TEST(FlareTree, SetsFromTheirFactoriesHoldTheConstructorDefaults) {
  RegisterFlareClasses();
  std::unique_ptr<KVFlare_AutoSec_Data, RefDeleter> autoSet(Create_KVFlare_AutoSec_Data());
  std::unique_ptr<KVFlare_ManSec_Data, RefDeleter> manSet(Create_KVFlare_ManSec_Data());
  ExpectRows(autoSet.get(), kAutoSetRows);
  ExpectRows(manSet.get(), kManSetRows);
  EXPECT_STREQ(autoSet->GetName(), "");
}

TEST(FlareTree, AppendedFlagsAreNumberedOnFromTheResourceFlags) {
  Root root = NewTree();
  // The sixth manual secondary has the longest flag lists of the defaults, six colour and five
  // transparency flags. Numbers follow the list and not the position: transparency flag #3 lies at
  // 0.93 and #4 at 0.63.
  JDataNode* six = At(root.get(), {kRootRend, kManSecondaries, kManFirstSet + 5});
  ASSERT_NE(six, nullptr);
  auto* colour = dynamic_cast<JGradCtlData*>(six->Child(int{kManGradients} + kRadialColour));
  auto* transparency = dynamic_cast<JGradCtlData*>(six->Child(int{kManGradients} + kRadialTransparency));
  ASSERT_TRUE(colour && transparency);
  EXPECT_EQ(FlagNames(colour), "Flag #1 Flag #2 Flag #3 Flag #4 Flag #5 Flag #6");
  EXPECT_EQ(FlagNames(transparency), "Flag #1 Flag #2 Flag #3 Flag #4 Flag #5");
}

// ---- the settings stream

// A value of its own in every numeric leaf of the tree, so a dropped or shifted child shows.
void Distinguish(JData* item, float& next) {
  // One counter runs through the whole tree by reference, so no two leaves get the same number. It
  // grows by 1 from 0.25, and such values are exact in a float, which lets the comparison after
  // loading ask for equality.
  if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
    if (leaf->ValueDim() == 1) {
      leaf->SetValue(0, next);
    } else {
      // The counter is divided by 1000 so that the first component of a colour stays below 1 for
      // the first thousand leaves.
      Point3 v(next / 1000, 0.5f, 0.25f);
      leaf->SetValue(0, v);
    }
    next += 1;
  } else if (auto* node = dynamic_cast<JDataNode*>(item)) {
    // Goes down depth first in child order, skipping empty places. This also reaches the flags
    // inside the gradients as far as they are nodes with leaves.
    for (int i = 0; i < node->Count(); ++i)
      if (node->Child(i)) Distinguish(node->Child(i), next);
  }
}

// Walks both trees in step. A failed ASSERT ends just the branch it is in, and siblings are still
// compared. The path grows by one index per level, as "root/1/20", and is printed with each
// failure. An empty child fails even when both trees have it.
void ExpectSameTree(JData* a, JData* b, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_TRUE(a && b);
  // Once the class names match, a cast that works for one side works for the other, so the casts
  // of b further down are not checked for null.
  ASSERT_STREQ(a->GetCD()->ClassName(), b->GetCD()->ClassName());
  if (auto* la = dynamic_cast<JDataLeafBase*>(a)) {
    auto* lb = dynamic_cast<JDataLeafBase*>(b);
    ASSERT_EQ(la->ValueDim(), lb->ValueDim());
    if (la->ValueDim() == 1) {
      EXPECT_EQ(la->GetFValue(0), lb->GetFValue(0));
    } else {
      Point3 pa, pb;
      la->GetValue(0, pa);
      lb->GetValue(0, pb);
      EXPECT_EQ(pa, pb);
    }
  } else if (auto* ba = dynamic_cast<JBinaryData*>(a)) {
    EXPECT_TRUE(ba->Blob() == dynamic_cast<JBinaryData*>(b)->Blob());
  } else if (auto* na = dynamic_cast<JDataNode*>(a)) {
    auto* nb = dynamic_cast<JDataNode*>(b);
    // Equal counts are needed before the loop, which uses one index for both nodes.
    ASSERT_EQ(na->Count(), nb->Count());
    // The stream keeps no names: the flare's nodes name their children themselves (the library's
    // gradient flags do not, which is theirs to answer for).
    const bool ours = std::string(na->GetCD()->ClassName()).starts_with("KVFlare_");
    for (int i = 0; i < na->Count(); ++i) {
      if (ours) {
        EXPECT_STREQ(na->GetName(i), nb->GetName(i)) << where << "/" << i;
      }
      ExpectSameTree(na->Child(i), nb->Child(i), where + "/" + std::to_string(i));
    }
  }
}

TEST(FlareTree, SettingsStreamRestoresTheWholeTree) {
  Root root = NewTree();
  // The containers are changed through their own methods first, so the stream has to restore a
  // number of sets that differs from what a fresh tree would hold.
  auto* autoBase = dynamic_cast<KVFlare_AutoSec_Base*>(At(root.get(), {kRootRend, kAutoSecondaries}));
  auto* manBase = dynamic_cast<KVFlare_ManSec_Base*>(At(root.get(), {kRootRend, kManSecondaries}));
  ASSERT_TRUE(autoBase && manBase);
  // A third automatic set and one manual secondary fewer than the defaults, one with a long name.
  ASSERT_EQ(autoBase->AddSet(), 5);
  ASSERT_EQ(manBase->DeleteSet(), 1);
  // Child 5 is the set just added. At 29 characters its name is longer than what a node shows, so
  // the full text has to come back from the blob.
  dynamic_cast<KVFlare_SetNode*>(autoBase->Child(5))->SetName("A third set with a long name");
  auto* sources = dynamic_cast<JBinaryData*>(At(root.get(), {kRootRend})->Child(kSourceNames));
  JSZList names;
  names.Append("Sun");
  names.Append("Lamp");
  Interval valid = FOREVER;
  sources->SetValue(&names, 0, valid, CTRL_ABSOLUTE);
  float next = 0.25f;
  // Comes after the set edits, because it writes over the containers' next number, current index
  // and count as well, the very leaves that AddSet and DeleteSet maintain.
  Distinguish(root.get(), next);

  // The caller owns the block. The loaded tree is held by a releasing pointer of its own, and back
  // and set merely point into it, so they are valid as long as loaded is.
  std::unique_ptr<JMemBlock> block(SaveRefMaker(root.get()));
  ASSERT_NE(block, nullptr);
  std::unique_ptr<ReferenceMaker, RefDeleter> loaded(LoadRefMaker(block.get()));
  auto* back = dynamic_cast<KVFlare_Data*>(loaded.get());
  ASSERT_NE(back, nullptr);
  ExpectSameTree(root.get(), back, "root");
  auto* set = dynamic_cast<KVFlare_SetNode*>(At(back, {kRootRend, kAutoSecondaries, 5}));
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(set->FullName(), "A third set with a long name");
  // The shown name is cut to 24 bytes, which here ends just after the space behind "long".
  // FullName still gives the whole text.
  EXPECT_STREQ(At(back, {kRootRend, kAutoSecondaries})->GetName(5), "A third set with a long ");
}

// ---- set containers

const char* SetName(JDataNode* container, int i) {
  // A child that is no set gives a readable text in place of a null pointer, so a wrong index
  // shows up as "(none)" in the failure.
  auto* set = dynamic_cast<KVFlare_SetNode*>(container->Child(i));
  return set ? set->FullName() : "(none)";
}

// Next number, current index and count as the leaves hold them.
std::vector<float> Bookkeeping(JDataNode* c) { return {LeafValue(c, 0), LeafValue(c, 1), LeafValue(c, 2)}; }

TEST(FlareSets, AddBrowseAndDeleteAutomaticSets) {
  Containers t;
  KVFlare_AutoSec_Base* c = t.autoSecs;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FirstSet(), 3);
  EXPECT_EQ(c->LastSet(), 4);
  EXPECT_EQ(c->SetCount(), 2);
  // Child 2 is the count leaf and child 5 is one past the last set: the nearest invalid index on
  // either side of the valid range 3 to 4.
  EXPECT_FALSE(c->IsValidSet(2));
  EXPECT_FALSE(c->IsValidSet(5));
  EXPECT_EQ(c->CurrentSet(), 3);

  Listener listener(c);
  // Returns the child index of the new set, not its number: it is child 5 and named "Set 3". It
  // also becomes the current set, and the listener must be told.
  EXPECT_EQ(c->AddSet(), 5);
  EXPECT_FALSE(listener.messages.empty());
  EXPECT_STREQ(SetName(c, 5), "Set 3");
  EXPECT_STREQ(c->GetName(5), "Set 3");
  EXPECT_EQ(c->CurrentSet(), 5);
  EXPECT_EQ(c->NextSetNumber(), 4);
  EXPECT_EQ(Bookkeeping(c), (std::vector<float>{4, 5, 3}));
  // A new set is the constructor's, not a copy of Set 1.
  EXPECT_EQ(LeafValue(dynamic_cast<JDataNode*>(c->Child(5)), kAutoQuantity), 30);

  struct Step {
    // Pointers to members of the common base class, so the steps use the interface that both kinds
    // of container share.
    void (KVFlare_SetContainer::*move)();
    int current;
  };
  // Three sets sit at 3 to 5 and the walk starts at 5, so the first step wraps to 3. The fourth
  // step goes back from 3 and wraps to 5.
  const Step steps[] = {{&KVFlare_SetContainer::NextSet, 3},
                        {&KVFlare_SetContainer::NextSet, 4},
                        {&KVFlare_SetContainer::PreviousSet, 3},
                        {&KVFlare_SetContainer::PreviousSet, 5},
                        {&KVFlare_SetContainer::NextSet, 3}};
  for (const Step& s : steps) {
    (c->*s.move)();
    EXPECT_EQ(c->CurrentSet(), s.current);
    // The container's answer and its leaf must agree after each move, since the leaf is what a
    // saved tree carries.
    EXPECT_EQ(LeafValue(c, kAutoCurrent), s.current);
  }

  // The first set removed: the last one becomes current.
  listener.messages.clear();
  // Deletes the current set, here child 3. The sets behind it move down one place, so Set 3 goes
  // from 5 to 4 and, as the last one, becomes current. The next number stays at 4.
  EXPECT_EQ(c->DeleteSet(), 1);
  EXPECT_FALSE(listener.messages.empty());
  EXPECT_STREQ(SetName(c, 3), "Set 2");
  EXPECT_STREQ(SetName(c, 4), "Set 3");
  EXPECT_EQ(c->CurrentSet(), 4);
  EXPECT_EQ(Bookkeeping(c), (std::vector<float>{4, 4, 2}));
  // Another set removed: the one before it becomes current.
  EXPECT_EQ(c->DeleteSet(), 1);
  EXPECT_EQ(c->CurrentSet(), 3);
  EXPECT_STREQ(SetName(c, 3), "Set 2");
  EXPECT_EQ(Bookkeeping(c), (std::vector<float>{4, 3, 1}));
  // The last set stays.
  listener.messages.clear();
  EXPECT_EQ(c->DeleteSet(), 0);
  // Three leaves and the one set that may not be removed. The refused call returns 0 and sends no
  // message.
  EXPECT_EQ(c->Count(), 4);
  EXPECT_TRUE(listener.messages.empty());
  // Numbers are not reused.
  EXPECT_EQ(c->AddSet(), 4);
  // The new set takes the index that was freed, 4, but its number comes from the counter, which
  // deletions never lower.
  EXPECT_STREQ(SetName(c, 4), "Set 4");
}

TEST(FlareSets, ManualSecondariesDeleteDownToOne) {
  Containers t;
  KVFlare_ManSec_Base* c = t.manSecs;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FirstSet(), 4);
  EXPECT_EQ(c->SetCount(), 6);
  // Four leaves and six sets fill children 0 to 9, so the seventh set is child 10.
  EXPECT_EQ(c->AddSet(), 10);
  EXPECT_STREQ(SetName(c, 10), "Man Sec 7");
  EXPECT_EQ(Bookkeeping(c), (std::vector<float>{8, 10, 7}));
  // The current set starts as the last one, and each deletion makes the one before it current, so
  // the sets go from the back until one is left.
  for (int left = 6; left >= 1; --left) {
    EXPECT_EQ(c->DeleteSet(), 1);
    EXPECT_EQ(c->SetCount(), left);
  }
  EXPECT_EQ(c->DeleteSet(), 0);
  EXPECT_EQ(c->SetCount(), 1);
  EXPECT_EQ(LeafValue(c, kManCount), 1);
  EXPECT_EQ(LeafValue(c, kPlaneScale), 3);  // the leaves before the sets stay
}

// The next number becomes the larger of the stored one and one more than the highest number found
// in a set's name. "Set 7" with a stored 3 gives 8, while "Set 1" with a stored 12 stays at 12.
// Names of another form count for nothing.
TEST(FlareSets, OpeningTakesTheStoredCurrentSetAndNumbersAboveEveryName) {
  struct Case {
    float storedCurrent;
    const char* secondName;
    float storedNext;
    int current, next;
  };
  const Case cases[] = {
      {4, "Set 7", 3, 4, 8},    // both from the tree
      {99, "Set 2", 3, 3, 3},   // an invalid index keeps the current set; numbers as built
      {2, "Renamed", 3, 3, 3},  // the container's leaves are no set
      {3, "Set 1", 12, 3, 12},  // a stored next number above every name
      {4, "Set -5", 3, 4, 3},   // not a number a set was given
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.secondName);
    Containers t;
    KVFlare_AutoSec_Base* c = t.autoSecs;
    // Child 4 is the second set; the first keeps the name "Set 1". The leaves are written
    // directly, behind the container's back, so nothing takes effect until OpenSets reads them.
    dynamic_cast<KVFlare_SetNode*>(c->Child(4))->SetName(k.secondName);
    SetLeaf(c, kAutoCurrent, k.storedCurrent);
    SetLeaf(c, kAutoNextNumber, k.storedNext);
    c->OpenSets();
    EXPECT_EQ(c->CurrentSet(), k.current);
    EXPECT_EQ(c->NextSetNumber(), k.next);
  }
}

TEST(FlareSets, LongNamesAreKeptWholeAndShownCut) {
  // "é" is two bytes in UTF-8.
  struct Case {
    const char* name;
    const char* shown;
  };
  // The limit is 24 bytes, and a character is never split. After 23 bytes a two-byte character
  // would end at 25, so it is left out and 23 bytes are shown. After 22 bytes it ends at exactly
  // 24 and stays.
  const Case cases[] = {
      {"Set 1", "Set 1"},
      {"exactly twenty-four byte", "exactly twenty-four byte"},
      {"twenty-three bytes, the\xC3\xA9 split", "twenty-three bytes, the"},
      {"twenty-two bytes, then\xC3\xA9 whole", "twenty-two bytes, then\xC3\xA9"},
      {"", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Containers t;
    auto* set = dynamic_cast<KVFlare_SetNode*>(t.manSecs->Child(kManFirstSet));
    set->SetName(k.name);
    auto* blob = dynamic_cast<JBinaryData*>(set->Child(kManName));
    EXPECT_STREQ(blob->GetText(), k.name);
    // The stored size includes the closing zero, so the empty name takes one byte.
    EXPECT_EQ(blob->Blob().Size(), std::string(k.name).size() + 1);
    EXPECT_STREQ(set->GetName(), k.shown);
  }
  // Child 0 is the name: written there directly, it is what the set shows.
  Containers t;
  auto* set = dynamic_cast<KVFlare_SetNode*>(t.autoSecs->Child(kAutoFirstSet));
  // Writes to the blob without going through SetName. The container must still show the new text,
  // cut to 24 bytes, so a shown name kept from before would fail here.
  dynamic_cast<JBinaryData*>(set->Child(kAutoName))->SetText("Written by the dialog, long enough");
  EXPECT_STREQ(t.autoSecs->GetName(kAutoFirstSet), "Written by the dialog, l");
}

}  // namespace
