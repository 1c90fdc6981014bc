#pragma once
// The host's assertion routine and message report. Without a display, message boxes and the
// "Assertion failed" box become reports through one replaceable handler.
#include "host/export.h"

struct HostReport {
  enum Kind { Assertion, Message };
  Kind kind;
  const char* source;  // assertion: source name ("JDATA", ...); message: caption
  int line;            // assertion: line; message: 0
  const char* text;    // may be null for a bare assertion
};

using HostReportHandler = void (*)(const HostReport&);

// Installs a handler (null restores the default: one line on stderr); returns the previous one.
HOST_API HostReportHandler SetHostReportHandler(HostReportHandler);

// Reports a contract violation; the caller then returns without change.
HOST_API void HostAssert(const char* source, int line, const char* text = nullptr);
// A message box's caption and text, reported instead of shown.
HOST_API void HostMessage(const char* caption, const char* text);
