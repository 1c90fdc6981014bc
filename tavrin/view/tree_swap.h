#pragma once
// Replacing a filter's whole tree (reset, load) as one undo step: the tree it replaces is kept by
// the step, keys and all, and undo puts it back; the open setup dialog of the filter rebinds to
// whichever tree is installed.
#include "tavrin/filter/filter.h"
#include "tavrin/view/export.h"

class JViewDlgBase;

// Installs tree (which the filter then owns) in place of the filter's tree, filed as an undo
// entry named after the dialog (or "Parameter Change"); dlg, when given, rebinds its views at
// once. Without an open undo hold of this thread the entry is opened and accepted here; inside
// one it joins it. 1 when the tree was installed; 0 leaves tree the caller's.
TAVRIN_UI_API int JInstallTree(JFilterBase* filter, JData* tree, JViewDlgBase* dlg);
