/*
 * Keeps a node's children in one table and their names in a parallel one, and fills a missing
 * child on demand from the class's default tree. Add, Del and SetNumRefs change both tables
 * together, because SetReference refuses to store anything when their lengths differ. They also
 * record the count as a property, from which Load sizes the tables.
 */
#include "tavrin/data/datanode.h"

#include <cstdarg>

#include "tavrin/data/defaults.h"
#include "tavrin/data/jassert.h"
#include "tavrin/data/stream.h"

JData* JDataNode::operator()(int i) {
  if (JData* c = Child(i)) return c;
  if (i < 0) return nullptr;
  JData* clone = nullptr;
  CStr name;
  // The default child is cloned, so later edits to it leave the default tree alone; its name is
  // copied while that tree is at hand.
  JWithDefaultNode(*this, [&](JDataNode* def) {
    if (JData* dc = def ? def->Child(i) : nullptr) {
      clone = dynamic_cast<JData*>(dc->Clone(NoRemap()));
      name = def->GetName(i);
    }
  });
  if (!clone) return nullptr;
  if (children_.Count() < i + 1) SetNumRefs(i + 1);
  // Set before the reference is made: SetReference calls GetName, which hands this slot name to a
  // child that has none.
  names_.SetString(i, name);
  if (MakeRefByID(FOREVER, i, clone) != REF_SUCCEED) {
    clone->DeleteMe();
    return nullptr;
  }
  return Child(i);
}

JData* JDataNode::operator()(const int* path) {
  if (!JDATA_CHECK(path)) return nullptr;
  JData* item = this;
  for (; *path != -1; ++path) {
    auto* node = dynamic_cast<JDataNode*>(item);
    if (!JDATA_CHECK(node)) return nullptr;
    item = (*node)(*path);
    if (!item) return nullptr;
  }
  return item;
}

JData* JDataNode::operator()(int first, int second, ...) {
  std::vector<int> path{first};
  if (first != -1) {
    path.push_back(second);
    if (second != -1) {
      // The arguments must end in -1, as nothing else stops va_arg. A call with (2, 5, -1) gives
      // the path 2, 5, -1, while (2, -1) reads no further than second.
      va_list ap;
      va_start(ap, second);
      for (int v; (v = va_arg(ap, int)) != -1;) path.push_back(v);
      va_end(ap);
      path.push_back(-1);
    }
  }
  return (*this)(path.data());
}

const char* JDataNode::GetName(int i) {
  if (!IsValidId(i)) return "Unnamed";
  JData* c = children_[i];
  // A child's own name wins and is copied to the slot; an unnamed child takes the slot's name
  // instead.
  if (c && *c->GetName()) {
    names_.SetString(i, c->GetName());
    return c->GetName();
  }
  const char* own = names_.GetString(i);
  if (c) c->SetName(own);
  return own ? own : "";
}

void JDataNode::Add(JData* child, const char* name) {
  JData* none = nullptr;
  children_.Append(1, &none);
  names_.Append(name ? name : "");
  // Stored one higher than the count, so three children give 4, and Load rejects a stored 0.
  props_.Add(JProp_DataBase_NumRefs(), children_.Count() + 1);
  if (!JDATA_CHECK(child)) return;
  if (!name || !*name) {
    // The flag comes before the mask, since the setter does nothing once the mask is set.
    child->SetBypassTree(1);
    child->SetBypassTreeMask(1);
  }
  MakeRefByID(FOREVER, children_.Count() - 1, child);
}

void JDataNode::Add(JData* child, int stringId) {
  char buf[1028];
  LoadModuleString(GetInstanceHandle(), stringId, buf, sizeof buf);
  Add(child, buf);
}

void JDataNode::Del(int i) {
  if (!IsValidId(i)) return;
  // The reference goes while its slot still exists; later children then move down one index in
  // both tables.
  DeleteReference(i);
  children_.Delete(i, 1);
  names_.Delete(i);
  props_.Add(JProp_DataBase_NumRefs(), children_.Count() + 1);
}

JDataNode* JDataNode::NewThis(int loading) { return NewThisAs<JDataNode>(loading); }

int JDataNode::SetNumRefs(int n) {
  if (n < 0) n = 0;
  props_.Add(JProp_DataBase_NumRefs(), n + 1);
  for (int i = children_.Count() - 1; i >= n; --i)
    if (children_[i]) DeleteReference(i);
  if (children_.Count() > n) {
    children_.Delete(n, children_.Count() - n);
    names_.Shrink(n);
  }
  while (children_.Count() < n) {
    JData* none = nullptr;
    children_.Append(1, &none);
    names_.Append("");
  }
  return 1;
}

int JDataNode::NumSubs() { return GetBypassTree() ? 0 : children_.Count(); }

Animatable* JDataNode::SubAnim(int i) {
  JData* c = Child(i);
  return c && !c->GetBypassTree() ? c : nullptr;
}

void JDataNode::SetReference(int i, RefTargetHandle target) {
  if (!JDATA_CHECK(names_.Count() == children_.Count() && IsValidId(i))) return;
  JData* d = nullptr;
  if (target) {
    d = dynamic_cast<JData*>(target);
    if (!JDATA_CHECK(d)) return;
  }
  children_[i] = d;
  if (d) GetName(i);
}

RefTargetHandle JDataNode::Clone(RemapDir& remap) {
  JDataNode* copy = NewThis(1);
  if (!copy) return nullptr;
  copy->props_ = props_;
  // Follows the property copy and gives the copy its slots before ReplaceReference fills them.
  copy->SetNumRefs(children_.Count());
  for (int i = 0; i < children_.Count(); ++i) {
    copy->names_.SetString(i, names_.GetString(i) ? names_.GetString(i) : "");
    copy->ReplaceReference(i, remap.CloneRef(children_[i]), 1);
  }
  return copy;
}

IOResult JDataNode::Load(ILoad* iload) {
  IOResult r = JData::Load(iload);
  if (props_.Exist(JProp_DataBase_NumRefs())) {
    unsigned long stored = props_.Value(JProp_DataBase_NumRefs());
    if (stored >= 1 && stored - 1 <= static_cast<unsigned long>(kMaxStoredChildren)) {
      const int n = static_cast<int>(stored - 1);
      // A stored 6 means 5 children; with 2 slots present, only the 3 to be added are claimed,
      // before the tables grow.
      if (n > Count() && !JLoadClaim(iload, JLoadBudget::ChildSlots, static_cast<unsigned long long>(n - Count())))
        return IO_ERROR;
      SetNumRefs(n);
      // The stream holds no child names; those of the class's defaults stand until a child
      // brings its own.
      JWithDefaultNode(*this, [&](JDataNode* def) {
        for (int i = 0; def && i < n && i < def->Count(); ++i)
          if (const char* own = names_.GetString(i); own && !*own) names_.SetString(i, def->GetName(i));
      });
    } else
      props_.Add(JProp_DataBase_NumRefs(), children_.Count() + 1);
  }
  return r;
}

// A node has no value of its own, so both calls only trip the check.
void JDataNode::GetValue(void*, TimeValue, Interval&, GetSetMethod) { JDATA_CHECK(false); }
void JDataNode::SetValue(void*, TimeValue, Interval&, GetSetMethod) { JDATA_CHECK(false); }
