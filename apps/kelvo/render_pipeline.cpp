// The frame pipeline: a few worker threads read frames ahead and write them behind while the
// calling thread runs the queue on one frame at a time, in frame order, as the filters expect
// (they keep the host's time and their own state between frames). A frame's file is written
// under a temporary name and put in place only after every frame before it, so the files and
// the report appear in order and a stop leaves nothing after the frame that stopped it.
#include "render_pipeline.h"

#include <OpenImageIO/imageio.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_memory.h"
#include "host/anim_time.h"
#include "host/interface.h"
#include "kelvo/toolkit/race_detector.h"
#include "progress.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of one frame's steps: reading, each queued filter in order, writing.
struct FrameTimes {
  double read = 0, write = 0;
  std::vector<double> filters;
};

std::string FormatMs(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

// "frame 5: read 12.0 ms, glow 8.1 ms, focus 30.2 ms, write 20.4 ms".
std::string TimesLine(const RenderPlan& p, const std::string& label, const FrameTimes& t) {
  std::string line = label + ": read " + FormatMs(t.read);
  for (std::size_t i = 0; i < t.filters.size(); ++i)
    line.append(", ").append(p.queue[i].cls->shortName).append(" ").append(FormatMs(t.filters[i]));
  return line.append(", write ").append(FormatMs(t.write));
}

// One frame on its way through. The worker that reads or writes it owns it until it marks the
// step done (under the pipeline's lock); the calling thread owns it otherwise.
struct Job {
  int index = 0, frame = 0;
  Clock::time_point start;
  Matrix3 camera;
  ReadOptions read;
  FrameFile file;
  StagedFile staged;               // the written frame, until it is put in place
  std::string why;                 // what failed; empty while all is well
  std::vector<std::string> notes;  // warnings on the frame, reported with it
  bool interrupted = false;
  FrameTimes times;
  bool readDone = false, writeDone = false;
};

// Worker threads taking tasks, writes before reads so finished frames leave memory first.
// Destroying the pool drops the tasks not yet started and waits for the running ones.
class TaskPool {
 public:
  explicit TaskPool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~TaskPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      urgent_.clear();
      normal_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  void Run(std::function<void()> task, bool urgent) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      (urgent ? urgent_ : normal_).push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !urgent_.empty() || !normal_.empty(); });
        if (closing_) return;
        std::deque<std::function<void()>>& q = urgent_.empty() ? normal_ : urgent_;
        task = std::move(q.front());
        q.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> urgent_, normal_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

// oneTBB starts its workers when first asked; asked now, while the first frames are read, they
// are up when the first frame's filters want them.
void WarmWorkers() {
  const int n = tbb::this_task_arena::max_concurrency();
  const auto nap = [](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  tbb::parallel_for(tbb::blocked_range<int>(0, n), race_detector::TaskBody(nap));
}

// The process's peak resident memory in bytes.
long long PeakMemory() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<long long>(use.ru_maxrss) * 1024;
}

class Pipeline {
 public:
  Pipeline(RenderPlan& p, const RenderOptions& o, int jobs)
      : p_(p), o_(o), win_(o.quiet), window_(static_cast<std::size_t>(std::max(1, jobs))), jobs_(p.frames.size()) {
    write_.effectOnly = o.effectOnly;
    write_.compression = o.compression;
    sum_.filters.assign(p.queue.size(), 0.0);
  }

  int Run() {
    // Destroyed before the jobs it works on, and first of all on every way out.
    TaskPool pool(static_cast<int>(window_));
    pool_ = &pool;
    const std::size_t n = jobs_.size();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      StartReads();
    }
    WarmWorkers();
    std::size_t shown = n;  // the frame whose reading the display shows
    while (committed_ < n) {
      if (Interrupted()) return Interrupt();
      std::unique_lock<std::mutex> lock(mutex_);
      if (committed_ < filtered_ && jobs_[committed_]->writeDone) {
        lock.unlock();
        if (const int code = Commit(*jobs_[committed_]); code >= 0) return code;
        jobs_[committed_++].reset();
        continue;
      }
      if (filtered_ < started_ && jobs_[filtered_]->readDone) {
        lock.unlock();
        Filter(*jobs_[filtered_++]);
        continue;
      }
      if (filtered_ < n && shown != filtered_) {
        shown = filtered_;
        lock.unlock();
        win_.Begin(static_cast<int>(shown) + 1, Total(), p_.frames[shown], "reading");
        continue;
      }
      // A short wait, so that an interrupt is seen while the workers are busy.
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return Finish();
  }

 private:
  int Total() const { return static_cast<int>(jobs_.size()); }

  // As many frames as the window allows begin to be read; under the lock, from whichever thread
  // made room, so reading resumes while this thread is busy filtering.
  void StartReads() {
    while (started_ < jobs_.size() && started_ - released_ < window_) {
      const std::size_t i = started_++;
      auto job = std::make_unique<Job>();
      job->index = static_cast<int>(i) + 1;
      job->frame = p_.frames[i];
      job->read = p_.read;
      if (p_.haveScene) {
        job->camera = CameraAt(p_.scene, job->frame);
        job->read.worldToCam = &job->camera;
      }
      Job* j = job.get();
      jobs_[i] = std::move(job);
      pool_->Run(
          [this, j] {
            j->start = Clock::now();
            std::string why;
            if (!ReadFrameFile(p_.input.Resolve(j->frame), j->read, j->file, why)) j->why = why;
            if (!j->file.warning.empty()) j->notes.push_back(j->file.warning);
            j->times.read = MillisecondsSince(j->start);
            Done([j] { j->readDone = true; });
          },
          false);
    }
  }

  void Done(const std::function<void()>& mark) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mark();
    }
    changed_.notify_all();
  }

  // The frame holds no more memory (its file is written, or it failed): one more may be read.
  void Release(Job& j) {
    Done([this, &j] {
      j.writeDone = true;
      ++released_;
      StartReads();
    });
  }

  // The queue on one frame, on this thread; then its file is written on a worker.
  void Filter(Job& j) {
    if (!j.why.empty()) {
      Release(j);
      return;
    }
    const std::string inPath = p_.input.Resolve(j.frame);
    Bitmap* bm = j.file.bitmap.get();
    for (std::string& w :
         p_.warnings.Frame(p_.queue, *bm, p_.haveScene ? &p_.scene : nullptr, j.file.worldNormalsAsStored))
      j.notes.push_back(std::move(w));
    // Which of several layers is filtered, once per run; the others go out as they came in.
    if (!p_.read.layer && j.file.layers.size() > 1 && !layerNoted_) {
      j.notes.push_back(LayerChoice(j.file.layers, j.file.layer));
      layerNoted_ = true;
    }
    FillRenderInfo(p_.scene, j.frame, bm->Width(), bm->Height(), bm->Aspect(), *bm->AllocRenderInfo());
    GetCOREInterface()->SetTime(static_cast<TimeValue>(j.frame) * GetTicksPerFrame());
    ImageFilterInfo info;
    info.QueueRange.SetFirst(p_.frames.front());
    info.QueueRange.SetLast(p_.frames.back());
    info.QueueRange.SetCurrent(j.frame);
    for (QueuedFilter& f : p_.queue) {
      win_.Begin(j.index, Total(), j.frame, f.cls->shortName);
      // The focus blurs the float colour beside the 16-bit one, so HDR survives it.
      const bool floats = keepFloats_ && f.cls->shortName == "focus" && TakeFloatColour(j.file);
      f.filter->SetSource(bm);
      f.filter->SetMask(nullptr);
      f.filter->SetFilterInfo(&info);
      const Clock::time_point start = Clock::now();
      const BOOL ok = f.filter->Render(&win_);
      j.times.filters.push_back(MillisecondsSince(start));
      f.filter->SetSource(nullptr);
      f.filter->SetFilterInfo(nullptr);
      if (ok && floats) MarkFloatColour(j.file);
      if (!ok) {
        j.interrupted = Interrupted();
        const std::string& reason = win_.Status();
        j.why = j.interrupted ? "interrupted"
                              : "the " + f.cls->shortName + " filter failed on \"" + inPath + "\"" +
                                    (reason.empty() ? "" : ": " + reason);
        Release(j);
        return;
      }
    }
    if (Interrupted()) {
      j.interrupted = true;
      Release(j);
      return;
    }
    win_.Begin(j.index, Total(), j.frame, "writing");
    j.file.keepHdr = o_.hdr == "keep";
    Job* job = &j;
    pool_->Run(
        [this, job] {
          const Clock::time_point start = Clock::now();
          std::string why;
          if (!WriteFrameFileStaged(job->file, p_.output.Resolve(job->frame), write_, job->staged, why)) job->why = why;
          job->times.write = MillisecondsSince(start);
          job->file = FrameFile{};  // the frame's memory goes back before its turn to be put in place
          Release(*job);
        },
        true);
  }

  // The frame's file put in place and reported, in frame order. -1 to go on, else the exit code.
  int Commit(Job& j) {
    win_.Begin(j.index, Total(), j.frame, "");
    if (j.interrupted) return Interrupt();
    for (const std::string& note : j.notes) win_.Note(note);
    std::string reason;
    if (j.why.empty() && !j.staged.Commit(reason))
      j.why = "image file \"" + p_.output.Resolve(j.frame) + "\": " + reason;
    if (!j.why.empty()) {
      ++failed_;
      win_.Finish("failed");
      win_.Note(j.why);
      if (!o_.skipBadFrames) {
        win_.Note("stopped at the first bad frame (--skip-bad-frames goes on)");
        return kExitFailed;
      }
      return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - j.start).count();
    char took[32];
    std::snprintf(took, sizeof took, " (%.2f s)", seconds);
    win_.Finish(p_.output.Resolve(j.frame) + took);
    if (o_.stats) {
      win_.Note(TimesLine(p_, "frame " + std::to_string(j.frame), j.times));
      ++timed_;
      sum_.read += j.times.read;
      sum_.write += j.times.write;
      for (std::size_t k = 0; k < j.times.filters.size(); ++k) sum_.filters[k] += j.times.filters[k];
    }
    return -1;
  }

  int Interrupt() {
    // Workers that made room may be starting reads (under the lock) while this thread reports.
    const Job* j = nullptr;
    std::size_t started = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      j = committed_ < jobs_.size() ? jobs_[committed_].get() : nullptr;
      started = started_;
    }
    if (!j) {
      win_.Note("interrupted before frame " + std::to_string(p_.frames[committed_]) +
                "; the frames before it are written");
      return kExitInterrupted;
    }
    win_.Begin(j->index, Total(), j->frame, "");
    win_.Finish(started - committed_ > 1 ? "interrupted; no file written for this frame or the frames after it"
                                         : "interrupted; no file written for this frame");
    return kExitInterrupted;
  }

  int Finish() {
    // An interrupt during the last write came too late to stop it: the file is whole, but the
    // run was asked to stop and says so.
    if (Interrupted()) {
      win_.Note("interrupted; every frame written is whole");
      return kExitInterrupted;
    }
    if (o_.stats) {
      if (timed_ > 1) {
        sum_.read /= timed_;
        sum_.write /= timed_;
        for (double& ms : sum_.filters) ms /= timed_;
        win_.Note(TimesLine(p_, "mean of " + std::to_string(timed_) + " frames", sum_));
      }
      char peak[96];
      std::snprintf(peak, sizeof peak, "peak memory %.0f MB, %zu frame%s in flight", PeakMemory() / 1048576.0, window_,
                    window_ == 1 ? "" : "s");
      win_.Note(peak);
    }
    if (failed_) {
      win_.Note(std::to_string(failed_) + " of " + std::to_string(jobs_.size()) + " frames failed");
      return kExitFailed;
    }
    return kExitDone;
  }

  RenderPlan& p_;
  const RenderOptions& o_;
  ProgressWindow win_;
  WriteOptions write_;
  // Float colour for the focus: kept HDR into an output that carries the file's channels.
  const bool keepFloats_ = o_.hdr == "keep" && p_.read.everyPart;
  const std::size_t window_;  // frames read and not yet written, at most
  std::vector<std::unique_ptr<Job>> jobs_;
  TaskPool* pool_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Frames [0, started_) are read or being read, [0, filtered_) through the queue,
  // [0, committed_) in place (or failed and reported); released_ of them hold no frame any more.
  std::size_t started_ = 0, filtered_ = 0, committed_ = 0, released_ = 0;
  int failed_ = 0, timed_ = 0;
  bool layerNoted_ = false;
  FrameTimes sum_;
};

}  // namespace

void SetMemoryBudget(RenderPlan& p, long long maxMemory) {
  MemoryBudget& b = p.read.memory;
  b.held = ResidentMemory();
  b.perPixel = kQueueBytesPerPixel;
  if (maxMemory > 0) {
    b.bytes = maxMemory;
    b.source = "--max-memory";
  } else {
    // What the process holds is its own already; 0 when nothing is known leaves frames unchecked.
    const long long avail = AvailableMemory();
    b.bytes = avail > 0 ? avail + b.held : 0;
    b.source = "the memory available now; --max-memory sets another";
  }
}

int DefaultJobs(const RenderPlan& p, int threads, const FrameMeasure* first) {
  // The cores: as many as --threads allows (a farm task's share), else those this process may
  // run on.
  int cores = threads;
  cpu_set_t set;
  if (cores <= 0 && sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Reading, the filters and writing each take all cores for one frame, so a frame in flight
  // per three cores keeps them busy; more only hold memory, whose fresh pages the kernel clears
  // (on 15 cores 7 frames took 11 % longer than 5, and 1.6 times the memory).
  int jobs = std::clamp((cores + 2) / 3, 1, 8);
  // What they need together keeps to half the budget: the other half is for what the estimate
  // misses and for later frames larger than the first.
  const MemoryBudget& budget = p.read.memory;
  if (first && budget.bytes > 0) {
    MemoryBudget b = budget;
    for (b.frames = jobs; b.frames > 1 && MemoryNeed(*first, b) > budget.bytes / 2;) --b.frames;
    jobs = b.frames;
  }
  return jobs;
}

int RenderFrames(RenderPlan& p, const RenderOptions& o) {
  // Frames of one size come and go all run long: freed memory kept mapped is used again, where
  // fresh pages would be cleared by the kernel and first touched again for every frame.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The first frame's headers stand for the sequence's; a first frame that cannot be read says
  // so in its turn.
  FrameMeasure first;
  std::string why;
  const bool measured = !p.frames.empty() && MeasureFrameFile(p.input.Resolve(p.frames.front()), p.read, first, why);
  const int jobs = o.jobs > 0 ? o.jobs : DefaultJobs(p, o.threads, measured ? &first : nullptr);
  const int inFlight = std::min<int>(jobs, static_cast<int>(p.frames.size()));
  // Every frame is held against the budget with as many in flight as there may be.
  p.read.memory.frames = std::max(1, inFlight);
  Pipeline pipeline(p, o, inFlight);
  // The planes of the frames in flight and of the next one read while the oldest is written,
  // handed from frame to frame instead of fresh pages each time.
  KeepFreedPlanes(static_cast<std::size_t>(first.planeBytes * (inFlight + 1)));
  const int code = pipeline.Run();
  KeepFreedPlanes(0);
  return code;
}

}  // namespace cli
