#pragma once
// libKelvo's plug-in entry points, module handle and texts.
#include "host/classdesc.h"
#include "kelvo/export.h"

extern "C" {
KELVO_API const char* LibDescription();
KELVO_API int LibNumberClasses();
KELVO_API ClassDesc* LibClassDesc(int i);
KELVO_API unsigned long LibVersion();
}

// The module handle of libKelvo (its string table and default-gradient resources).
KELVO_API HINSTANCE KelvoInstance();
// A text of Kelvo's string table; "" for an id without text. The text stays valid.
KELVO_API const char* KVLoadString(int id);
// Registers libKelvo's classes with the host's registry, for programs that link it directly.
KELVO_API void KelvoRegisterClasses();
// Hands the filters' settings-file texts (button ids, file types, titles) to the setup dialogs.
void RegisterKelvoFileTexts();
