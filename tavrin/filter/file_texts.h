#pragma once
// What a filter class's setup dialog offers for its settings files: the ids of its save and load
// buttons, the file dialogs' file types, default extension and titles. Each filter module hands
// its own over when it attaches, so the dialogs need to know no filter.
#include "host/types.h"
#include "tavrin/export.h"

struct JFilterFileTexts {
  int saveId, loadId;
  const char* fileFilter;  // pairs of zero-terminated text and pattern, ended by an empty string
  const char* ext;
  const char* saveTitle;  // null: the library's " Save Filter Settings"
  const char* loadTitle;  // null: the library's " Load Filter Settings"
};

// For the filters whose tree is of that data class; the texts must stay valid (static data).
TAVRIN_API void JRegisterFilterFileTexts(const Class_ID& dataClass, const JFilterFileTexts& texts);
// The registered texts, or null.
TAVRIN_API const JFilterFileTexts* JFindFilterFileTexts(const Class_ID& dataClass);
