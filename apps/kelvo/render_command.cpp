// `kelvo render`: frames read from files, passed through the queue of filters with the scene's
// time and camera, and written out.
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "filter_queue.h"
#include "frame_file.h"
#include "host/anim_time.h"
#include "host/interface.h"
#include "plugins.h"
#include "progress.h"
#include "queue_file.h"
#include "render_warnings.h"
#include "scene.h"
#include "sequence.h"
#include "source_projection.h"

namespace cli {

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr, "kelvo render: %s\n", why.c_str());
  return kExitUsage;
}

struct Plan {
  FramePattern input, output;
  std::vector<int> frames;
  std::vector<FilterClass> classes;
  std::vector<QueuedFilter> queue;
  ReadOptions read;
  Scene scene;
  bool haveScene = false;
  RenderWarnings warnings;
};

// Everything the options say, checked before the first frame is read; "" when it all holds.
std::string Prepare(const RenderOptions& o, Plan& p) {
  std::string why;
  if (o.input.empty() || o.output.empty()) return "give an input and an output (-o)";
  if (!ParsePattern(o.input, p.input, why) || !ParsePattern(o.output, p.output, why)) return why;
  if (!o.frames.empty()) {
    if (!ParseFrames(o.frames, p.frames, why)) return why;
  } else if (p.input.field) {
    return "\"" + o.input + "\" names a sequence; say which frames with --frames (e.g. 1-100)";
  } else {
    p.frames = {1};  // a single image is frame 1 unless --frames says otherwise
  }
  if (p.frames.size() > 1 && !p.output.field)
    return "several frames need an output with a frame field (e.g. out.%04d.exr or out.####.exr)";
  {
    const std::string out = p.output.Resolve(p.frames.front());
    std::error_code ec;
    if (std::filesystem::is_directory(out, ec) || out.back() == '/')
      return "-o \"" + o.output + "\" is a folder; give a file in it, e.g. " +
             (std::filesystem::path(out) / "out.%04d.exr").string();
    if (std::filesystem::path(out).extension().empty())
      return "-o \"" + o.output + "\" has no extension to choose the format (.exr, .png, .tif, .jpg)";
  }

  p.classes = FilterClasses();
  if (o.filters.empty() && o.queue.empty()) return "give at least one --filter NAME[=SETTINGS], or --queue FILE";
  if (!o.queue.empty() && !AppendQueueFile(o.queue, p.classes, p.queue, why)) return why;
  for (const std::string& text : o.filters) {
    const FilterSpec spec = ParseFilterSpec(text);
    const FilterClass* cls = FindFilterClass(p.classes, spec.name, why);
    if (!cls) return why;
    QueuedFilter f;
    if (!CreateFilter(*cls, f, why)) return why;
    if (!spec.settings.empty() && !LoadSettingsInto(f, spec.settings, p.classes, why)) return why;
    p.queue.push_back(std::move(f));
  }
  for (const std::string& text : o.sets) {
    LeafSet set;
    if (!ParseLeafSet(text, set, why) || !ApplyLeafSet(p.queue, set, why)) return why;
  }
  for (const std::string& text : o.channels) {
    const std::size_t eq = text.find('=');
    Role role;
    if (eq == std::string::npos || eq + 1 == text.size() || !RoleFromName(text.substr(0, eq), role)) {
      std::string roles;
      for (int r = 0; r < kRoleCount; ++r) roles += std::string(r ? ", " : "") + RoleName(static_cast<Role>(r));
      return "--channel \"" + text + "\": expected ROLE=CHANNEL with ROLE one of " + roles;
    }
    p.read.channel[static_cast<int>(role)] = text.substr(eq + 1);
  }
  if (o.normals == "auto")
    p.read.normals = NormalSpace::Auto;
  else if (o.normals == "camera")
    p.read.normals = NormalSpace::Camera;
  else if (o.normals == "world")
    p.read.normals = NormalSpace::World;
  else
    return "--normals \"" + o.normals + "\": expected auto, camera or world";
  if (o.hdr == "keep")
    for (const QueuedFilter& f : p.queue)
      if (f.cls->shortName == "focus")
        return "--hdr keep adds what the flare, glow and hilight add onto the float pixels; the focus replaces "
               "pixels (it blurs 16-bit values): render it in a run of its own";
  if (!o.scene.empty()) {
    if (!LoadScene(o.scene, p.scene, why)) return why;
    p.haveScene = true;
  }
  return "";
}

std::string QueueText(const std::vector<QueuedFilter>& queue) {
  std::string s;
  for (const QueuedFilter& f : queue)
    s += (s.empty() ? "" : ", ") + f.cls->shortName + (f.settings.empty() ? " (defaults)" : " (" + f.settings + ")");
  return s;
}

// Where the flare's sources and the focal object land on the frame, read for its size and depth.
void PrintProjections(const Plan& p, int frame, const std::string& in, bool exists) {
  if (ProjectionLines(p.queue, p.scene, frame, nullptr).empty()) return;  // nothing to place: no file read
  FrameFile ff;
  std::string why;
  Matrix3 camera = CameraAt(p.scene, frame);
  ReadOptions read = p.read;
  read.worldToCam = &camera;
  const bool read_ok = exists && ReadFrameFile(in, read, ff, why);
  for (const std::string& line : ProjectionLines(p.queue, p.scene, frame, read_ok ? &ff : nullptr))
    std::printf("%s\n", line.c_str());
}

int DryRun(const Plan& p) {
  std::printf("queue: %s\n", QueueText(p.queue).c_str());
  for (int frame : p.frames) {
    const std::string in = p.input.Resolve(frame);
    std::error_code ec;
    const bool exists = std::filesystem::exists(in, ec);
    std::printf("frame %d: %s%s -> %s\n", frame, in.c_str(), exists ? "" : " (missing)",
                p.output.Resolve(frame).c_str());
    if (p.haveScene) PrintProjections(p, frame, in, exists);
  }
  return kExitDone;
}

// Milliseconds of one frame's steps: reading, each queued filter in order, writing.
struct FrameTimes {
  double read = 0, write = 0;
  std::vector<double> filters;
};

using Clock = std::chrono::steady_clock;
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string FormatMs(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

// "frame 5: read 12.0 ms, glow 8.1 ms, focus 30.2 ms, write 20.4 ms".
std::string TimesLine(const Plan& p, const std::string& label, const FrameTimes& t) {
  std::string line = label + ": read " + FormatMs(t.read);
  for (std::size_t i = 0; i < t.filters.size(); ++i)
    line.append(", ").append(p.queue[i].cls->shortName).append(" ").append(FormatMs(t.filters[i]));
  return line.append(", write ").append(FormatMs(t.write));
}

// One frame through the queue and out; "" when done, else what failed. interrupted is set when
// a filter stopped because of an interrupt.
std::string RenderFrame(Plan& p, const RenderOptions& o, int frame, int index, ProgressWindow& win, bool& interrupted,
                        FrameTimes& times) {
  const std::string inPath = p.input.Resolve(frame), outPath = p.output.Resolve(frame);
  win.Begin(index, static_cast<int>(p.frames.size()), frame, "reading");
  Matrix3 camera;
  ReadOptions read = p.read;
  if (p.haveScene) {
    camera = CameraAt(p.scene, frame);
    read.worldToCam = &camera;
  }
  FrameFile ff;
  std::string why;
  Clock::time_point start = Clock::now();
  if (!ReadFrameFile(inPath, read, ff, why)) return why;
  times.read = MillisecondsSince(start);
  if (!ff.warning.empty()) win.Note(ff.warning);
  for (const std::string& w : p.warnings.Frame(p.queue, *ff.bitmap, p.haveScene ? &p.scene : nullptr)) win.Note(w);

  Bitmap* bm = ff.bitmap.get();
  FillRenderInfo(p.scene, frame, bm->Width(), bm->Height(), bm->Aspect(), *bm->AllocRenderInfo());
  GetCOREInterface()->SetTime(static_cast<TimeValue>(frame) * GetTicksPerFrame());
  ImageFilterInfo info;
  info.QueueRange.SetFirst(p.frames.front());
  info.QueueRange.SetLast(p.frames.back());
  info.QueueRange.SetCurrent(frame);
  for (QueuedFilter& f : p.queue) {
    win.Begin(index, static_cast<int>(p.frames.size()), frame, f.cls->shortName);
    f.filter->SetSource(bm);
    f.filter->SetMask(nullptr);
    f.filter->SetFilterInfo(&info);
    start = Clock::now();
    const BOOL ok = f.filter->Render(&win);
    times.filters.push_back(MillisecondsSince(start));
    f.filter->SetSource(nullptr);
    f.filter->SetFilterInfo(nullptr);
    if (!ok) {
      interrupted = Interrupted();
      if (interrupted) return "interrupted";
      const std::string& reason = win.Status();
      return "the " + f.cls->shortName + " filter failed on \"" + inPath + "\"" + (reason.empty() ? "" : ": " + reason);
    }
  }
  win.Begin(index, static_cast<int>(p.frames.size()), frame, "writing");
  if (Interrupted()) {
    interrupted = true;
    return "interrupted";
  }
  start = Clock::now();
  ff.linearOutput = o.outColorspace == "linear";
  ff.keepHdr = o.hdr == "keep";
  if (!WriteFrameFile(ff, outPath, o.effectOnly, why)) return why;
  times.write = MillisecondsSince(start);
  return "";
}

}  // namespace

int RunRender(const RenderOptions& o) {
  Plan p;
  const std::string problem = Prepare(o, p);
  if (!problem.empty()) return Usage(problem);
  for (const std::string& w : p.warnings.Queue(p.queue, p.haveScene ? &p.scene : nullptr, o.scene))
    std::fprintf(stderr, "kelvo: %s\n", w.c_str());
  if (o.dryRun) return DryRun(p);

  const int first = *std::min_element(p.frames.begin(), p.frames.end());
  const int last = *std::max_element(p.frames.begin(), p.frames.end());
  SetTicksPerFrame(p.scene.ticksPerFrame);
  PopulateHost(p.scene, *GetCOREInterface(), first, last);

  // Every parallel loop of the filters runs on oneTBB, which this limits for the whole run.
  std::unique_ptr<tbb::global_control> threads;
  if (o.threads > 0)
    threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    static_cast<std::size_t>(o.threads));

  ProgressWindow win(o.quiet);
  int failed = 0, timed = 0;
  FrameTimes sum;
  sum.filters.assign(p.queue.size(), 0.0);
  for (std::size_t i = 0; i < p.frames.size(); ++i) {
    const int frame = p.frames[i];
    if (Interrupted()) {
      win.Note("interrupted before frame " + std::to_string(frame) + "; the frames before it are written");
      return kExitInterrupted;
    }
    const auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    FrameTimes times;
    const std::string why = RenderFrame(p, o, frame, static_cast<int>(i) + 1, win, interrupted, times);
    if (interrupted) {
      win.Finish("interrupted; no file written for this frame");
      return kExitInterrupted;
    }
    if (!why.empty()) {
      ++failed;
      win.Finish("failed");
      win.Note(why);
      if (!o.skipBadFrames) {
        win.Note("stopped at the first bad frame (--skip-bad-frames goes on)");
        return kExitFailed;
      }
      continue;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char took[32];
    std::snprintf(took, sizeof took, " (%.2f s)", seconds);
    win.Finish(p.output.Resolve(frame) + took);
    if (o.stats) {
      win.Note(TimesLine(p, "frame " + std::to_string(frame), times));
      ++timed;
      sum.read += times.read;
      sum.write += times.write;
      for (std::size_t k = 0; k < times.filters.size(); ++k) sum.filters[k] += times.filters[k];
    }
  }
  // An interrupt during the last write came too late to stop it: the file is whole, but the run
  // was asked to stop and says so.
  if (Interrupted()) {
    win.Note("interrupted; every frame written is whole");
    return kExitInterrupted;
  }
  if (o.stats && timed > 1) {
    sum.read /= timed;
    sum.write /= timed;
    for (double& ms : sum.filters) ms /= timed;
    win.Note(TimesLine(p, "mean of " + std::to_string(timed) + " frames", sum));
  }
  if (failed) {
    win.Note(std::to_string(failed) + " of " + std::to_string(p.frames.size()) + " frames failed");
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace cli
