// The flare's secondaries: the automatic and manual set nodes with their names, the two set
// containers with their default sets, and what the dialog does to a container (browse, add,
// delete, renumber).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/anim_time.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_data.h"
#include "kelvo/tree_build.h"
#include "tavrin/gradient/flagctl.h"
#include "tavrin/plugin.h"

using namespace kvtree;
using namespace flare;

namespace {

// Writes to names and bookkeeping leaves never set animation keys.
struct AnimationSuspended {
  BOOL was = Animating();
  AnimationSuspended() { AnimateOff(); }
  ~AnimationSuspended() {
    if (was) AnimateOn();
  }
};

// Colours on 0..255, as the dialog shows them.
struct Rgb {
  float r, g, b;
};
struct FlagDef {
  float pos;
  Rgb colour;
};
constexpr Rgb kBlack{0, 0, 0};

Point3 Unit(Rgb c) { return Point3(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f); }

// Gradient `offset` of the five that start at child `first`.
JGradCtlData* GradientOf(JDataNode* node, int first, int offset) {
  return dynamic_cast<JGradCtlData*>(node->Child(first + offset));
}

void Recolour(JGradCtlData* grad, int flag, Rgb colour) {
  if (JFlagCtlData* f = grad ? grad->GetFlag(flag) : nullptr) f->SetColor(0, Unit(colour));
}

// Appended flags take the library's default flag names, numbered on from the flags present.
void AppendFlag(JGradCtlData* grad, const FlagDef& def) {
  if (!grad) return;
  char name[64] = {};
  const char* format = JLoadString(TavrinInstance(), kJFlagNameStringId);
  if (*format) std::snprintf(name, sizeof name, format, static_cast<unsigned>(grad->GetFlagCount() + 1));
  auto* flag = new JFlagCtlData(0);
  flag->SetPos(0, def.pos);
  flag->SetColor(0, Unit(def.colour));
  flag->SetName(name);
  grad->AddFlag(flag, name);
}

// The default manual secondaries. Both transparencies keep the resource's end flag (black) and
// its flag at 0.93; the appended flags follow it.
struct ManSecDefault {
  float size, plane;
  Rgb colour0, colour1;
  std::initializer_list<FlagDef> colourAdded;
  Rgb transparency0;
  std::initializer_list<FlagDef> transparencyAdded;
};

const ManSecDefault kManSecDefaults[] = {
    {140, -135, {255, 220, 220}, {255, 220, 220}, {}, {35, 35, 35}, {}},
    {40, 0, {255, 255, 255}, {213, 0, 0}, {{0.51f, {215, 15, 15}}}, {75, 75, 75}, {}},
    {12, 100, {30, 46, 125}, {30, 46, 125}, {}, {45, 45, 45}, {{0.93f, {45, 45, 45}}}},
    {33, 252, {218, 87, 0}, {225, 120, 45}, {}, {35, 35, 35}, {{0.95f, {42, 42, 42}}}},
    {12, 299, {12, 45, 210}, {0, 37, 225}, {}, {245, 245, 245}, {}},
    {95,
     430,
     {9, 0, 191},
     {121, 0, 0},
     {{0.89f, {11, 2, 190}}, {0.92f, {0, 161.64f, 54}}, {0.94f, {14, 137, 48}}, {0.96f, {126, 0, 0}}},
     {10, 10, 10},
     {{0.63f, {15, 15, 15}}, {0.96f, {55, 55, 55}}}},
};

void SetLeaf(JDataNode* node, int child, float value) {
  if (auto* leaf = dynamic_cast<JDataLeafBase*>(node->Child(child))) leaf->SetValue(0, value);
}

void ApplyManSecDefault(JDataNode* set, const ManSecDefault& d) {
  SetLeaf(set, kManSize, d.size);
  SetLeaf(set, kManPlane, d.plane);
  JGradCtlData* colour = GradientOf(set, kManGradients, kRadialColour);
  Recolour(colour, 0, d.colour0);
  Recolour(colour, 1, d.colour1);
  for (const FlagDef& f : d.colourAdded) AppendFlag(colour, f);
  JGradCtlData* transparency = GradientOf(set, kManGradients, kRadialTransparency);
  Recolour(transparency, 0, d.transparency0);
  Recolour(transparency, 1, kBlack);
  for (const FlagDef& f : d.transparencyAdded) AppendFlag(transparency, f);
}

}  // namespace

// ---- set nodes

void KVFlare_SetNode::KeepDisplayName(const char* text) {
  std::memset(displayName_, 0, sizeof displayName_);
  if (!text) return;
  std::size_t n = std::strlen(text);
  if (n > kDisplayNameBytes) {
    n = kDisplayNameBytes;
    // Back off to the start of a UTF-8 sequence, so a character is never split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(displayName_, text, n);
}

void KVFlare_SetNode::SetName(const char* name) {
  if (auto* leaf = dynamic_cast<JBinaryData*>(Child(0))) leaf->SetText(name);
  KeepDisplayName(name);
}

const char* KVFlare_SetNode::GetName() {
  KeepDisplayName(FullName());
  return displayName_;
}

const char* KVFlare_SetNode::FullName() const {
  auto* leaf = dynamic_cast<JBinaryData*>(Child(0));
  return leaf ? leaf->GetText() : "";
}

KVFlare_AutoSec_Data::KVFlare_AutoSec_Data(int loading) {
  // Built for loading: the stream or a clone supplies every child.
  if (loading) return;
  Text(this, nullptr);  // the set's name, given by its container
  Float(this, 10, 58);  // Minimum Size
  Float(this, 15, 59);  // Maximum Size
  Float(this, 3, 60);   // Axis Length
  Float(this, 0, 61);   // Hue %
  Float(this, 1);       // On
  Float(this, 30, 62);  // Quantity
  Float(this, 0);       // Fade
  Float(this, 0);       // shape: Circular
  for (int i = 0; i < 5; ++i) Gradient(this, 158 + i, 44 + i);
  Float(this, 0);
  Float(this, 0);
}

KVFlare_ManSec_Data::KVFlare_ManSec_Data(int loading) {
  if (loading) return;
  Text(this, nullptr);  // the secondary's name, given by its container
  Float(this, 20, 63);  // Size
  Float(this, 0, 64);   // Plane
  Float(this, 0, 65);   // Hue %
  Float(this, 1);       // On
  Float(this, 0);       // Fade
  Float(this, 0);       // shape: Circular
  for (int i = 0; i < 5; ++i) Gradient(this, 168 + i, 44 + i);
  Float(this, 0);
  Float(this, 0);
}

// ---- containers

KVFlare_AutoSec_Base::KVFlare_AutoSec_Base(int loading) : KVFlare_SetContainer(kAutoFirstSet, 3, "Set %u") {
  if (loading) return;
  Float(this, 3);  // next set number
  Float(this, kAutoFirstSet);
  Float(this, 2);  // number of sets
  auto* first = new KVFlare_AutoSec_Data(0);
  SetLeaf(first, kAutoMinSize, 3);
  SetLeaf(first, kAutoMaxSize, 30);
  SetLeaf(first, kAutoAxisLength, 1.5f);
  SetLeaf(first, kAutoQuantity, 10);
  Recolour(GradientOf(first, kAutoGradients, kRadialTransparency), 0, {159, 159, 159});
  AppendSet(first, 1);
  AppendSet(new KVFlare_AutoSec_Data(0), 2);
}

KVFlare_SetNode* KVFlare_AutoSec_Base::NewSet() { return new KVFlare_AutoSec_Data(0); }

KVFlare_ManSec_Base::KVFlare_ManSec_Base(int loading) : KVFlare_SetContainer(kManFirstSet, 7, "Man Sec %u") {
  if (loading) return;
  Float(this, 7);  // next secondary number
  Float(this, kManFirstSet);
  Float(this, 6);  // number of secondaries
  auto* scale = new JFloatData(0);
  scale->SetValue(0, 3.0f);
  Add(scale, "Plane Scale");  // a literal: the string table has no text for it
  unsigned number = 1;
  for (const ManSecDefault& d : kManSecDefaults) {
    auto* set = new KVFlare_ManSec_Data(0);
    ApplyManSecDefault(set, d);
    AppendSet(set, number++);
  }
}

KVFlare_SetNode* KVFlare_ManSec_Base::NewSet() { return new KVFlare_ManSec_Data(0); }

// ---- container operations

void KVFlare_SetContainer::AppendSet(KVFlare_SetNode* set, unsigned number) {
  char name[64] = {};
  std::snprintf(name, sizeof name, nameFormat_, number);
  {
    AnimationSuspended off;
    set->SetName(name);
  }
  Add(set, name);
}

void KVFlare_SetContainer::WriteBookkeeping() {
  AnimationSuspended off;
  SetLeaf(this, 0, static_cast<float>(nextNumber_));
  SetLeaf(this, 1, static_cast<float>(current_));
  SetLeaf(this, 2, static_cast<float>(SetCount()));
}

void KVFlare_SetContainer::NextSet() {
  if (SetCount() <= 0) return;
  current_ = IsValidSet(current_) && current_ < LastSet() ? current_ + 1 : firstSet_;
  AnimationSuspended off;
  SetLeaf(this, 1, static_cast<float>(current_));
}

void KVFlare_SetContainer::PreviousSet() {
  if (SetCount() <= 0) return;
  current_ = IsValidSet(current_) && current_ > firstSet_ ? current_ - 1 : LastSet();
  AnimationSuspended off;
  SetLeaf(this, 1, static_cast<float>(current_));
}

int KVFlare_SetContainer::AddSet() {
  try {
    KVFlare_SetNode* set = NewSet();
    if (!set) return 0;
    const int number = nextNumber_;
    if (nextNumber_ < INT_MAX) ++nextNumber_;
    AppendSet(set, static_cast<unsigned>(number));
    JNotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    current_ = LastSet();
    WriteBookkeeping();
    return current_;
  } catch (...) {
    return 0;  // a refused allocation; the dialog only sees that no set was added
  }
}

int KVFlare_SetContainer::DeleteSet() {
  if (SetCount() <= 1 || !IsValidSet(current_)) return 0;
  Del(current_);
  current_ = current_ > firstSet_ ? current_ - 1 : LastSet();
  WriteBookkeeping();
  JNotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return 1;
}

void KVFlare_SetContainer::OpenSets() {
  auto* currentLeaf = dynamic_cast<JDataLeafBase*>(Child(1));
  const int stored = currentLeaf ? currentLeaf->GetIValue(0) : 0;
  if (IsValidSet(stored))
    current_ = stored;
  else if (!IsValidSet(current_))
    current_ = firstSet_;
  // Numbers of deleted sets stay used: the stored next number counts as well as every name.
  auto* nextLeaf = dynamic_cast<JDataLeafBase*>(Child(0));
  if (nextLeaf) nextNumber_ = std::max(nextNumber_, std::min(nextLeaf->GetIValue(0), INT_MAX - 1));
  for (int i = firstSet_; i <= LastSet(); ++i) {
    auto* set = dynamic_cast<KVFlare_SetNode*>(Child(i));
    unsigned number = 0;
    if (set && std::sscanf(set->FullName(), nameFormat_, &number) == 1 && number < INT_MAX)
      nextNumber_ = std::max(nextNumber_, static_cast<int>(number) + 1);
  }
}
