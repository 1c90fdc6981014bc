#pragma once
// libTavrin's plug-in entry points and module handle.
#include "host/classdesc.h"
#include "tavrin/export.h"

extern "C" {
TAVRIN_API const char* LibDescription();
TAVRIN_API int LibNumberClasses();
TAVRIN_API ClassDesc* LibClassDesc(int i);
TAVRIN_API unsigned long LibVersion();
}

// The module handle of libTavrin (its resources and strings).
TAVRIN_API HINSTANCE TavrinInstance();
// Registers libTavrin's classes with the host's registry, as the plug-in loader does, for
// programs that link the library directly.
TAVRIN_API void TavrinRegisterClasses();
