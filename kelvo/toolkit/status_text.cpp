/*
 * Passes the text as a pointer into the caller's string; SendMessage returns only once handled, so
 * nothing must outlive the call.
 */
#include "kelvo/toolkit/status_text.h"

#include "host/window.h"

int FailWithReason(HWND window, const std::string& reason) {
  SendMessage(window, FLT_TEXTMSG, 0, reinterpret_cast<LPARAM>(reason.c_str()));
  return 0;
}

std::string OutOfMemoryReason(const char* what, int width, int height) {
  return std::string("out of memory for the ") + what + " of a " + std::to_string(width) + " x " +
         std::to_string(height) + " frame";
}
