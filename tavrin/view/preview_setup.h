#pragma once
// The preview setup of the filter toolbar: the preview's width, height, pixel aspect and what it
// renders (up to the filter only, or the whole queue), kept in the root tree's properties.
#include "tavrin/data/database.h"
#include "tavrin/view/export.h"

class QWidget;

struct JPreviewSettings {
  int width = 320, height = 240;
  float aspect = 1.0f;
  int type = 2;  // 2: up to the filter only, 3: the whole queue
};
inline constexpr int kPreviewSizeMin = 1, kPreviewSizeMax = 4096;
inline constexpr float kPreviewAspectMin = 0.01f, kPreviewAspectMax = 100.0f;
// Values out of those ranges (from a settings file) are brought into them; another type is 2.
TAVRIN_UI_API JPreviewSettings ReadPreviewSettings(JData* root);
TAVRIN_UI_API void WritePreviewSettings(JData* root, const JPreviewSettings& s);
// "Preview" answers 1, "Close" 0, both storing the values; Cancel answers 0 and stores nothing.
TAVRIN_UI_API int RunPreviewSetup(QWidget* parent, JData* root);
