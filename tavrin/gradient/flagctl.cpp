/*
 * Builds the tree nodes that hold a gradient's flags and gives typed access to their leaves. A
 * flag's position and colour live in child leaves: the getters find a child by index and check its
 * kind with a cast, reads fall back to a default when it is absent, and writes then do nothing.
 * Only the name also has a buffer in the flag itself, refilled on each name call. A new set makes
 * its two end flags through the same setters.
 */
#include "tavrin/gradient/flagctl.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr Class_ID kJFlagCtlDataID(0x181D5EE1, 0x69B06262);
constexpr Class_ID kJFlagSetDataID(0x15CA4601, 0x62E43DD1);

// These indexes follow the order of the Add calls in the constructor, so the two must change
// together.
enum FlagChild { kColor = 0, kPosition = 1, kPosition2 = 2, kName = 3 };

// Anything not >= 0 (NaN included) becomes 0.
float Clamp01(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

float ReadPercent(JPercentData* leaf, TimeValue t) { return leaf ? Clamp01(leaf->GetFValue(t)) : 0.0f; }

}  // namespace

// ---- JFlagCtlData

JFlagCtlData::JFlagCtlData(int loading) {
  if (loading) return;
  auto* color = new JColor3Data(0);
  Point3 grey(0.5f, 0.5f, 0.5f);
  color->SetValue(0, grey);
  Add(color, "Color");
  Add(new JPercentData(0), "Position");
  Add(new JPercentData(0), "");
  Add(new JBinaryData(0), "");
}

JClassDescBase* JFlagCtlData::Desc() {
  static JClassDesc<JFlagCtlData, ReferenceTargetRTTI> cd(0, "JFlagCtlData", REF_TARGET_CLASS_ID, kJFlagCtlDataID, "");
  return &cd;
}
JClassDescBase* JFlagCtlData::GetCD() { return Desc(); }

JFlagCtlData* Create_JFlagCtlData() { return JCreateInstance<JFlagCtlData>(REF_TARGET_CLASS_ID, kJFlagCtlDataID); }

JColor3Data* JFlagCtlData::GetColorData() { return dynamic_cast<JColor3Data*>(Child(kColor)); }
JPercentData* JFlagCtlData::GetPositionData() { return dynamic_cast<JPercentData*>(Child(kPosition)); }
JPercentData* JFlagCtlData::GetPosition2Data() { return dynamic_cast<JPercentData*>(Child(kPosition2)); }
JBinaryData* JFlagCtlData::GetNameData() { return dynamic_cast<JBinaryData*>(Child(kName)); }

void JFlagCtlData::GetPos(TimeValue t, float& pos) { pos = ReadPercent(GetPositionData(), t); }

void JFlagCtlData::GetPos(TimeValue t, float& pos, float& pos2) {
  pos = ReadPercent(GetPositionData(), t);
  pos2 = ReadPercent(GetPosition2Data(), t);
}

// The one-position form also resets the second coordinate to 0; call the other overload to keep
// it.
void JFlagCtlData::SetPos(TimeValue t, float pos) { SetPos(t, pos, 0.0f); }

void JFlagCtlData::SetPos(TimeValue t, float pos, float pos2) {
  if (JPercentData* p = GetPositionData()) p->SetValue(t, pos);
  if (JPercentData* p2 = GetPosition2Data()) p2->SetValue(t, pos2);
}

void JFlagCtlData::GetColor(TimeValue t, Point3& color) {
  color = Point3(0.0f, 0.0f, 0.0f);
  JColor3Data* leaf = GetColorData();
  if (!leaf) return;
  Point3 c;
  leaf->GetValue(t, c);
  color = Point3(Clamp01(c.x), Clamp01(c.y), Clamp01(c.z));
}

void JFlagCtlData::SetColor(TimeValue t, const Point3& color) {
  if (JColor3Data* leaf = GetColorData()) {
    Point3 c = color;
    leaf->SetValue(t, c);
  }
}

void JFlagCtlData::FillNameBuffer(const char* text) {
  // Clearing the whole buffer and copying at most 23 characters leaves a terminating zero even for
  // longer text; null gives an empty string.
  std::memset(nameBuffer_, 0, sizeof nameBuffer_);
  if (text) std::strncpy(nameBuffer_, text, kNameBufferSize - 1);
}

// The leaf is given the full text and only the buffer is cut, so a later GetName answers a
// shortened copy.
void JFlagCtlData::SetName(const char* name) {
  if (JBinaryData* leaf = GetNameData()) leaf->SetText(name);
  FillNameBuffer(name);
}

// An empty leaf answers "" rather than null: the parent node reconciles its child names through
// this and reads the text it gets.
const char* JFlagCtlData::GetName() {
  JBinaryData* leaf = GetNameData();
  // The answer points into this flag's own buffer, so the next SetName or GetName on the same flag
  // overwrites it.
  FillNameBuffer(leaf ? leaf->GetText() : nullptr);
  return nameBuffer_;
}

// ---- JFlagSetData

JFlagSetData::JFlagSetData(int loading) {
  if (loading) return;
  const char* format = JLoadString(ThisModuleInstance(), kJFlagNameStringId);
  for (unsigned number = 1; number <= 2; ++number) {
    auto* flag = new JFlagCtlData(0);
    char name[128] = {};
    if (*format) std::snprintf(name, sizeof name, format, number);
    flag->SetName(name);
    if (number == 2) flag->SetPos(0, 1.0f);
    // The positions of the two end flags are bypassed in the tree; SetupResource does the same for
    // the first two flags it reads.
    BypassTree(flag->GetPositionData(), 1);
    Add(flag, "_");
  }
}

JClassDescBase* JFlagSetData::Desc() {
  static JClassDesc<JFlagSetData, ReferenceTargetRTTI> cd(0, "JFlagSetData", REF_TARGET_CLASS_ID, kJFlagSetDataID, "");
  return &cd;
}
JClassDescBase* JFlagSetData::GetCD() { return Desc(); }

JFlagSetData* Create_JFlagSetData() { return JCreateInstance<JFlagSetData>(REF_TARGET_CLASS_ID, kJFlagSetDataID); }
