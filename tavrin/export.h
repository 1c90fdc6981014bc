#pragma once
// Symbols of libTavrin's public API.
#include "host/export.h"
#define TAVRIN_API __attribute__((visibility("default")))
