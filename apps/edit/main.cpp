// kelvo-edit: the editor of the post-production queue.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>

#include "editor_window.h"
#include "plugins.h"
#include "setting_captions.h"
#include "tavrin/view/setup_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kelvo"));
  QCommandLineParser args;
  args.setApplicationDescription(QStringLiteral("The Kelvo editor: build a queue of filters over a sequence"));
  args.addHelpOption();
  args.addPositionalArgument(QStringLiteral("sequence"), QStringLiteral("Image or sequence pattern (frames/sample.%04d.exr)"));
  QCommandLineOption scene(QStringLiteral("scene"), QStringLiteral("Scene file"), QStringLiteral("file"));
  QCommandLineOption queue(QStringLiteral("queue"), QStringLiteral("Queue file"), QStringLiteral("file"));
  QCommandLineOption frames(QStringLiteral("frames"), QStringLiteral("Frames of the sequence"), QStringLiteral("list"));
  args.addOptions({scene, queue, frames});
  // Ends the program itself for --help or an unknown option, so no plug-in is loaded and no window
  // made in those cases.
  args.process(app);

  std::vector<std::string> errors;
  // Comes before the captions are installed, since those are read from the loaded modules. Errors
  // are printed and the editor still starts.
  LoadPlugins(argv[0], errors);
  for (const std::string& e : errors) std::fprintf(stderr, "kelvo-edit: %s\n", e.c_str());
  JInstallFilterDialogs();
  edit::InstallSettingCaptions();

  // Declared after app, so the window is destroyed first, as Qt requires of widgets.
  edit::EditorWindow win;
  std::string why;
  // Holds why by reference and so shows the text of the call that failed just before it.
  auto fail = [&](const QString& what) {
    std::fprintf(stderr, "kelvo-edit: %s\n", why.c_str());
    QMessageBox::warning(&win, what, QString::fromStdString(why));
  };
  // The three inputs are opened independently: a failure shows its message, and the next one is
  // still tried. Without --frames the list is empty, which takes the frames found on disk.
  if (args.isSet(scene) && !win.OpenScene(args.value(scene).toStdString(), why)) fail(QStringLiteral("Scene"));
  if (!args.positionalArguments().isEmpty() &&
      !win.OpenSequence(args.positionalArguments().first().toStdString(), args.value(frames).toStdString(), why))
    fail(QStringLiteral("Sequence"));
  if (args.isSet(queue) && !win.OpenQueue(args.value(queue).toStdString(), why)) fail(QStringLiteral("Queue"));
  win.show();
  return app.exec();
}
