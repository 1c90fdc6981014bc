/*
 * Descriptors list themselves per module as they are constructed, and the loading state is swapped
 * per thread.
 */
#include "tavrin/data/classdesc.h"

namespace {
thread_local int t_loading = 0;
}

JClassBase::~JClassBase() = default;

int JLoading(int state) {
  int prev = t_loading;
  if (state != -1) t_loading = state;
  return prev;
}

JClassDescBase::JClassDescBase(JDescList*& moduleList) : list_(moduleList) {
  if (!list_) list_ = new JDescList;
  list_->push_back(this);
}

JClassDescBase::~JClassDescBase() {
  delete list_;
  // list_ refers to the module's own pointer, so descriptors destroyed later find null.
  list_ = nullptr;
}
