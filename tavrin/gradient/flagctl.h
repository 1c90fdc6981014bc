#pragma once
// Gradient flags: one flag (an animated position and colour with a name), and the list of flags
// of a gradient, whose first two entries are the end flags.
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"

class TAVRIN_API JFlagCtlData : public JDataNode {
 public:
  // Children: "Color", "Position", the marker's second coordinate and the name blob.
  explicit JFlagCtlData(int loading);
  JClassDescBase* GetCD() override;
  static JClassDescBase* Desc();

  // Null when the child is missing or of another kind.
  JColor3Data* GetColorData();
  JPercentData* GetPositionData();
  JPercentData* GetPosition2Data();
  JBinaryData* GetNameData();

  // Positions and colour channels read clamped into 0..1 (NaN reads as 0).
  void GetPos(TimeValue t, float& pos);
  void GetPos(TimeValue t, float& pos, float& pos2);
  void SetPos(TimeValue t, float pos);
  void SetPos(TimeValue t, float pos, float pos2);
  void GetColor(TimeValue t, Point3& color);
  void SetColor(TimeValue t, const Point3& color);

  // The name lives in the name leaf; the buffer keeps its first 23 characters.
  void SetName(const char* name) override;
  const char* GetName() override;
  using JDataNode::GetName;

  static constexpr int kNameBufferSize = 24;

 private:
  void FillNameBuffer(const char* text);

  char nameBuffer_[kNameBufferSize] = {};
};
TAVRIN_API JFlagCtlData* Create_JFlagCtlData();

class TAVRIN_API JFlagSetData : public JDataNode {
 public:
  // A new set holds the two end flags "Flag #1" at 0 and "Flag #2" at 1.
  explicit JFlagSetData(int loading);
  JClassDescBase* GetCD() override;
  static JClassDescBase* Desc();
};
TAVRIN_API JFlagSetData* Create_JFlagSetData();

// The library's string of default flag names, formatted with the flag's number from 1.
constexpr int kJFlagNameStringId = 1002;
