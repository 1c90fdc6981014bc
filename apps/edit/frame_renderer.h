#pragma once
// Renders of the editor on a background thread. Each job carries its own filters, made on the
// user-interface thread around clones of the queue's trees, and owns them alone until it is done;
// the edited trees are never read here. A newer job stops the one running (the stop query is
// answered from a flag) and replaces any that waits; the user-interface thread never waits.
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/interface.h"
#include "scene.h"
#include "tavrin/filter/filter.h"

namespace edit {

struct RenderJob {
  int generation = 0;
  std::string input;        // the frame's file (or the pattern, for a range)
  std::vector<int> frames;  // one frame for a preview; the range for a written sequence
  int first = 0, last = 0;  // the sequence's range, as the queue sees it
  std::shared_ptr<const cli::Scene> scene;
  // The host's nodes as they were when the job was asked for (Submit takes them when unset).
  std::shared_ptr<const SceneNodes> nodes;
  std::vector<JFilterBase*> filters;  // owned by the job
  std::string output;                 // a pattern: write the frames there (else preview images)
  // A preview of this size (pixels, pixel aspect) from the frame fitted to it; 0: the frame's own.
  int width = 0, height = 0;
  float aspect = 1;
  bool keepBitmap = false;  // the result carries the filtered bitmap
  RenderJob() = default;
  RenderJob(RenderJob&&) = default;
  RenderJob& operator=(RenderJob&&) = default;
  ~RenderJob();
};

struct RenderResult {
  int generation = 0;
  int frame = 0;
  QImage before, after;
  bool done = true;       // false: a progress report of a written sequence
  int written = 0;        // frames written so far
  std::string error;      // empty on success
  bool stopped = false;
  std::shared_ptr<Bitmap> bitmap;  // the filtered frame, when the job asked for it
};

class FrameRenderer {
 public:
  // deliver runs on the render thread; it must only hand the result over (queue it).
  explicit FrameRenderer(std::function<void(RenderResult)> deliver);
  ~FrameRenderer();
  void Submit(RenderJob job);
  // Stops the running job and drops the waiting one.
  void StopAll();
  // How far the running filter is, 0..1000 (the filters report rows as they go).
  int Progress() const { return progress_.load(); }

 private:
  void Loop();
  void Run(RenderJob& job);

  std::function<void(RenderResult)> deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<RenderJob> pending_;
  bool quit_ = false;
  std::atomic<int> stop_{0};
  std::atomic<int> progress_{0};
  std::thread thread_;
};

// The middle of the frame with the preview's image aspect (its size times its pixel aspect),
// resampled to its size with every channel and the render information; nothing is stretched,
// what lies outside that middle is left out. False when dst cannot take the channels (short of
// memory it throws std::bad_alloc, as the bitmaps do).
bool FitPreview(Bitmap* dst, Bitmap* src);

// The 16-bit frame as an 8-bit picture for the screen.
QImage ToImage(const BMM_Color_64* pixels, int width, int height);

}  // namespace edit
