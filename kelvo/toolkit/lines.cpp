#include "kelvo/toolkit/lines.h"

bool ReportLine(HWND window, int line, int total) {
  // Progress is posted so the receiver is never waited on; the stop query must be answered.
  PostMessage(window, FLT_PROGRESS, static_cast<WPARAM>(line), static_cast<LPARAM>(total));
  return AskToGoOn(window);
}

bool AskToGoOn(HWND window) {
  int stop = 0;
  SendMessage(window, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&stop));
  return stop == 0;
}
