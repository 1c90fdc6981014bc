// The editor's main window over the sample sequence: the frame rendered in the background before
// and after the queue, a screenshot, and a queue saved by the editor rendering the same bytes
// through `kelvo render --queue` as the editor's own render of the range; while a filter is set
// up, the queue window and the File menu step aside, undo keeps to the dialog's edits, and the
// toolbar's preview renders the queue up to the filter or the whole of it.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <functional>

#include "add_filter_dialog.h"
#include "editor_window.h"
#include "setting_captions.h"
#include "tavrin/view/generic_dialog.h"
#include "host/classdesc.h"
#include "host/hold.h"
#include "host/qt/spinner.h"
#include "tavrin/view/preview_setup.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_kinds.h"
#include "tree_text.h"

namespace {

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QAction* ActionOf(edit::EditorWindow& w, const QString& prefix) {
  for (QAction* a : w.findChild<QToolBar*>("editToolBar")->actions())
    if (a->text().startsWith(prefix)) return a;
  return nullptr;
}

// Runs the step once the setup dialog of the queue's filter i is open, then cancels it.
void SetUpWith(edit::EditorWindow& w, int i, std::function<void(JGenericFilterDlg*)> step) {
  QTimer::singleShot(0, [&w, i, step] {
    QPointer<JGenericFilterDlg> dlg = dynamic_cast<JGenericFilterDlg*>(JOpenSetupDialog(w.Queue()[i].filter.filter));
    QVERIFY(dlg);
    step(dlg);
    if (dlg && dlg->isVisible()) SendMessage(dlg, WM_COMMAND, MAKEWPARAM(2, 0), 0);
  });
  w.SetUpFilter(i);
}

// The glow's size as typed into its spinner.
void TypeSize(JGenericFilterDlg* dlg, const char* text) {
  std::string why;
  JData* size = cli::FindItem(dlg->Tree(), "Rend.Size", why);
  for (int p = 0; p < dlg->NumPages(); ++p)
    for (int i = 0; i < dlg->Page(p)->NumViews(); ++i)
      if (auto* v = dynamic_cast<JFloatSpinner*>(dlg->Page(p)->View(i)); v && v->Data() == size) {
        v->Spinner()->Edit()->setText(QString::fromUtf8(text));
        emit v->Spinner()->Edit()->editingFinished();
        return;
      }
}

// The toolbar's preview of the given type, as its window shows it (null when none was shown).
QImage ToolbarPreview(JGenericFilterDlg* dlg, int type) {
  WritePreviewSettings(dlg->Tree(), JPreviewSettings{64, 48, 1.0f, type});
  SendMessage(dlg, WM_COMMAND, MAKEWPARAM(105, 0), 0);
  QImage img;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* l = qobject_cast<QLabel*>(top); l && l->objectName() == "previewWindow" && l->isVisible()) {
      if (l->windowTitle() == "Solvane Glow Preview") img = l->pixmap().toImage();
      l->close();
    }
  return img;
}

// Answers the next unsaved-changes question with that button (after a screenshot of it, when
// named); how many were answered goes to *asked.
void AnswerUnsaved(QMessageBox::StandardButton answer, int* asked, const QString& shot = {}) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer, asked, shot] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->objectName() != "unsavedChanges") return;
    if (!shot.isEmpty()) {
      QDir().mkpath(KELVO_SCREENSHOTS);
      box->grab().save(QStringLiteral("%1/%2%3.png").arg(KELVO_SCREENSHOTS, shot, qgetenv("KELVO_SHOT_SUFFIX")));
    }
    ++*asked;
    box->button(answer)->click();
    poll->deleteLater();
  });
  poll->start(10);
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
    edit::InstallSettingCaptions();  // as the editor does, so the screenshots show the real captions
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

  void theQueueWindowAndTheFileMenuStepAsideWhileAFilterIsSetUp() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    edit::EditorWindow w;
    theHold.ClearUndo();
    std::string find;
    w.AddFilter(*cli::FindFilterClass(w.Classes(), "glow", find));
    w.show();
    QDockWidget* queue = w.QueueWindow();
    QAction* file = w.menuBar()->actions().first();
    QAction* undo = ActionOf(w, "Undo");
    QAction* redo = ActionOf(w, "Redo");
    QVERIFY(queue->isVisible() && file->isEnabled());
    QVERIFY(undo->isEnabled() && !redo->isEnabled());  // the add can be undone, nothing redone
    bool ran = false;
    SetUpWith(w, 0, [&](JGenericFilterDlg* dlg) {
      QVERIFY(!queue->isVisible());
      QVERIFY(!file->isEnabled());
      QVERIFY(!(dlg->windowFlags() & Qt::WindowMaximizeButtonHint));
      QVERIFY(w.isEnabled());  // the frame stays in view and in reach
      QVERIFY(!undo->isEnabled() && !redo->isEnabled());  // the add is not the dialog's to undo
      // Showing the queue window brings the setup dialog forward instead.
      w.activateWindow();
      queue->toggleViewAction()->trigger();
      QTRY_VERIFY(!queue->isVisible() && QApplication::activeWindow() == dlg);
      queue->show();
      QTRY_VERIFY(!queue->isVisible());
      // The main window's undo and redo are the dialog's, and the dialog reads what they did.
      TypeSize(dlg, "29");
      QTRY_VERIFY(undo->isEnabled() && !redo->isEnabled());
      w.Undo();
      QVERIFY(!undo->isEnabled() && redo->isEnabled());
      w.Redo();
      std::string why;
      auto* size = dynamic_cast<JDataLeafBase*>(cli::FindItem(dlg->Tree(), "Rend.Size", why));
      QCOMPARE(size->GetFValue(0), 29.0f);
      QVERIFY(undo->isEnabled() && !redo->isEnabled());
      ran = true;
    });
    QVERIFY(ran);
    QVERIFY(queue->isVisible() && file->isEnabled());
    // Cancelled, its entries went with its edits; the add is there to undo again.
    QVERIFY(undo->isEnabled() && !redo->isEnabled());
    QCOMPARE(QString(theHold.UndoName(theHold.UndoCount() - 1)), QString("Add Filter"));
  }

  void thePreviewRendersUpToTheFilterOrTheWholeQueue() {
    edit::EditorWindow w;
    std::string why;
    QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
    w.AddFilter(*cli::FindFilterClass(w.Classes(), "glow", why));
    w.AddFilter(*cli::FindFilterClass(w.Classes(), "focus", why));
    w.resize(1400, 760);
    w.show();
    QImage upTo, whole, glowAlone, canceled;
    int shownWidth = -1;
    SetUpWith(w, 0, [&](JGenericFilterDlg* dlg) {
      upTo = ToolbarPreview(dlg, 2);
      whole = ToolbarPreview(dlg, 3);
      w.SwitchFilter(1, false);  // the whole queue is then the glow alone
      glowAlone = ToolbarPreview(dlg, 3);
      // Cancel in the progress dialog stops it: no picture.
      QTimer::singleShot(0, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
          if (top->isVisible() && top->windowTitle() == "Solvane Glow in progress...")
            SendMessage(GetWinProc(top), WM_COMMAND, 2, 0);
      });
      canceled = ToolbarPreview(dlg, 3);
      // What the user sees: the setup dialog over the main window, and the preview's window.
      QDir().mkpath(KELVO_SCREENSHOTS);
      const QString suffix = qgetenv("KELVO_SHOT_SUFFIX");
      if (auto* tabs = dlg->findChild<QTabWidget*>()) tabs->setCurrentIndex(1);  // the glow's Rend page
      QTRY_VERIFY_WITH_TIMEOUT(!w.Rendering() && !w.After().isNull(), 20000);
      QTest::qWait(100);
      QPixmap all = w.grab();
      {
        QPainter p(&all);
        p.drawPixmap(dlg->geometry().topLeft() - w.geometry().topLeft(), dlg->grab());
      }
      QVERIFY(all.save(QStringLiteral("%1/setup_over_main%2.png").arg(KELVO_SCREENSHOTS, suffix)));
      WritePreviewSettings(dlg->Tree(), JPreviewSettings{320, 240, 1.0f, 2});
      SendMessage(dlg, WM_COMMAND, MAKEWPARAM(105, 0), 0);
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "previewWindow" && top->isVisible()) {
          shownWidth = top->width();
          QVERIFY(top->grab().save(QStringLiteral("%1/queue_preview%2.png").arg(KELVO_SCREENSHOTS, suffix)));
          top->close();
        }
    });
    QCOMPARE(upTo.size(), QSize(64, 48));
    QVERIFY(upTo != whole);      // the focus after the glow blurs the whole queue's picture
    QCOMPARE(upTo, glowAlone);   // without it the whole queue is the glow's picture
    QVERIFY(canceled.isNull());
    QCOMPARE(shownWidth, 320);
  }

  void aPreviewOfAnotherAspectTakesTheMiddleOfTheFrame() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    Bitmap frame(8, 4), preview(4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) frame.Pixels()[y * 8 + x] = BMM_Color_64{static_cast<USHORT>(x), 0, 0, 65535};
    frame.CreateChannels(BMM_CHAN_NODE_ID);
    static_cast<USHORT*>(frame.GetChannel(BMM_CHAN_NODE_ID))[5] = 7;  // (5, 0)
    frame.AllocRenderInfo()->SetPerspective(1.0f, 8, 4);
    QVERIFY(edit::FitPreview(&preview, &frame));
    for (int x = 0; x < 4; ++x) QCOMPARE(preview.Pixels()[x].r, USHORT(x + 2));
    QCOMPARE(static_cast<USHORT*>(preview.GetChannel(BMM_CHAN_NODE_ID))[3], USHORT(7));
    // Where the frame's camera put a point, the preview's puts it too, less the cut.
    const Point3 p(0.3f, -0.1f, -2.0f);
    const Point2 a = frame.GetRenderInfo()->MapCamToScreen(p), b = preview.GetRenderInfo()->MapCamToScreen(p);
    QCOMPARE(b.x, a.x - 2);
    QCOMPARE(b.y, a.y);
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

  void unsavedChangesAreAskedForBeforeQuitting() {
    edit::EditorWindow w;
    std::string why;
    QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
    std::string find;
    w.AddFilter(*cli::FindFilterClass(w.Classes(), "glow", find));
    w.show();
    QVERIFY(w.isWindowModified());
    const QString file = dir_ + "/asked.kvq";
    QVERIFY(w.SaveQueue(file.toStdString(), why));
    QVERIFY(!w.isWindowModified());
    QCOMPARE(w.windowTitle(), QString("asked.kvq[*] - sample.%04d.exr - Kelvo Editor"));
    // The time slider and a dialog opened and cancelled change nothing.
    w.SetFrameIndex(1);
    SetUpWith(w, 0, [](JGenericFilterDlg*) {});
    QTest::qWait(300);
    QVERIFY(!w.isWindowModified());
    SetUpWith(w, 0, [](JGenericFilterDlg* dlg) {
      TypeSize(dlg, "29");
      SendMessage(dlg, WM_COMMAND, MAKEWPARAM(1, 0), 0);
    });
    QTRY_VERIFY(w.isWindowModified());
    int asked = 0;
    AnswerUnsaved(QMessageBox::Cancel, &asked, QStringLiteral("unsaved_changes"));
    QVERIFY(!w.close());
    QCOMPARE(asked, 1);
    QVERIFY(w.isVisible());
    // Quitting with the setup dialog open closes it as cancelled, then asks; Save keeps what
    // was accepted, not the cancelled edit.
    SetUpWith(w, 0, [&](JGenericFilterDlg* dlg) {
      TypeSize(dlg, "31");
      AnswerUnsaved(QMessageBox::Save, &asked);
      w.close();
    });
    QTRY_VERIFY(!w.isVisible());
    QCOMPARE(asked, 2);
    std::vector<cli::QueueEntry> back;
    QVERIFY(cli::ReadQueueFile(file.toStdString(), w.Classes(), back, why));
    auto* size = dynamic_cast<JDataLeafBase*>(cli::FindItem(back[0].filter.filter->Data(), "Rend.Size", why));
    QCOMPARE(size->GetFValue(0), 29.0f);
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
