/*
 * Routes assertions and messages through one process-wide handler held in an atomic pointer. The
 * pointer starts at the default and a null is replaced before storing, so both reporters can call
 * it untested.
 */
#include "host/report.h"

#include <atomic>
#include <cstdio>

namespace {

void DefaultHandler(const HostReport& r) {
  if (r.kind == HostReport::Assertion)
    std::fprintf(stderr, "assertion: %s line %d%s%s\n", r.source ? r.source : "?", r.line, r.text ? ": " : "",
                 r.text ? r.text : "");
  else
    std::fprintf(stderr, "%s: %s\n", r.source ? r.source : "", r.text ? r.text : "");
}

std::atomic<HostReportHandler> g_handler{&DefaultHandler};

}  // namespace

HostReportHandler SetHostReportHandler(HostReportHandler h) {
  HostReportHandler prev = g_handler.exchange(h ? h : &DefaultHandler);
  // The default is reported as null, so passing the result back to this function restores whatever
  // was installed before.
  return prev == &DefaultHandler ? nullptr : prev;
}

void HostAssert(const char* source, int line, const char* text) {
  g_handler.load()(HostReport{HostReport::Assertion, source, line, text});
}

void HostMessage(const char* caption, const char* text) {
  g_handler.load()(HostReport{HostReport::Message, caption, 0, text});
}
