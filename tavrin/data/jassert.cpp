/*
 * Turns a failed condition into a host message and prints debug text to stderr on request.
 */
#include "tavrin/data/jassert.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int jassert(int cond, const char* text, const char* file, int line) {
  if (cond) return 1;
  char msg[2048];
  // Bounded: text past 2047 characters is cut, and null strings print as empty.
  std::snprintf(msg, sizeof msg, "%s\n\nFile: %s\nLine: %u\n\nAbort the program?", text ? text : "", file ? file : "",
                static_cast<unsigned>(line));
  HostMessage("Assertion failed", msg);
  return 0;
}

void _printf_dbg(const char* fmt, ...) {
  if (!std::getenv("KELVO_DEBUG")) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}
