#pragma once
// The glow dialog's captions and ranges per child of the glow's tree; the source-selection
// children 0..17, the same in the hilight's Rend node, are shared.
#include "kelvo/captions.h"
#include "kelvo/export.h"

KELVO_API const KVCaptionTable* GlowCaptions();
// Rend children 0..17: what selects the source pixels.
KELVO_API const KVCaptionTable* SelectionCaptions();
