#pragma once
// Reading a renderer's parameter node at the render time. A child that is missing or of another
// kind reads as 0 (or null), so a damaged tree renders with neutral values instead of failing.
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"

class JGradCtlData;

inline float ReadFloat(JDataNode* node, int child, TimeValue t) {
  auto* leaf = node ? dynamic_cast<JDataLeafBase*>((*node)(child)) : nullptr;
  return leaf ? leaf->GetFValue(t) : 0.0f;
}
// Integers and choices are stored as floats and read by truncation.
inline int ReadInt(JDataNode* node, int child, TimeValue t) { return static_cast<int>(ReadFloat(node, child, t)); }
inline Point3 ReadPoint3(JDataNode* node, int child, TimeValue t) {
  Point3 v;
  auto* leaf = node ? dynamic_cast<JDataLeafBase*>((*node)(child)) : nullptr;
  if (leaf) leaf->GetValue(t, v);
  return v;
}
template <class T>
T* ReadChild(JDataNode* node, int child) {
  return node ? dynamic_cast<T*>((*node)(child)) : nullptr;
}
