#include "tavrin/data/leaf.h"

#include <cmath>
#include <cstdio>

#include "host/hold.h"
#include "tavrin/data/jassert.h"
#include "tavrin/data/stream.h"

// Without a controller the check fails and the buffer keeps what the caller put there, which is
// why GetFValue starts from 0.
void JDataLeafBase::GetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) {
  if (!JDATA_CHECK(value) || !JDATA_CHECK(ctrl_)) return;
  ctrl_->GetValue(t, value, valid, method);
}

// The read-back is absolute even when method is relative, so the caller's buffer ends up holding
// the resulting value, not the offset passed in. A leaf without a controller ignores the call.
void JDataLeafBase::SetValue(void* value, TimeValue t, Interval& valid, GetSetMethod method) {
  if (!JDATA_CHECK(value) || !ctrl_) return;
  ctrl_->SetValue(t, value, 1, method);
  ctrl_->GetValue(t, value, valid, CTRL_ABSOLUTE);
}

void JDataLeafBase::GetValue(TimeValue t, float& v) {
  if (!JDATA_CHECK(valueDim_ == 1)) return;
  Interval iv = FOREVER;
  GetValue(&v, t, iv, CTRL_ABSOLUTE);
}

float JDataLeafBase::GetFValue(TimeValue t) {
  float v = 0;
  GetValue(t, v);
  return v;
}

int JDataLeafBase::GetIValue(TimeValue t) { return static_cast<int>(GetFValue(t)); }

void JDataLeafBase::GetValue(TimeValue t, Point3& v) {
  if (!JDATA_CHECK(valueDim_ == 3)) return;
  Interval iv = FOREVER;
  GetValue(&v, t, iv, CTRL_ABSOLUTE);
}

void JDataLeafBase::SetValue(TimeValue t, float v) {
  if (!JDATA_CHECK(valueDim_ == 1)) return;
  Interval iv = FOREVER;
  SetValue(&v, t, iv, CTRL_ABSOLUTE);
}

void JDataLeafBase::SetValue(TimeValue t, Point3& v) {
  if (!JDATA_CHECK(valueDim_ == 3)) return;
  Interval iv = FOREVER;
  SetValue(&v, t, iv, CTRL_ABSOLUTE);
}

// Walks the controller's validity intervals from time 0, sampling once in each, as the value is
// constant inside one. If they end at 0, 10 and then infinity, the samples fall at 0, 1 and 11.
// The value at t is counted too, so a negative t also takes part.
void JDataLeafBase::GetValueMax(TimeValue t, float& value, float& maxMagnitude) {
  value = GetFValue(t);
  maxMagnitude = std::fabs(value);
  if (!ctrl_ || valueDim_ != 1) return;
  TimeValue at = 0;
  TimeValue prevEnd = 0;
  // The first pass must not compare ends: an interval ending at 0 would match prevEnd's initial 0
  // and stop the walk at once.
  for (bool first = true;; first = false) {
    Interval iv = FOREVER;
    float v = 0;
    ctrl_->GetValue(at, &v, iv, CTRL_ABSOLUTE);
    maxMagnitude = std::fmax(maxMagnitude, std::fabs(v));
    // Past the last key the value holds for all time; a validity ending before `at` would
    // never advance.
    if ((!first && iv.End() == prevEnd) || iv.End() == TIME_PosInfinity || iv.End() < at) break;
    prevEnd = iv.End();
    at = iv.End() + 1;
  }
}

// A null control is accepted and clears the reference; a non-controller, a controller of another
// dimension or a subIndex other than 0 is refused with 0 before anything changes.
BOOL JDataLeafBase::AssignController(Animatable* control, int subIndex) {
  auto* c = dynamic_cast<Control*>(control);
  if (!JDATA_CHECK(subIndex == 0 && (!control || (c && c->ValueDim() == valueDim_)))) return 0;
  ReplaceReference(0, c, 1);
  JNotifyDependents(FOREVER, 0, REFMSG_CONTROLREF_CHANGE, static_cast<SClass_ID>(-256), 0);
  JNotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, NOTIFY_ALL, 1);
  return 1;
}

int JDataLeafBase::NumSubs() { return ctrl_ && !GetBypassTree() ? 1 : 0; }

Animatable* JDataLeafBase::SubAnim(int i) { return i == 0 && !GetBypassTree() ? ctrl_ : nullptr; }

// A controller of another dimension is stored as null, because GetValue passes it a float or
// Point3 buffer directly and a wider value would overrun a float.
void JDataLeafBase::SetReference(int i, RefTargetHandle target) {
  if (i != 0) return;
  auto* c = dynamic_cast<Control*>(target);
  ctrl_ = c && c->ValueDim() == valueDim_ ? c : nullptr;
}

JDataLeafBase* JDataLeafBase::NewThis(int loading) { return NewThisAs<JDataLeafBase>(loading); }

RefTargetHandle JDataLeafBase::Clone(RemapDir& remap) {
  JDataLeafBase* copy = NewThis(1);
  if (!copy) return nullptr;
  copy->SetName(JDataBase::GetName());
  copy->props_ = props_;
  copy->dim_ = dim_;
  copy->ReplaceReference(0, remap.CloneRef(ctrl_), 1);
  return copy;
}

// ---- descriptors of the numeric kinds

#define JDEFINE_LEAF(Name, A, B)                                                                        \
  JClassDescBase* Name::Desc() {                                                                        \
    static JClassDesc<Name, ReferenceTargetRTTI> cd(0, #Name, REF_TARGET_CLASS_ID, Class_ID(A, B), ""); \
    return &cd;                                                                                         \
  }                                                                                                     \
  JClassDescBase* Name::GetCD() { return Desc(); }                                                      \
  Name* Create_##Name() { return JCreateInstance<Name>(REF_TARGET_CLASS_ID, Class_ID(A, B)); }

// The host finds and creates each class by its ID pair, so a pair must stay unique and unchanged.
JDEFINE_LEAF(JFloatData, 0x55756B07, 0x16AD0D15)
JDEFINE_LEAF(JWorldData, 0x36193D67, 0x43815853)
JDEFINE_LEAF(JAngleData, 0x549C7750, 0x2FDB75B8)
JDEFINE_LEAF(JColorData, 0x36CB2D8D, 0x40B60A9F)
JDEFINE_LEAF(JPercentData, 0x611F0BCA, 0x78D42A43)
JDEFINE_LEAF(JBoolData, 0x5D656B80, 0x76F60770)
JDEFINE_LEAF(JFloat3Data, 0x54A03885, 0x45395460)
JDEFINE_LEAF(JWorld3Data, 0x7265232F, 0x215B736B)
JDEFINE_LEAF(JColor3Data, 0x41BE1C7A, 0x6ED25117)
JDEFINE_LEAF(JPercent3Data, 0x27A11519, 0x625449AB)
JDEFINE_LEAF(JBinaryData, 0x2DC57967, 0x7A8D75AB)
JDEFINE_LEAF(JSubtex, 0x6AE30B7D, 0x37903626)
#undef JDEFINE_LEAF

// ---- JBinaryData

JBinaryData::JBinaryData(int loading) {
  (void)loading;
  SetFlag(JProp_DataBase_BypassThis(), 1);
  SetFlag(JProp_DataBase_BypassThisMask(), 1);
  SetFlag(JProp_DataBase_BypassTree(), 1);
  SetFlag(JProp_DataBase_BypassTreeMask(), 1);
}

void JBinaryData::GetValue(void* value, TimeValue, Interval&, GetSetMethod) {
  if (JDATA_CHECK(value)) *static_cast<JMemBlock*>(value) = blob_;
}

class JBinaryRestore final : public RestoreObj {
 public:
  JBinaryRestore(std::weak_ptr<JBinaryData*> item, const JMemBlock& before) : item_(std::move(item)), before_(before) {}
  void Restore(int isUndo) override {
    if (auto item = item_.lock()) {
      if (isUndo) after_ = (*item)->blob_;
      (*item)->Replace(before_);
    }
  }
  void Redo() override {
    if (auto item = item_.lock()) (*item)->Replace(after_);
  }
  bool Alive() const override { return !item_.expired(); }

 private:
  std::weak_ptr<JBinaryData*> item_;
  JMemBlock before_, after_;
};

void JBinaryData::SetValue(void* value, TimeValue, Interval&, GetSetMethod) {
  if (!JDATA_CHECK(value)) return;
  try {
    if (theHold.Holding()) theHold.Put(new JBinaryRestore(self_, blob_));
  } catch (...) {
    return;  // out of memory: the blob keeps what it had
  }
  Replace(*static_cast<JMemBlock*>(value));
}

// Shared by SetValue, undo and redo, so views refresh in all three cases; the item's own handler
// runs before its dependents are told.
void JBinaryData::Replace(const JMemBlock& blob) {
  blob_ = blob;
  PartID part = PART_ALL;
  NotifyRefChanged(FOREVER, this, part, REFMSG_CHANGE);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void JBinaryData::SetText(const char* text) { blob_.Copy(text, static_cast<unsigned int>(-1)); }

const char* JBinaryData::GetText() const {
  // Only a blob that ends in a zero byte is a text.
  if (!blob_.Size() || blob_.Data()[blob_.Size() - 1] != 0) return "";
  return blob_.Data();
}

RefTargetHandle JBinaryData::Clone(RemapDir&) {
  auto* copy = NewThisAs<JBinaryData>(1);
  if (!copy) return nullptr;
  copy->SetName(JDataBase::GetName());
  copy->props_ = props_;
  copy->blob_ = blob_;
  return copy;
}

IOResult JBinaryData::Save(ISave* isave) {
  isave->BeginChunk(1);
  IOResult r = JData::Save(isave);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(2);
  if (blob_.Size()) r = isave->Write(blob_.Data(), blob_.Size(), nullptr);
  isave->EndChunk();
  return r;
}

IOResult JBinaryData::Load(ILoad* iload) {
  if (iload->CurChunkType() != 1) return IO_OK;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == 1) {
      if (iload->CurChunkType() == 1 && JData::Load(iload) == IO_ERROR) return IO_ERROR;
    } else if (iload->CurChunkID() == 2) {
      ULONG len = iload->CurChunkLength();
      blob_.Free();
      // A blob that cannot be kept whole is refused: an empty one would pass for the stored value.
      if (len > kMaxBlob) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "A value of the settings stream is longer than the %lu MB a settings value may hold; it is "
                      "damaged or not a settings file. Nothing was loaded.",
                      kMaxBlob >> 20);
        JLoadRefuse(iload, text);
        return IO_ERROR;
      }
      if (len && !JLoadClaim(iload, JLoadBudget::BlobBytes, len)) return IO_ERROR;
      if (len) {
        ULONG got = 0;
        if (!blob_.Alloc(len) || iload->Read(blob_.Data(), len, &got) != IO_OK || got < len) return IO_ERROR;
      }
    }
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  return r == IO_END ? IO_OK : r;
}

// ---- JSubtex

void JSubtex::GetValue(void*, TimeValue, Interval&, GetSetMethod) { JDATA_CHECK(false); }
// A texture reference has no value, so both calls only report a failed check; GetMap gives the
// map.
void JSubtex::SetValue(void*, TimeValue, Interval&, GetSetMethod) { JDATA_CHECK(false); }

CStr JSubtex::SubAnimName(int) {
  std::string s = JDataBase::GetName();
  if (map_) s += ": " + map_->GetName().str();
  return CStr(s);
}

void JSubtex::SetReference(int i, RefTargetHandle target) {
  if (i == 0) map_ = dynamic_cast<Texmap*>(target);
}

RefTargetHandle JSubtex::Clone(RemapDir& remap) {
  auto* copy = NewThisAs<JSubtex>(1);
  if (!copy) return nullptr;
  copy->SetName(JDataBase::GetName());
  copy->props_ = props_;
  copy->ReplaceReference(0, remap.CloneRef(map_), 1);
  return copy;
}
