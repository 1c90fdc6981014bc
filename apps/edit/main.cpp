// kelvo-edit: the editor of the post-production queue.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <vector>

#include "colour_encoding.h"
#include "exit_codes.h"
#include "editor_window.h"
#include "frame_display.h"
#include "plugins.h"
#include "setting_captions.h"
#include "tavrin/view/setup_dialog.h"

// Starts the editor: it splits the colour display out of the arguments, parses the rest after Qt
// has taken its own, opens the colour spaces, loads the plug-ins and then fills one window from
// the command line. A colour error ends the run with the usage code, while a plug-in, scene,
// sequence or queue that fails is reported and the editor still opens. The reason text is shared:
// each open that fails leaves its reason there for the report that follows at once.
int main(int argc, char** argv) {
  // Qt's X11 platform takes --display as its own -display (the X server) and removes it: the
  // colour display is taken out before Qt sees the arguments, and parsed with the rest.
  QStringList colourDisplay;
  // Holds pointers into argv, not copies. QApplication keeps referring to the count and the array
  // it is given, so both are declared before it and outlive it.
  std::vector<char*> qtArgv;
  for (int i = 0; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    // With "kelvo-edit --display Rec709 a.exr" the option and its value are both moved, the inner
    // ++i steps over the value, and Qt sees "kelvo-edit a.exr".
    if (i > 0 && a == QStringLiteral("--display") && i + 1 < argc) {
      colourDisplay << a << QString::fromLocal8Bit(argv[++i]);
    } else if (i > 0 && a.startsWith(QStringLiteral("--display="))) {
      colourDisplay << a;
    } else {
      qtArgv.push_back(argv[i]);
    }
  }
  // Counted before the closing null is added, so the count covers real arguments only.
  int qtArgc = static_cast<int>(qtArgv.size());
  qtArgv.push_back(nullptr);
  QApplication app(qtArgc, qtArgv.data());
  QApplication::setApplicationName(QStringLiteral("Kelvo"));
  QCommandLineParser args;
  args.setApplicationDescription(QStringLiteral("The Kelvo editor: build a queue of filters over a sequence"));
  args.addHelpOption();
  args.addPositionalArgument(QStringLiteral("sequence"), QStringLiteral("Image or sequence pattern (frames/sample.%04d.exr)"));
  QCommandLineOption scene(QStringLiteral("scene"), QStringLiteral("Scene file"), QStringLiteral("file"));
  QCommandLineOption queue(QStringLiteral("queue"), QStringLiteral("Queue file"), QStringLiteral("file"));
  QCommandLineOption frames(QStringLiteral("frames"), QStringLiteral("Frames of the sequence"), QStringLiteral("list"));
  QCommandLineOption config(QStringLiteral("colorconfig"),
                            QStringLiteral("The OpenColorIO config of the names below (default: $OCIO)"),
                            QStringLiteral("file"));
  QCommandLineOption in(QStringLiteral("in-colorspace"),
                        QStringLiteral("What the input's colour holds (default: the file's own colour space)"),
                        QStringLiteral("name"));
  QCommandLineOption display(QStringLiteral("display"), QStringLiteral("The frame shown through this display's view"),
                             QStringLiteral("name"));
  QCommandLineOption view(QStringLiteral("view"), QStringLiteral("The display's view (default: its own)"),
                          QStringLiteral("name"));
  args.addOptions({scene, queue, frames, config, in, display, view});
  // Ends the program itself on --help or an unknown option, so the code below sees only arguments
  // that parsed.
  args.process(QApplication::arguments() + colourDisplay);

  // The colour spaces the frames are read with and the view they are shown through, as
  // `kelvo render` opens them; a name the config lacks is a usage error, before any window.
  cli::ColourOptions colour;
  // An option not given reads as an empty string.
  colour.config = args.value(config).toStdString();
  colour.in = args.value(in).toStdString();
  colour.display = args.value(display).toStdString();
  colour.view = args.value(view).toStdString();
  std::string why;
  const std::shared_ptr<const cli::ColourSpaces> spaces = cli::ColourSpaces::Open(colour, why);
  if (!spaces) {
    std::fprintf(stderr, "kelvo-edit: %s\n", why.c_str());
    return cli::kExitUsage;
  }

  std::vector<std::string> errors;
  // Plug-in errors are printed but do not stop the start. The captions come from the loaded
  // modules, so they are installed after this.
  LoadPlugins(argv[0], errors);
  for (const std::string& e : errors) std::fprintf(stderr, "kelvo-edit: %s\n", e.c_str());
  JInstallFilterDialogs();
  edit::InstallSettingCaptions();

  edit::EditorWindow win;
  // Done before the opens below, so the colour spaces are in place when the first sequence is
  // read.
  win.SetColour(spaces, QString::fromStdString(edit::ViewCaption(colour)));
  // Prints first, because the message box blocks until it is dismissed.
  auto fail = [&](const QString& what) {
    std::fprintf(stderr, "kelvo-edit: %s\n", why.c_str());
    QMessageBox::warning(&win, what, QString::fromStdString(why));
  };
  if (args.isSet(scene) && !win.OpenScene(args.value(scene).toStdString(), why)) fail(QStringLiteral("Scene"));
  // Only the first positional argument is opened.
  if (!args.positionalArguments().isEmpty() &&
      !win.OpenSequence(args.positionalArguments().first().toStdString(), args.value(frames).toStdString(), why))
    fail(QStringLiteral("Sequence"));
  if (args.isSet(queue) && !win.OpenQueue(args.value(queue).toStdString(), why)) fail(QStringLiteral("Queue"));
  win.show();
  return app.exec();
}
