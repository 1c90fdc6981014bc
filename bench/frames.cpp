// The sample frames: rendered into the cache folder when missing, read once, kept for the run.
#include "frames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "host/anim_time.h"
#include "host/interface.h"
#include "sample_render.h"
#include "scene.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

constexpr int kFrame = 1;
const char* const kCacheDir = "/tmp/kelvo-bench-frames";

// The scene, parsed once; its nodes go into the host's scene at frame 1.
const cli::Scene* SampleScene(std::string& why) {
  static cli::Scene scene;
  static std::string failure;
  // Runs on the first call only. Later calls reuse both the scene and the outcome, so a parse
  // failure is remembered in failure and reported again rather than retried.
  static const bool ok = [] {
    if (!cli::ParseScene(cli::DefaultSampleScene(), scene, failure)) return false;
    // Must precede SetTime, which multiplies the frame number by GetTicksPerFrame().
    SetTicksPerFrame(scene.ticksPerFrame);
    cli::PopulateHost(scene, *GetCOREInterface(), kFrame, kFrame);
    GetCOREInterface()->SetTime(static_cast<TimeValue>(kFrame) * GetTicksPerFrame());
    return true;
  }();
  if (!ok) why = "the built-in scene: " + failure;
  return ok ? &scene : nullptr;
}

// The file name carries a hash of the scene text, so a changed scene is never read from an
// old cache.
std::string CachePath(int width, int height) {
  char name[96];
  std::snprintf(name, sizeof name, "sample-%dx%d-%016zx.exr", width, height,
                std::hash<std::string>{}(cli::DefaultSampleScene()));
  return (fs::path(kCacheDir) / name).string();
}

// An existing file is accepted by its name alone; its contents are first looked at in LoadFrame.
// False with why comes only from the renderer.
bool EnsureRendered(const cli::Scene& base, int width, int height, const std::string& path, std::string& why) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return true;
  fs::create_directories(kCacheDir, ec);
  // Works on a copy because base is the one scene shared by both sizes; only the copy takes the
  // requested width and height.
  cli::Scene scene = base;
  scene.width = width;
  scene.height = height;
  std::fprintf(stderr, "rendering the %dx%d sample frame into %s\n", width, height, path.c_str());
  return cli::RenderSampleFrame(scene, kFrame, path, why);
}

std::unique_ptr<SampleFrame> LoadFrame(int width, int height, std::string& why) {
  // Needed even when the EXR is already cached, since this call also fills the host's scene and
  // sets its time.
  const cli::Scene* scene = SampleScene(why);
  if (!scene) return nullptr;
  const std::string path = CachePath(width, height);
  if (!EnsureRendered(*scene, width, height, path, why)) return nullptr;

  auto frame = std::make_unique<SampleFrame>();
  const Matrix3 camera = cli::CameraAt(*scene, kFrame);
  cli::ReadOptions read;
  // A pointer to the local matrix, so camera has to outlive the ReadFrameFile call.
  read.worldToCam = &camera;
  if (!cli::ReadFrameFile(path, read, frame->file, why)) return nullptr;
  Bitmap* bm = frame->file.bitmap.get();
  if (bm->Width() != width || bm->Height() != height) {
    why = path + " is not " + std::to_string(width) + "x" + std::to_string(height);
    return nullptr;
  }
  frame->width = width;
  frame->height = height;
  cli::FillRenderInfo(*scene, kFrame, width, height, bm->Aspect(), *bm->AllocRenderInfo());
  // First, last and current are all frame 1: a queue of a single frame.
  frame->info.QueueRange.SetFirst(kFrame);
  frame->info.QueueRange.SetLast(kFrame);
  frame->info.QueueRange.SetCurrent(kFrame);
  return frame;
}

}  // namespace

void SampleFrame::Restore() {
  std::copy(file.before.begin(), file.before.end(), Image().Pixels());
  // Depth is put back only if the bitmap has a Z channel and the file supplied depth to copy.
  if (auto* z = static_cast<float*>(Image().GetChannel(BMM_CHAN_Z)); z && !file.depthBefore.empty())
    std::copy(file.depthBefore.begin(), file.depthBefore.end(), z);
}

// The map keeps ownership, and every caller asking for one size gets the same mutable frame, so a
// render's changes stay until Restore().
SampleFrame* GetSampleFrame(int width, int height, std::string& why) {
  static std::map<std::pair<int, int>, std::unique_ptr<SampleFrame>> frames;
  std::unique_ptr<SampleFrame>& slot = frames[{width, height}];
  // A failed load leaves the slot null, so the next request for that size tries again.
  if (!slot) slot = LoadFrame(width, height, why);
  return slot.get();
}

}  // namespace bench
