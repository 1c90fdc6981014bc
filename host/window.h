#pragma once
// The window handle a render reports to. Without a windowing system a window is a receiver of
// messages that the host program (or a test) provides; a posted message then reaches the
// receiver at once, on the poster's thread. Windows of a user interface override Post to queue
// the message onto their own thread.
#include <cstdint>

#include "host/export.h"

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

class HOST_API HostWindow {
 public:
  virtual ~HostWindow();
  virtual LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual int Post(UINT msg, WPARAM wParam, LPARAM lParam) {
    Receive(msg, wParam, lParam);
    return 1;
  }
};
using HWND = HostWindow*;

// Progress protocol of image filters.
constexpr UINT FLT_PROGRESS = 1056;    // wParam: current line, lParam: last line
constexpr UINT FLT_CHECKABORT = 1057;  // lParam: int* zeroed by the sender; non-zero asks to stop
constexpr UINT FLT_TEXTMSG = 1058;     // lParam: const char* status text

// Both answer 0 for a null window.
HOST_API LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
HOST_API int PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
