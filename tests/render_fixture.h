#pragma once
// Shared by the filter renderer tests: class registration, a window that records the progress
// protocol and can ask to stop, and small frames built in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/classdesc.h"
#include "host/window.h"
#include "kelvo/plugin.h"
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

// Records progress, stop queries and status texts; asks to stop once `stopAfter` stop queries
// were answered.
class RecordingWindow : public HostWindow {
 public:
  LRESULT Receive(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == FLT_CHECKABORT) {
      int* stop = reinterpret_cast<int*>(l);
      if (++queries > stopAfter) *stop = 1;
    } else if (msg == FLT_PROGRESS) {
      progress.push_back({static_cast<int>(w), static_cast<int>(l)});
    } else if (msg == FLT_TEXTMSG) {
      texts.emplace_back(reinterpret_cast<const char*>(l));
    }
    return 0;
  }
  int stopAfter = 1 << 30;
  int queries = 0;
  std::vector<std::pair<int, int>> progress;
  std::vector<std::string> texts;
};

// Every pixel of the frame, row after row.
inline std::vector<BMM_Color_64> FramePixels(Bitmap& bm) {
  std::vector<BMM_Color_64> out(static_cast<std::size_t>(bm.Width()) * bm.Height());
  for (int y = 0; y < bm.Height(); ++y) bm.GetLinearPixels(0, y, bm.Width(), out.data() + y * bm.Width());
  return out;
}
