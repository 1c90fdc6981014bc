// The module's entry point to the filters' caption tables.
#include <cstring>

#include "kelvo/export.h"
#include "kelvo/flare/flare_captions.h"
#include "kelvo/focus/focus_captions.h"
#include "kelvo/glow/glow_captions.h"
#include "kelvo/hilight/hilight_captions.h"

// Compares the class name exactly, including case, and returns the first filter's table that
// matches. Null is turned away first because strcmp needs a real string.
extern "C" KELVO_API const KVCaptionTable* KVCaptionsFor(const char* dataClass) {
  if (!dataClass) return nullptr;
  for (const KVCaptionTable* t : {GlowCaptions(), HilightCaptions(), FocusCaptions(), FlareCaptions()})
    if (std::strcmp(t->dataClass, dataClass) == 0) return t;
  return nullptr;
}
