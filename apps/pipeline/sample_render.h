#pragma once
// The built-in sample data: a scene of analytic shapes ray cast into multi-layer EXR frames
// under the channel names `kelvo render` reads.
#include <string>

#include "scene.h"

namespace cli {

// The scene shipped with the program (samples/scene.json holds the same text).
const char* DefaultSampleScene();

// Renders one frame of the scene at its width and height into an EXR at path (written whole or
// not at all). Channels: R, G, B, A (float, colour above 1 where emitters are), Z (positive
// distance along the view axis, 1e10 where no object), N.x, N.y, N.z (camera space), objectId
// and materialId (uint32), coverage, background.R/G/B. False with why on failure.
bool RenderSampleFrame(const Scene& scene, int frame, const std::string& path, std::string& why);

}  // namespace cli
