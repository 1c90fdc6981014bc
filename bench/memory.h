#pragma once
// Heap use of the whole process as seen through operator new and delete (replaced in
// memory.cpp), so a render's peak can be told in bytes above what was live before it.
#include <cstddef>

namespace bench {

// Bytes allocated through operator new and not yet deleted.
std::size_t HeapLive();
// Starts a new peak from what is live now; answers that baseline.
std::size_t ResetHeapPeak();
// The highest live total since the last ResetHeapPeak.
std::size_t HeapPeak();

}  // namespace bench
