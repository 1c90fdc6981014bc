#pragma once
// The flare dialog's captions and ranges per child of the flare's tree.
#include "kelvo/captions.h"
#include "kelvo/export.h"

KELVO_API const KVCaptionTable* FlareCaptions();
