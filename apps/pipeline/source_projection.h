#pragma once
// Where the scene's camera puts the flare's sources and the focus's focal object on a frame, for
// `kelvo render -n --scene`: a user whose flare does not appear can see why.
#include <string>
#include <vector>

#include "filter_queue.h"
#include "frame_file.h"
#include "scene.h"

namespace cli {

// One line per flare source and focal object of the queue: pixel position, depth, in front of or
// behind the camera, inside the frame or not, and what the frame's depth channel holds there.
// frame may be null (the file could not be read): then the scene's size is used and depth is
// not checked.
std::vector<std::string> ProjectionLines(const std::vector<QueuedFilter>& queue, const Scene& scene, int frame,
                                         const FrameFile* file);

}  // namespace cli
