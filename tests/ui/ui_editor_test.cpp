// The editor's main window over the sample sequence: the frame rendered in the background before
// and after the queue, a screenshot, and a queue saved by the editor rendering the same bytes
// through `kelvo render --queue` as the editor's own render of the range.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>

#include "add_filter_dialog.h"
#include "editor_window.h"
#include "tavrin/view/generic_dialog.h"
#include "host/classdesc.h"
#include "host/hold.h"
#include "tavrin/view/setup_dialog.h"
#include "tree_text.h"

namespace {

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class EditorTest : public QObject {
  Q_OBJECT
  QString dir_;

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    std::string err;
    PluginLoader::LoadFolder(KELVO_PLUGIN_DIR, &err);
    JInstallFilterDialogs();
    dir_ = QDir::temp().filePath(QStringLiteral("kelvo_editor_%1").arg(QCoreApplication::applicationPid()));
    QDir(dir_).removeRecursively();
    QVERIFY(QDir().mkpath(dir_));
    const QString cmd = QStringLiteral("%1 sample -o %2/frames -q").arg(KELVO_BINARY, dir_);
    QCOMPARE(std::system(cmd.toUtf8().constData()), 0);
  }
  void cleanupTestCase() { QDir(dir_).removeRecursively(); }

  void theFrameRendersInTheBackground() {
    edit::EditorWindow w;
    std::string why;
    QVERIFY2(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why), why.c_str());
    QCOMPARE(w.Frames().size(), std::size_t(2));
    std::string find;
    const cli::FilterClass* glow = cli::FindFilterClass(w.Classes(), "glow", find);
    QVERIFY(glow);
    QVERIFY(w.AddFilter(*glow) == 0);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Rendering() && !w.After().isNull(), 20000);
    QVERIFY(w.After() != w.Before());
    // Switched off, the frame comes out as it went in.
    w.SwitchFilter(0, false);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Rendering() && w.After() == w.Before(), 20000);
    w.SwitchFilter(0, true);
    w.SetFrameIndex(1);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Rendering() && w.After() != w.Before(), 20000);
    QDir().mkpath(KELVO_SCREENSHOTS);
    w.resize(1100, 640);
    QTest::qWait(100);
    const QString name = QStringLiteral("%1/main_window%2.png").arg(KELVO_SCREENSHOTS, qgetenv("KELVO_SHOT_SUFFIX"));
    QVERIFY(w.grab().save(name));
  }

  void aFilterIsAddedThroughItsSetup() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    edit::EditorWindow w;
    w.show();
    w.findChild<QPushButton*>("addFilter")->click();
    auto* add = w.findChild<edit::AddFilterDialog*>("addFilterEvent");
    QVERIFY(add);
    QCOMPARE(add->windowTitle(), QString("Add Image Filter Event"));
    add->ClassBox()->setCurrentIndex(add->ClassBox()->findText("Solvane Glow Filter"));
    bool seen = false;
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(0, [&] {
        // The setup of a filter being added: the add dialog steps aside, no previews.
        JGenericFilterDlg* setup = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
          if (auto* g = qobject_cast<JGenericFilterDlg*>(top); g && g->isVisible()) setup = g;
        QVERIFY(setup);
        seen = true;
        QCOMPARE(JNewFilterEvent(), 1);
        QVERIFY(!add->isVisible());
        QVERIFY(!w.findChild<QPushButton*>("removeFilter")->isEnabled());  // the queue waits
        auto* bar = setup->findChild<QToolBar*>("107");
        for (QAction* a : bar->actions())
          if (a->objectName() == "105" || a->objectName() == "106") QVERIFY(!a->isEnabled());
        SendMessage(setup, WM_COMMAND, MAKEWPARAM(1, 0), 0);
      });
      add->SetUp();
    });
    QSignalSpy accepted(add, &QDialog::accepted);
    QVERIFY(accepted.wait(10000));
    QVERIFY(seen);
    QCOMPARE(JNewFilterEvent(), 0);
    QCOMPARE(w.Queue().size(), std::size_t(1));
    QCOMPARE(w.Queue()[0].filter.cls->shortName, std::string("glow"));
  }

  void queueChangesAreUndone() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    edit::EditorWindow w;
    theHold.ClearUndo();
    std::string find;
    auto order = [&w] {
      std::string s;
      for (const cli::QueueEntry& e : w.Queue()) s += e.filter.cls->shortName + (e.on ? " " : "(off) ");
      return s;
    };
    w.AddFilter(*cli::FindFilterClass(w.Classes(), "glow", find));
    w.AddFilter(*cli::FindFilterClass(w.Classes(), "focus", find));
    JFilterBase* focus = w.Queue()[1].filter.filter;
    w.MoveFilter(1, -1);
    w.SwitchFilter(1, false);
    w.RemoveFilter(0);
    QCOMPARE(order(), std::string("glow(off) "));
    QCOMPARE(QString(theHold.UndoName(theHold.UndoCount() - 1)), QString("Remove Filter"));
    const char* steps[] = {"focus glow(off) ", "focus glow ", "glow focus ", "glow ", ""};
    for (const char* expected : steps) {
      w.Undo();
      QCOMPARE(order(), std::string(expected));
    }
    w.Redo();
    w.Redo();
    w.Redo();
    QCOMPARE(order(), std::string("focus glow "));
    QCOMPARE(w.Queue()[0].filter.filter, focus);  // the same filter, settings and all
  }

  void aSavedQueueRendersTheSameBytesOnTheCommandLine() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    edit::EditorWindow w;
    std::string why;
    QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
    std::string find;
    const int g = w.AddFilter(*cli::FindFilterClass(w.Classes(), "glow", find));
    const int f = w.AddFilter(*cli::FindFilterClass(w.Classes(), "focus", find));
    w.AddFilter(*cli::FindFilterClass(w.Classes(), "hilight", find));
    QVERIFY(cli::SetItemValue(cli::FindItem(w.Queue()[g].filter.filter->Data(), "Rend.Size", find), 0, "14", find));
    w.SwitchFilter(f, false);
    w.MoveFilter(g, 1);
    const QString queue = dir_ + "/edited.kvq";
    QVERIFY2(w.SaveQueue(queue.toStdString(), why), why.c_str());
    QSignalSpy written(&w, &edit::EditorWindow::sequenceWritten);
    w.RenderSequence((dir_ + "/editor.%04d.exr").toStdString());
    QVERIFY(written.wait(60000));
    QCOMPARE(written.first().first().toString(), QString());
    const QString cmd = QStringLiteral("%1 render %2/frames/sample.%04d.exr -o %2/cli.%04d.exr --frames 1-2 --queue %3 -q")
                            .arg(KELVO_BINARY, dir_, queue);
    QCOMPARE(std::system(cmd.toUtf8().constData()), 0);
    for (const char* frame : {"0001", "0002"}) {
      const QByteArray a = Bytes(QStringLiteral("%1/editor.%2.exr").arg(dir_, frame));
      QVERIFY(!a.isEmpty());
      QVERIFY2(a == Bytes(QStringLiteral("%1/cli.%2.exr").arg(dir_, frame)), frame);
    }
    // The switched-off filter stays in the file.
    std::vector<cli::QueueEntry> back;
    QVERIFY(cli::ReadQueueFile(queue.toStdString(), w.Classes(), back, why));
    QCOMPARE(back.size(), std::size_t(3));
    QCOMPARE(back[0].on, false);
    QCOMPARE(back[0].filter.cls->shortName, std::string("focus"));
  }
};

QTEST_MAIN(EditorTest)
#include "ui_editor_test.moc"
