#pragma once
// Symbols of libKelvo's public API: the plug-in entry points and the module handle.
#include "host/export.h"
#define KELVO_API __attribute__((visibility("default")))
