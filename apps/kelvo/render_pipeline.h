#pragma once
// The frame loop of `kelvo render` as a pipeline: frames are read ahead and written behind on
// worker threads while the queue filters one frame at a time, in order, on the calling thread.
#include <string>
#include <vector>

#include "commands.h"
#include "filter_queue.h"
#include "frame_file.h"
#include "render_warnings.h"
#include "scene.h"
#include "sequence.h"

namespace cli {

// What the options resolved to, checked before the first frame is read.
struct RenderPlan {
  FramePattern input, output;
  std::vector<int> frames;
  std::vector<FilterClass> classes;
  std::vector<QueuedFilter> queue;
  ReadOptions read;
  Scene scene;
  bool haveScene = false;
  RenderWarnings warnings;
};

// Bytes a pixel costs the queue's filters for their own buffers, once for the run (the four
// together took 66 bytes a pixel of a 4K frame).
constexpr long long kQueueBytesPerPixel = 72;
// And under --hdr keep with a focus: the frame's float colour, its 16-bit twin and the focus's
// float buffers.
constexpr long long kFloatFocusBytesPerPixel = 72;

// The plan's memory budget: maxMemory bytes (--max-memory), or with 0 what the process holds and
// the machine (or its control group) has available to it now.
void SetMemoryBudget(RenderPlan& p, long long maxMemory);

// Frames in flight when --jobs does not say: one for every three cores (threads when above 0,
// else the CPUs the process may run on), at most 8, no more than half the memory budget holds
// (by the first input's measure, when there is one), at least one.
int DefaultJobs(const RenderPlan& p, int threads, const FrameMeasure* first);

// Renders every frame of the plan; the program's exit code. Files appear in frame order; the
// first bad frame (unless skipped) or an interrupt leaves no frame after it and no partial file.
int RenderFrames(RenderPlan& p, const RenderOptions& o);

}  // namespace cli
