// kelvo: the command-line host of the effect plug-ins.
#include <OpenEXR/openexr_base.h>
#include <OpenImageIO/imageio.h>
#include <libdeflate.h>
#include <tbb/version.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "colour_encoding.h"
#include "commands.h"
#include "host/classdesc.h"
#include "plugins.h"

namespace {

// Every registered class: module, index, class name, superclass, Class_ID, category.
int ListClasses() {
  std::printf("%-8s %5s  %-28s %-10s %-23s %s\n", "module", "index", "class", "superclass", "class id", "category");
  // The list shows whatever the registry holds at this moment. main calls LoadPlugins before it
  // comes here; listing earlier would miss the classes registered by that call.
  for (const RegisteredClass& c : ClassRegistry::Instance().Classes()) {
    Class_ID id = c.desc->ClassID();
    // The casts are needed because printf cannot convert its arguments: %08X reads an unsigned
    // int, and an argument of another width would be misread. The class id is printed as its two
    // halves, joined by a comma.
    std::printf("%-8s %5d  %-28s 0x%08X 0x%08X,0x%08X %s\n", c.module.c_str(), c.index, c.desc->ClassName(),
                static_cast<unsigned>(c.desc->SuperClassID()), static_cast<unsigned>(id.PartA()),
                static_cast<unsigned>(id.PartB()), c.desc->Category());
  }
  // An empty registry still counts as done: the heading is printed with no rows under it.
  return cli::kExitDone;
}

// The program's version and the versions of the libraries it runs with, as the image tools print them.
std::string VersionText() {
  // One integer holds the whole version, two decimal digits each for minor and patch. 20512, for
  // example, gives 20512 / 10000 = 2, 20512 / 100 % 100 = 5 and 20512 % 100 = 12, printed as
  // 2.5.12.
  const int oiio = OIIO::openimageio_version();
  int exrMajor = 0, exrMinor = 0, exrPatch = 0;
  const char* exrExtra = nullptr;
  // The call fills all four variables. The extra text is a suffix that may be null or empty, so
  // the return below tests for both before it adds the dash.
  exr_get_library_version(&exrMajor, &exrMinor, &exrPatch, &exrExtra);
  // OpenImageIO does the colour conversions, with the OpenColorIO it was built with ("0.0.0": none).
  std::string ocio = OIIO::get_string_attribute("opencolorio_version");
  // An empty answer means that the image library gave no value for this attribute. That is kept
  // apart from "0.0.0", which is a real answer.
  if (ocio.empty()) ocio = "(unknown)";
  if (ocio == "0.0.0") ocio = "(none)";
  // These three macros are plain numbers, so they are turned into text here. The libdeflate and
  // CLI11 macros below are string literals, which the compiler joins to their neighbours. All of
  // these are fixed when the program is built, while OpenImageIO, OpenEXR and oneTBB are asked at
  // run time.
  const std::string json = std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
                           std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
                           std::to_string(NLOHMANN_JSON_VERSION_PATCH);
  // The first literal is wrapped in std::string so that each + after it appends text; two bare
  // literals cannot be added.
  return std::string("kelvo ") + KELVO_VERSION + "\nlibraries: OpenImageIO " + std::to_string(oiio / 10000) + "." +
         std::to_string(oiio / 100 % 100) + "." + std::to_string(oiio % 100) + ", OpenEXR " + std::to_string(exrMajor) +
         "." + std::to_string(exrMinor) + "." + std::to_string(exrPatch) +
         (exrExtra && *exrExtra ? std::string("-") + exrExtra : "") + ", OpenColorIO " + ocio + ", oneTBB " +
         TBB_runtime_version() + ", libdeflate " LIBDEFLATE_VERSION_STRING ", CLI11 " CLI11_VERSION ", nlohmann-json " +
         json;
}

// A number that `ok` takes, else refused naming what it must be in words (CLI11's own range check
// names the largest double in full).
CLI::Validator Number(bool (*ok)(double), const std::string& what, const std::string& brief) {
  // A CLI11 validator gets the typed text and returns an empty string to accept it or a message to
  // refuse it. The lambda copies `ok` and `what`, because it runs during parsing, long after this
  // function has returned. `ok` is a plain function pointer, so a lambda passed for it must
  // capture nothing.
  return CLI::Validator(
      [ok, what](std::string& text) -> std::string {
        double v = 0;
        // The order matters: `ok` sees v only once the text has been read as a number. For --jobs,
        // "2.5" reads as 2.5, but its floor is 2, so it is refused; "two" fails in the conversion
        // and `ok` is not called.
        if (CLI::detail::lexical_cast(text, v) && ok(v)) return "";
        return "\"" + text + "\" is not " + what;
      },
      brief);
}

// A raw string, so quotes and backslashes would need no escapes, and the line breaks are printed
// as they stand. The exit codes in it are plain text that nothing ties to the cli::kExit
// constants, so a change to one has to be made in the other too.
constexpr const char* kRenderHelp = R"(
Input and output name one file, or a sequence with a frame field: %04d (printf style) or a run
of # or @, each one digit (#### and @@@@ are four digits, a lone # or @ is one: Blender's #, not
oiiotool's four); %% is a literal %, %# a literal #, %@ a literal @. --frames takes 5, 1-100,
1-100x2, 10-1 or a comma list of those.
The output's extension chooses the format (.exr, .png, .tif, ...). EXR from EXR keeps every
layer; pixels the filters left alone keep their original float values. PNG, TIFF and JPEG hold
straight colour, sRGB-encoded (--out-colorspace, --display/--view), and straight alpha in them
is premultiplied on reading; EXR colour is premultiplied and linear. --colorconfig (or $OCIO)
names an OpenColorIO config whose colour spaces the names are.
With --scene, -n also prints where each flare source and the focal object land on the frame.
Exit codes: 0 done, 1 a frame failed, 2 a usage error (also a flare source or focal object the
scene does not have, or no --scene to find it in), 4 another run is rendering frames of the same
output, 130 interrupted.)";

// main declares none of these options on the slurm subcommand, so CLI11 cannot list them in its
// help by itself. This text is what the user sees of them, and it has to follow any change in how
// RunFarmSlurm reads its words.
constexpr const char* kFarmSlurmHelp = R"(
kelvo farm slurm SRC -o OUT --frames A-B [--chunk N] [render options...] [--partition P]
    [--time T] [--cpus-per-task C] [--mem M] [--dependency D] [--script FILE] [--kelvo PATH] [--submit]
Writes a Slurm job-array script: one task per chunk of N frames (default 10), each running
`kelvo render` with the render options given here on its frames, with --threads from the CPUs
it gets (C, default 4). FILE defaults to <OUT's folder>/<OUT's name>.sh; beside it, <name>.farm/
holds copies of the settings, queue and scene files (edits made while the job waits change
nothing), each chunk's log and the tasks' state. Without --submit the script is printed for a
look; with it, sbatch takes it and the job id is printed. --kelvo names the program the nodes
run (default: this one). Watch with `kelvo farm status JOBID [--wait]`.)";

}  // namespace

// Works in three steps: declare the subcommands with their options, parse, then run the one that
// was chosen. CLI11 keeps references to the variables bound to options and writes to them during
// parse, so they are locals of main and outlive it. An option that is not given leaves its
// variable at its initial value.
int main(int argc, char** argv) {
  // First of all, so that an interrupt at any moment ends the run with its own exit code.
  cli::InstallInterruptHandler();
  CLI::App app{"kelvo: optical effects (glow, focus, flare, hilight) for rendered frames"};
  // Exactly one subcommand is required; none at all is a parse error and ends as a usage error.
  // The dispatch at the end of main relies on this.
  app.require_subcommand(1);
  // VersionText is passed as a function, not called here, so the libraries are asked for their
  // versions only when the flag is given.
  app.set_version_flag("-V,--version", VersionText, "Print the version and the libraries' versions");

  CLI::App* classes = app.add_subcommand("classes", "List every registered class");

  cli::RenderOptions ro;
  CLI::App* render = app.add_subcommand("render", "Render frames through a queue of filters");
  render->footer(kRenderHelp);
  render->add_option("input", ro.input, "Input image or sequence pattern")->required();
  render->add_option("-o,--output", ro.output, "Output image or sequence pattern")->required();
  render->add_option("--frames", ro.frames, "Frames to render");
  // Without allow_extra_args(false), an option that collects a list goes on taking the words after
  // it: in `--filter glow in.exr -o out.exr` it would swallow in.exr as a second filter. With it,
  // each --filter takes one word, and repeating the option adds to the list in the order typed.
  // --set and --channel need the same.
  render->add_option("--filter", ro.filters, "NAME[=SETTINGS]: a filter and its settings file, in queue order")
      ->allow_extra_args(false);
  render->add_option("--queue", ro.queue, "Queue file saved by the editor: its filters, before any --filter");
  render->add_option("--set", ro.sets, "NAME.PATH=VALUE: one leaf of a filter's tree, e.g. glow.Rend.Size=20")
      ->allow_extra_args(false);
  render->add_option("--channel", ro.channels, "ROLE=CHANNEL: read a G-buffer role from this file channel")
      ->allow_extra_args(false);
  // The callback runs only when --layer is on the command line, and it passes on an empty name as
  // well, since "" is a meaningful choice here.
  render->add_option_function<std::string>(
      "--layer", [&ro](const std::string& name) { ro.layer = name; },
      "NAME: the render layer filtered, its colour and G-buffer (\"\": channels without a layer name); the others "
      "are carried through");
  render->add_option("--normals", ro.normals, "Space of the file's normals: auto, camera or world");
  render->add_option("--scene", ro.scene, "Scene file: camera, fields and named objects (docs/scene.md)");
  render->add_flag("--skip-bad-frames", ro.skipBadFrames, "Go on after a frame that cannot be read or rendered");
  render->add_flag("-n,--dry-run", ro.dryRun,
                   "Make every check the run makes before its first frame, then print the frames and files");
  render->add_flag("--effect-only", ro.effectOnly, "Write only what the queue added, on black");
  render->add_flag("-q,--quiet", ro.quiet, "No progress display");
  // Both ends of the range are allowed. 0 is refused, so leaving the option out is the way to ask
  // for all cores.
  render->add_option("--threads", ro.threads, "Threads the filters and the image library may use (default: all cores)")
      ->check(CLI::Range(1, 65536));
  render->add_flag("--stats", ro.stats,
                   "Print the time each filter took on each frame, their means and the peak memory");
  render->add_option("--colorconfig", ro.colorConfig,
                     "FILE: the OpenColorIO config of the colour spaces below (default: $OCIO, else linear, sRGB "
                     "and Rec709 built in)");
  render->add_option("--in-colorspace", ro.inColorspace,
                     "NAME: what the input's colour holds (default: the file's own colour space, else as stored); "
                     "the filters work on it in the config's scene_linear");
  render->add_option("--out-colorspace", ro.outColorspace,
                     "auto (sRGB; integer input of no colour space as stored), linear, or a colour space: what PNG, "
                     "TIFF and JPEG outputs get");
  render->add_option("--display", ro.display, "NAME: integer outputs through this display's view (with --view)");
  render->add_option("--view", ro.view, "NAME: the display's view, e.g. Filmic or Standard (default: the display's own)");
  // The match is exact and case-sensitive: "keep" passes, while "Keep" is refused while parsing.
  render
      ->add_option("--hdr", ro.hdr,
                   "clip: changed EXR pixels hold the filtered 16-bit value; keep: the original float plus the "
                   "effect (flare, glow, hilight), and the focus blurs the floats")
      ->check(CLI::IsMember({"clip", "keep"}));
  // The check looks at the text as typed, before it is stored in ro.jobs, so a fraction such as
  // 1.5 gets the message worded here.
  render->add_option("--jobs", ro.jobs, "Frames read, filtered and written at once (default: from cores and memory)")
      ->check(Number([](double v) { return v >= 1 && v == std::floor(v); }, "a whole number of frames, 1 or more",
                     "1 or more"));
  render->add_option("--max-memory", ro.maxMemory,
                     "Memory the run may take, e.g. 512M, 8G, 1.5G (default: what the machine has available)");
  // Unlike --hdr, this has no check attached, so the names listed are help text only and the
  // parser does not hold the value to them. The same goes for the size in --max-memory.
  render->add_option("--compression", ro.compression,
                     "EXR compression: none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab (default: the input's)");

  CLI::App* settings = app.add_subcommand("settings", "Make, show, edit and convert settings files");
  settings->require_subcommand(1);
  // The settings subcommands share these variables. That works because require_subcommand(1) lets
  // just one of them run, so a single meaning applies at a time: sFile is JSON for import and a
  // settings file for show, set and export.
  std::string sFilter, sFile, sOut;
  double sTime = 0;
  bool sJson = false;
  std::vector<std::string> sChanges;
  CLI::App* sNew = settings->add_subcommand("new", "Write a filter's default settings");
  sNew->add_option("filter", sFilter, "Filter name (glow, focus, ...)")->required();
  sNew->add_option("-o,--output", sOut, "Settings file to write")->required();
  CLI::App* sShow = settings->add_subcommand("show", "Print a settings tree");
  sShow->add_option("file", sFile, "Settings file")->required();
  sShow->add_option("--time", sTime, "Frame at which values are shown");
  sShow->add_flag("--json", sJson, "As JSON");
  CLI::App* sSet = settings->add_subcommand("set", "Change leaves of a settings file");
  sSet->add_option("file", sFile, "Settings file")->required();
  // Positionals are filled in the order they are declared, so the first word is the file and the
  // words after it are the changes. Declaring this one first would let the list take the file
  // name.
  sSet->add_option("changes", sChanges, "PATH=VALUE ...")->required();
  // Not required here, unlike in new, export and import. When it is left out, sOut reaches
  // RunSettingsSet empty, which stands for writing over the file itself.
  sSet->add_option("-o,--output", sOut, "Write here instead of over the file");
  CLI::App* sExport = settings->add_subcommand("export", "Convert a settings file to JSON");
  sExport->add_option("file", sFile, "Settings file")->required();
  sExport->add_option("-o,--output", sOut, "JSON file to write")->required();
  CLI::App* sImport = settings->add_subcommand("import", "Convert JSON back to a settings file");
  sImport->add_option("file", sFile, "JSON file")->required();
  sImport->add_option("-o,--output", sOut, "Settings file to write")->required();

  // scene and frames may stay empty, which stands for the built-in scene and the scene's own
  // frames; outDir is required below.
  std::string scene, outDir, frames;
  bool quiet = false;
  CLI::App* sample = app.add_subcommand("sample", "Ray cast a scene of analytic shapes into multi-layer EXR frames");
  sample->add_option("scene", scene, "Scene file (default: the built-in sample scene)");
  sample->add_option("-o,--output", outDir, "Folder for the frames")->required();
  sample->add_option("--frames", frames, "Frames (default: the scene's)");
  sample->add_flag("-q,--quiet", quiet, "No progress display");

  cli::EditOptions eo;
  CLI::App* edit = app.add_subcommand("edit", "Open the editor on a sequence");
  edit->add_option("sequence", eo.sequence, "Input image or sequence pattern (e.g. frames/sample.%04d.exr)");
  edit->add_option("--scene", eo.scene, "Scene file");
  edit->add_option("--queue", eo.queue, "Queue file to open");
  edit->add_option("--frames", eo.frames, "Frames of the sequence (default: the files found)");
  edit->add_option("--colorconfig", eo.colorConfig, "FILE: the OpenColorIO config of the names below (default: $OCIO)");
  edit->add_option("--in-colorspace", eo.inColorspace,
                   "NAME: what the input's colour holds (default: the file's own colour space, else as stored)");
  edit->add_option("--display", eo.display, "NAME: the view shows the frame through this display's view");
  edit->add_option("--view", eo.view, "NAME: the display's view the frame is shown through (default: its own)");

  // This folder is used when --out is not given. The help text does not show it, as CLI11 prints a
  // default only when asked to capture it.
  std::string demoOut = "demo";
  bool demoQuiet = false;
  CLI::App* demo = app.add_subcommand("demo", "Render the sample sequence and apply every filter to it");
  demo->add_option("--out", demoOut, "Folder for the demo's pictures");
  demo->add_flag("-q,--quiet", demoQuiet, "No progress display");
  cli::ColourOptions demoColour;
  demo->add_option("--colorconfig", demoColour.config, "FILE: an OpenColorIO config (default: $OCIO)");
  demo->add_option("--display", demoColour.display, "NAME: the PNG previews through this display's view");
  demo->add_option("--view", demoColour.view, "NAME: the display's view for the previews, e.g. Filmic");

  CLI::App* farm = app.add_subcommand("farm", "Render a shot on a Slurm cluster, one job-array task per chunk");
  farm->require_subcommand(1);
  CLI::App* fSlurm = farm->add_subcommand("slurm", "Write (and with --submit, submit) a job-array script");
  // Every word goes to the farm's own reader, which knows the render's options from `render`.
  fSlurm->prefix_command();
  // With prefix_command, CLI11 stops at the first word it does not know and keeps that word and
  // all that follow as they are, instead of refusing them as unknown options. They are picked up
  // with remaining() in the dispatch below.
  fSlurm->footer(kFarmSlurmHelp);
  std::string fJob;
  bool fWait = false;
  // The help text of --interval repeats this number, so change both together.
  double fInterval = 5;
  CLI::App* fStatus = farm->add_subcommand("status", "Chunks done, running, pending and failed, with reruns");
  fStatus->add_option("job", fJob, "Job id, or the script or folder kelvo farm slurm wrote")->required();
  fStatus->add_flag("--wait", fWait, "Wait until no chunk is pending or running");
  // 0.5 is accepted, while 0 and negative numbers are refused.
  fStatus->add_option("--interval", fInterval, "Seconds between looks while waiting (default 5)")
      ->check(Number([](double v) { return v > 0; }, "a number of seconds above 0", "above 0"));
  fStatus->footer("Exit codes: 0 every chunk done, 1 a chunk failed, 3 chunks still pending or running.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version. app.exit prints what is due and returns 0 for
    // those two, and a code of its own for a real error, such as 106 for a missing required
    // option. Those codes are folded into kExitUsage, so that callers see the documented exit
    // codes.
    return app.exit(e) == 0 ? cli::kExitDone : cli::kExitUsage;
  }

  std::vector<std::string> errors;
  // Done after parsing, so help, version and usage errors end the run before any plug-in is
  // loaded, and before the dispatch, whose commands may need the registered classes.
  LoadPlugins(argv[0], errors);
  // Problems in loading are reported but do not stop the run. The text goes through %s, so a
  // percent sign in a message is not taken for a format.
  for (const std::string& e : errors) std::fprintf(stderr, "kelvo: %s\n", e.c_str());

  // parsed() is true for the subcommand that was given, so at most one of these tests holds. Each
  // command's result becomes the exit code of the program.
  if (classes->parsed()) return ListClasses();
  if (render->parsed()) return cli::RunRender(ro);
  if (sNew->parsed()) return cli::RunSettingsNew(sFilter, sOut);
  if (sShow->parsed()) return cli::RunSettingsShow(sFile, sTime, sJson);
  if (sSet->parsed()) return cli::RunSettingsSet(sFile, sChanges, sOut);
  if (sExport->parsed()) return cli::RunSettingsExport(sFile, sOut);
  if (sImport->parsed()) return cli::RunSettingsImport(sFile, sOut);
  if (sample->parsed()) return cli::RunSample(scene, outDir, frames, quiet);
  if (demo->parsed()) return cli::RunDemo(demoOut, demoQuiet, demoColour);
  // `render` was not parsed in this run; it is passed for its option definitions, so that the
  // farm's reader knows the same options as `kelvo render` without a second list to keep in step.
  if (fSlurm->parsed()) return cli::RunFarmSlurm(fSlurm->remaining(), *render);
  if (fStatus->parsed()) return cli::RunFarmStatus(fJob, fWait, fInterval);
  if (edit->parsed()) return cli::RunEdit(argv[0], eo);
  // With a subcommand required at each level, one of the tests above has already returned. This
  // line is reached if a subcommand is declared without a test of its own here.
  return cli::kExitUsage;
}
