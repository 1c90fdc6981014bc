#pragma once
// The default node of each node class, built once on first need and never changed afterwards.
// It supplies the children that a node lacks when they are first addressed (older settings,
// slots a stream left empty) and the names of a loaded node's children, which the stream does
// not hold: a node created for loading builds no default children of its own.
//
// Safe from any thread: the defaults are built and read under one lock, so renders on other
// threads may create on-demand children of their snapshots while the editor does the same.
#include <functional>

#include "tavrin/export.h"

class JDataNode;

// Calls `use` with the default node of `like`'s class, or with null when none can be built
// (while that very default is being built, for instance), holding the defaults' lock.
TAVRIN_API void JWithDefaultNode(JDataNode& like, const std::function<void(JDataNode* def)>& use);
