#pragma once
// Named parameter items: the base every tree item shares, and the host-facing JData.
#include "host/control.h"
#include "host/module.h"
#include "host/ref.h"
#include "tavrin/data/classdesc.h"
#include "tavrin/data/memblock.h"
#include "tavrin/data/property.h"
#include "tavrin/data/viewctl.h"

class TAVRIN_API JDataBase : public JClassBase {
 public:
  JDataBase() = default;
  JDataBase(const JDataBase&) = delete;
  JDataBase& operator=(const JDataBase&) = delete;
  // Tells every bound view to forget this item.
  ~JDataBase() override;

  virtual int JNotifyDependents(Interval changeInt, PartID part, RefMessage msg, SClass_ID sclass = NOTIFY_ALL,
                                BOOL propagate = 1, RefTargetHandle target = nullptr);
  virtual void SetName(const char* name);
  virtual const char* GetName();  // "" when unnamed
  virtual void GetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) = 0;
  virtual void SetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) = 0;
  virtual int JIsAnimated() { return 0; }
  // Finds the module's byte resource of that id, keeps it and answers SetupResource().
  virtual int LoadResource(HINSTANCE instance, int id);
  virtual int SetupResource() { return 0; }

  void AddView(JViewCtl* view);
  void DelView(JViewCtl* view);
  // Every view is rebound from this item to the given one.
  void ReplaceViews(JDataBase* other);
  int NumViews() const { return views_.Count(); }
  JViewCtl* View(int i) const { return views_[i]; }
  HINSTANCE GetInstanceHandle();

  int GetBypassThis() const;
  void SetBypassThis(int flag);
  int GetBypassThisMask() const;
  void SetBypassThisMask(int mask);
  int GetBypassTree() const;
  // cause: the view that made the change (it is not told again), or null.
  void SetBypassTree(int flag, JViewCtl* cause = nullptr);
  int GetBypassTreeMask() const;
  void SetBypassTreeMask(int mask);

  JPropertyList& Properties() { return props_; }
  const JPropertyList& Properties() const { return props_; }
  JExtTable& Extensions() { return ext_; }
  const void* ResourceData() const { return resData_; }
  std::size_t ResourceSize() const { return resSize_; }
  // Another item's resource (module resources live as long as the process); SetupResource applies it.
  void SetResourceData(const void* data, std::size_t size) {
    resData_ = data;
    resSize_ = data ? size : 0;
  }

 protected:
  void SetFlag(const Class_ID& key, int value);

  JExtTable ext_;
  JMemBlock name_;
  Tab<JViewCtl*> views_;
  JPropertyList props_;
  const void* resData_ = nullptr;
  std::size_t resSize_ = 0;  // kept beside the pointer so resource readers stay inside it
};

// Sets the flag even when its mask is set; answers the previous flag.
TAVRIN_API int BypassView(JDataBase* item, int flag);
TAVRIN_API int BypassTree(JDataBase* item, int flag);
// The module's byte resource of that id, or null.
TAVRIN_API const void* Load_RCDATA(HINSTANCE instance, int id, std::size_t* size = nullptr);
// The module's text of that id, "" when it has none. Texts stay valid for the life of the process
// and are never overwritten, so renders on other threads may hold them.
TAVRIN_API const char* JLoadString(HINSTANCE instance, int id);

class JData;

// Run after a stream has restored every reference of the item.
class TAVRIN_API JData_PostLoad : public PostLoadCallback {
 public:
  explicit JData_PostLoad(JData* item) : item_(item) {}
  JData* Item() const { return item_; }

 private:
  JData* item_;
};

using ReferenceTargetRTTI = ReferenceTarget;

class TAVRIN_API JData : public ReferenceTargetRTTI, public JDataBase {
 public:
  JData() = default;
  ~JData() override;

  Class_ID ClassID() override;
  SClass_ID SuperClassID() override;
  void GetClassName(CStr& s) override;
  int SubNumToRefNum(int i) override { return i; }
  // Hidden when a bypass flag is set, or when every visible sub below is hidden.
  BOOL BypassTreeView() override;
  RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle target, PartID& part, RefMessage msg) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  int JNotifyDependents(Interval changeInt, PartID part, RefMessage msg, SClass_ID sclass = NOTIFY_ALL,
                        BOOL propagate = 1, RefTargetHandle target = nullptr) override;

  // A new object of the same class from this item's descriptor.
  JData* NewThisData(int loading);
  // The same, as T; null (and nothing left behind) when the descriptor builds something else.
  template <class T>
  T* NewThisAs(int loading) {
    JData* d = NewThisData(loading);
    T* t = dynamic_cast<T*>(d);
    if (!t && d) d->DeleteMe();
    return t;
  }
  // Takes ownership; registered with the loader after Load.
  void SetPostLoad(JData_PostLoad* cb);

 protected:
  void* validate_ = nullptr;  // change-validation callback, unused
  JData_PostLoad* postLoad_ = nullptr;
};
