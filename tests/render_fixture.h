#pragma once
// Shared by the filter renderer tests: class registration, the recording window and frame
// pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/classdesc.h"
#include "kelvo/plugin.h"
#include "recording_window.h"
#include "tavrin/plugin.h"

// Registers libTavrin's and libKelvo's classes once, so factories and default trees work.
inline void RegisterKelvoClasses() {
  static bool done = [] {
    TavrinRegisterClasses();
    KelvoRegisterClasses();
    return true;
  }();
  (void)done;
}

// Every pixel of the frame, row after row.
inline std::vector<BMM_Color_64> FramePixels(Bitmap& bm) {
  std::vector<BMM_Color_64> out(static_cast<std::size_t>(bm.Width()) * bm.Height());
  for (int y = 0; y < bm.Height(); ++y) bm.GetLinearPixels(0, y, bm.Width(), out.data() + y * bm.Width());
  return out;
}
