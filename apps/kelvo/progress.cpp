// The terminal's progress display and the interrupt that stops a render.
#include "progress.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "commands.h"

namespace cli {

namespace {
std::atomic<bool> gInterrupted{false};
// A signal handler may do very little, so it only sets the flag; the render finds it by asking
// Interrupted().
extern "C" void OnInterrupt(int) { gInterrupted.store(true); }
}  // namespace

bool Interrupted() { return gInterrupted.load(); }

void InstallInterruptHandler() {
  // The zeroed flags leave out SA_RESTART, so a blocking system call may return early with EINTR.
  // The handler also stays installed: a second Ctrl-C just sets the flag again.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

ProgressWindow::ProgressWindow(bool quiet) : quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0) {}

ProgressWindow::~ProgressWindow() {
  if (drawn_) std::fputc('\n', stderr);
}

void ProgressWindow::Begin(int index, int count, int frame, const std::string& filter) {
  frame_ = std::string("[").append(std::to_string(index)).append("/").append(std::to_string(count));
  frame_.append("] frame ").append(std::to_string(frame));
  label_ = frame_ + (filter.empty() ? "" : " " + filter);
  status_.clear();
  // -1 means no percentage yet, so even a first report of 0 counts as a change and is drawn.
  percent_ = -1;
  Draw();
}

void ProgressWindow::Finish(const std::string& result) {
  if (quiet_) return;
  if (tty_) std::fputc('\r', stderr);
  // Prints frame_, not label_, so the filter's name goes; the erase code removes what a longer
  // line left behind.
  std::fprintf(stderr, "%s%s%s\n", frame_.c_str(), result.empty() ? "" : (": " + result).c_str(), tty_ ? "\033[K" : "");
  drawn_ = false;
}

void ProgressWindow::Note(const std::string& text) {
  if (drawn_) {
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  std::fprintf(stderr, "kelvo: %s\n", text.c_str());
}

void ProgressWindow::Draw() {
  if (quiet_ || !tty_) return;
  // Redrawing on every line would cost more than some filters' work; ten times a second is enough.
  const auto now = std::chrono::steady_clock::now();
  // Finish and Note reset drawn_, so the next draw isn't held back. A skipped draw isn't made up
  // for; its state shows with the next one.
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  std::string line = label_;
  if (!status_.empty()) line += " (" + status_ + ")";
  if (percent_ >= 0) line.append(" ").append(std::to_string(percent_)).append("%");
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

LRESULT ProgressWindow::Receive(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case FLT_PROGRESS:
      if (lParam > 0) {
        // Widened before multiplying, so that large counts don't overflow; 3 of 8 gives 37.
        const int p = static_cast<int>(static_cast<long long>(wParam) * 100 / lParam);
        if (p != percent_) {
          percent_ = p;
          Draw();
        }
      }
      break;
    case FLT_CHECKABORT:
      // Only ever writes 1, so the asker must set its int to 0 beforehand.
      if (Interrupted() && lParam) *reinterpret_cast<int*>(lParam) = 1;
      break;
    case FLT_TEXTMSG:
      if (lParam) {
        status_ = reinterpret_cast<const char*>(lParam);
        Draw();
      }
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace cli
