#pragma once
// Animation controllers: constant until keyed; keys interpolate linearly (bool: step) and hold
// their end values outside the keyed range.
//
// Stream chunks written by Save (each a data chunk, all values little-endian):
//   0x0001  out-of-range types: i32 before, i32 after
//   0x0002  the constant value: f32 (float, bool) or 3 x f32 (Point3, colour)
//   0x0003  keys: n records of { i32 time, value as in 0x0002 }
// Load ignores other ids, drops a trailing partial record, sorts keys by time and keeps the
// last of keys that share a time.
#include "host/classdesc.h"
#include "host/ref.h"

enum GetSetMethod { CTRL_RELATIVE = 0, CTRL_ABSOLUTE = 1 };

// Out-of-range types: only constant behaviour is evaluated; the choice is stored and saved.
constexpr int ORT_BEFORE = 1;
constexpr int ORT_AFTER = 2;
constexpr int ORT_CONSTANT = 1;

class HOST_API Control : public ReferenceTarget {
 public:
  // val is a float* or a Point3*, by the controller's kind. valid is narrowed to the span of
  // time over which the value holds (all time while constant).
  virtual void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) = 0;
  // While Animating() a key is set (or moved) at t; otherwise the change applies at every time.
  virtual void SetValue(TimeValue t, void* val, int commit = 1, GetSetMethod method = CTRL_ABSOLUTE) = 0;
  virtual void SetORT(int ort, int type) {
    (void)ort;
    (void)type;
  }
  virtual int GetORT(int) { return ORT_CONSTANT; }
  virtual BOOL IsKeyable() { return 0; }
  virtual int NumKeys() { return 0; }
  virtual TimeValue GetKeyTime(int) { return 0; }
  // val as for GetValue
  virtual void GetKeyValue(int, void*) {}
  virtual void DeleteKeys() {}
  // 1 for float-valued controllers, 3 for Point3 and colour ones, 0 for holders without value.
  virtual int ValueDim() { return 0; }
};

// Base of controller-shaped objects without value of their own.
class HOST_API StdControl : public Control {
 public:
  void GetValue(TimeValue, void*, Interval&, GetSetMethod) override {}
  void SetValue(TimeValue, void*, int, GetSetMethod) override {}
};

using StdControlRTTI = StdControl;

HOST_API Control* NewDefaultFloatController();
HOST_API Control* NewDefaultBoolController();
HOST_API Control* NewDefaultPoint3Controller();
HOST_API Control* NewDefaultColorController();

// Class ids of the four controllers (registered by the host itself).
constexpr Class_ID FLOAT_CONTROL_CLASS_ID{0x4B560101, 0x00000001};
constexpr Class_ID BOOL_CONTROL_CLASS_ID{0x4B560101, 0x00000002};
constexpr Class_ID POINT3_CONTROL_CLASS_ID{0x4B560101, 0x00000003};
constexpr Class_ID COLOR_CONTROL_CLASS_ID{0x4B560101, 0x00000004};

// Called once by the class registry.
void RegisterHostControllers(ClassRegistry& reg);
