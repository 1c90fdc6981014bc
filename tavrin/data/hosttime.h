#pragma once
// The host's current time, as the library's views and dialogs read it.
#include "host/types.h"
#include "tavrin/export.h"

TAVRIN_API TimeValue GetTime();
