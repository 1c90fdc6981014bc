#include "frame_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <typeinfo>

#include "colour_encoding.h"
#include "frame_file.h"
#include "host/image_common.h"
#include "queue_file.h"
#include "sequence.h"
#include "host/resample.h"
#include "host/anim_time.h"
#include "tavrin/data/memblock.h"
#include "tavrin/data/stream.h"

namespace edit {

namespace {

// Where the filters report: progress goes to a counter the window reads when it likes; the stop
// query reads the flag. Nothing here waits for the user-interface thread.
class StopWindow : public HostWindow {
 public:
  StopWindow(std::atomic<int>& stop, std::atomic<int>& progress, ReportRelay* report)
      : stop_(stop), progress_(progress), report_(report) {}
  LRESULT Receive(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == FLT_CHECKABORT) {
      int* answer = reinterpret_cast<int*>(lParam);
      const int asked = report_ ? report_->Send(msg, wParam, lParam) : 0;
      if (answer) *answer = stop_.load() ? 1 : asked;
      if (asked) stop_ = 1;  // the window's stop ends the job as a stop, whatever asks next
    } else {
      if (msg == FLT_PROGRESS && lParam > 0)
        progress_ = static_cast<int>(std::min<LPARAM>(1000, static_cast<LPARAM>(wParam) * 1000 / lParam));
      if (report_) report_->Send(msg, wParam, lParam);
    }
    return 0;
  }

 private:
  std::atomic<int>& stop_;
  std::atomic<int>& progress_;
  ReportRelay* report_;
};

// The file's own colour over the w x h frame (ViewFrame::own); null unless it is float channels of
// one part, the only colour whose 16-bit copy loses more than rounding (light above 1).
std::shared_ptr<const std::vector<float>> OwnColour(const cli::FrameFile& ff, int w, int h) {
  using cli::Role;
  const cli::ChannelSource s[4] = {ff.source[static_cast<int>(Role::R)], ff.source[static_cast<int>(Role::G)],
                                   ff.source[static_cast<int>(Role::B)], ff.source[static_cast<int>(Role::A)]};
  if (!s[0].ok()) return nullptr;
  const cli::FrameFile::Part& part = ff.parts[s[0].part];
  const auto usable = [&](const cli::ChannelSource& c) {
    return c.ok() && c.part == s[0].part && static_cast<std::size_t>(c.channel) < part.planes.size() &&
           !part.planes[c.channel].empty() && !image_io::IsIntegral(part.spec.channelformat(c.channel));
  };
  if (!usable(s[0]) || !usable(s[1]) || !usable(s[2])) return nullptr;
  const bool alpha = usable(s[3]);
  if (s[3].ok() && s[3].part == s[0].part && !alpha) return nullptr;  // an integer alpha: scaled, not worth it
  const OIIO::ImageSpec& spec = part.spec;
  const bool full = spec.full_width > 0 && spec.full_height > 0;
  auto own = std::make_shared<std::vector<float>>(static_cast<std::size_t>(w) * h * 4, -1.0f);
  float* o = own->data();
  const float *r = part.planes[s[0].channel].data(), *g = part.planes[s[1].channel].data(),
              *b = part.planes[s[2].channel].data(), *a = alpha ? part.planes[s[3].channel].data() : nullptr;
  image_io::ForEachPixel(spec, full ? spec.full_x : spec.x, full ? spec.full_y : spec.y, w, h,
                         [&](std::size_t i, std::size_t p) {
                           o[i * 4] = r[p];
                           o[i * 4 + 1] = g[p];
                           o[i * 4 + 2] = b[p];
                           o[i * 4 + 3] = a ? a[p] : 1.0f;
                         });
  return own;
}

}  // namespace

int ReportRelay::Send(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(mutex_);
  if (!to_) return 0;
  int answer = 0;
  SendMessage(to_, msg, wParam, msg == FLT_CHECKABORT ? reinterpret_cast<LPARAM>(&answer) : lParam);
  return answer;
}

void ReportRelay::LetGo() {
  std::lock_guard lock(mutex_);
  to_ = nullptr;
}

bool FitPreview(Bitmap* dst, Bitmap* src) {
  const int w = dst->Width(), h = dst->Height(), sw = src->Width(), sh = src->Height();
  if (w < 1 || h < 1 || sw < 1 || sh < 1) return false;
  // The part of the frame with the preview's image aspect, as wide or as high as the frame.
  const double want = static_cast<double>(w) * dst->Aspect() / h;
  // A 1920 x 1080 frame for a 100 x 100 preview, all pixels square: have is 1.78 and want is 1, so
  // cw becomes 1080 and cx 420, and 420 columns fall away on each side.
  const double have = static_cast<double>(sw) * src->Aspect() / sh;
  int cw = sw, ch = sh;
  if (have > want)
    cw = std::clamp(static_cast<int>(std::lround(sh * want / src->Aspect())), 1, sw);
  else
    ch = std::clamp(static_cast<int>(std::lround(sw * src->Aspect() / want)), 1, sh);
  const int cx = (sw - cw) / 2, cy = (sh - ch) / 2;
  // The source column and row of each target pixel, worked out once and shared by the colour and
  // all channels, so they stay aligned. Whole values are copied, never blended.
  std::vector<int> xs(w), ys(h);
  for (int x = 0; x < w; ++x) xs[x] = cx + NearestIndex(x, cw, w);
  for (int y = 0; y < h; ++y) ys[y] = cy + NearestIndex(y, ch, h);
  const ULONG mask = src->ChannelsPresent();
  // The copies below write through the channel pointers, so each channel must exist first.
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
    // Scaled by the cut, not the full frame: in the example above a centre at 960 becomes (960 -
    // 420) * 100 / 1080 = 50, the middle of the preview.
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
  // Entries may be null where a clone failed. Moving a job into a new one empties the old list, so
  // its filters are not deleted twice.
  for (JFilterBase* f : filters)
    if (f) f->DeleteThis();
}

namespace {

template <class T>
bool SamePlane(Bitmap& bm, ULONG bit, const std::vector<T>& like) {
  const auto* p = static_cast<const T*>(bm.GetChannel(bit));
  const std::size_t n = static_cast<std::size_t>(bm.Width()) * bm.Height();
  return p ? like.size() == n && std::equal(p, p + n, like.begin()) : like.empty();
}

template <class T>
std::vector<T> PlaneOf(Bitmap& bm, ULONG bit) {
  const auto* p = static_cast<const T*>(bm.GetChannel(bit));
  return p ? std::vector<T>(p, p + static_cast<std::size_t>(bm.Width()) * bm.Height()) : std::vector<T>{};
}

}  // namespace

ViewFrame CaptureView(Bitmap& bm, bool hasAlpha, const ViewFrame* like, std::vector<BMM_Color_64>* colour) {
  ViewFrame f;
  f.width = bm.Width();
  f.height = bm.Height();
  const std::size_t n = static_cast<std::size_t>(f.width) * f.height;
  const BMM_Color_64* px = bm.Pixels();
  if (like && (like->width != f.width || like->height != f.height)) like = nullptr;
  // What the queue left alone is not copied again; comparing costs less than a copy kept.
  if (like && like->colour && std::equal(px, px + n, like->colour->begin()))
    f.colour = like->colour;
  else if (colour && colour->size() == n)
    f.colour = std::make_shared<const std::vector<BMM_Color_64>>(std::move(*colour));
  else
    f.colour = std::make_shared<const std::vector<BMM_Color_64>>(px, px + n);
  f.alpha = hasAlpha || std::any_of(px, px + n, [](const BMM_Color_64& c) { return c.a != 65535; });
  if (like && like->planes && SamePlane(bm, BMM_CHAN_Z, like->planes->z) &&
      SamePlane(bm, BMM_CHAN_NODE_ID, like->planes->objectId) &&
      SamePlane(bm, BMM_CHAN_MTL_ID, like->planes->materialId)) {
    f.planes = like->planes;
    return f;
  }
  auto planes = std::make_shared<ViewPlanes>();
  planes->z = PlaneOf<float>(bm, BMM_CHAN_Z);
  planes->objectId = PlaneOf<USHORT>(bm, BMM_CHAN_NODE_ID);
  planes->materialId = PlaneOf<unsigned char>(bm, BMM_CHAN_MTL_ID);
  f.planes = std::move(planes);
  return f;
}

std::unique_ptr<Bitmap> CopyBitmap(Bitmap& from) {
  auto to = std::make_unique<Bitmap>(from.Width(), from.Height(), from.Aspect());
  const std::size_t n = static_cast<std::size_t>(from.Width()) * from.Height();
  std::copy_n(from.Pixels(), n, to->Pixels());
  if (BMM_Color_fl* px = from.FloatPixels()) std::copy_n(px, n, to->CreateFloatPixels());
  const ULONG mask = from.ChannelsPresent();
  to->CreateChannels(mask);
  for (ULONG bit = 1; bit <= BMM_CHAN_ALL; bit <<= 1)
    if (mask & bit) std::memcpy(to->GetChannel(bit), from.GetChannel(bit), n * GBufferChannelSize(bit));
  if (RenderInfo* ri = from.GetRenderInfo()) *to->AllocRenderInfo() = *ri;
  return to;
}

// What a reuse job leaves for the next: the frame as read, and the bitmap after the queue's first
// filters. The keys hold what those depend on; the shared parts are held so that their addresses
// are never those of newer ones.
struct FrameRenderer::Kept {
  std::string path;
  std::filesystem::file_time_type written;
  std::uintmax_t size = 0;
  std::shared_ptr<const cli::Scene> scene;
  std::shared_ptr<const cli::ColourSpaces> colour;
  int frame = 0;
  std::unique_ptr<Bitmap> read;  // with its render information
  ViewFrame before;
  bool fileAlpha = false;
  // The bitmap after the filters of these keys, under this range, time scale and scene nodes.
  std::unique_ptr<Bitmap> done;
  std::vector<std::string> doneKeys;
  int first = 0, last = 0, ticks = 0;
  std::shared_ptr<const SceneNodes> nodes;
  std::vector<std::string> lastKeys;  // the last job's filters
  std::size_t editing = 0;            // the first of them that differed from the job's before
};

namespace {

// A filter as its result depends on it: its class and its settings stream (animation included,
// so the time is in the frame). Empty when the stream cannot be had: it then matches nothing.
std::string SettingsKey(JFilterBase* f) {
  JData* tree = f ? f->Data() : nullptr;
  std::unique_ptr<JMemBlock> block(tree ? SaveRefMaker(tree) : nullptr);
  if (!block || !block->Data()) return {};
  std::string key = typeid(*f).name();
  key += '\0';
  key.append(block->Data(), block->Size());
  return key;
}

bool SameKey(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

// A frame of the job as the command line reads it: in the job's colour spaces, its normals
// turned by the scene's camera at that frame when there is a scene.
bool ReadJobFrame(const RenderJob& job, const cli::Scene& scene, const std::string& path, int frame,
                  cli::FrameFile& ff, std::string& why) {
  cli::ReadOptions read;
  read.colour = job.colour;
  Matrix3 camera;
  if (job.scene) {
    camera = cli::CameraAt(scene, frame);
    read.worldToCam = &camera;
  }
  return cli::ReadFrameFile(path, read, ff, why);
}

}  // namespace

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
  // Joined before any member goes, since the thread uses them all. A running job can still call
  // deliver_ during this wait.
  thread_.join();
}

void FrameRenderer::Submit(RenderJob job) {
  // On the thread that edits the scene: the render looks nodes up in this snapshot only.
  if (!job.nodes) job.nodes = GetCOREInterface()->SceneSnapshot();
  {
    std::lock_guard lock(mutex_);
    // A quick re-render of the view lets the running one finish: during a drag each picture is
    // shown, and the last change is on screen within two quick renders. Anything else stops it.
    const bool quick = job.reuse;
    pending_ = std::make_unique<RenderJob>(std::move(job));
    if (!quick) stop_ = 1;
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
      // The condition is tested before sleeping, so a job submitted before the thread got here is
      // not missed.
      wake_.wait(lock, [this] { return quit_ || pending_; });
      if (quit_) return;
      job = std::move(pending_);
      // Cleared under the lock that took the job: stops meant for the previous job end here, and a
      // later Submit or StopAll sets the flag again for this one.
      stop_ = 0;
    }
    Run(*job);
  }
}

bool FrameRenderer::RunReused(RenderJob& job, HostWindow& win) {
  if (!job.reuse || job.frames.size() != 1 || !job.output.empty() || job.keepBitmap || job.width > 0 ||
      job.height > 0)
    return false;
  cli::FramePattern in;
  std::string why;
  if (!cli::ParsePattern(job.input, in, why)) return false;
  const int frame = job.frames.front();
  const std::string path = in.Resolve(frame);
  // A file written again since is read again.
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  const std::uintmax_t size = ec ? 0 : std::filesystem::file_size(path, ec);
  if (ec) {
    kept_.reset();
    return false;  // what reading it finds is told as any job tells it
  }
  RenderResult r;
  r.generation = job.generation;
  r.frame = frame;
  if (!kept_ || kept_->path != path || kept_->written != written || kept_->size != size || kept_->scene != job.scene ||
      kept_->colour != job.colour || kept_->frame != frame) {
    kept_.reset();  // its memory back before the new frame takes its own
    auto k = std::make_unique<Kept>();
    const cli::Scene scene = job.scene ? *job.scene : cli::Scene{};
    cli::FrameFile ff;
    if (!ReadJobFrame(job, scene, path, frame, ff, why)) {
      r.error = why;
      deliver_(std::move(r));
      return true;
    }
    Bitmap* bm = ff.bitmap.get();
    cli::FillRenderInfo(scene, frame, bm->Width(), bm->Height(), bm->Aspect(), *bm->AllocRenderInfo());
    k->fileAlpha = ff.source[static_cast<int>(cli::Role::A)].ok();
    const cli::ChannelSource red = ff.source[static_cast<int>(cli::Role::R)];
    k->before = CaptureView(*bm, k->fileAlpha, nullptr, &ff.before);
    k->before.encoded = red.ok() && ff.colourAsStored;
    if (job.colour && job.colour->HasView()) {
      k->before.own = OwnColour(ff, bm->Width(), bm->Height());
      k->before.ownAs = k->before.colour;
    }
    k->read = std::move(ff.bitmap);
    k->path = path;
    k->written = written;
    k->size = size;
    k->scene = job.scene;
    k->colour = job.colour;
    k->frame = frame;
    kept_ = std::move(k);
  }
  Kept& k = *kept_;
  const int ticks = GetTicksPerFrame();
  const std::size_t n = job.filters.size();
  std::vector<std::string> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = SettingsKey(job.filters[i]);
  // Where to start: after the kept filters, when they are this job's first ones under the same range and nodes.
  std::size_t start = 0;
  if (k.done && k.first == job.first && k.last == job.last && k.ticks == ticks && k.nodes == job.nodes &&
      k.doneKeys.size() <= n &&
      std::equal(k.doneKeys.begin(), k.doneKeys.end(), keys.begin(), SameKey))
    start = k.doneKeys.size();
  // The first filter that differs from the last job's is the one being edited (a job that changes
  // nothing leaves it as it was): the bitmap before it is kept, so its next change starts there.
  std::size_t changed = 0;
  while (changed < n && changed < k.lastKeys.size() && SameKey(k.lastKeys[changed], keys[changed])) ++changed;
  if (changed < n || k.lastKeys.size() != n) k.editing = changed;
  const std::size_t keep = k.editing < n && k.editing > start ? k.editing : start;
  k.lastKeys = keys;
  const auto fail = [&] {
    r.stopped = stop_.load() != 0;
    if (!r.stopped) r.error = "a filter failed on frame " + std::to_string(frame);
    deliver_(std::move(r));
    return true;
  };
  std::unique_ptr<Bitmap> bm;
  try {
    bm = CopyBitmap(start > 0 ? *k.done : *k.read);
  } catch (const std::bad_alloc&) {
    r.error = "no memory for a copy of frame " + std::to_string(frame);
    deliver_(std::move(r));
    return true;
  }
  // A filter stopped part way may still answer success: what the stop left is never kept.
  const auto render = [&](std::size_t from, std::size_t to) {
    if (from >= to) return true;
    const std::vector<JFilterBase*> part(job.filters.begin() + from, job.filters.begin() + to);
    return cli::RenderQueueOnBitmap(part, bm.get(), frame, job.first, job.last, &win) < 0 && !stop_.load();
  };
  if (!render(start, keep)) return fail();
  if (keep > start) {
    try {
      k.done = CopyBitmap(*bm);
      k.doneKeys.assign(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keep));
      k.first = job.first;
      k.last = job.last;
      k.ticks = ticks;
      k.nodes = job.nodes;
    } catch (const std::bad_alloc&) {
      k.done.reset();  // only the saving is lost
      k.doneKeys.clear();
    }
  }
  if (!render(keep, n)) return fail();
  r.before = k.before;
  r.after = CaptureView(*bm, k.fileAlpha, &r.before);
  r.after.encoded = r.before.encoded;
  r.after.own = r.before.own;
  r.after.ownAs = r.before.ownAs;
  deliver_(std::move(r));
  return true;
}

void FrameRenderer::Run(RenderJob& job) {
  const ScenePin pin(job.nodes);
  StopWindow win(stop_, progress_, job.report.get());
  progress_ = 0;
  if (RunReused(job, win)) return;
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
    cli::FrameFile ff;
    if (!ReadJobFrame(job, scene, in.Resolve(frame), frame, ff, why)) {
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
    // What the view shows is taken on this thread; a queue preview wants only the bitmap.
    const bool view = job.output.empty() && !job.keepBitmap;
    const bool fileAlpha = ff.source[static_cast<int>(cli::Role::A)].ok();
    const cli::ChannelSource red = ff.source[static_cast<int>(cli::Role::R)];
    if (view) {
      r.before = CaptureView(*bm, fileAlpha, nullptr, fitted ? nullptr : &ff.before);
      // Integer colour the reader left as stored is display values; a PNG's sRGB was made linear.
      r.before.encoded = red.ok() && ff.colourAsStored;
      if (!fitted && job.colour && job.colour->HasView()) {
        r.before.own = OwnColour(ff, bm->Width(), bm->Height());
        r.before.ownAs = r.before.colour;
      }
    }
    const int failed = cli::RenderQueueOnBitmap(job.filters, bm, frame, job.first, job.last, &win);
    if (failed >= 0) {
      r.stopped = stop_.load() != 0;
      if (!r.stopped) r.error = "a filter failed on frame " + std::to_string(frame);
      break;
    }
    if (job.output.empty()) {
      if (view) {
        r.after = CaptureView(*bm, fileAlpha, &r.before);
        r.after.encoded = r.before.encoded;
        r.after.own = r.before.own;
        r.after.ownAs = r.before.ownAs;
      }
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
