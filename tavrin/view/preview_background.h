#pragma once
// The preview background of the glow, hilight and focus dialogs: the sample scene's frame that the
// build puts beside the plug-in module as "Kelvo.rla" (colour and alpha), with "Kelvo.exr", the
// same picture with its depth and id channels, which is taken first where it lies beside it.
#include "tavrin/view/filter_preview_wnd.h"

// Fits the background into bm; fills bm with (0, 0, 0, 0) when neither file can be read. Always 1.
// The files are read once and kept (the previews of a dialog ask for them on every change).
TAVRIN_UI_API int JKelvoDefaultBack(Bitmap* bm, JFilterBase* filter, TimeValue t);
// The folder the background is looked for in; empty (the default): the folder of the module that
// holds the filter's class.
TAVRIN_UI_API void JSetPreviewBackFolder(const char* folder);
// The file JKelvoDefaultBack reads for the filter (empty when neither is there).
TAVRIN_UI_API std::string JPreviewBackFile(JFilterBase* filter);
