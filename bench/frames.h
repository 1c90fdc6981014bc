#pragma once
// Frames of the built-in sample scene for the benchmarks: ray cast once per size into an EXR
// cache folder, read back as `kelvo render` reads its input, with the host's scene and time set
// so that the filters find the scene's lights and nodes.
#include <cstddef>
#include <string>

#include "frame_file.h"
#include "host/imagefilter.h"

namespace bench {

struct SampleFrame {
  cli::FrameFile file;   // the bitmap, and its pixels and depth as read
  ImageFilterInfo info;  // the queue at frame 1
  int width = 0, height = 0;

  Bitmap& Image() { return *file.bitmap; }
  std::size_t Pixels() const { return static_cast<std::size_t>(width) * height; }
  // Pixels and depth back as read, undoing a filter's render.
  void Restore();
};

// The frame at width x height, rendered on first use (the 4K one takes a while); null with
// why when it cannot be rendered or read.
SampleFrame* GetSampleFrame(int width, int height, std::string& why);

}  // namespace bench
