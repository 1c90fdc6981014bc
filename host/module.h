#pragma once
// Module handles and the small resource table each module carries (texts and byte blocks by id).
#include <cstddef>

#include "host/export.h"

struct ModuleRecord;
using HINSTANCE = ModuleRecord*;

// A handle that lives for the whole process; the name is for reports and listings.
HOST_API HINSTANCE CreateModuleInstance(const char* name);
HOST_API const char* ModuleName(HINSTANCE);

// Module attach: the host's custom controls for that module. Without a display there is
// nothing to register, so this only records that the module attached.
HOST_API void InitCustomControls(HINSTANCE);
HOST_API int CustomControlsInitialized(HINSTANCE);

// Resources are added at module attach and read from any thread afterwards.
HOST_API void AddModuleString(HINSTANCE, int id, const char* text);
// The text of that id, valid for the life of the process; null when the id has none.
HOST_API const char* FindModuleString(HINSTANCE, int id);
// Copies at most size-1 characters and a zero; returns the characters copied (0 when absent).
HOST_API int LoadModuleString(HINSTANCE, int id, char* buf, int size);
HOST_API void AddModuleRCData(HINSTANCE, int id, const void* data, std::size_t size);
// The bytes of that id (valid for the life of the process), or null.
HOST_API const void* FindModuleRCData(HINSTANCE, int id, std::size_t* size = nullptr);
