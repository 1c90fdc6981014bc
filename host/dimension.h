#pragma once
// How a stored parameter value is shown to the user and read back.
#include "host/export.h"

class HOST_API ParamDimension {
 public:
  virtual ~ParamDimension();
  virtual float Convert(float stored) { return stored; }  // stored -> displayed
  virtual float UnConvert(float shown) { return shown; }  // displayed -> stored
  virtual const char* DimensionName() { return ""; }
};

HOST_API extern ParamDimension* const defaultDim;      // identity
HOST_API extern ParamDimension* const stdWorldDim;     // identity, world units
HOST_API extern ParamDimension* const stdAngleDim;     // radians shown as degrees
HOST_API extern ParamDimension* const stdColor255Dim;  // 0..1 shown as 0..255
HOST_API extern ParamDimension* const stdPercentDim;   // 0..1 shown as 0..100
