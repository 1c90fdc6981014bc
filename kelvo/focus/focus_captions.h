#pragma once
// The focus dialog's captions and ranges per child of the focus's tree.
#include "kelvo/captions.h"
#include "kelvo/export.h"

KELVO_API const KVCaptionTable* FocusCaptions();
