#pragma once
// A texture map as far as parameter items reference one: a named reference target.
#include "host/classdesc.h"
#include "host/ref.h"

class HOST_API Texmap : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  virtual CStr GetName() { return name_; }
  void SetName(const char* n) { name_ = n; }

 private:
  CStr name_;
};
