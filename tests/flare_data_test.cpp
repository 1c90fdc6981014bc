// The flare's parameter tree (defaults, names, gradients, the settings stream, the set
// containers) and its evaluation into the render state.
#include "kelvo/flare/flare_data.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/anim_time.h"
#include "host/imagefilter.h"
#include "host/report.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_render.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"
#include "tavrin/gradient/flagctl.h"
#include "tavrin/gradient/gradctl.h"
#include "tree_fixture.h"

namespace {

using namespace flare;

// The flare's classes are not in the module's list yet; the tests register them as the module
// will, under their list indices.
struct FlareClass {
  // Held as a function pointer, so building this table at start-up calls no class code; the
  // descriptor is fetched when the test calls desc().
  JClassDescBase* (*desc)();
  int index;
  const char* name;
  // The two halves of the class id, joined as Class_ID(a, b) for the comparison. They are written
  // out again here, so an id changed in the class itself fails the descriptor test.
  unsigned a, b;
};
// The list index jumps from 2 to 4, so a row's position in this table is not its index.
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

// The static's initialiser runs once however many tests call this, so the registration is not
// repeated. A test that builds a tree or a lone set comes through here first, either by NewTree or
// by a direct call.
void RegisterFlareClasses() {
  static bool done = [] {
    RegisterKelvoClasses();
    return true;
  }();
  (void)done;
}

// These objects end through DeleteMe, not through delete. Taking the base ReferenceMaker lets one
// deleter serve the root, single sets made by their factories and whatever LoadRefMaker returns.
struct RefDeleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
using Root = std::unique_ptr<KVFlare_Data, RefDeleter>;

// The caller owns the tree and gets a new one on each call, so leaves or sets changed in one test
// are not seen by the next. Registration has to come before the creation.
Root NewTree() {
  RegisterFlareClasses();
  return Root(Create_KVFlare_Data());
}

// A node by child numbers from the root, without creating anything on the way.
JDataNode* At(JDataNode* root, std::initializer_list<int> path) {
  // An empty path gives the root itself. A missing child, or one that is not a node, turns the
  // result null and it stays null for the rest of the path. A path therefore cannot end on a leaf:
  // callers stop at the parent node and take the leaf with Child().
  JDataNode* node = root;
  for (int i : path) node = node ? dynamic_cast<JDataNode*>(node->Child(i)) : nullptr;
  return node;
}

// Writes at time 0. ASSERT_NE leaves this function only, so after a null node or a wrong child
// number the calling test goes on, with the failure recorded and the child number printed.
void SetLeaf(JDataNode* node, int child, float v) {
  auto* leaf = node ? dynamic_cast<JDataLeafBase*>(node->Child(child)) : nullptr;
  ASSERT_NE(leaf, nullptr) << child;
  leaf->SetValue(0, v);
}
// NAN compares unequal to every number, itself included, so a missing leaf makes the caller's
// comparison fail instead of crashing the test.
float LeafValue(JDataNode* node, int child) {
  auto* leaf = node ? dynamic_cast<JDataLeafBase*>(node->Child(child)) : nullptr;
  return leaf ? leaf->GetFValue(0) : NAN;
}

// A gradient's flags in list order as "pos:(r,g,b)" with r, g, b on 0..255, rounded to 0.01.
double Round2(double v) { return std::round(v * 100) / 100; }
// List order is not position order: the ring's transparency gives 0, 1, 0.24, 0.78, because the
// two end flags stand before the ones between them. The expected strings are compared whole, so
// order and spacing both count.
std::string FlagList(JGradCtlData* g) {
  std::string out;
  for (int i = 0; i < g->GetFlagCount(); ++i) {
    float pos = 0;
    Point3 c;
    g->GetFlag(i)->GetPos(0, pos);
    g->GetFlag(i)->GetColor(0, c);
    char buf[96];
    // Rounding first removes the float error of the way back from 0..1, so a stored 174/255 prints
    // as 174. %g drops trailing zeros yet keeps a true fraction such as 161.64. snprintf would cut
    // an overlong entry at the buffer's end and not write past it.
    std::snprintf(buf, sizeof buf, "%s%g:(%g,%g,%g)", i ? "; " : "", Round2(pos), Round2(c.x * 255), Round2(c.y * 255),
                  Round2(c.z * 255));
    out += buf;
  }
  return out;
}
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
// A row's position in its vector is the child number it describes, so a row added or dropped moves
// the expectation for all rows after it. The name is checked for every kind, and an empty one
// means the child must have no display name.
struct Row {
  Kind kind;
  float value;       // kF
  const char* name;  // the child's display name
  const char* text;  // kT: the blob's text; kG: the flag list; kN: the class name
};

// Written exactly as FlagList prints a gradient, since the two are compared as strings.
constexpr const char* kWhite2 = "0:(255,255,255); 1:(255,255,255)";
constexpr const char* kBlack2 = "0:(0,0,0); 1:(0,0,0)";
constexpr const char* kWhiteToBlack = "0:(255,255,255); 1:(0,0,0)";

const std::vector<Row> kRootRows = {
    {kT, 0, "", "Kelvo Flare Parameters"}, {kN, 0, "", "KVFlare_Rend_Data"}, {kN, 0, "", "KVFlare_Aux_Data"}};

// There are 28 children: plain values come first, numbers 17 to 25 are the sub-nodes from
// Preferences to Inferno, and two more unnamed values follow them.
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

std::vector<Row> Unnamed(std::initializer_list<float> values) {
  std::vector<Row> rows;
  for (float v : values) rows.push_back({kF, v, "", ""});
  return rows;
}
const std::vector<Row> kAuxRows = Unnamed({0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0});

// Seven fixed rows are followed by seven groups of five, 42 children in all. Group k starts at
// child 7 + 5k, so Glow takes 7 to 11, Auto Sec 17 to 21 and Streak 37 to 41. The bare child
// numbers in kMembers count on this layout.
const std::vector<Row> kPrefsRows = [] {
  std::vector<Row> rows = {{kF, 0, "Motion Blur", ""},
                           {kF, 10, "Occlusion Radius", ""},
                           {kF, 0, "", ""},
                           {kG, 0, "Axial Fade", kWhite2},
                           {kF, 0, "", ""},
                           {kF, 0, "", ""},
                           {kF, 100, "Bright Occlusion", ""}};
  struct Line {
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
    // Within a group the order is render flag, off-scene flag, squeeze flag, inferno flag and then
    // the occlusion amount. The first two share one default, and squeeze and inferno start at 0.
    for (float v : {l.on, l.on, 0.0f, 0.0f}) rows.push_back({kF, v, "", ""});
    rows.push_back({kF, 100, l.occlusion, ""});
  }
  return rows;
}();

// The five gradients of an element and its two composite modes.
std::vector<Row> Tail(std::vector<Row> head, const char* rc, const char* rt, const char* cc, const char* ct,
                      float mode) {
  // The head is taken by value, so it can be extended and returned while the caller's rows stay as
  // they were. The order of these pushes is the child order: a gradient's number is the length of
  // the head plus its place here, and Radial Size is plain white for every element.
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
// The flag at 1 stands before those at 0.24 and 0.78, because the list is compared in the order in
// which the gradient holds its flags.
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
// Star and streak share one layout of nine rows before the gradients, and differ in size,
// quantity, width and two colour gradients. The first of the two unnamed rows is read as "random"
// for the star and as "axial align" for the streak. Both mix modes default to 2 here, where the
// other elements have 0.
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

// The first three leaves are the container's bookkeeping: next number 3 because 1 and 2 are taken,
// current set 3, which is a child number and not a set number, and a count of 2. The sets
// themselves start at child 3.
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
// Starts from the constructor's rows and changes what the container sets afterwards. Set 2 differs
// from a bare set by its name alone, while Set 1 also has its own sizes, axis length, quantity and
// a slightly different transparency.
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

// The same bookkeeping as in the automatic container, here with next number 7, current child 4 and
// count 6. Plane Scale takes child 3, so the sets start one child later, at 4.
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
struct ManSecDefault {
  const char* name;
  float size, plane;
  const char *colour, *transparency;
};
// Flags stand in the order the gradient holds them, not sorted: in Man Sec 6 the transparency flag
// at 0.63 comes after the one at 0.93. Positions are rounded to two places, so two flags may both
// print as 0.93, as in Man Sec 3.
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
// A manual set is the constructor's row list with name, size, plane and the first two gradients
// replaced; the other rows must still hold the constructor's values.
std::vector<Row> ManSet(const ManSecDefault& d) {
  std::vector<Row> rows = kManSetRows;
  rows[kManName].text = d.name;
  rows[kManSize].value = d.size;
  rows[kManPlane].value = d.plane;
  rows[kManGradients].text = d.colour;
  rows[kManGradients + 1].text = d.transparency;
  return rows;
}

// Checks one node level and does not descend: for a child node just the class name is compared,
// and the caller passes that node again with its own rows. The assertions end this function, not
// the test that called it.
void ExpectRows(JDataNode* node, const std::vector<Row>& rows) {
  ASSERT_NE(node, nullptr);
  // Must come before the loop, which indexes rows by child number and would run past its end if
  // the node held more children than expected.
  ASSERT_EQ(node->Count(), static_cast<int>(rows.size()));
  for (int i = 0; i < node->Count(); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[static_cast<std::size_t>(i)];
    JData* c = node->Child(i);
    EXPECT_STREQ(node->GetName(i), r.name);
    switch (r.kind) {
      case kF:
        // Asks for the exact leaf class first, because LeafValue would accept any numeric leaf. A
        // null child fails here too, since the cast of a null pointer is null.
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
    // Of the table's columns, the name and the two id halves are compared with what the descriptor
    // itself reports. The remaining expectations are the same for all of the classes.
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
    std::initializer_list<int> path;
    // A reference, so the tables are not copied. The rows for Set 1 and Set 2 are built by a
    // function, which is why they are kept in locals that live as long as the node table.
    const std::vector<Row>& rows;
  };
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
  // Each of the six manual sets has values of its own, so their rows are built here one at a time
  // instead of being listed in the node table.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kManSecs[i].name);
    ExpectRows(At(root.get(), {kRootRend, kManSecondaries, kManFirstSet + i}), ManSet(kManSecs[i]));
  }

  JDataNode* rend = At(root.get(), {kRootRend});
  // The bypass state is held by the node itself and not by a child, so the row tables above cannot
  // show it. This node's own bypass is on and its tree bypass is off, with both masks set.
  EXPECT_EQ(rend->GetBypassThis(), 1);
  EXPECT_EQ(rend->GetBypassThisMask(), 1);
  EXPECT_EQ(rend->GetBypassTree(), 0);
  EXPECT_EQ(rend->GetBypassTreeMask(), 1);
}

// A set made alone has no name and holds the constructor's values, for example a quantity of 30
// where the tree's Set 1 has 10. This shows that the differences in AutoSet and ManSet come from
// building the tree, not from the set's constructor.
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
  JDataNode* six = At(root.get(), {kRootRend, kManSecondaries, kManFirstSet + 5});
  ASSERT_NE(six, nullptr);
  // The first gradient's child number plus the gradient's offset gives the child. The braces make
  // the left operand an int, so the sum is not arithmetic between two enumeration types.
  auto* colour = dynamic_cast<JGradCtlData*>(six->Child(int{kManGradients} + kRadialColour));
  auto* transparency = dynamic_cast<JGradCtlData*>(six->Child(int{kManGradients} + kRadialTransparency));
  ASSERT_TRUE(colour && transparency);
  // The names follow list order, not position: in the transparency, Flag #4 is the one at 0.63
  // although Flag #3 lies at 0.93. A numbering that started again at 1 for the appended flags
  // would show up here.
  EXPECT_EQ(FlagNames(colour), "Flag #1 Flag #2 Flag #3 Flag #4 Flag #5 Flag #6");
  EXPECT_EQ(FlagNames(transparency), "Flag #1 Flag #2 Flag #3 Flag #4 Flag #5");
}

// ---- the settings stream

// A value of its own in every numeric leaf of the tree, so a dropped or shifted child shows.
void Distinguish(JData* item, float& next) {
  // Walks the tree depth first, with next passed by reference so that the count runs on through
  // all levels. From 0.25 the values go 0.25, 1.25, 2.25, which a float holds exactly, so they can
  // be compared for equality later. The containers' bookkeeping leaves are overwritten as well, so
  // sets must be added or deleted before this call.
  if (auto* leaf = dynamic_cast<JDataLeafBase*>(item)) {
    if (leaf->ValueDim() == 1) {
      leaf->SetValue(0, next);
    } else {
      // A colour leaf has three components. The first carries the running value, scaled down by
      // 1000, so 12.25 becomes 0.01225; the other two stay fixed but differ from each other, so
      // swapped components would show.
      Point3 v(next / 1000, 0.5f, 0.25f);
      leaf->SetValue(0, v);
    }
    next += 1;
  } else if (auto* node = dynamic_cast<JDataNode*>(item)) {
    for (int i = 0; i < node->Count(); ++i)
      if (node->Child(i)) Distinguish(node->Child(i), next);
  }
}

// Compares two trees level by level, and the growing path in "where" tells which child differs. A
// failed assertion ends the comparison of that subtree alone, and its siblings are still compared.
void ExpectSameTree(JData* a, JData* b, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_TRUE(a && b);
  // With equal class names, the casts of b below give the same kind of object as those of a, which
  // is why their results are used without a test.
  ASSERT_STREQ(a->GetCD()->ClassName(), b->GetCD()->ClassName());
  if (auto* la = dynamic_cast<JDataLeafBase*>(a)) {
    auto* lb = dynamic_cast<JDataLeafBase*>(b);
    ASSERT_EQ(la->ValueDim(), lb->ValueDim());
    if (la->ValueDim() == 1) {
      // Exact equality is meant: the stream has to give back the same float, not a near one.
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
  auto* autoBase = dynamic_cast<KVFlare_AutoSec_Base*>(At(root.get(), {kRootRend, kAutoSecondaries}));
  auto* manBase = dynamic_cast<KVFlare_ManSec_Base*>(At(root.get(), {kRootRend, kManSecondaries}));
  ASSERT_TRUE(autoBase && manBase);
  // A third automatic set and one manual secondary fewer than the defaults, one with a long name.
  ASSERT_EQ(autoBase->AddSet(), 5);
  ASSERT_EQ(manBase->DeleteSet(), 1);
  dynamic_cast<KVFlare_SetNode*>(autoBase->Child(5))->SetName("A third set with a long name");
  auto* sources = dynamic_cast<JBinaryData*>(At(root.get(), {kRootRend})->Child(kSourceNames));
  JSZList names;
  names.Append("Sun");
  names.Append("Lamp");
  Interval valid = FOREVER;
  sources->SetValue(&names, 0, valid, CTRL_ABSOLUTE);
  float next = 0.25f;
  // Comes after the set edits, because it writes running values into the next number, current set
  // and count leaves too. From here on those leaves no longer describe the sets; they are just
  // numbers to be carried through the stream.
  Distinguish(root.get(), next);

  std::unique_ptr<JMemBlock> block(SaveRefMaker(root.get()));
  ASSERT_NE(block, nullptr);
  std::unique_ptr<ReferenceMaker, RefDeleter> loaded(LoadRefMaker(block.get()));
  // A borrowed pointer: the loaded object stays owned by the unique_ptr above. The cast also
  // checks that the stream gave back the root's class.
  auto* back = dynamic_cast<KVFlare_Data*>(loaded.get());
  ASSERT_NE(back, nullptr);
  ExpectSameTree(root.get(), back, "root");
  auto* set = dynamic_cast<KVFlare_SetNode*>(At(back, {kRootRend, kAutoSecondaries, 5}));
  ASSERT_NE(set, nullptr);
  // The stored name keeps its 28 bytes, while the name shown by the parent stops after 24, which
  // here falls just behind the space before "name".
  EXPECT_STREQ(set->FullName(), "A third set with a long name");
  EXPECT_STREQ(At(back, {kRootRend, kAutoSecondaries})->GetName(5), "A third set with a long ");
}

// ---- set containers

struct Containers {
  // Declared first because members are initialised in this order and the two pointers below are
  // looked up in the finished tree. They point into it and are valid no longer than root is.
  Root root = NewTree();
  KVFlare_AutoSec_Base* autoSecs = dynamic_cast<KVFlare_AutoSec_Base*>(At(root.get(), {kRootRend, kAutoSecondaries}));
  KVFlare_ManSec_Base* manSecs = dynamic_cast<KVFlare_ManSec_Base*>(At(root.get(), {kRootRend, kManSecondaries}));
};

// Gives the uncut name. A child that is missing or is not a set gives "(none)", so a string
// comparison in the test fails with readable text instead of a crash.
const char* SetName(JDataNode* container, int i) {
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
  // Children 2 and 5 are the direct neighbours of the range 3 to 4: the last bookkeeping leaf and
  // one past the last set.
  EXPECT_FALSE(c->IsValidSet(2));
  EXPECT_FALSE(c->IsValidSet(5));
  EXPECT_EQ(c->CurrentSet(), 3);

  Listener listener(c);
  // The return value is the new set's child number, not its set number: Set 3 lands at child 5. It
  // becomes current at once, and the three leaves then hold next number 4, current 5 and count 3.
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
    void (KVFlare_SetContainer::*move)();
    int current;
  };
  // Browsing starts at child 5, with sets at 3 to 5, and wraps both ways: next from 5 gives 3, and
  // previous from 3 gives 5. The last step brings the current set back to 3, which the deletion
  // after the loop depends on.
  const Step steps[] = {{&KVFlare_SetContainer::NextSet, 3},
                        {&KVFlare_SetContainer::NextSet, 4},
                        {&KVFlare_SetContainer::PreviousSet, 3},
                        {&KVFlare_SetContainer::PreviousSet, 5},
                        {&KVFlare_SetContainer::NextSet, 3}};
  for (const Step& s : steps) {
    (c->*s.move)();
    EXPECT_EQ(c->CurrentSet(), s.current);
    // The object and its leaf are checked separately, since the leaf is the part that is written
    // to the settings stream.
    EXPECT_EQ(LeafValue(c, kAutoCurrent), s.current);
  }

  // The first set removed: the last one becomes current.
  listener.messages.clear();
  // Removes the current set, child 3, so the others move down by one: Set 2 is now child 3 and Set
  // 3 is child 4. The next number stays at 4 while the count drops to 2.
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
  // A refusal returns 0 and leaves everything alone: the three leaves and one set remain, and the
  // listener gets no message.
  EXPECT_EQ(c->DeleteSet(), 0);
  EXPECT_EQ(c->Count(), 4);
  EXPECT_TRUE(listener.messages.empty());
  // Numbers are not reused.
  EXPECT_EQ(c->AddSet(), 4);
  // The 4 in the name is the next number, which the deletions did not lower; that the child number
  // is also 4 is chance. Numbering by count would have given "Set 2".
  EXPECT_STREQ(SetName(c, 4), "Set 4");
}

TEST(FlareSets, ManualSecondariesDeleteDownToOne) {
  Containers t;
  KVFlare_ManSec_Base* c = t.manSecs;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FirstSet(), 4);
  EXPECT_EQ(c->SetCount(), 6);
  EXPECT_EQ(c->AddSet(), 10);
  EXPECT_STREQ(SetName(c, 10), "Man Sec 7");
  EXPECT_EQ(Bookkeeping(c), (std::vector<float>{8, 10, 7}));
  // Seven sets are present after the addition, so six deletions succeed and leave 6, 5 and so on
  // down to 1. The seventh, after the loop, is refused.
  for (int left = 6; left >= 1; --left) {
    EXPECT_EQ(c->DeleteSet(), 1);
    EXPECT_EQ(c->SetCount(), left);
  }
  EXPECT_EQ(c->DeleteSet(), 0);
  EXPECT_EQ(c->SetCount(), 1);
  EXPECT_EQ(LeafValue(c, kManCount), 1);
  EXPECT_EQ(LeafValue(c, kPlaneScale), 3);  // the leaves before the sets stay
}

// The next number becomes the larger of the stored one and one above the highest number found in a
// set's name. With Set 1 and Set 7 and a stored 3 that is 8, and with a stored 12 it stays 12. A
// stored current set counts if it names a real set; otherwise the current one, child 3, is kept.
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
    // Name and leaves are changed first and OpenSets is called afterwards, because opening is the
    // step that takes them over. Each case needs a new tree, as the result also depends on the
    // current set from before.
    dynamic_cast<KVFlare_SetNode*>(c->Child(4))->SetName(k.secondName);
    SetLeaf(c, kAutoCurrent, k.storedCurrent);
    SetLeaf(c, kAutoNextNumber, k.storedNext);
    c->OpenSets();
    EXPECT_EQ(c->CurrentSet(), k.current);
    EXPECT_EQ(c->NextSetNumber(), k.next);
  }
}

// The shown name is cut to at most 24 bytes but never inside a character. In the third case 23
// bytes are used and the two-byte letter would reach 25, so it is left out whole. In the fourth it
// ends exactly at byte 24 and is kept, and the rest is cut.
TEST(FlareSets, LongNamesAreKeptWholeAndShownCut) {
  // "é" is two bytes in UTF-8.
  struct Case {
    const char* name;
    const char* shown;
  };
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
    // The blob includes the closing zero, so even the empty name takes one byte.
    EXPECT_EQ(blob->Blob().Size(), std::string(k.name).size() + 1);
    EXPECT_STREQ(set->GetName(), k.shown);
  }
  // Child 0 is the name: written there directly, it is what the set shows.
  Containers t;
  auto* set = dynamic_cast<KVFlare_SetNode*>(t.autoSecs->Child(kAutoFirstSet));
  // Goes past SetName on purpose: the shown name has to follow the blob as it stands now, so a
  // separately kept copy of the name would fail here.
  dynamic_cast<JBinaryData*>(set->Child(kAutoName))->SetText("Written by the dialog, long enough");
  EXPECT_STREQ(t.autoSecs->GetName(kAutoFirstSet), "Written by the dialog, l");
}

// ---- the render state

struct StateDeleter {
  // The lists are emptied first, then the object itself is deleted. unique_ptr does not call its
  // deleter for a null pointer, so the dereference needs no test.
  void operator()(FlareRenderState* s) const {
    FreeFlareRenderState(*s);
    delete s;
  }
};
using State = std::unique_ptr<FlareRenderState, StateDeleter>;
// Initialisation comes before the state reaches an evaluation or the deleter, so a test that stops
// early still frees a state that was set up.
State NewState() {
  State s(new FlareRenderState);
  InitFlareRenderState(*s);
  return s;
}

// The assertion reports of its lifetime, as "source:line".
class AssertLog {
 public:
  // The old list is cleared before the handler is installed, so the log starts empty even when an
  // earlier test left reports behind. The previous handler is kept and put back at the end of the
  // scope.
  AssertLog() {
    Reports().clear();
    prev_ = SetHostReportHandler(&Record);
  }
  ~AssertLog() { SetHostReportHandler(prev_); }
  // The list is static because the handler receives just the report and has no object to write to.
  // Two logs alive at once would therefore share one list, and creating the second would empty it.
  static std::vector<std::string>& Reports() {
    static std::vector<std::string> r;
    return r;
  }

 private:
  static void Record(const HostReport& r) {
    // Other kinds of report are dropped. The text has the form "KVFlare:5503", which is what the
    // expected lists are compared with.
    if (r.kind == HostReport::Assertion) Reports().push_back(std::string(r.source) + ":" + std::to_string(r.line));
  }
  HostReportHandler prev_;
};

// Tables are filled before any tree exists, so their rows name a node by this id, and NodeOf turns
// it into a pointer for the tree of the running test.
enum NodeId {
  kRend,
  kAux,
  kPrefsNode,
  kGlowNode,
  kRingNode,
  kAutoBase,
  kAuto0,
  kAuto1,
  kManBase,
  kMan0,
  kMan5,
  kRaysNode,
  kStarNode,
  kStreakNode,
  kInfernoNode
};
JDataNode* NodeOf(JDataNode* root, NodeId id) {
  switch (id) {
    case kRend:
      return At(root, {kRootRend});
    case kAux:
      return At(root, {kRootAux});
    case kPrefsNode:
      return At(root, {kRootRend, kPrefs});
    case kGlowNode:
      return At(root, {kRootRend, kGlow});
    case kRingNode:
      return At(root, {kRootRend, kRing});
    case kAutoBase:
      return At(root, {kRootRend, kAutoSecondaries});
    case kAuto0:
      return At(root, {kRootRend, kAutoSecondaries, kAutoFirstSet});
    case kAuto1:
      return At(root, {kRootRend, kAutoSecondaries, kAutoFirstSet + 1});
    case kManBase:
      return At(root, {kRootRend, kManSecondaries});
    case kMan0:
      return At(root, {kRootRend, kManSecondaries, kManFirstSet});
    case kMan5:
      return At(root, {kRootRend, kManSecondaries, kManFirstSet + 5});
    case kRaysNode:
      return At(root, {kRootRend, kRays});
    case kStarNode:
      return At(root, {kRootRend, kStar});
    case kStreakNode:
      return At(root, {kRootRend, kStreak});
    case kInfernoNode:
      return At(root, {kRootRend, kInferno});
  }
  // Reached if the id is none of the enumerators. The null then makes SetLeaf report a failure.
  return nullptr;
}

using Getter = double (*)(const FlareRenderState&);
// Makes a lambda without captures, which converts to the plain function pointer Getter. The fixed
// double return type lets flags, integers and floats of the state share one table column. The
// macro is removed again after the two tables.
#define M(expr) [](const FlareRenderState& s) -> double { return s.expr; }

// One leaf, the value written into it and the value the render state must then hold. The two
// differ where the evaluation converts: a hue of 37 percent becomes 0.37, a seed of 123.7 is cut
// to 123, and a ray sharpness of 5 becomes 92.
struct Member {
  NodeId node;
  int child;
  float stored;
  double expected;
  Getter get;
};

// Every value off its default, so a member read from the wrong leaf shows.
const Member kMembers[] = {
    {kRend, kHue, 37, 0.37, M(hue)},
    {kRend, kApplyHueGlobally, 1.9f, 1, M(applyHueGlobally)},
    {kRend, kSeed, 123.7f, 123, M(seed)},
    {kRend, kSize, 41.5f, 41.5, M(size)},
    {kRend, kAngle, -33.5f, -33.5, M(angle)},
    {kRend, kSecondariesFollowAngle, 1, 1, M(secondariesFollowAngle)},
    {kRend, kIntensity, 77, 77, M(intensity)},
    {kRend, kSqueeze, 12, 12, M(squeeze)},
    {kRend, kBrighten, 150, 150, M(brighten)},
    {kRend, kDistanceFadeOn, 1, 1, M(distanceFadeOn)},
    {kRend, kDistanceFade, 500, 500, M(distanceFade)},
    {kRend, kCenterFadeOn, 1, 1, M(centerFadeOn)},
    {kRend, kCenterFade, 80, 80, M(centerFade)},
    {kRend, kDistanceBlur, 300, 300, M(distanceBlur)},
    {kRend, kDistanceBlurIntensity, 7, 7, M(distanceBlurIntensity)},
    {kRend, kSoften, 2.5f, 2.5, M(soften)},
    {kRend, kHideBehindGeometry, 1, 1, M(hideBehindGeometry)},
    {kAux, kAffectAlpha, 0, 0, M(affectAlpha)},
    {kAux, kAffectDepth, 1, 1, M(affectDepth)},
    {kPrefsNode, kMotionBlur, 6, 6, M(motionBlur)},
    {kPrefsNode, kOcclusionRadius, 25, 25, M(occlusionRadius)},
    {kPrefsNode, 4, 1, 1, M(renderFlags[kFlareBrighten])},
    {kPrefsNode, 5, 1, 1, M(offSceneFlags[kFlareBrighten])},
    {kPrefsNode, 6, 60, 60, M(occlusionAmounts[kFlareBrighten])},
    {kPrefsNode, 7, 0, 0, M(renderFlags[kFlareGlow])},
    {kPrefsNode, 9, 1, 1, M(squeezeFlags[SwitchIndex(kFlareGlow)])},
    {kPrefsNode, 10, 1, 1, M(infernoFlags[SwitchIndex(kFlareGlow)])},
    {kPrefsNode, 11, 40, 40, M(occlusionAmounts[kFlareGlow])},
    {kPrefsNode, 17, 1, 1, M(renderFlags[kFlareAutoSec])},
    {kPrefsNode, 23, 0, 0, M(offSceneFlags[kFlareManSec])},
    {kPrefsNode, 29, 1, 1, M(squeezeFlags[SwitchIndex(kFlareRays)])},
    {kPrefsNode, 31, 55, 55, M(occlusionAmounts[kFlareRays])},
    {kPrefsNode, 37, 1, 1, M(renderFlags[kFlareStreak])},
    {kPrefsNode, 38, 1, 1, M(offSceneFlags[kFlareStreak])},
    {kPrefsNode, 39, 1, 1, M(squeezeFlags[SwitchIndex(kFlareStreak)])},
    {kPrefsNode, 40, 1, 1, M(infernoFlags[SwitchIndex(kFlareStreak)])},
    {kPrefsNode, 41, 30, 30, M(occlusionAmounts[kFlareStreak])},
    {kGlowNode, kGlowSize, 60, 60, M(glow.size)},
    {kGlowNode, kGlowHue, 25, 0.25, M(glow.hue)},
    {kGlowNode, kGlowColourMix, 3, 3, M(glow.gradients.colourMix)},
    {kGlowNode, kGlowTransparencyMix, 4, 4, M(glow.gradients.transparencyMix)},
    {kRingNode, kRingSize, 20, 20, M(ring.size)},
    {kRingNode, kRingThickness, 4.5f, 4.5, M(ring.thickness)},
    {kRingNode, kRingHue, 50, 0.5, M(ring.hue)},
    {kRingNode, kRingTransparencyMix, 1, 1, M(ring.gradients.transparencyMix)},
    {kAuto0, kAutoOn, 0, 0, M(autoSecondaries[0].on)},
    {kAuto0, kAutoMinSize, 5, 5, M(autoSecondaries[0].minSize)},
    {kAuto0, kAutoMaxSize, 44, 44, M(autoSecondaries[0].maxSize)},
    {kAuto0, kAutoAxisLength, 2.5f, 2.5, M(autoSecondaries[0].axisLength)},
    {kAuto0, kAutoHue, 10, 0.1, M(autoSecondaries[0].hue)},
    {kAuto0, kAutoQuantity, 12.9f, 12, M(autoSecondaries[0].quantity)},
    {kAuto0, kAutoShape, 4.2f, 4, M(autoSecondaries[0].shape)},
    {kAuto0, kAutoFade, 1, 1, M(autoSecondaries[0].fade)},
    {kAuto0, kAutoColourMix, 2, 2, M(autoSecondaries[0].gradients.colourMix)},
    {kAuto1, kAutoQuantity, 7, 7, M(autoSecondaries[1].quantity)},
    {kManBase, kPlaneScale, 4.5f, 4.5, M(planeScale)},
    {kMan0, kManOn, 0, 0, M(manSecondaries[0].on)},
    {kMan0, kManSize, 33, 33, M(manSecondaries[0].size)},
    {kMan0, kManPlane, -50, -50, M(manSecondaries[0].plane)},
    {kMan0, kManHue, 20, 0.2, M(manSecondaries[0].hue)},
    {kMan0, kManShape, 6, 6, M(manSecondaries[0].shape)},
    {kMan0, kManFade, 1, 1, M(manSecondaries[0].fade)},
    {kMan0, kManTransparencyMix, 3, 3, M(manSecondaries[0].gradients.transparencyMix)},
    {kMan5, kManPlane, 777, 777, M(manSecondaries[5].plane)},
    {kRaysNode, kRaysSize, 90, 90, M(rays.size)},
    {kRaysNode, kRaysNumber, 60.7f, 60, M(rays.number)},
    {kRaysNode, kRaysHue, 5, 0.05, M(rays.hue)},
    {kRaysNode, kRaysSharpness, 5, 92, M(rays.sharpness)},
    {kRaysNode, kRaysAngle, 12, 12, M(rays.angle)},
    {kRaysNode, kRaysGroup, 1, 1, M(rays.group)},
    {kRaysNode, kRaysAutoRotate, 1, 1, M(rays.autoRotate)},
    {kRaysNode, kRaysColourMix, 1, 1, M(rays.gradients.colourMix)},
    {kStarNode, kSpikeSize, 100, 100, M(star.size)},
    {kStarNode, kSpikeQuantity, 6.9f, 6, M(star.quantity)},
    {kStarNode, kSpikeHue, 15, 0.15, M(star.hue)},
    {kStarNode, kSpikeSharpness, 2.5f, 88, M(star.sharpness)},
    {kStarNode, kSpikeAngle, 22, 22, M(star.angle)},
    {kStarNode, kSpikeWidth, 7, 7, M(star.width)},
    {kStarNode, kSpikeTaper, -1.5f, -1.5, M(star.taper)},
    {kStarNode, kSpikeRandomOrAxialAlign, 1, 1, M(star.random)},
    {kStarNode, kSpikeAutoRotate, 1, 1, M(star.autoRotate)},
    {kStarNode, kSpikeTransparencyMix, 3, 3, M(star.gradients.transparencyMix)},
    {kStreakNode, kSpikeSize, 200, 200, M(streak.size)},
    {kStreakNode, kSpikeQuantity, 3, 3, M(streak.quantity)},
    {kStreakNode, kSpikeHue, 30, 0.3, M(streak.hue)},
    {kStreakNode, kSpikeSharpness, 7.5f, 96, M(streak.sharpness)},
    {kStreakNode, kSpikeAngle, 45, 45, M(streak.angle)},
    {kStreakNode, kSpikeWidth, 8, 8, M(streak.width)},
    {kStreakNode, kSpikeTaper, 2, 2, M(streak.taper)},
    {kStreakNode, kSpikeRandomOrAxialAlign, 1, 1, M(streak.axialAlign)},
    {kStreakNode, kSpikeAutoRotate, 1, 1, M(streak.autoRotate)},
    {kInfernoNode, kInfernoKind, 2, 2, M(inferno.kind)},
    {kInfernoNode, kInfernoLockEffect, 1, 1, M(inferno.lockEffect)},
    {kInfernoNode, kInfernoLockNoise, 1, 1, M(inferno.lockNoise)},
    {kInfernoNode, kInfernoMotion, 20, 20, M(inferno.motion)},
    {kInfernoNode, kInfernoDirection, 90, 90, M(inferno.direction)},
    {kInfernoNode, kInfernoQuality, 5, 5, M(inferno.quality)},
    {kInfernoNode, kInfernoSeed, 4321.9f, 4321, M(inferno.seed)},
    {kInfernoNode, kInfernoSize, 15, 15, M(inferno.size)},
    {kInfernoNode, kInfernoSpeed, 2, 2, M(inferno.speed)},
    {kInfernoNode, kInfernoBase, 40, 40, M(inferno.base)},
    {kInfernoNode, kInfernoAmplitude, 90, 90, M(inferno.amplitude)},
    {kInfernoNode, kInfernoBias, 60, 60, M(inferno.bias)},
    {kInfernoNode, kInfernoEdge, 70, 70, M(inferno.edge)},
};

// Conversions that need a tree of their own each.
const Member kConversions[] = {
    {kRaysNode, kRaysSharpness, 10, 100, M(rays.sharpness)},
    {kRaysNode, kRaysSharpness, 0, 84, M(rays.sharpness)},
    {kStarNode, kSpikeSharpness, 10, 100, M(star.sharpness)},
    {kStreakNode, kSpikeSharpness, 0, 84, M(streak.sharpness)},
    {kRaysNode, kRaysSharpness, 9.9f, 99.84, M(rays.sharpness)},  // the default
    {kInfernoNode, kInfernoKind, 0, 3, M(inferno.kind)},          // Gaseous is the noise's kind 3
    {kInfernoNode, kInfernoKind, 0.9f, 3, M(inferno.kind)},
    {kInfernoNode, kInfernoKind, 1, 1, M(inferno.kind)},
    {kInfernoNode, kInfernoKind, 2.9f, 2, M(inferno.kind)},
};
#undef M

TEST(FlareState, MembersComeFromTheirLeaves) {
  Root root = NewTree();
  // All leaves are written before the single evaluation, so the members are read from one tree in
  // which the neighbouring leaves are off their defaults too. This needs at most one row per leaf,
  // as a second would overwrite the first.
  for (const Member& m : kMembers) SetLeaf(NodeOf(root.get(), m.node), m.child, m.stored);
  ImageFilterInfo info;
  // With no explicit time given, the current frame sets the render time: frame 3 gives the 3 x
  // ticks per frame that the Inferno checks below expect.
  info.QueueRange.SetCurrent(3);
  State s = NewState();
  ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, &info, nullptr, 40, 6, kFlareNoExplicitTime), 1);
  // The tolerance is for values such as 0.37, which a float cannot hold exactly. The node and
  // child numbers are printed because the loop would not otherwise tell which row failed.
  for (const Member& m : kMembers) EXPECT_NEAR(m.get(*s), m.expected, 1e-4) << m.node << " " << m.child;

  // Inferno: the frame, levels and a drift worked out by hand. Direction 90 drifts along +x by
  // (motion / 100)^2 x 0.0135 x width x time.
  const int t = 3 * GetTicksPerFrame();
  EXPECT_EQ(s->inferno.width, 40);
  EXPECT_EQ(s->inferno.height, 6);
  EXPECT_EQ(s->inferno.time, t);
  EXPECT_EQ(s->inferno.levelLow, 0);
  EXPECT_EQ(s->inferno.levelHigh, 255);
  // The 0.2 is the motion of 20 from kMembers divided by 100, and the 40 is the frame width passed
  // above. The product comes to 0.0216 per tick.
  EXPECT_NEAR(s->inferno.driftX, 0.2 * 0.2 * 0.0135 * 40 * t, 1e-3);
  EXPECT_NEAR(s->inferno.driftY, 0, 1e-3);
}

TEST(FlareState, ConversionsOfSharpnessAndInfernoKind) {
  for (const Member& m : kConversions) {
    // Several rows write to the same leaf, so each needs its own tree. Sharpness maps 0..10 onto
    // 84..100 as 84 + 1.6 x value, which makes the default 9.9 come out as 99.84. The Inferno kind
    // is cut to an integer first and 0 then becomes 3, so 0.9 also gives 3 while 2.9 gives 2.
    Root root = NewTree();
    SetLeaf(NodeOf(root.get(), m.node), m.child, m.stored);
    State s = NewState();
    ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 4, 4, kFlareNoExplicitTime), 1);
    EXPECT_NEAR(m.get(*s), m.expected, 1e-4) << m.node << " " << m.stored;
  }
}

TEST(FlareState, TimesFromTheFrameOrTheExplicitTime) {
  const int tpf = GetTicksPerFrame();
  Root root = NewTree();
  // Size keyed 10 at frame 0 and 50 at frame 4: the leaves are read at the render time.
  auto* size = dynamic_cast<JDataLeafBase*>(At(root.get(), {kRootRend})->Child(kSize));
  // Writing at two times gives two keys because animation is switched on. The switch is not part
  // of the tree, so it is turned off again straight after the keys.
  AnimateOn();
  size->SetValue(0, 10.0f);
  size->SetValue(4 * tpf, 50.0f);
  AnimateOff();
  struct Case {
    bool withInfo;
    int frame, explicitTime;
    int renderTime, halfFrameTime;
    float size;
  };
  // From a frame, the half-frame time lies tpf / 2 later, in whole ticks. With an explicit time
  // both times are equal. Without frame information the render time is 0. An explicit 0 is a real
  // time, as the third row shows, so the value for "none" has to be a different one.
  const Case cases[] = {
      {true, 4, kFlareNoExplicitTime, 4 * tpf, 4 * tpf + tpf / 2, 50},
      {false, 0, kFlareNoExplicitTime, 0, tpf / 2, 10},
      {true, 4, 0, 0, 0, 10},  // the explicit time wins over the frame
      {false, 0, 4 * tpf, 4 * tpf, 4 * tpf, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explicitTime);
    ImageFilterInfo info;
    info.QueueRange.SetCurrent(c.frame);
    State s = NewState();
    ASSERT_EQ(
        EvaluateFlareSettings(*s, root.get(), nullptr, c.withInfo ? &info : nullptr, nullptr, 2, 2, c.explicitTime), 1);
    EXPECT_EQ(s->renderTime, c.renderTime);
    EXPECT_EQ(s->halfFrameTime, c.halfFrameTime);
    EXPECT_EQ(s->inferno.time, c.renderTime);
    EXPECT_FLOAT_EQ(s->size, c.size);
  }
}

TEST(FlareState, GradientTablesInColourOrGrey) {
  Root root = NewTree();
  // A red end on a transparency: its grey table holds the luminosity, not red.
  auto* rt =
      dynamic_cast<JGradCtlData*>(At(root.get(), {kRootRend, kGlow})->Child(int{kGlowGradients} + kRadialTransparency));
  // Flag 1 is the end flag at position 1, so the change shows in the table's entry 1000.
  rt->GetFlag(1)->SetColor(0, Point3(1, 0, 0));
  State s = NewState();
  ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 2, 2, kFlareNoExplicitTime), 1);
  struct Case {
    const char* what;
    // Refers into the state's own tables, so the cases can be used only as long as s lives and is
    // not evaluated again.
    const GradientTable& table;
    int at;
    int r, g, b;
  };
  // Entry n belongs to position n / 1000: entry 250 of the star is its flag at 0.25, and entry 500
  // of the ring lies between two equal flags at 0.24 and 0.78, so it must be 80.
  const Case cases[] = {
      {"glow radial colour", s->glow.gradients.radialColour, 1000, 174, 0, 12},
      {"ring radial transparency", s->ring.gradients.radialTransparency, 500, 80, 80, 80},
      {"star circular colour", s->star.gradients.circularColour, 250, 255, 90, 0},
      {"set 1 radial colour", s->autoSecondaries[0].gradients.radialColour, 1000, 255, 0, 0},
      {"man sec 6 radial colour", s->manSecondaries[5].gradients.radialColour, 0, 9, 0, 191},
      {"axial fade", s->axialFade, 500, 255, 255, 255},
      {"radial density", s->radialDensity, 0, 255, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BMM_Color_24& e = c.table.entry[c.at];
    // One step of tolerance allows for rounding between the gradient's floats and the table's
    // bytes.
    EXPECT_NEAR(e.r, c.r, 1);
    EXPECT_NEAR(e.g, c.g, 1);
    EXPECT_NEAR(e.b, c.b, 1);
  }
  const BMM_Color_24& grey = s->glow.gradients.radialTransparency.entry[1000];
  // Equal channels mean grey. The bounds leave the exact luminosity weights open but rule out both
  // a black entry and the flag's red value of 255 copied into all three channels.
  EXPECT_EQ(grey.r, grey.g);
  EXPECT_EQ(grey.g, grey.b);
  EXPECT_GT(grey.r, 0);
  EXPECT_LT(grey.r, 200);
}

TEST(FlareState, AGradientThatCannotBeRenderedFailsTheEvaluation) {
  struct Case {
    NodeId node;
    int child;
  };
  // Covers each kind of node that owns gradients, and different gradients within them. For the
  // sets it takes the second automatic and the sixth manual one, so a failure after the first
  // record has to be passed on too.
  const Case cases[] = {
      {kPrefsNode, kAxialFade},
      {kGlowNode, kGlowGradients},
      {kRingNode, int{kRingGradients} + kRadialSize},
      {kAuto1, int{kAutoGradients} + kCircularTransparency},
      {kMan5, int{kManGradients} + kRadialTransparency},
      {kRaysNode, int{kRaysGradients} + kCircularColour},
      {kStarNode, kSpikeGradients},
      {kStreakNode, int{kSpikeGradients} + kRadialSize},
      {kInfernoNode, kInfernoRadialDensity},
  };
  for (const Case& c : cases) {
    Root root = NewTree();
    JDataNode* node = NodeOf(root.get(), c.node);
    // Puts a plain float leaf where the gradient belongs. The child numbers stay the same, so the
    // evaluation finds an object of the wrong class there, not a gap.
    ASSERT_EQ(node->ReplaceReference(c.child, new JFloatData(0)), REF_SUCCEED);
    State s = NewState();
    EXPECT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 2, 2, kFlareNoExplicitTime), 0)
        << c.node << " " << c.child;
  }
  State s = NewState();
  // A missing tree and a negative width are refused with the same 0 as a bad gradient.
  EXPECT_EQ(EvaluateFlareSettings(*s, nullptr, nullptr, nullptr, nullptr, 2, 2, kFlareNoExplicitTime), 0);
  Root root = NewTree();
  EXPECT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, -1, 2, kFlareNoExplicitTime), 0);
}

TEST(FlareState, ACountLeafThatDisagreesIsReportedAndTheSetsAreUsed) {
  struct Case {
    const char* what;
    float autoCount, manCount;  // < 0: left as the containers wrote them
    int addAuto, deleteMan;
    // The expected reports in order: the automatic sets are checked before the manual ones, as the
    // last case shows.
    std::vector<std::string> reports;
    std::size_t autoRecords, manRecords;
  };
  const Case cases[] = {
      {"defaults", -1, -1, 0, 0, {}, 2, 6},
      {"containers' own edits", -1, -1, 1, 2, {}, 3, 4},
      {"automatic count too high", 5, -1, 0, 0, {"KVFlare:5503"}, 2, 6},
      {"automatic count behind an added set", 2, -1, 1, 0, {"KVFlare:5503"}, 3, 6},
      {"manual count too low", -1, 1, 0, 0, {"KVFlare:5563"}, 2, 6},
      {"both", 0, 9, 0, 0, {"KVFlare:5503", "KVFlare:5563"}, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Containers t;
    // The containers rewrite their count leaf with each edit, so the edits come first and a wrong
    // count is written over them afterwards. In the fourth case the leaf holds 3 after the
    // addition and is then set back to 2.
    for (int i = 0; i < c.addAuto; ++i) t.autoSecs->AddSet();
    for (int i = 0; i < c.deleteMan; ++i) t.manSecs->DeleteSet();
    if (c.autoCount >= 0) SetLeaf(t.autoSecs, kAutoCount, c.autoCount);
    if (c.manCount >= 0) SetLeaf(t.manSecs, kManCount, c.manCount);
    // Created after the edits, so the list holds what the evaluation reports and nothing from
    // preparing the tree.
    AssertLog log;
    State s = NewState();
    // A wrong count does not fail the evaluation: it still returns 1, and the number of records
    // follows the sets that are really there.
    ASSERT_EQ(EvaluateFlareSettings(*s, t.root.get(), nullptr, nullptr, nullptr, 2, 2, kFlareNoExplicitTime), 1);
    EXPECT_EQ(AssertLog::Reports(), c.reports);
    EXPECT_EQ(s->autoSecondaries.size(), c.autoRecords);
    EXPECT_EQ(s->manSecondaries.size(), c.manRecords);
  }
}

TEST(FlareState, BuffersAreSizedAndZeroAndFreedWithTheLists) {
  Root root = NewTree();
  JSZList names;
  names.Append("Sun");
  names.Append("Lamp");
  Interval valid = FOREVER;
  dynamic_cast<JBinaryData*>(At(root.get(), {kRootRend})->Child(kSourceNames))
      ->SetValue(&names, 0, valid, CTRL_ABSOLUTE);
  State s = NewState();
  EXPECT_TRUE(s->accumulation.empty() && s->lineBuffer.empty() && s->sourceNames.empty());
  // Left over from an earlier render: the evaluation starts from nothing.
  s->accumulation.assign(3, BMM_Color_64{1, 2, 3, 4});
  // With the three pixels assigned above, this stale name would show an evaluation that appends to
  // the lists or leaves old pixels in place.
  s->sourceNames.push_back("stale");
  ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 7, 5, kFlareNoExplicitTime), 1);
  // The line buffer holds one row of 7 pixels, and the accumulation buffer the whole frame, 7 x 5
  // = 35.
  EXPECT_EQ(s->lineBuffer.size(), 7u);
  ASSERT_EQ(s->accumulation.size(), 35u);
  for (const BMM_Color_64& p : s->accumulation) EXPECT_EQ(p, BMM_Color_64{});
  EXPECT_EQ(s->sourceNames, (std::vector<std::string>{"Sun", "Lamp"}));

  FreeFlareRenderState(*s);
  EXPECT_TRUE(s->accumulation.empty() && s->lineBuffer.empty() && s->sourceNames.empty());
  EXPECT_TRUE(s->autoSecondaries.empty() && s->manSecondaries.empty());
  // A frame of no pixels is no failure.
  ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 0, 0, kFlareNoExplicitTime), 1);
  EXPECT_TRUE(s->accumulation.empty());
}

TEST(FlareState, SourceNamesAreReadInsideTheirBlob) {
  struct Case {
    // A std::string built with an explicit length, because the bytes contain zeros and the
    // constructor without a length would stop at the first one.
    std::string bytes;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {}},
      {std::string("Sun\0Lamp\0\0", 10), {"Sun", "Lamp"}},
      {std::string("Sun\0Lam", 7), {"Sun", "Lam"}},  // no closing zero
      {std::string("\0Sun\0\0", 6), {}},             // an empty first name ends the list
  };
  for (const Case& c : cases) {
    Root root = NewTree();
    JMemBlock blob;
    // Copies exactly the given bytes and no closing zero. In the third case the blob ends right
    // after "Lam", so the reader has to stop at the blob's size and still deliver that last name.
    blob.Copy(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    Interval valid = FOREVER;
    dynamic_cast<JBinaryData*>(At(root.get(), {kRootRend})->Child(kSourceNames))
        ->SetValue(&blob, 0, valid, CTRL_ABSOLUTE);
    State s = NewState();
    ASSERT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, 1, 1, kFlareNoExplicitTime), 1);
    EXPECT_EQ(s->sourceNames, c.names) << c.bytes.size();
  }
}

}  // namespace
