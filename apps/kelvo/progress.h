#pragma once
// What a render reports to: the progress display on the terminal and the stop answer that an
// interrupt (Ctrl-C) gives.
#include <chrono>
#include <cstdio>
#include <string>

#include "host/window.h"

namespace cli {

class ProgressWindow : public HostWindow {
 public:
  // quiet: nothing is printed. A display on a terminal redraws one line; elsewhere (logs,
  // farm jobs) only finished frames are printed.
  explicit ProgressWindow(bool quiet);
  ~ProgressWindow() override;
  // The frame and filter now rendering: "[2/10] frame 5 glow".
  void Begin(int index, int count, int frame, const std::string& filter);
  // Ends the frame's line with a result text.
  void Finish(const std::string& result);
  // "kelvo: text" on a line of its own (also when quiet), clearing a redrawn line first.
  void Note(const std::string& text);

  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // The last status text (message 1058) since Begin: a failed filter's reason.
  const std::string& Status() const { return status_; }

 private:
  void Draw();

  bool quiet_, tty_;
  std::string frame_, label_, status_;  // frame_: "[2/10] frame 5"
  int percent_ = -1;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace cli
