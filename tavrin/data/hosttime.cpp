/*
 * Asks the host's core interface for its current animation time.
 */
#include "tavrin/data/hosttime.h"

#include "host/interface.h"

TimeValue GetTime() { return GetCOREInterface()->GetTime(); }
