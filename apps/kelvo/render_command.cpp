// `kelvo render`: frames read from files, passed through the queue of filters with the scene's
// time and camera, and written out.
#include <OpenImageIO/imageio.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "colour_encoding.h"
#include "commands.h"
#include "filter_queue.h"
#include "frame_file.h"
#include "frame_memory.h"
#include "output_guard.h"
#include "host/anim_time.h"
#include "host/interface.h"
#include "plugins.h"
#include "queue_file.h"
#include "render_pipeline.h"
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

using Plan = RenderPlan;

// The layers of the first input frame on disk and the one filtered without --layer; false when no
// frame is there or the first cannot be read (it says why in its turn).
bool FirstFrameLayers(const Plan& p, int& frame, std::vector<std::string>& layers, std::string& chosen) {
  for (int f : p.frames) {
    const std::string in = p.input.Resolve(f);
    std::error_code ec;
    if (!std::filesystem::exists(in, ec)) continue;
    std::string why;
    frame = f;
    return FrameLayers(in, layers, chosen, why);
  }
  return false;
}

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
  if (std::string over = OutputsOverInputs(p.input, p.output, p.frames, o.output); !over.empty()) return over;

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
  p.read.layer = o.layer;
  // A layer the input does not have stops the run before any frame; a later frame without it is
  // a bad frame.
  if (int frame = 0; o.layer) {
    std::vector<std::string> layers;
    std::string chosen;
    if (FirstFrameLayers(p, frame, layers, chosen) && FindLayer(layers, *o.layer) < 0)
      return "--layer \"" + *o.layer + "\": \"" + p.input.Resolve(frame) + "\" has no such layer; its layers are " +
             LayerList(layers);
  }
  if (o.normals == "auto")
    p.read.normals = NormalSpace::Auto;
  else if (o.normals == "camera")
    p.read.normals = NormalSpace::Camera;
  else if (o.normals == "world")
    p.read.normals = NormalSpace::World;
  else
    return "--normals \"" + o.normals + "\": expected auto, camera or world";
  if (!o.compression.empty()) {
    if (!KnownCompression(o.compression, why)) return why;
    const std::string ext = std::filesystem::path(o.output).extension().string();
    if (ext != ".exr" && ext != ".EXR") return "--compression is for EXR output; \"" + o.output + "\" is not";
  }
  // Only an EXR output of the whole frame carries every part of the input on; other outputs
  // leave the parts no role reads undecoded.
  bool exrOutput = false;
  if (auto out = OIIO::ImageOutput::create(p.output.Resolve(p.frames.front())))
    exrOutput = std::string(out->format_name()) == "openexr";
  OIIO::geterror();
  p.read.everyPart = !o.effectOnly && exrOutput;
  if (o.hdr == "keep" && !exrOutput)
    return "--hdr keep keeps colour above 1, which \"" + o.output +
           "\" cannot hold: PNG, TIFF and JPEG are written as 16- or 8-bit integers; write EXR, or leave --hdr at clip";
  ColourOptions colour;
  colour.config = o.colorConfig;
  colour.in = o.inColorspace;
  colour.out = o.outColorspace;
  colour.display = o.display;
  colour.view = o.view;
  if (!(p.read.colour = ColourSpaces::Open(colour, why))) return why;
  if (!exrOutput && !o.effectOnly && !p.read.colour->OutFault().empty()) return p.read.colour->OutFault();
  if (!o.scene.empty()) {
    if (!LoadScene(o.scene, p.scene, why)) return why;
    p.haveScene = true;
  }
  if (std::string unfound = UnfoundNames(p.queue, p.haveScene ? &p.scene : nullptr, o.scene); !unfound.empty())
    return unfound;
  long long maxMemory = 0;
  if (!o.maxMemory.empty() && !ParseMemorySize(o.maxMemory, maxMemory, why))
    return "--max-memory \"" + o.maxMemory + "\": " + why;
  SetMemoryBudget(p, maxMemory);
  if (o.hdr == "keep" && p.read.everyPart)
    for (const QueuedFilter& f : p.queue)
      if (f.cls->shortName == "focus") {
        p.read.memory.perPixel += kFloatFocusBytesPerPixel;
        break;
      }
  return "";
}

// Gives a list such as \"glow (defaults), focus (soft.set)\".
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
  // The read options keep only a pointer to this matrix, so it has to outlive the read. They are a
  // copy, because the camera changes with the frame and the plan is const.
  Matrix3 camera = CameraAt(p.scene, frame);
  ReadOptions read = p.read;
  read.worldToCam = &camera;
  // A missing or unreadable file is no error here: the lines are then made without the frame's
  // data, and the reason in why is dropped.
  const bool read_ok = exists && ReadFrameFile(in, read, ff, why);
  for (const std::string& line : ProjectionLines(p.queue, p.scene, frame, read_ok ? &ff : nullptr))
    std::printf("%s\n", line.c_str());
}

int DryRun(const Plan& p) {
  std::printf("queue: %s\n", QueueText(p.queue).c_str());
  int frame = 0;
  std::vector<std::string> layers;
  std::string chosen;
  if (FirstFrameLayers(p, frame, layers, chosen) && (p.read.layer || layers != std::vector<std::string>{""})) {
    if (const int i = p.read.layer ? FindLayer(layers, *p.read.layer) : -1; i >= 0) chosen = layers[i];
    std::printf("layers of frame %d: %s; filtering %s\n", frame, LayerList(layers).c_str(),
                LayerList({chosen}).c_str());
  }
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

}  // namespace

int RunRender(const RenderOptions& o) {
  Plan p;
  const std::string problem = Prepare(o, p);
  if (!problem.empty()) return Usage(problem);
  for (const std::string& w : p.warnings.Queue(p.queue)) std::fprintf(stderr, "kelvo: %s\n", w.c_str());
  // A dry run looks at the lock without taking it, so it tells what the run would.
  if (o.dryRun) {
    if (std::string held; OutputLock::Busy(p.output, p.frames, o.output, held)) {
      std::fprintf(stderr, "kelvo render: %s\n", held.c_str());
      return kExitBusy;
    }
    return DryRun(p);
  }

  // No other run renders these frames of the output while this one does; what killed runs
  // left beside it goes.
  OutputLock lock;
  std::string held;
  switch (lock.Take(p.output, p.frames, o.output, held)) {
    case OutputLock::Outcome::Busy:
      std::fprintf(stderr, "kelvo render: %s\n", held.c_str());
      return kExitBusy;
    case OutputLock::Outcome::Unlocked:
      if (!held.empty()) std::fprintf(stderr, "kelvo: %s\n", held.c_str());
      break;
    case OutputLock::Outcome::Held:
      break;
  }
  for (const std::string& folder : OutputFolders(p.output, p.frames)) RemoveDeadTemporaries(folder);

  const int first = *std::min_element(p.frames.begin(), p.frames.end());
  const int last = *std::max_element(p.frames.begin(), p.frames.end());
  SetTicksPerFrame(p.scene.ticksPerFrame);
  PopulateHost(p.scene, *GetCOREInterface(), first, last);

  // Every parallel loop of the filters runs on oneTBB, which this limits for the whole run; the
  // image library's threads (one file's compression) keep to the same number.
  std::unique_ptr<tbb::global_control> threads;
  if (o.threads > 0) {
    threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    static_cast<std::size_t>(o.threads));
    OIIO::attribute("threads", o.threads);
    OIIO::attribute("exr_threads", o.threads);
  }

  return RenderFrames(p, o);
}

}  // namespace cli
