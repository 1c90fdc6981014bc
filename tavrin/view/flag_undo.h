#pragma once
// Adding and deleting a gradient's flag as undo steps. The step keeps the flag while it is out of
// the gradient, so undo and redo put the same flag (keys, name and all) back and take it out again.
#include "tavrin/gradient/gradctl.h"
#include "tavrin/view/export.h"

// Files the flag just appended to the gradient as added: in the open undo hold of this thread, or
// as its own entry named name.
TAVRIN_UI_API void JRecordFlagAdded(JGradCtlData* grad, JFlagCtlData* flag, const char* name);
// Takes the flag at index out of the gradient as one such step (the step then keeps it). 1 when
// it was taken out.
TAVRIN_UI_API int JDeleteFlagUndoable(JGradCtlData* grad, int index, const char* name);
