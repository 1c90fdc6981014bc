#pragma once
// The subcommands of `kelvo`. Each answers the program's exit code: 0 done, 1 a frame or file
// failed, 2 a usage error, 4 another run is writing the same output, 130 interrupted.
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "exit_codes.h"

namespace CLI {
class App;
}

namespace cli {

struct ColourOptions;  // colour_encoding.h

struct RenderOptions {
  std::string input, output, frames, scene, normals = "auto";
  std::vector<std::string> filters;   // NAME[=SETTINGS], in queue order
  std::vector<std::string> sets;      // NAME.PATH=VALUE
  std::vector<std::string> channels;  // ROLE=CHANNEL
  std::optional<std::string> layer;   // the layer filtered; unset: chosen from the file's
  bool skipBadFrames = false, dryRun = false, effectOnly = false, quiet = false;
  int threads = 0;     // 0: all cores
  bool stats = false;  // time per filter per frame
  std::string queue;   // a queue file: its filters that are on come first
  // Colour management: the config (--colorconfig; "": $OCIO, else the built-in spaces), what the
  // input holds ("": the file's own), what integer outputs get (auto: sRGB; linear: the working
  // space; or a colour space), and a display's view for them instead.
  std::string colorConfig, inColorspace, outColorspace = "auto", display, view;
  // clip: changed pixels hold the filtered 16-bit value; keep: the original float plus the effect.
  std::string hdr = "clip";
  int jobs = 0;             // frames in flight; 0: chosen from the cores and the memory
  std::string compression;  // EXR output's compression; "": the input's
  std::string maxMemory;    // the memory budget as given ("8G"); "": what the machine has available
};
int RunRender(const RenderOptions& o);

int RunSettingsNew(const std::string& filter, const std::string& out);
int RunSettingsShow(const std::string& file, double frame, bool json);
int RunSettingsSet(const std::string& file, const std::vector<std::string>& changes, const std::string& out);
int RunSettingsExport(const std::string& file, const std::string& out);
int RunSettingsImport(const std::string& file, const std::string& out);

// `kelvo edit`: replaces the process with the editor program beside this one.
struct EditOptions {
  std::string sequence, scene, queue, frames;
  // Passed on: the colour config, what the input holds, and the display's view the editor shows.
  std::string colorConfig, inColorspace, display, view;
};
int RunEdit(const char* argv0, const EditOptions& o);

// scene: a scene file, or "" for the built-in one. frames: "" for the scene's own.
int RunSample(const std::string& scene, const std::string& outDir, const std::string& frames, bool quiet);
// colour: --colorconfig, --display and --view for the PNG previews (the renders take the config).
int RunDemo(const std::string& outDir, bool quiet, const ColourOptions& colour);

// args: every word after `kelvo farm slurm`; render: the render command, whose options pass through.
int RunFarmSlurm(const std::vector<std::string>& args, const CLI::App& render);
// what: a job id, a script written by `farm slurm`, or its job folder. interval: seconds between
// looks while waiting.
int RunFarmStatus(const std::string& what, bool wait, double interval);

// Set by SIGINT (and SIGTERM): renders stop at the next question and the run ends with 130.
bool Interrupted();
void InstallInterruptHandler();


}  // namespace cli
