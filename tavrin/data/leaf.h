#pragma once
// The leaves of a parameter tree: numeric leaves over one host controller (reference 0) with a
// display dimension, a byte blob and a texture-map reference.
#include <memory>

#include "host/dimension.h"
#include "host/texmap.h"
#include "tavrin/data/database.h"

class TAVRIN_API JDataLeafBase : public JData {
 public:
  explicit JDataLeafBase(ParamDimension* dim, int valueDim) : dim_(dim), valueDim_(valueDim) {}

  void GetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) override;
  // Sets through the controller, then reads back what it stored.
  void SetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) override;
  // Convenience forms: all time, absolute.
  void GetValue(TimeValue t, float& v);
  float GetFValue(TimeValue t);
  int GetIValue(TimeValue t);  // truncated toward zero
  void GetValue(TimeValue t, Point3& v);
  void SetValue(TimeValue t, float v);
  void SetValue(TimeValue t, Point3& v);
  // The value at t, and the largest magnitude the leaf takes from time 0 on.
  void GetValueMax(TimeValue t, float& value, float& maxMagnitude);

  BOOL AssignController(Animatable* control, int subIndex) override;
  Control* GetController() const { return ctrl_; }
  // 1 for float leaves, 3 for Point3 leaves.
  int ValueDim() const { return valueDim_; }

  int NumSubs() override;
  Animatable* SubAnim(int i) override;
  CStr SubAnimName(int) override { return CStr(JDataBase::GetName()); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? ctrl_ : nullptr; }
  // Only a controller is stored; anything else counts as null.
  void SetReference(int i, RefTargetHandle target) override;
  ParamDimension* GetParamDimension(int) override { return dim_; }
  BOOL BypassTreeView() override { return 1; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void DeleteThis() override { delete this; }
  JDataLeafBase* NewThis(int loading);
  // A new controller of the leaf's kind, holding the kind's default value.
  virtual Control* NewDefaultController() = 0;

 protected:
  // Reads the controller into a buffer of the leaf's kind, whatever kind the controller is.
  void Evaluate(TimeValue t, void* value, Interval& valid, GetSetMethod method);

  Control* ctrl_ = nullptr;
  ParamDimension* dim_;
  int valueDim_;
};

// A leaf kind: unless loading, it starts with the factory's controller.
template <Control* (*Factory)(), ParamDimension* const* Dim, int ValueDimension>
class JDataLeaf : public JDataLeafBase {
 public:
  explicit JDataLeaf(int loading) : JDataLeafBase(*Dim, ValueDimension) {
    if (!loading) MakeRefByID(FOREVER, 0, Factory());
  }
  Control* NewDefaultController() override { return Factory(); }
};

#define JDECLARE_LEAF(Name, Factory, Dim, ValueDim)                    \
  class TAVRIN_API Name : public JDataLeaf<&Factory, &Dim, ValueDim> { \
   public:                                                             \
    explicit Name(int loading) : JDataLeaf(loading) {}                 \
    JClassDescBase* GetCD() override;                                  \
    static JClassDescBase* Desc();                                     \
  };                                                                   \
  TAVRIN_API Name* Create_##Name();

JDECLARE_LEAF(JFloatData, NewDefaultFloatController, defaultDim, 1)
JDECLARE_LEAF(JWorldData, NewDefaultFloatController, stdWorldDim, 1)
JDECLARE_LEAF(JAngleData, NewDefaultFloatController, stdAngleDim, 1)
JDECLARE_LEAF(JColorData, NewDefaultFloatController, stdColor255Dim, 1)
JDECLARE_LEAF(JPercentData, NewDefaultFloatController, stdPercentDim, 1)
JDECLARE_LEAF(JBoolData, NewDefaultBoolController, defaultDim, 1)
JDECLARE_LEAF(JFloat3Data, NewDefaultPoint3Controller, defaultDim, 3)
JDECLARE_LEAF(JWorld3Data, NewDefaultPoint3Controller, stdWorldDim, 3)
JDECLARE_LEAF(JColor3Data, NewDefaultColorController, stdColor255Dim, 3)
JDECLARE_LEAF(JPercent3Data, NewDefaultPoint3Controller, stdPercentDim, 3)
#undef JDECLARE_LEAF

// A byte blob (texts, name lists, image references). Never shown in the track view.
class TAVRIN_API JBinaryData : public JData {
 public:
  explicit JBinaryData(int loading);
  JClassDescBase* GetCD() override;
  static JClassDescBase* Desc();

  // value is a JMemBlock*. Setting records the old blob for undo while a hold is open and tells
  // the item's views and dependents, as a controller's change does for the numeric leaves.
  void GetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) override;
  void SetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) override;
  const JMemBlock& Blob() const { return blob_; }
  // Texts are stored with their zero byte; GetText answers "" for an empty blob.
  void SetText(const char* text);
  const char* GetText() const;

  CStr SubAnimName(int) override { return CStr(); }
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void DeleteThis() override { delete this; }

  // A stream holding a blob larger than this is refused whole.
  static constexpr unsigned long kMaxBlob = 64u << 20;

 private:
  friend class JBinaryRestore;
  // Stores the blob and notifies; records nothing.
  void Replace(const JMemBlock& blob);

  JMemBlock blob_;
  // Undo records hold it weakly, so an undo after the item is gone does nothing.
  std::shared_ptr<JBinaryData*> self_ = std::make_shared<JBinaryData*>(this);
};
TAVRIN_API JBinaryData* Create_JBinaryData();

// A reference to a texture map (or null).
class TAVRIN_API JSubtex : public JData {
 public:
  explicit JSubtex(int loading) { (void)loading; }
  JClassDescBase* GetCD() override;
  static JClassDescBase* Desc();

  void GetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) override;
  void SetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) override;
  Texmap* GetMap() const { return map_; }

  int NumSubs() override { return map_ && !GetBypassTree() ? 1 : 0; }
  Animatable* SubAnim(int i) override { return i == 0 && !GetBypassTree() ? map_ : nullptr; }
  CStr SubAnimName(int) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? map_ : nullptr; }
  void SetReference(int i, RefTargetHandle target) override;
  ParamDimension* GetParamDimension(int) override { return defaultDim; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void DeleteThis() override { delete this; }

 private:
  Texmap* map_ = nullptr;
};
TAVRIN_API JSubtex* Create_JSubtex();
