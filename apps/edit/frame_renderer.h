#pragma once
// Renders of the editor on a background thread. Each job carries its own filters, made on the
// user-interface thread around clones of the queue's trees, and owns them alone until it is done;
// the edited trees are never read here. A newer job stops the one running (the stop query is
// answered from a flag) and replaces any that waits; the user-interface thread never waits.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/bitmap.h"
#include "host/interface.h"
#include "scene.h"
#include "tavrin/filter/filter.h"

namespace cli {
class ColourSpaces;  // colour_encoding.h
}

namespace edit {

// Where a job's filters also report, when a window asked for the job (a progress dialog): its
// progress and its stop query reach that window until it is let go, from then on nothing does.
class ReportRelay {
 public:
  explicit ReportRelay(HWND to) : to_(to) {}
  // The window's answer to the stop query (0 once let go).
  int Send(UINT msg, WPARAM wParam, LPARAM lParam);
  void LetGo();

 private:
  std::mutex mutex_;
  HWND to_;
};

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
  std::shared_ptr<ReportRelay> report;  // also told of progress and asked whether to stop
  // The colour spaces the frames are read (and written) with; null: the built-in ones.
  std::shared_ptr<const cli::ColourSpaces> colour;
  // A view of one frame that may start from what this renderer kept of its last such job: the
  // frame as read (while its file, scene, colour spaces and frame stay) and the bitmap after the
  // queue's first filters whose settings streams, time and scene nodes stay the same. Filters
  // see the same bytes either way; only the reading and those filters' work is saved.
  bool reuse = false;
  RenderJob() = default;
  RenderJob(RenderJob&&) = default;
  RenderJob& operator=(RenderJob&&) = default;
  ~RenderJob();
};

// The G-buffer planes the view shows, one element per pixel; an empty plane: the frame has none.
struct ViewPlanes {
  std::vector<float> z;                    // camera-space z, negative in front; BMM_NO_Z: no object
  std::vector<USHORT> objectId;            // BMM_CHAN_NODE_ID
  std::vector<unsigned char> materialId;  // BMM_CHAN_MTL_ID
};

// A frame as the view needs it: linear 16-bit colour (associated alpha) and its planes, left for
// the user-interface thread to convert with its exposure and channel. The parts are shared, so
// copies cost nothing and a frame after the queue shares what the queue left alone.
struct ViewFrame {
  int width = 0, height = 0;
  std::shared_ptr<const std::vector<BMM_Color_64>> colour;
  bool alpha = false;    // the frame has an alpha of its own, not only opaque pixels
  bool encoded = false;  // an integer file's colour: stored sRGB-encoded, not linear
  std::shared_ptr<const ViewPlanes> planes;
  // For a colour config's view, which may show light above 1: the file's own colour as read
  // (premultiplied working-space RGBA floats a pixel; -1 where the file holds none) and the 16-bit
  // colour it stands for. A pixel whose colour is still that shows the file's own, as the writer
  // writes it. Null: the 16-bit colour alone.
  std::shared_ptr<const std::vector<float>> own;
  std::shared_ptr<const std::vector<BMM_Color_64>> ownAs;
  bool Empty() const { return !colour; }
};

// The bitmap as it is now. hasAlpha: the file had an alpha channel (else one is seen only where
// a pixel is not opaque). Parts equal to like's are shared with it; colour, when given, is the
// bitmap's pixels already copied, taken instead of copying them again.
ViewFrame CaptureView(Bitmap& bm, bool hasAlpha, const ViewFrame* like = nullptr,
                      std::vector<BMM_Color_64>* colour = nullptr);

struct RenderResult {
  int generation = 0;
  int frame = 0;
  ViewFrame before, after;  // a preview's, for the view: the frame as read and after the queue
  bool done = true;       // false: a progress report of a written sequence
  int written = 0;        // frames written so far
  std::string error;      // empty on success
  bool stopped = false;
  std::shared_ptr<Bitmap> bitmap;  // the filtered frame, when the job asked for it
};

// A copy of the bitmap with its float pixels, G-buffer channels and render information.
std::unique_ptr<Bitmap> CopyBitmap(Bitmap& from);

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
  // A reuse job (see RenderJob::reuse); true when it was handled, false to render it as any job.
  bool RunReused(RenderJob& job, HostWindow& win);
  struct Kept;
  std::unique_ptr<Kept> kept_;  // the render thread's alone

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

}  // namespace edit
