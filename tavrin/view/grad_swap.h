#pragma once
// Replacing a gradient in its node (the bar's reset, load and paste) as one undo step: the step
// keeps the gradient it replaced, and undo and redo swap the two back and forth.
#include "tavrin/gradient/gradctl.h"
#include "tavrin/view/export.h"

class JViewDlgBase;

// Installs fresh as child index of node in place of the gradient there (node then owns fresh),
// filed in the open undo hold of this thread or else as its own entry named name. After an undo
// or redo the views of the gradient taken out follow the one put in, and dlg (when still open)
// binds its views again. 1 when installed; 0 leaves fresh the caller's.
TAVRIN_UI_API int JSwapGradient(JDataNode* node, int index, JGradCtlData* fresh, JViewDlgBase* dlg, const char* name);
