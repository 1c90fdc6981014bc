#include "frame_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "frame_file.h"
#include "queue_file.h"
#include "sequence.h"
#include "host/resample.h"

namespace edit {

namespace {

// Where the filters report: progress goes to a counter the window reads when it likes; the stop
// query reads the flag. Nothing here waits for the user-interface thread.
class StopWindow : public HostWindow {
 public:
  StopWindow(std::atomic<int>& stop, std::atomic<int>& progress) : stop_(stop), progress_(progress) {}
  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == FLT_CHECKABORT) {
      if (int* answer = reinterpret_cast<int*>(lParam)) *answer = stop_.load();
    } else if (msg == FLT_PROGRESS && lParam > 0) {
      progress_ = static_cast<int>(std::min<LPARAM>(1000, static_cast<LPARAM>(wParam) * 1000 / lParam));
    }
    return 0;
  }

 private:
  std::atomic<int>& stop_;
  std::atomic<int>& progress_;
};

}  // namespace

bool FitPreview(Bitmap* dst, Bitmap* src) {
  const int w = dst->Width(), h = dst->Height(), sw = src->Width(), sh = src->Height();
  if (w < 1 || h < 1 || sw < 1 || sh < 1) return false;
  // The part of the frame with the preview's image aspect, as wide or as high as the frame.
  const double want = static_cast<double>(w) * dst->Aspect() / h;
  const double have = static_cast<double>(sw) * src->Aspect() / sh;
  int cw = sw, ch = sh;
  if (have > want)
    cw = std::clamp(static_cast<int>(std::lround(sh * want / src->Aspect())), 1, sw);
  else
    ch = std::clamp(static_cast<int>(std::lround(sw * src->Aspect() / want)), 1, sh);
  const int cx = (sw - cw) / 2, cy = (sh - ch) / 2;
  std::vector<int> xs(w), ys(h);
  for (int x = 0; x < w; ++x) xs[x] = cx + NearestIndex(x, cw, w);
  for (int y = 0; y < h; ++y) ys[y] = cy + NearestIndex(y, ch, h);
  const ULONG mask = src->ChannelsPresent();
  if ((dst->CreateChannels(mask) & mask) != mask) return false;
  auto copy = [&](unsigned char* to, const unsigned char* from, int size) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(to + (static_cast<std::size_t>(y) * w + x) * size,
                    from + (static_cast<std::size_t>(ys[y]) * sw + xs[x]) * size, size);
  };
  copy(reinterpret_cast<unsigned char*>(dst->Pixels()), reinterpret_cast<const unsigned char*>(src->Pixels()),
       sizeof(BMM_Color_64));
  for (ULONG bit = 1; bit <= BMM_CHAN_ALL; bit <<= 1)
    if (mask & bit)
      copy(static_cast<unsigned char*>(dst->GetChannel(bit)), static_cast<const unsigned char*>(src->GetChannel(bit)),
           GBufferChannelSize(bit));
  // The projection follows the cut and the scale.
  if (RenderInfo* from = src->GetRenderInfo()) {
    RenderInfo& ri = *dst->AllocRenderInfo();
    ri = *from;
    const float kx = static_cast<float>(w) / cw, ky = static_cast<float>(h) / ch;
    ri.xc = (ri.xc - cx) * kx;
    ri.yc = (ri.yc - cy) * ky;
    ri.xscale *= kx;
    ri.yscale *= ky;
    ri.devWidth = w;
    ri.devHeight = h;
    ri.devAspect = dst->Aspect();
  }
  return true;
}

RenderJob::~RenderJob() {
  for (JFilterBase* f : filters)
    if (f) f->DeleteThis();
}

QImage ToImage(const BMM_Color_64* pixels, int width, int height) {
  QImage wide(reinterpret_cast<const uchar*>(pixels), width, height, width * 8, QImage::Format_RGBA64);
  return wide.convertToFormat(QImage::Format_RGB32);
}

FrameRenderer::FrameRenderer(std::function<void(RenderResult)> deliver)
    : deliver_(std::move(deliver)), thread_([this] { Loop(); }) {}

FrameRenderer::~FrameRenderer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    pending_.reset();
    stop_ = 1;
  }
  wake_.notify_all();
  thread_.join();
}

void FrameRenderer::Submit(RenderJob job) {
  // On the thread that edits the scene: the render looks nodes up in this snapshot only.
  if (!job.nodes) job.nodes = GetCOREInterface()->SceneSnapshot();
  {
    std::lock_guard lock(mutex_);
    pending_ = std::make_unique<RenderJob>(std::move(job));
    stop_ = 1;
  }
  wake_.notify_all();
}

void FrameRenderer::StopAll() {
  std::lock_guard lock(mutex_);
  pending_.reset();
  stop_ = 1;
}

void FrameRenderer::Loop() {
  for (;;) {
    std::unique_ptr<RenderJob> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || pending_; });
      if (quit_) return;
      job = std::move(pending_);
      stop_ = 0;
    }
    Run(*job);
  }
}

void FrameRenderer::Run(RenderJob& job) {
  const ScenePin pin(job.nodes);
  StopWindow win(stop_, progress_);
  progress_ = 0;
  cli::FramePattern in, out;
  std::string why;
  RenderResult r;
  r.generation = job.generation;
  if (!cli::ParsePattern(job.input, in, why) || (!job.output.empty() && !cli::ParsePattern(job.output, out, why))) {
    r.error = why;
    deliver_(std::move(r));
    return;
  }
  const cli::Scene scene = job.scene ? *job.scene : cli::Scene{};
  for (std::size_t i = 0; i < job.frames.size(); ++i) {
    const int frame = job.frames[i];
    r.frame = frame;
    cli::ReadOptions read;
    Matrix3 camera;
    if (job.scene) {
      camera = cli::CameraAt(scene, frame);
      read.worldToCam = &camera;
    }
    cli::FrameFile ff;
    if (!cli::ReadFrameFile(in.Resolve(frame), read, ff, why)) {
      r.error = why;
      break;
    }
    Bitmap* bm = ff.bitmap.get();
    cli::FillRenderInfo(scene, frame, bm->Width(), bm->Height(), bm->Aspect(), *bm->AllocRenderInfo());
    std::shared_ptr<Bitmap> fitted;
    if (job.width > 0 && job.height > 0) {
      try {
        fitted = std::make_shared<Bitmap>(job.width, job.height, job.aspect);
        if (!FitPreview(fitted.get(), bm)) fitted.reset();
      } catch (const std::bad_alloc&) {
        fitted.reset();
      }
      if (!fitted) {
        r.error = "no memory for a preview of " + std::to_string(job.width) + " x " + std::to_string(job.height);
        break;
      }
      bm = fitted.get();
    }
    if (job.output.empty()) r.before = ToImage(bm->Pixels(), bm->Width(), bm->Height());
    const int failed = cli::RenderQueueOnBitmap(job.filters, bm, frame, job.first, job.last, &win);
    if (failed >= 0) {
      r.stopped = stop_.load() != 0;
      if (!r.stopped) r.error = "a filter failed on frame " + std::to_string(frame);
      break;
    }
    if (job.output.empty()) {
      r.after = ToImage(bm->Pixels(), bm->Width(), bm->Height());
      if (job.keepBitmap) r.bitmap = fitted ? fitted : std::shared_ptr<Bitmap>(std::move(ff.bitmap));
      continue;
    }
    if (!cli::WriteFrameFile(ff, out.Resolve(frame), false, why)) {
      r.error = why;
      break;
    }
    r.written = static_cast<int>(i) + 1;
    if (i + 1 < job.frames.size()) {
      RenderResult progress = r;
      progress.done = false;
      deliver_(std::move(progress));
    }
    if (stop_.load()) {
      r.stopped = true;
      break;
    }
  }
  deliver_(std::move(r));
}

}  // namespace edit
