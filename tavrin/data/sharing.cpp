/*
 * Owns a cloned tree through one pointer: moving or releasing it nulls the source, so no two
 * snapshots delete the same clone.
 */
#include "tavrin/data/sharing.h"

JTreeSnapshot::JTreeSnapshot(JData* tree) {
  if (!tree) return;
  try {
    RefTargetHandle copy = CloneRefHierarchy(tree);
    tree_ = dynamic_cast<JData*>(copy);
    // A clone that is no JData would otherwise leak.
    if (!tree_ && copy) copy->DeleteMe();
  } catch (...) {
    tree_ = nullptr;
  }
}

JTreeSnapshot& JTreeSnapshot::operator=(JTreeSnapshot&& o) noexcept {
  if (this != &o) {
    if (tree_) tree_->DeleteMe();
    tree_ = o.tree_;
    o.tree_ = nullptr;
  }
  return *this;
}

JTreeSnapshot::~JTreeSnapshot() {
  if (tree_) tree_->DeleteMe();
}

JData* JTreeSnapshot::Release() {
  JData* t = tree_;
  tree_ = nullptr;
  return t;
}
