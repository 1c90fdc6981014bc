#pragma once
// Building the effects' default parameter trees: each helper appends one child with its default
// set at time 0. A name id of 0 leaves the child unnamed (hidden from the track view).
#include "kelvo/plugin.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"
#include "tavrin/gradient/gradctl.h"

namespace kvtree {

template <class T>
T* Append(JDataNode* node, T* child, int nameId) {
  if (nameId)
    node->Add(child, nameId);
  else
    node->Add(child, "");
  return child;
}

inline JFloatData* Float(JDataNode* node, float value, int nameId = 0) {
  auto* leaf = new JFloatData(0);
  leaf->SetValue(0, value);
  return Append(node, leaf, nameId);
}

inline JColor3Data* Colour(JDataNode* node, Point3 value, int nameId = 0) {
  auto* leaf = new JColor3Data(0);
  leaf->SetValue(0, value);
  return Append(node, leaf, nameId);
}

inline JBinaryData* Text(JDataNode* node, const char* text, int nameId = 0) {
  auto* leaf = new JBinaryData(0);
  if (text) leaf->SetText(text);
  return Append(node, leaf, nameId);
}

// A gradient from one of Kelvo's default-gradient resources.
inline JGradCtlData* Gradient(JDataNode* node, int resourceId, int nameId) {
  auto* grad = new JGradCtlData(0);
  grad->LoadResource(KelvoInstance(), resourceId);
  return Append(node, grad, nameId);
}

}  // namespace kvtree
