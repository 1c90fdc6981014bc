/*
 * Gives each standard dimension one factor: Convert multiplies by it, UnConvert divides by it, and
 * the exported pointers lead to the file's own static objects.
 */
#include "host/dimension.h"

#include <numbers>

ParamDimension::~ParamDimension() = default;

namespace {

class ScaleDim final : public ParamDimension {
 public:
  ScaleDim(float scale, const char* name) : scale_(scale), name_(name) {}
  float Convert(float v) override { return v * scale_; }
  float UnConvert(float v) override { return v / scale_; }
  const char* DimensionName() override { return name_; }

 private:
  float scale_;
  const char* name_;
};

ScaleDim g_default(1.0f, "");
ScaleDim g_world(1.0f, "World");
// Degrees per radian, about 57.2958: a stored 1.5708 shows as about 90, and 90 typed in is divided
// back to 1.5708.
ScaleDim g_angle(static_cast<float>(180.0 / std::numbers::pi), "Angle");
ScaleDim g_color255(255.0f, "Color");
ScaleDim g_percent(100.0f, "Percent");

}  // namespace

ParamDimension* const defaultDim = &g_default;
ParamDimension* const stdWorldDim = &g_world;
ParamDimension* const stdAngleDim = &g_angle;
ParamDimension* const stdColor255Dim = &g_color255;
ParamDimension* const stdPercentDim = &g_percent;
