/*
 * Keeps one process-wide table of dialog texts, keyed by both parts of a class id; registering a
 * class again replaces its texts.
 */
#include "tavrin/filter/file_texts.h"

#include <map>
#include <utility>

namespace {
std::map<std::pair<ULONG, ULONG>, JFilterFileTexts>& Registered() {
  static std::map<std::pair<ULONG, ULONG>, JFilterFileTexts> texts;
  return texts;
}
}  // namespace

void JRegisterFilterFileTexts(const Class_ID& dataClass, const JFilterFileTexts& texts) {
  Registered()[{dataClass.PartA(), dataClass.PartB()}] = texts;
}

const JFilterFileTexts* JFindFilterFileTexts(const Class_ID& dataClass) {
  auto it = Registered().find({dataClass.PartA(), dataClass.PartB()});
  // Later registrations of other classes leave this pointer valid.
  return it == Registered().end() ? nullptr : &it->second;
}
