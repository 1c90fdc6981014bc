#pragma once
// Contract checks: a failed check goes to the host's assertion routine with the source name and
// line, and the caller returns without change.
#include "host/report.h"
#include "tavrin/export.h"

inline bool JCheck(bool cond, const char* source, int line) {
  if (!cond) HostAssert(source, line);
  return cond;
}
#define JDATA_CHECK(cond) JCheck(static_cast<bool>(cond), "JDATA", __LINE__)

// The library's yes/no "Assertion failed" box; without a display it is reported and answers "no".
// 1 when the condition holds, else 0.
TAVRIN_API int jassert(int cond, const char* text, const char* file, int line);
// Debugger output: written to stderr only when KELVO_DEBUG is set.
TAVRIN_API void _printf_dbg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
