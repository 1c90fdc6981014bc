// `kelvo edit`: starts the editor program that is built beside this one.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

namespace fs = std::filesystem;

namespace cli {

// Replaces the running process with the editor from the same folder, passing on the options that
// were given. It first checks that the editor exists and that a display or a Qt platform is named,
// so the usual failures get a message of their own. It returns only on failure.
int RunEdit(const char* argv0, const EditOptions& o) {
  std::error_code ec;
  // The link names the running binary itself, however the command was typed.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(argv0 ? argv0 : "", ec);
  const fs::path editor = exe.parent_path() / "kelvo-edit";
  if (!fs::is_regular_file(editor, ec)) {
    std::fprintf(stderr,
                 "kelvo edit: the editor is not built (no %s); it needs Qt 6 Widgets: run scripts/setup "
                 "(it installs qt6-base-dev), then make\n",
                 editor.string().c_str());
    return kExitFailed;
  }
  // Qt aborts when it has no display to open a window on: say so, and how to run without one.
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as not set.
    return v && *v;
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "kelvo edit: there is no display to open the editor on (neither DISPLAY nor WAYLAND_DISPLAY is "
                 "set); on a machine without one, run it under a virtual display (xvfb-run kelvo edit ...) or "
                 "with QT_QPA_PLATFORM=offscreen, which shows no window\n");
    return kExitFailed;
  }
  // The editor's path is both the file to run and the first argument it sees.
  std::vector<std::string> args{editor.string()};
  // Empty options are left out, so the editor falls back to its own defaults.
  if (!o.sequence.empty()) args.push_back(o.sequence);
  if (!o.scene.empty()) args.insert(args.end(), {"--scene", o.scene});
  if (!o.queue.empty()) args.insert(args.end(), {"--queue", o.queue});
  if (!o.frames.empty()) args.insert(args.end(), {"--frames", o.frames});
  if (!o.colorConfig.empty()) args.insert(args.end(), {"--colorconfig", o.colorConfig});
  if (!o.inColorspace.empty()) args.insert(args.end(), {"--in-colorspace", o.inColorspace});
  if (!o.display.empty()) args.insert(args.end(), {"--display", o.display});
  if (!o.view.empty()) args.insert(args.end(), {"--view", o.view});
  std::vector<char*> argv;
  // These point into the strings of args, which must not change from here on.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards whatever is still in the stdio buffers, so they are written out first.
  std::fflush(nullptr);
  execv(argv[0], argv.data());
  std::fprintf(stderr, "kelvo edit: cannot start %s: %s\n", argv[0], std::strerror(errno));
  return kExitFailed;
}

}  // namespace cli
