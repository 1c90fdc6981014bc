#pragma once
// Class descriptors of the library's and the effects' classes, and the loading state that tells
// a newly created object that a stream or a clone will fill it.
#include <vector>

#include "host/classdesc.h"
#include "tavrin/export.h"

class JClassDescBase;

class TAVRIN_API JClassBase {
 public:
  virtual ~JClassBase();
  virtual JClassDescBase* GetCD() = 0;
};

using JDescList = std::vector<JClassDescBase*>;

// Each module (shared object or program) keeps its own descriptor list and instance handle:
// these inline functions are hidden, so every module gets a copy of its own.
MODULE_LOCAL inline JDescList*& ThisModuleDescList() {
  static JDescList* list = nullptr;
  return list;
}
MODULE_LOCAL inline HINSTANCE& ThisModuleInstance() {
  static HINSTANCE instance = nullptr;
  return instance;
}
// Module attach: remembers the module handle, sets up the host's custom controls for it and
// makes sure the descriptor list exists.
MODULE_LOCAL inline void JAttachModule(const char* name) {
  if (!ThisModuleInstance()) {
    ThisModuleInstance() = CreateModuleInstance(name);
    InitCustomControls(ThisModuleInstance());
  }
  if (!ThisModuleDescList()) ThisModuleDescList() = new JDescList;
}

// With -1 answers the loading state; otherwise sets it and answers the previous state. The state
// belongs to the calling thread (on-demand defaults are created during renders on other threads).
TAVRIN_API int JLoading(int state);

class TAVRIN_API JClassDescBase : public ClassDesc {
 public:
  // Appends this descriptor to the module's list (created on first use).
  explicit JClassDescBase(JDescList*& moduleList);
  // The first descriptor destroyed at unload releases the whole list.
  ~JClassDescBase() override;

 private:
  JDescList*& list_;
};

// The module's entry points answer from these. Every module exports LibNumberClasses and
// LibClassDesc under the same names, so calls from inside a module use these hidden copies,
// which another module's export can never stand in for.
MODULE_LOCAL inline int ThisModuleClassCount() {
  JDescList* list = ThisModuleDescList();
  return list ? static_cast<int>(list->size()) : 0;
}
MODULE_LOCAL inline ClassDesc* ThisModuleClassDesc(int i) {
  JDescList* list = ThisModuleDescList();
  if (!list || static_cast<unsigned>(i) >= list->size()) return nullptr;
  return (*list)[i];
}

// The descriptor of T; RTTI is the base through which the host sees the object.
template <class T, class RTTI>
class JClassDesc : public JClassDescBase {
 public:
  JClassDesc(int isPublic, const char* className, SClass_ID superClass, Class_ID classID, const char* category)
      : JClassDescBase(ThisModuleDescList()),
        isPublic_(isPublic),
        className_(className),
        superClass_(superClass),
        classID_(classID),
        category_(category) {}

  int IsPublic() override { return isPublic_; }
  // Built with the loading flag when asked, or when the thread's loading state was set; reading
  // the state resets it, so only the first object created after it was set sees it.
  // Null when memory runs out: no exception leaves the module.
  HostObject* Create(BOOL loading) override {
    int flag = loading ? 1 : JLoading(0);
    try {
      RTTI* obj = new T(flag);
      return obj;
    } catch (...) {
      return nullptr;
    }
  }
  const char* ClassName() override { return className_; }
  SClass_ID SuperClassID() override { return superClass_; }
  Class_ID ClassID() override { return classID_; }
  const char* Category() override { return category_; }
  HINSTANCE HInstance() override { return ThisModuleInstance(); }

 private:
  int isPublic_;
  const char* className_;
  SClass_ID superClass_;
  Class_ID classID_;
  const char* category_;
};

// Asks the host to create (superclass, id) and answers it as T, or null (the object is deleted
// when it is not a T).
template <class T>
T* JCreateInstance(SClass_ID sclass, Class_ID cid) {
  HostObject* o = CreateInstance(sclass, cid);
  T* t = dynamic_cast<T*>(o);
  if (!t && o) {
    if (auto* rm = dynamic_cast<ReferenceMaker*>(o))
      rm->DeleteMe();
    else
      o->DeleteThis();
  }
  return t;
}
