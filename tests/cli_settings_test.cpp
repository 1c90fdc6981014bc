// Settings trees as text: JSON round trips of the real glow and focus trees down to the stream
// bytes, finding items by path, setting leaves from text, the printed tree, refused JSON, and the
// program on settings past the loader's limits and on damaged settings files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_run.h"
#include "host/anim_time.h"
#include "kelvo/flare/flare_data.h"
#include "kelvo/flare/source_names.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_data.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"
#include "tavrin/gradient/gradctl.h"
#include "tree_text.h"

namespace {

using nlohmann::json;

// Trees are let go through DeleteMe() and not with delete, so a Tree must hold a reference maker
// that nothing else will delete. A tree that has been added to another node has to be taken out
// with release() first.
struct RefDeleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
using Tree = std::unique_ptr<JData, RefDeleter>;

// Saves the tree to memory and copies the block by its size, since the bytes may hold zeros. A
// save that yields no block comes back as an empty string, so a caller that compares two results
// must first rule out the empty one.
std::string StreamBytes(JData* root) {
  std::unique_ptr<JMemBlock> block(SaveRefMaker(root));
  return block ? std::string(block->Data(), block->Size()) : std::string();
}

std::string Printed(JData* root, TimeValue t) {
  char* buf = nullptr;
  std::size_t size = 0;
  // open_memstream sets buf and size to their final values only on a flush or close, so fclose()
  // has to come before the copy. The buffer belongs to the caller afterwards and goes back with
  // free().
  std::FILE* f = open_memstream(&buf, &size);
  cli::PrintTree(root, t, f);
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

// A chain of `levels` objects as the loader counts them: nodes down to a leaf and its controller.
std::string ChainText(int levels) {
  std::string open, close;
  // The innermost leaf and its controller are two of the levels, so the loop adds levels - 2
  // nodes: 512 levels are 510 nodes around one leaf. With two levels or fewer the text is the bare
  // leaf.
  for (int i = 0; i + 2 < levels; ++i) {
    open += std::string("{\"class\": \"") + (i ? "KVGlow_Aux_Data" : "KVGlow_Data") + "\", \"children\": [";
    close += "]}";
  }
  return open + "{\"class\": \"JFloatData\", \"value\": 1}" + close;
}

// `inner` below n nodes.
json Nodes(int n, json inner) {
  // Each pass wraps the value built so far as the one child of a new node. The new object is
  // complete before it is assigned, so moving out of `inner` on the same line is sound. With n = 0
  // the value comes back unwrapped.
  for (int i = 0; i < n; ++i) inner = json{{"class", "KVGlow_Aux_Data"}, {"children", json::array({std::move(inner)})}};
  return inner;
}

// Finds an item that has to be a node. A failed lookup or an item of another kind records a
// failure and returns null: GoogleTest's ASSERT macros cannot be used in a function that returns a
// value, so the test runs on and must not count on the pointer.
JDataNode* Node(JData* root, const char* path) {
  std::string why;
  auto* node = dynamic_cast<JDataNode*>(cli::FindItem(root, path, why));
  EXPECT_NE(node, nullptr) << path << ": " << why;
  return node;
}

// The same for an item that has to be a leaf; a node at this path also gives null and a recorded
// failure.
JDataLeafBase* Leaf(JData* root, const char* path) {
  std::string why;
  auto* leaf = dynamic_cast<JDataLeafBase*>(cli::FindItem(root, path, why));
  EXPECT_NE(leaf, nullptr) << path << ": " << why;
  return leaf;
}

// Shared ground for the tests on settings trees: class registration, the round-trip check and one
// heavily edited glow tree that several tests export, print or spoil.
class CliSettingsTest : public ::testing::Test {
 protected:
  // The classes are registered before each test builds its first tree or reads one from JSON,
  // where classes are looked up by name.
  void SetUp() override { RegisterKelvoClasses(); }
  // Animate mode outlives a single call, and a failed ASSERT between AnimateOn() and AnimateOff()
  // leaves the test early. Switching it off here keeps the next test from making keys where it
  // means to set constants.
  void TearDown() override { AnimateOff(); }

  // Both the JSON value and its text rebuild a tree that saves to the original's bytes and
  // prints the same (names are not in the stream).
  static void ExpectRoundTrip(JData* original) {
    const std::string bytes = StreamBytes(original);
    // Two failed saves would both give an empty string and compare equal, so the original's save
    // has to succeed before the comparisons mean anything.
    ASSERT_FALSE(bytes.empty());
    std::string why;
    Tree direct(cli::TreeFromJson(cli::TreeToJson(original, 0), why));
    ASSERT_NE(direct, nullptr) << why;
    EXPECT_EQ(StreamBytes(direct.get()), bytes);
    // The stream leaves names out, so equal bytes would not show a lost or changed name; the
    // printed tree does.
    EXPECT_EQ(Printed(direct.get(), 0), Printed(original, 0));

    // The second trip goes through text, as a settings file would. Exporting the rebuilt tree must
    // give the same text again, which also catches numbers that lose digits on the way out or in.
    const std::string text = cli::TreeToJsonText(original, 0);
    Tree fromText(cli::TreeFromJson(json::parse(text), why));
    ASSERT_NE(fromText, nullptr) << why;
    EXPECT_EQ(StreamBytes(fromText.get()), bytes);
    EXPECT_EQ(cli::TreeToJsonText(fromText.get(), 0), text);
  }

  // A glow tree changed the ways settings change: animated leaves (a fractional tick, a colour),
  // gradient flags recoloured, renamed and added, texts, a blob that is no text, a bypass flag,
  // an out-of-range type, a leaf shared by two nodes and an empty child slot.
  static Tree EditedGlow() {
    Tree root(Create_KVGlow_Data());
    JData* g = root.get();
    std::string why;
    // While animate is on, setting a value at a time makes a key there; once it is off, a set
    // changes the value without adding one. The keys below therefore have to be made before
    // AnimateOff().
    AnimateOn();
    // Times are in ticks, 160 to a frame: 1600 is frame 10, 4000 is frame 25 and 81 falls between
    // frames at 0.50625. Tick 81 is set after 1600 on purpose, as the keys must still be listed in
    // time order.
    for (auto [at, v] : {std::pair{0, "5"}, {1600, "9"}, {81, "0.1"}, {4000, "12.5"}})
      EXPECT_TRUE(cli::SetItemValue(cli::FindItem(g, "Rend.Size", why), at, v, why)) << why;
    for (auto [at, v] : {std::pair{0, "1,0.5,0.25"}, {800, "0,1,0.333333"}})
      EXPECT_TRUE(cli::SetItemValue(cli::FindItem(g, "Rend.User Color", why), at, v, why)) << why;
    AnimateOff();
    // Only the side after the last key changes, which the export shows as the second number of
    // "ort": [1, 4].
    Leaf(g, "Rend.Size")->GetController()->SetORT(ORT_AFTER, 4);
    Leaf(g, "Rend.Intensity")->SetBypassThis(1);

    auto* grad = dynamic_cast<JGradCtlData*>(cli::FindItem(g, "Rend.Radial Color", why));
    EXPECT_NE(grad, nullptr) << why;
    // The EXPECT above does not stop the function, so the edits need their own check for null.
    if (grad) {
      grad->GetFlag(1)->SetColor(0, Point3(0.2f, 0.4f, 0.6f));
      grad->GetFlag(1)->SetName("Deep blue");
      auto* extra = new JFlagCtlData(0);
      extra->SetPos(0, 0.3f);
      extra->SetName("Middle");
      grad->AddFlag(extra, "Middle");
      // A flag whose name was cleared after it was added: adding children must not bring one back.
      auto* nameless = new JFlagCtlData(0);
      // The order matters: the name is emptied only once the flag is in the gradient, by storing a
      // block without bytes in its name leaf.
      grad->AddFlag(nameless, "");
      JMemBlock none;
      Interval always = FOREVER;
      nameless->GetNameData()->SetValue(&none, 0, always, CTRL_ABSOLUTE);
    }
    // The quotes and the line break have to be escaped both in the JSON and in the printed tree,
    // and must come back unchanged.
    EXPECT_TRUE(cli::SetItemValue(cli::FindItem(g, "0", why), 0, "My glow \"1\"\nsecond line", why)) << why;

    auto* bytes = new JBinaryData(0);
    JMemBlock raw;
    raw.Alloc(4);
    // The literal has a zero as its second byte, so it is copied by length. As these bytes are no
    // text, the export writes them as "hex": "0100ff7f" and the printed tree shows <4 bytes>.
    std::memcpy(raw.Data(), "\x01\x00\xff\x7f", 4);
    Interval valid = FOREVER;
    bytes->SetValue(&raw, 0, valid, CTRL_ABSOLUTE);
    auto* shared = new JPercentData(0);
    shared->SetValue(0, 0.75f);
    auto* top = dynamic_cast<JDataNode*>(g);
    top->Add(bytes, "Bytes");
    top->Add(shared, "Shared");
    // A walk from the root reaches Aux (child 2) before the root's own child 4, so the leaf is
    // written out in full at 2.3 and child 4 becomes "sameAs": "2.3", although it was added to the
    // root first.
    Node(g, "Aux")->Add(shared, "Twin");  // shown as "Shared": the leaf took that name first
    // Leaves the root with one slot that nothing fills: child 5, which exports as null and prints
    // as (empty).
    top->SetNumRefs(top->Count() + 1);
    return root;
  }
};

TEST_F(CliSettingsTest, DefaultTreesRoundTripToTheSameStream) {
  Tree glow(Create_KVGlow_Data());
  Tree focus(Create_KVFocus_Data());
  ExpectRoundTrip(glow.get());
  ExpectRoundTrip(focus.get());
}

TEST_F(CliSettingsTest, EditedTreesRoundTripToTheSameStream) {
  Tree glow = EditedGlow();
  ExpectRoundTrip(glow.get());

  Tree focus(Create_KVFocus_Data());
  std::string why;
  AnimateOn();
  // Keys at frames 0, 2 and 20, so that an animated leaf is tried in the focus tree as well.
  for (auto [at, v] : {std::pair{0, "100"}, {320, "250"}, {3200, "80"}})
    EXPECT_TRUE(cli::SetItemValue(cli::FindItem(focus.get(), "Focal Range", why), at, v, why)) << why;
  AnimateOff();
  EXPECT_TRUE(cli::SetItemValue(cli::FindItem(focus.get(), "9", why), 0, "Camera01.Target", why)) << why;
  ExpectRoundTrip(focus.get());

  // What the JSON says of them, as a person reads it.
  const json j = cli::TreeToJson(glow.get(), 0);
  // `size` refers into j, so j has to stay alive and unchanged. Child 1 is the Rend node, and the
  // glow:: constants are child positions below it.
  const json& size = j["children"][1]["children"][glow::kSize];
  EXPECT_EQ(size["name"], "Size");
  EXPECT_EQ(size["value"], 5);
  EXPECT_EQ(size["constant"], 10);  // the value before keys, still saved
  EXPECT_EQ(size["ort"], json::parse("[1, 4]"));
  // Frames are ticks / 160. Tick 81 gives 81 / 160 = 0.50625, and as that is no whole frame the
  // key carries its "ticks" too; the keys on whole frames have only "frame".
  EXPECT_EQ(size["keys"], json::parse(R"([{"frame": 0, "value": 5}, {"frame": 0.50625, "ticks": 81, "value": 0.1},
                                          {"frame": 10, "value": 9}, {"frame": 25, "value": 12.5}])"));
  EXPECT_EQ(j["children"][1]["children"][glow::kUserColour]["keys"][1]["value"], json::parse("[0, 1, 0.333333]"));
  EXPECT_EQ(j["children"][0]["value"], "My glow \"1\"\nsecond line");
  EXPECT_EQ(j["children"][3]["hex"], "0100ff7f");
  // The number is the path of the place where the leaf was written out, counted from 0: child 3 of
  // child 2.
  EXPECT_EQ(j["children"][4]["sameAs"], "2.3");
  EXPECT_TRUE(j["children"][5].is_null());
}

TEST_F(CliSettingsTest, FindItemByNamesAndIndices) {
  Tree root(Create_KVGlow_Data());
  JData* g = root.get();
  auto* rend = dynamic_cast<JDataNode*>(dynamic_cast<JDataNode*>(g)->Child(glow::kRend));
  ASSERT_NE(rend, nullptr);
  // The gradient keeps its flags in a set one level down, which is why the paths below have a "1"
  // between Radial Color and the flag.
  auto* flags = dynamic_cast<JGradCtlData*>(rend->Child(glow::kRadialColour))->GetFlagSet();
  // A path step is a child's name in any case, its class name or its index. Indices count from 0
  // while flag names count from 1, so "Flag #2" is child 1 of the flag set. An empty path is the
  // root itself.
  struct Case {
    const char* path;
    JData* want;
  } cases[] = {
      {"Rend.Size", rend->Child(glow::kSize)},
      {"1.26", rend->Child(glow::kSize)},
      {"rend.SIZE", rend->Child(glow::kSize)},
      {"KVGlow_Rend_Data.Z Buffer Hi", rend->Child(glow::kZHigh)},
      {"Rend.Radial Color.1.Flag #2.Color", dynamic_cast<JDataNode*>(flags->Child(1))->Child(0)},
      {"Rend.31.1.0.3", dynamic_cast<JDataNode*>(flags->Child(0))->Child(3)},
      {"Aux", dynamic_cast<JDataNode*>(g)->Child(glow::kAux)},
      {"0", dynamic_cast<JDataNode*>(g)->Child(glow::kDescription)},
      {"", g},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(cli::FindItem(g, c.path, why), c.want) << c.path << ": " << why;
  }

  // Each `why` is a fragment that must occur in the message, so longer lists of suggestions may
  // follow it. A class name works as a step only when it fits one child; JFloatData fits several
  // below Rend and is refused with their indices.
  struct Bad {
    const char* path;
    const char* why;
  } bad[] = {
      // The nearest names first, captions among them; with none near, the first children.
      {"Rend.Sise", "no item \"Rend.Sise\": \"Sise\" matches no child of \"Rend\" (did you mean Size, Source,"},
      {"Rnd", "\"Rnd\" matches no child of the root KVGlow_Data (did you mean Rend?)"},
      {"Rend.xyzzy", "\"xyzzy\" matches no child of \"Rend\" (children: Source, Object ID, Material ID,"},
      {"Rend.99", "\"Rend\" has no child 99 (children 0..55)"},
      {"Rend.Size.x", "\"Rend.Size\" is a single value and has no children"},
      {"Rend..Size", "an empty name between dots"},
      {"Rend.JFloatData", "\"JFloatData\" matches several children of \"Rend\" (0, 4, 6,"},
  };
  for (const Bad& b : bad) {
    std::string why;
    EXPECT_EQ(cli::FindItem(g, b.path, why), nullptr) << b.path;
    EXPECT_NE(why.find(b.why), std::string::npos) << b.path << ": " << why;
  }
}

// A names list as --set and settings set take it and settings show prints it: the printed text
// sets the same names again, and the JSON of the tree rebuilds its bytes.
TEST_F(CliSettingsTest, NamesListsSplitAtCommasAndKeepEscapedOnes) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    const char* shown;
  } cases[] = {
      {"Key Light", {"Key Light"}, "\"Key Light\""},
      {"Key Light,Fill Light", {"Key Light", "Fill Light"}, "\"Key Light,Fill Light\""},
      {" Key Light , Fill Light ,, ", {"Key Light", "Fill Light"}, "\"Key Light,Fill Light\""},
      {R"(Lamp\, left,Sun)", {"Lamp, left", "Sun"}, R"("Lamp\, left,Sun")"},
      {R"(Rig\\Key,\\)", {R"(Rig\Key)", R"(\)"}, R"("Rig\\Key,\\")"},
      {R"(\ padded\ ,x\)", {" padded ", R"(x\)"}, R"("\ padded\ ,x\\")"},
      {"", {}, "(empty)"},
      {" , ", {}, "(empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tree root(Create_KVFlare_Data());
    std::string why;
    ASSERT_TRUE(cli::SetSetting(root.get(), "Rend.Node Sources", 0, c.text, why)) << why;
    auto* blob = dynamic_cast<JBinaryData*>(cli::FindItem(root.get(), "Rend.Node Sources", why));
    ASSERT_NE(blob, nullptr) << why;
    // Looks at the stored bytes themselves, so that an error in setting the list cannot be hidden
    // by a matching one in printing it.
    EXPECT_EQ(SplitNameList(blob->Blob().Data(), blob->Blob().Size()), c.names);
    const std::string printed = Printed(root.get(), 0);
    // The closing line break is part of the expected text, so anything printed after the list
    // would fail the search.
    const std::string line = std::string("4 Node Sources (JBinaryData) = ") + c.shown + "\n";
    EXPECT_NE(printed.find(line), std::string::npos) << printed.substr(0, printed.find("5 Angle"));
    json exported = cli::TreeToJson(root.get(), 0);
    if (!c.names.empty()) EXPECT_EQ(exported["children"][1]["children"][4]["names"], json(c.names));

    const std::string bytes = StreamBytes(root.get());
    const std::string quoted = c.shown;
    // Takes the quotes off the printed form to get back what a user would type. The printed
    // "(empty)" has no quotes and stands for a list without names, so it becomes an empty text.
    const std::string shown = quoted.front() == '"' ? quoted.substr(1, quoted.size() - 2) : "";
    ASSERT_TRUE(cli::SetSetting(root.get(), "Rend.4", 0, shown, why)) << why;
    // Compares with EXPECT_TRUE so that a failure prints the message and not the raw stream bytes.
    EXPECT_TRUE(StreamBytes(root.get()) == bytes) << "the printed list sets other names";
    ExpectRoundTrip(root.get());
  }
  // A text leaf that is no names list keeps its commas.
  Tree focus(Create_KVFocus_Data());
  std::string why;
  ASSERT_TRUE(cli::SetSetting(focus.get(), "Focal Object", 0, "Ball, red", why)) << why;
  EXPECT_STREQ(dynamic_cast<JBinaryData*>(cli::FindItem(focus.get(), "9", why))->GetText(), "Ball, red");
}

TEST_F(CliSettingsTest, SetItemValueFromText) {
  Tree root(Create_KVGlow_Data());
  JData* g = root.get();
  // Reads an item back as text, looked up afresh on each call. Texts come back as they are and
  // numbers with the six decimals of std::to_string. A node gives "?", so the refused set on the
  // Rend group compares "?" with "?".
  auto value = [&](const char* path) {
    std::string why;
    JData* item = cli::FindItem(g, path, why);
    if (auto* blob = dynamic_cast<JBinaryData*>(item)) return std::string(blob->GetText());
    auto* leaf = dynamic_cast<JDataLeafBase*>(item);
    if (!leaf) return std::string("?");
    Point3 p;
    if (leaf->ValueDim() == 1)
      p.x = leaf->GetFValue(0);
    else
      leaf->GetValue(0, p);
    return leaf->ValueDim() == 1 ? std::to_string(p.x)
                                 : std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z);
  };
  // The cases share one tree and run in order, so a refused set must leave what the last accepted
  // one stored: Rend.Size stays at 2.5 from "+2.5" on, and Rend.Hue stays at 0.5 three times.
  // "1,x,3" starts with a good number, so a set that stored part of the colour before failing
  // would show here.
  struct Case {
    const char* path;
    const char* text;
    const char* want;  // the value afterwards, or the error text
    bool ok;
  } cases[] = {
      {"Rend.Size", "20", "20.000000", true},
      {"Rend.Size", " 1e3 ", "1000.000000", true},
      {"Rend.Size", "+2.5", "2.500000", true},
      {"1.18", "off", "0.000000", true},
      {"1.18", "YES", "1.000000", true},
      {"1.18", "false", "0.000000", true},
      {"1.18", "on", "1.000000", true},
      {"Rend.Hue", "1,0.5,0.25", "1.000000,0.500000,0.250000", true},
      {"Rend.Hue", " 0.5 ", "0.500000,0.500000,0.500000", true},
      {"0", "a new title", "a new title", true},
      {"Rend.Size", "abc", "\"abc\" is not a number (expected a number, or on/off)", false},
      {"Rend.Size", "", "\"\" is not a number", false},
      {"Rend.Size", "12px", "\"12px\" is not a number", false},
      {"Rend.Size", "inf", "\"inf\" is not a finite number", false},
      {"Rend.Size", "1e40", "\"1e40\" is out of range", false},
      {"Rend.Hue", "1,2", "\"1,2\" has 2 numbers; expected three \"r,g,b\", or one for all three", false},
      {"Rend.Hue", "1,x,3", "\"x\" is not a number (expected three numbers", false},
      {"Rend", "1", "KVGlow_Rend_Data is a group of 56 settings, not one value", false},
  };
  for (const Case& c : cases) {
    std::string why;
    JData* item = cli::FindItem(g, c.path, why);
    ASSERT_NE(item, nullptr) << c.path << ": " << why;
    const std::string before = value(c.path);
    EXPECT_EQ(cli::SetItemValue(item, 0, c.text, why), c.ok) << c.path << "=" << c.text << ": " << why;
    if (c.ok) {
      EXPECT_EQ(value(c.path), c.want) << c.path << "=" << c.text;
    } else {
      EXPECT_NE(why.find(c.want), std::string::npos) << c.path << "=" << c.text << ": " << why;
      EXPECT_EQ(value(c.path), before) << c.path << "=" << c.text;
    }
  }

  // While the host animates, a set makes a key at that time and leaves other times alone.
  std::string why;
  JDataLeafBase* size = Leaf(g, "Rend.Size");
  AnimateOn();
  ASSERT_TRUE(cli::SetItemValue(size, 800, "30", why)) << why;
  AnimateOff();
  // The sets above ran with animate off and left values without keys, so the key at tick 800 has
  // to be the only one.
  ASSERT_EQ(size->GetController()->NumKeys(), 1);
  EXPECT_EQ(size->GetController()->GetKeyTime(0), 800);
}

TEST_F(CliSettingsTest, PrintTreeListsKeysOfAnimatedLeaves) {
  Tree root = EditedGlow();
  const std::string out = Printed(root.get(), 1600);
  // rfind with position 0 can match only at the start of the text, so this pins the first lines of
  // the output and not just their presence.
  EXPECT_EQ(
      out.rfind("(KVGlow_Data)\n  0 (JBinaryData) = \"My glow \\\"1\\\"\\nsecond line\"\n  1 (KVGlow_Rend_Data)\n", 0),
      0u)
      << out;
  // The tree is printed at tick 1600, which is the key at frame 10, so the value shown is 9. The
  // key list gives frames, with tick 81 as 0.50625.
  EXPECT_NE(out.find("\n    26 Size (JFloatData) = 9  keys: 0=5 0.50625=0.1 10=9 25=12.5\n"), std::string::npos) << out;
  // Frame 10 lies past this leaf's last key at frame 5, so the value shown is that of the last
  // key.
  EXPECT_NE(
      out.find("\n    29 User Color (JColor3Data) = [0, 1, 0.333333]  keys: 0=[1, 0.5, 0.25] 5=[0, 1, 0.333333]\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("\n    11 Z Buffer Hi (JFloatData) = 1000\n"), std::string::npos) << out;
  // Each level indents by two spaces: the name leaf lies under root, Rend, gradient, flag set and
  // flag, which makes ten.
  EXPECT_NE(out.find("\n          3 (JBinaryData) = \"Middle\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  3 Bytes (JBinaryData) = <4 bytes>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  4 Shared (JPercentData) = same as 2.3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  5 (empty)\n"), std::string::npos) << out;
}

// The glow's colour mode is also its shape, which the mode's names do not tell: the printed tree
// says it on a line of its own under the setting, and nowhere else.
TEST_F(CliSettingsTest, PrintTreeNotesTheGlowsShapeUnderItsColourMode) {
  Tree root(Create_KVGlow_Data());
  const std::string out = Printed(root.get(), 0);
  const std::string note = "Gradient glows round; Pixel and User glow square (spread by a box)";
  EXPECT_NE(out.find("\n    28 Color (JFloatData) = 1 (Pixel)\n       " + note + "\n    29 User Color "),
            std::string::npos)
      << out;
  // The first and the last occurrence are at the same place, so the note is printed once. The
  // search above has to succeed for this to say anything, since two failed searches are equal too.
  EXPECT_EQ(out.find(note), out.rfind(note)) << out;
}

TEST_F(CliSettingsTest, RefusesJsonThatDescribesNoTree) {
  Tree root = EditedGlow();
  const json good = cli::TreeToJson(root.get(), 0);
  // Every case changes its own copy of the edited glow's export: child 0 is the description, 1
  // Rend, 2 Aux, 3 the bytes, 4 the shared leaf and 5 the empty slot. The message must name the
  // item by its path and, where it has one, its name.
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    const char* why;
  } cases[] = {
      {"unknown class", [](json& j) { j["children"][1]["children"][26]["class"] = "JNoSuchData"; },
       "item 1.26 \"Size\": unknown class \"JNoSuchData\""},
      {"text for a number", [](json& j) { j["children"][1]["children"][26]["value"] = "big"; },
       "item 1.26 \"Size\": \"value\" must be a number, not a text"},
      {"two numbers for a colour",
       [](json& j) {
         j["children"][1]["children"][16]["value"] = {1, 2};
       },
       "item 1.16 \"Hue\": \"value\" must be a list of three numbers [r, g, b], not a list of 2"},
      {"bad key",
       [](json& j) {
         // Replaces the second key by one that has only a frame. Item paths count from 0, but keys
         // in messages count from 1, so index 1 is reported as "key 2".
         j["children"][1]["children"][26]["keys"][1] = {{"frame", 3}};
       },
       "item 1.26 \"Size\": key 2: has no \"value\""},
      {"misspelt member", [](json& j) { j["children"][1]["children"][27]["vaule"] = 3; },
       "item 1.27 \"Softness\": unknown member \"vaule\" for a JFloatData"},
      {"children not a list", [](json& j) { j["children"][2]["children"] = 3; },
       "item 2: \"children\" must be a list, not a number"},
      {"controller of another shape", [](json& j) { j["children"][1]["children"][27]["controller"] = "Color Keys"; },
       "item 1.27 \"Softness\": controller \"Color Keys\" holds 3 values, the leaf 1"},
      {"text with a number", [](json& j) { j["children"][0]["value"] = 5; },
       "item 0: \"value\" must be a text, not a number"},
      {"bad property", [](json& j) { j["children"][1]["props"] = json::parse(R"([["Bypass", 1]])"); },
       "item 1: unknown property key \"Bypass\""},
      {"index out of place", [](json& j) { j["children"][1]["children"][3]["index"] = 4; },
       "item 1.3 \"Unclamped Color\": \"index\" is 4 but the entry is child 3"},
      {"sameAs forward", [](json& j) { j["children"][4]["sameAs"] = "9"; },
       "item 4 \"Shared\": \"sameAs\": no item 9 before this one"},
      {"names beside bytes", [](json& j) { j["children"][3]["names"] = {"Sun"}; },
       "item 3 \"Bytes\": takes one of \"value\", \"hex\" and \"names\""},
      {"an empty name",
       [](json& j) {
         // The "hex" member has to go first; otherwise the entry would be refused for having two
         // kinds of value, and the empty name would not be reached.
         j["children"][3].erase("hex");
         j["children"][3]["names"] = {"Sun", ""};
       },
       "item 3 \"Bytes\": \"names\" must hold names"},
      {"not an object", [](json& j) { j = json::array(); }, "the settings must be an object, not a list"},
      {"node without its children", [](json& j) { j["children"][1].erase("children"); },
       "item 1: a node needs its \"children\" list"},
      // The loader makes that many child slots and would drop the children past them.
      {"child count that is not the children's",
       [](json& j) { j["children"][1]["props"] = json::parse(R"([["NumRefs", 1]])"); },
       "item 1: \"props\": NumRefs must be the number of children plus one (57)"},
      {"more properties than a list may hold",
       [](json& j) {
         json props = json::array();
         char key[32];
         // Runs up to and including the limit, which makes 1025 keys, one too many. Each key has
         // its own second number, so none of them is a repeat of another.
         for (int i = 0; i <= kJLoadMaxProperties; ++i) {
           std::snprintf(key, sizeof key, "0x00000001:0x%08X", i);
           props.push_back({key, 0});
         }
         j["children"][1]["props"] = props;
       },
       "item 1: \"props\" holds more than 1024 keys"},
      {"text longer than a value may hold", [](json& j) { j["children"][0]["value"] = std::string(70 << 20, 'x'); },
       "item 0: a text of 70 MB is longer than the 64 MB a settings value may hold"},
      {"texts together longer than a file may hold",
       [](json& j) {
         // Each text of 40 MB is within the 64 MB for one value; only the sum is too large. That
         // is why the refusal names item 3, where the running total passes the limit, and not item
         // 0.
         j["children"][0]["value"] = std::string(40 << 20, 'x');
         j["children"][3].erase("hex");
         j["children"][3]["value"] = std::string(40 << 20, 'y');
       },
       "item 3 \"Bytes\": with this value the texts and bytes of the settings come to 80.1 MB, more than the 64 MB"},
      {"more child slots than a file may hold",
       [](json& j) {
         json slots = {{"class", "KVGlow_Aux_Data"}, {"children", json::array()}};
         for (int i = 0; i < 4096; ++i) slots["children"].push_back(nullptr);
         j = {{"class", "KVGlow_Data"}, {"children", json::array()}};
         // 245 nodes of 4096 slots hold 1,003,520. One node fewer would give 999,424, which stays
         // under the million even with the root's own slots added.
         for (int i = 0; i < 245; ++i) j["children"].push_back(slots);
       },
       "the nodes of the settings hold more than 1000000 child slots"},
      {"chain one level past the limit", [](json& j) { j = json::parse(ChainText(kJLoadMaxDepth + 1)); },
       "the settings are nested deeper than 512 levels"},
      // No item lies more than 322 levels down, but the item shared at the end of the second
      // chain brings its own 202 levels there.
      {"shared item deeper through its second parent",
       [](json& j) {
         const json leaf = {{"class", "JFloatData"}, {"value", 1}};
         // Counted through the second parent: 1 level for the root, 320 for its chain and 202 for
         // the shared item make 523, past the 512. A check that measured the shared item only
         // where it was first written would let this through.
         j = {{"class", "KVGlow_Data"},
              {"children", json::array({Nodes(200, leaf), Nodes(320, json{{"sameAs", "0"}})})}};
       },
       "the settings are nested deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one case's damage does not reach the next.
    json j = good;
    c.spoil(j);
    std::string why;
    Tree t(cli::TreeFromJson(j, why));
    EXPECT_EQ(t, nullptr) << c.what;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
  }
  // The unchanged export must still build a tree; otherwise the refusals above could come from the
  // export itself and not from what each case spoiled.
  std::string why;
  Tree again(cli::TreeFromJson(good, why));
  EXPECT_NE(again, nullptr) << why;
}

// The program on settings past the loader's limits and on damaged settings files: each is refused
// with the limit or the file named, and nothing is written. At the depth limit itself import and
// show both accept; one level more, both refuse.
TEST_F(CliSettingsTest, ProgramRefusesSettingsPastTheLimitsAndDamagedFiles) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time apart, and clearing the
  // directory first removes what an earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("kelvo_settings_limits_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is closed at the end of the statement and the bytes are on
    // disk before the program is started on them.
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  auto queue = [](const std::string& settings) {
    return "{\"kelvo queue\": 1, \"filters\": [{\"filter\": \"glow\", \"settings\": " + settings + "}]}";
  };
  // Writes sample.0001.exr, which the render cases below take as their input.
  ASSERT_EQ(cli_run::Run(dir, "sample -q -o . --frames 1").code, 0);
  // Both depths are far beyond the limit: the program has to end with its own message and exit
  // code, however deep the text goes, whether it comes as settings or inside a queue.
  for (int levels : {20000, 100000}) {
    const std::string deep = ChainText(levels);
    write("deep" + std::to_string(levels) + ".json", deep);
    write("deep" + std::to_string(levels) + ".kvq", queue(deep));
  }
  write("at512.json", ChainText(kJLoadMaxDepth));
  write("past512.json", ChainText(kJLoadMaxDepth + 1));
  std::string why;
  {
    // One level more than import takes, put under a glow's own root.
    Tree deep(cli::TreeFromJson(json::parse(ChainText(kJLoadMaxDepth)), why));
    ASSERT_NE(deep, nullptr) << why;
    Tree top(Create_KVGlow_Data());
    // release() hands the chain over to the glow's root. If `deep` kept it, the chain would be
    // deleted a second time when both trees go out of scope.
    dynamic_cast<JDataNode*>(top.get())->Add(deep.release(), "Deep");
    ASSERT_TRUE(SaveRefMaker(top.get(), (dir / "past512.kvg").c_str()));
  }
  {
    Tree glow(Create_KVGlow_Data());
    json j = cli::TreeToJson(glow.get(), 0);
    j["children"][0]["value"] = std::string(70 << 20, 'x');
    write("long.json", j.dump());
    auto* description = dynamic_cast<JBinaryData*>(dynamic_cast<JDataNode*>(glow.get())->Child(glow::kDescription));
    // The same length goes into a saved settings file as into the JSON, so that import and show
    // are each tried on a text over the limit.
    description->SetText(std::string(70 << 20, 'x').c_str());
    ASSERT_TRUE(SaveRefMaker(glow.get(), (dir / "long.kvg").c_str()));
  }
  {
    // The root's stored child count (children + 1) damaged to 1: it would load with no children.
    Tree glow(Create_KVGlow_Data());
    std::string bytes = StreamBytes(glow.get());
    const Class_ID key = JProp_DataBase_NumRefs();
    std::string record;  // key, then the count: little-endian 32-bit words
    // A default glow has three children, so the stored count is 4. The record is the key's two
    // words followed by that count, twelve bytes in all, and searching for all of them finds the
    // count itself and not some other 4.
    for (std::uint32_t v : {static_cast<std::uint32_t>(key.PartA()), static_cast<std::uint32_t>(key.PartB()), 4u})
      for (int i = 0; i < 4; ++i) record += static_cast<char>(v >> (8 * i));
    const std::size_t at = bytes.find(record);
    ASSERT_NE(at, std::string::npos);
    // The count starts after the two 4-byte key words, at offset 8, and its lowest byte comes
    // first, so changing this one byte turns 4 into 1.
    bytes[at + 8] = 1;
    write("damaged.kvg", bytes);
  }
  write("misspelt.kvq", "{\"kelvo queue\": 1, \"filters\": [{\"filter\": \"glow\", \"setings\": {}}]}");

  const std::string render = "render sample.0001.exr -o out.exr ";
  // The expected codes differ by command: the settings commands end with 1 on refused settings,
  // render with 2.
  const struct {
    std::string args;
    int code;
    const char* why;
  } cases[] = {
      {"settings import deep20000.json -o out.kvg", 1, "nested deeper than 512 levels"},
      {"settings import deep100000.json -o out.kvg", 1, "nested deeper than 512 levels"},
      {render + "--queue deep20000.kvq", 2, "nested deeper than 512 levels"},
      {render + "--queue deep100000.kvq", 2, "nested deeper than 512 levels"},
      {"settings import past512.json -o out.kvg", 1, "nested deeper than 512 levels"},
      {"settings show past512.kvg", 1, "nested deeper than 512 levels"},
      {"settings import long.json -o out.kvg", 1,
       "item 0: a text of 70 MB is longer than the 64 MB a settings value may hold"},
      {"settings show long.kvg", 1, "longer than the 64 MB a settings value may hold"},
      {"settings show damaged.kvg", 1, "settings file \"damaged.kvg\": not a settings file, or damaged"},
      {render + "--filter glow=damaged.kvg", 2, "settings file \"damaged.kvg\": not a settings file, or damaged"},
      {render + "--queue misspelt.kvq", 2, "filter 1: unknown member \"setings\""},
  };
  for (const auto& c : cases) {
    const cli_run::Result r = cli_run::Run(dir, c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.args << "\n" << r.err;
    // All cases write to the same two names, so an output left by one case would also fail the
    // cases after it. The import that succeeds comes after the loop and uses a name of its own.
    EXPECT_FALSE(fs::exists(dir / "out.kvg") || fs::exists(dir / "out.exr")) << c.args;
  }

  const cli_run::Result imported = cli_run::Run(dir, "settings import at512.json -o at512.kvg");
  EXPECT_EQ(imported.code, 0) << imported.err;
  const cli_run::Result shown = cli_run::Run(dir, "settings show at512.kvg");
  EXPECT_EQ(shown.code, 0) << shown.err;
  // The leaf at the bottom of the chain is printed, so show went through all the levels and did
  // not stop part of the way down.
  EXPECT_NE(shown.out.find("(JFloatData) = 1\n"), std::string::npos);
  // After a failure the directory stays, with the inputs the program was run on.
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
