#pragma once
// The hilight dialog's captions and ranges per child of the hilight's tree.
#include "kelvo/captions.h"
#include "kelvo/export.h"

KELVO_API const KVCaptionTable* HilightCaptions();
