#pragma once
// A window for render tests: it records the progress protocol and can ask to stop.
#include <string>
#include <utility>
#include <vector>

#include "host/window.h"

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
