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
#include <QElapsedTimer>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QFile>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "add_filter_dialog.h"
#include "colour_encoding.h"
#include "editor_window.h"
#include "frame_view.h"
#include "setting_captions.h"
#include "tavrin/view/generic_dialog.h"
#include "host/classdesc.h"
#include "host/hold.h"
#include "host/qt/spinner.h"
#include "tavrin/view/preview_setup.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_kinds.h"
#include "tree_text.h"
#include "../colour_config.h"

namespace {


// The largest difference in any colour channel over the file's opaque pixels; 256 when the sizes
// differ.
int WorstOpaqueDifference(const QImage& shown, const QImage& file) {
  if (shown.size() != file.size()) return 256;
  int worst = 0;
  for (int y = 0; y < file.height(); ++y)
    for (int x = 0; x < file.width(); ++x) {
      const QRgb a = shown.pixel(x, y), b = file.pixel(x, y);
      if (qAlpha(b) != 255) continue;
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  return worst;
}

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
    if (top->objectName() == "previewArea" && top->isVisible()) {
      auto* l = top->findChild<QLabel*>("previewWindow");
      if (l && top->windowTitle() == "Solvane Glow Preview") img = l->pixmap().toImage();
      top->close();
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

// A frame of the given pixels in one row, with the channels of the mask present.
edit::ViewFrame RowFrame(const std::vector<BMM_Color_64>& px, ULONG channels = 0, const std::vector<float>& z = {},
                         const std::vector<USHORT>& ids = {}) {
  Bitmap bm(static_cast<int>(px.size()), 1);
  std::copy(px.begin(), px.end(), bm.Pixels());
  bm.CreateChannels(channels);
  if (!z.empty()) std::copy(z.begin(), z.end(), static_cast<float*>(bm.GetChannel(BMM_CHAN_Z)));
  if (!ids.empty()) std::copy(ids.begin(), ids.end(), static_cast<USHORT*>(bm.GetChannel(BMM_CHAN_NODE_ID)));
  return edit::CaptureView(bm, false);
}

// Renders the frame again, with quick renders on or off, and waits until it is shown; false when
// it never came.
bool RenderAgain(edit::EditorWindow& w, bool quick) {
  w.SetQuickRenders(quick);
  QCoreApplication::processEvents();  // a render a change asked for starts first
  w.RenderNow();
  QElapsedTimer clock;
  clock.start();
  while (w.Rendering() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return !w.Rendering();
}

// The 16-bit colour after the queue, as the view has it.
QByteArray AfterBytes(edit::EditorWindow& w) {
  const edit::ViewFrame& f = w.View()->Frame(true);
  if (f.Empty()) return {};
  return QByteArray(reinterpret_cast<const char*>(f.colour->data()),
                    static_cast<qsizetype>(f.colour->size() * sizeof(BMM_Color_64)));
}

int Grey(const QImage& img, int x) {
  const QRgb c = img.pixel(x, 0);
  return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) ? qRed(c) : -1;
}

bool Offered(edit::FrameView& v, edit::ViewChannel c) {
  const int i = static_cast<int>(c);
  auto* model = qobject_cast<QStandardItemModel*>(v.findChild<QComboBox*>("viewChannel")->model());
  const bool item = model->item(i)->isEnabled();
  const auto actions = v.actions();
  return item && actions[i]->isEnabled();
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
    QFile config(dir_ + "/test.ocio");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(kTestColourConfig);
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

  void theViewShowsTheFrameAsItsPngOutputDoes() {
    const QString queue = dir_ + "/empty.kvq";
    {
      QFile f(queue);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{\"kelvo queue\": 1, \"filters\": []}");
    }
    const QString cmd =
        QStringLiteral("%1 render %2/frames/sample.0001.exr -o %2/plain.png --queue %3 -q").arg(KELVO_BINARY, dir_, queue);
    QCOMPARE(std::system(cmd.toUtf8().constData()), 0);
    const QImage png = QImage(dir_ + "/plain.png").convertToFormat(QImage::Format_RGBA8888);
    QVERIFY(!png.isNull());
    // Every opaque pixel within a level of the file's (the 16-bit file rounded to 8 bits, the view
    // rounded once); the PNG opened itself shows as stored, not encoded twice. The file holds
    // straight colour, the view the premultiplied colour over black: they part where alpha does.
    auto worstDifference = [&png](const QImage& shown) {
      if (shown.size() != png.size()) return 256;
      int worst = 0;
      for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x) {
          const QRgb a = shown.pixel(x, y), b = png.pixel(x, y);
          if (qAlpha(b) != 255) continue;
          worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                            std::abs(qBlue(a) - qBlue(b))});
        }
      return worst;
    };
    std::string why;
    {
      edit::EditorWindow fromPng;
      QVERIFY(fromPng.OpenSequence((dir_ + "/plain.png").toStdString(), "", why));
      QTRY_VERIFY_WITH_TIMEOUT(!fromPng.Rendering() && !fromPng.After().isNull(), 20000);
      QVERIFY(worstDifference(fromPng.After()) <= 1);
    }
    edit::EditorWindow w;
    QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
    w.resize(1100, 640);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Rendering() && !w.After().isNull(), 20000);
    const QImage shown = w.After();
    QVERIFY(worstDifference(shown) <= 1);
    // The exposure changes what is shown at once, without rendering again.
    QSignalSpy rendered(&w, &edit::EditorWindow::rendered);
    w.findChild<QDoubleSpinBox*>("exposure")->setValue(1);
    QVERIFY(w.After() != shown);
    QTest::qWait(400);
    QCOMPARE(rendered.count(), 0);
    QVERIFY(!w.Rendering());
    QDir().mkpath(KELVO_SCREENSHOTS);
    const QString name = KELVO_SCREENSHOTS "/exposure" + qgetenv("KELVO_SHOT_SUFFIX") + ".png";
    QVERIFY(w.grab().save(name));
  }

  void theViewShowsTheFrameThroughTheChosenDisplaysView() {
    const QString config = dir_ + "/test.ocio", queue = dir_ + "/none.kvq";
    {
      QFile f(queue);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{\"kelvo queue\": 1, \"filters\": []}");
    }
    struct Case {
      const char* in;      // the editor's --in-colorspace
      double stops;        // its exposure
      const char* render;  // the render whose PNG it shows
    };
    // A stop up undoes the Dim view's halving: the exposure acts on linear light, before the view.
    const Case cases[] = {{"", 0, "--view Dim"}, {"Half", 0, "--in-colorspace Half --view Dim"}, {"", 1, "--view Standard"}};
    for (const Case& c : cases) {
      const QString label = QStringLiteral("%1 at %2 stops").arg(c.render).arg(c.stops);
      const QString png = dir_ + "/viewed.png";
      const QString cmd = QStringLiteral("%1 render %2/frames/sample.0001.exr -o %3 --queue %4 -q --colorconfig %5 %6")
                              .arg(KELVO_BINARY, dir_, png, queue, config, c.render);
      QCOMPARE(std::system(cmd.toUtf8().constData()), 0);
      const QImage file = QImage(png).convertToFormat(QImage::Format_RGBA8888);
      QVERIFY(!file.isNull());
      cli::ColourOptions options;
      options.config = config.toStdString();
      options.in = c.in;
      options.view = "dim";  // the config's own names are found in any case
      std::string why;
      const auto spaces = cli::ColourSpaces::Open(options, why);
      QVERIFY2(spaces, why.c_str());
      edit::EditorWindow w;
      QSignalSpy shown(w.View(), &edit::FrameView::pictureShown);
      w.SetColour(spaces, QString::fromStdString(edit::ViewCaption(options)));
      QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
      w.resize(1100, 640);
      w.show();
      QTRY_VERIFY_WITH_TIMEOUT(!w.Rendering() && !w.After().isNull() && shown.count() > 0, 20000);
      auto* caption = w.findChild<QLabel*>("viewTransform");
      QVERIFY(caption->isVisible());
      QCOMPARE(caption->text(), QString("View: sRGB / Dim"));
      if (c.stops != 0) {
        // Changed at once from the frame as read: the worker shows the new picture, no render.
        QSignalSpy rendered(&w, &edit::EditorWindow::rendered);
        const QImage before = w.findChild<QLabel*>("frameImage")->pixmap().toImage();
        shown.clear();
        w.View()->SetExposure(c.stops);
        QTRY_VERIFY(shown.count() > 0);
        QVERIFY(w.findChild<QLabel*>("frameImage")->pixmap().toImage() != before);
        QTest::qWait(300);
        QCOMPARE(rendered.count(), 0);
      }
      QVERIFY2(WorstOpaqueDifference(w.After(), file) <= 1, qPrintable(label));
      if (c.stops == 0 && !*c.in) {
        QDir().mkpath(KELVO_SCREENSHOTS);
        QVERIFY(w.grab().save(KELVO_SCREENSHOTS "/view_dim" + qgetenv("KELVO_SHOT_SUFFIX") + ".png"));
      }
    }
  }

  void aNameTheColourConfigLacksStopsTheEditorBeforeItsWindow() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    const QString config = dir_ + "/test.ocio";
    struct Case {
      QStringList options;
      QString told;
    };
    const Case cases[] = {
        {{"--colorconfig", config, "--view", "Nope"},
         "--view \"Nope\": the display \"sRGB\" of the colour config \"" + config +
             "\" has no such view; its views are Standard, Dim"},
        {{"--colorconfig", config, "--display", "Nope"}, "has no such display; its displays are sRGB"},
        {{"--colorconfig", config, "--in-colorspace", "Nope"}, "its colour spaces are Linear, sRGB, Half, Dim"},
        {{"--colorconfig", dir_ + "/missing.ocio", "--view", "Dim"}, "no such colour config file"},
    };
    const QString errFile = dir_ + "/edit.err";
    for (const Case& c : cases) {
      // Refused, it ends by itself; a window shown would wait for the user (until the timeout's 124).
      const QString cmd = QStringLiteral("timeout 60 %1 edit %2/frames/sample.%04d.exr %3 2>%4")
                              .arg(KELVO_BINARY, dir_, c.options.join(' '), errFile);
      const int status = std::system(cmd.toUtf8().constData());
      const QString err = QString::fromUtf8(Bytes(errFile));
      QVERIFY2(WIFEXITED(status), qPrintable(err));
      QCOMPARE(WEXITSTATUS(status), 2);
      QVERIFY2(err.contains("kelvo-edit: ") && err.contains(c.told), qPrintable(err));
    }
  }

  void theExposureScalesTheLinearColourInStops() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    // Mid grey (0.18), a value on the curve's linear toe (0.002), a bright one (0.75).
    const std::vector<BMM_Color_64> px = {{11796, 11796, 11796, 65535}, {131, 131, 131, 65535}, {49151, 49151, 49151, 65535}};
    edit::FrameView v;
    v.SetFrames(RowFrame(px), RowFrame(px));
    auto* exposure = v.findChild<QDoubleSpinBox*>("exposure");
    auto* reset = v.findChild<QToolButton*>("resetExposure");
    struct Case {
      double stops;
      int pixel, expected;  // the sRGB encoding of the value times 2^stops, in 8 bits
    };
    const Case cases[] = {{0, 0, 118}, {1, 0, 162}, {-1, 0, 85}, {2, 0, 221}, {1, 1, 13},
                          {-1, 1, 3},  {-1, 2, 165}, {1, 2, 255}};  // 1.5: clipped
    for (const Case& c : cases) {
      exposure->setValue(c.stops);
      QCOMPARE(Grey(v.Displayed(true), c.pixel), c.expected);
      QCOMPARE(reset->isEnabled(), c.stops != 0);
    }
    reset->click();
    QCOMPARE(v.Exposure(), 0.0);
    QCOMPARE(Grey(v.Displayed(true), 0), 118);
  }

  void theChannelChoiceShowsAlphaDepthAndIds() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    using edit::ViewChannel;
    // Near, far, no object, in between; objects 3, 3, none, 7; no material ids.
    const std::vector<BMM_Color_64> px = {{0, 0, 0, 65535}, {0, 0, 0, 32768}, {0, 0, 0, 0}, {0, 0, 0, 65535}};
    const edit::ViewFrame frame =
        RowFrame(px, BMM_CHAN_Z | BMM_CHAN_NODE_ID, {-2, -10, BMM_NO_Z, -6}, {3, 3, 0, 7});
    edit::FrameView v;
    v.SetFrames(frame, frame);
    v.SetExposure(3);  // the exposure is the colour's alone
    for (ViewChannel c : {ViewChannel::Alpha, ViewChannel::Depth, ViewChannel::ObjectId}) QVERIFY(Offered(v, c));
    QVERIFY(!Offered(v, ViewChannel::MaterialId));
    v.SetChannel(ViewChannel::MaterialId);
    QCOMPARE(v.Channel(), ViewChannel::Colour);
    struct Case {
      ViewChannel channel;
      std::vector<int> grey;
    };
    const Case greys[] = {{ViewChannel::Alpha, {255, 128, 0, 255}}, {ViewChannel::Depth, {255, 0, 0, 128}}};
    for (const Case& c : greys) {
      v.SetChannel(c.channel);
      const QImage img = v.Displayed(true);
      for (int x = 0; x < 4; ++x) QCOMPARE(Grey(img, x), c.grey[x]);
    }
    v.SetChannel(ViewChannel::ObjectId);
    const QImage ids = v.Displayed(true);
    QCOMPARE(ids.pixel(0, 0), ids.pixel(1, 0));  // one object, one colour
    QVERIFY(ids.pixel(0, 0) != ids.pixel(3, 0));
    QCOMPARE(Grey(ids, 0), -1);                   // a colour, not a grey
    QCOMPARE(Grey(ids, 2), 0);                    // no object
    // A frame without them: opaque, no planes; the view goes back to the colour.
    v.SetFrames(RowFrame(px), RowFrame({{0, 0, 0, 65535}, {0, 0, 0, 65535}, {0, 0, 0, 65535}, {0, 0, 0, 65535}}));
    QCOMPARE(v.Channel(), ViewChannel::Colour);
    for (ViewChannel c : {ViewChannel::Alpha, ViewChannel::Depth, ViewChannel::ObjectId}) QVERIFY(!Offered(v, c));
    // Before, the frame had an alpha of its own.
    v.ShowAfter(false);
    QVERIFY(Offered(v, ViewChannel::Alpha) && !Offered(v, ViewChannel::Depth));

    // The sample has them all; the digit keys choose them.
    edit::EditorWindow w;
    std::string why;
    QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_VERIFY_WITH_TIMEOUT(!w.Rendering() && !w.After().isNull(), 20000);
    for (ViewChannel c : {ViewChannel::Alpha, ViewChannel::Depth, ViewChannel::ObjectId, ViewChannel::MaterialId})
      QVERIFY(Offered(*w.View(), c));
    QTest::keyClick(&w, Qt::Key_3);
    QCOMPARE(w.View()->Channel(), ViewChannel::Depth);
    const QImage depth = w.After();
    int lo = 255, hi = 0;
    for (int y = 0; y < depth.height(); ++y)
      for (int x = 0; x < depth.width(); ++x) {
        const QRgb c = depth.pixel(x, y);
        QVERIFY(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
        lo = std::min(lo, qRed(c));
        hi = std::max(hi, qRed(c));
      }
    QCOMPARE(lo, 0);
    QCOMPARE(hi, 255);
    QTest::keyClick(&w, Qt::Key_1);
    QCOMPARE(w.View()->Channel(), ViewChannel::Colour);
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
      if (auto* tabs = dlg->findChild<QTabWidget*>()) tabs->setCurrentIndex(0);  // the glow's Rend page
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
        if (top->objectName() == "previewArea" && top->isVisible()) {
          shownWidth = top->findChild<QLabel*>("previewWindow")->width();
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

  void aRenderReadsTheSceneItWasAskedForWhileScenesAreReopened() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    // A flare that follows a light by name, rendered again and again while the scene and the
    // sequence are opened anew (which rebuild the host's nodes) with renders in flight.
    const QString scene = dir_ + "/light.json";
    {
      QFile f(scene);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(R"({"nodes": [{"name": "Key Light", "kind": "light", "color": [1, 0.9, 0.8],
                             "position": [-3.5, 3.2, -5]}]})");
    }
    edit::EditorWindow w;
    std::string why;
    QVERIFY2(w.OpenScene(scene.toStdString(), why), why.c_str());
    QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
    std::string find;
    const int flare = w.AddFilter(*cli::FindFilterClass(w.Classes(), "flare", find));
    auto* sources = dynamic_cast<JBinaryData*>(cli::FindItem(w.Queue()[flare].filter.filter->Data(), "Rend.Node Sources", why));
    QVERIFY2(sources, why.c_str());
    JSZList names;
    names.Append("Key Light");
    Interval valid = FOREVER;
    sources->SetValue(&names, 0, valid, CTRL_ABSOLUTE);
    for (int i = 0; i < 12; ++i) {
      w.RenderNow();
      QTest::qWait(2);
      QVERIFY(w.OpenScene(scene.toStdString(), why));
      QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
    }
    // A render asked for once the scenes settle, waited for until it (or a newer one) is shown.
    QTest::qWait(200);
    QSignalSpy shown(&w, &edit::EditorWindow::rendered);
    w.RenderNow();
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() > 0 && !w.Rendering(), 20000);
    QVERIFY(w.After() != w.Before());  // the flare found its light
  }

  void theWindowFitsTheScreenAndItsCommandsFollowWhatIsGoingOn() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    edit::EditorWindow w;
    theHold.ClearUndo();
    std::string why;
    QVERIFY(w.OpenSequence((dir_ + "/frames/sample.%04d.exr").toStdString(), "", why));
    // Until the first frame is read the view says so.
    QVERIFY(w.findChild<QLabel*>("frameImage")->text().startsWith("Reading frame 1"));
    std::string find;
    w.AddFilter(*cli::FindFilterClass(w.Classes(), "glow", find));
    w.show();
    const QRect screen = w.screen()->availableGeometry();
    QVERIFY(w.width() <= screen.width() && w.height() <= screen.height());
    auto* stop = w.findChild<QAction*>("stopSequence");
    QVERIFY(stop && !stop->isEnabled());  // nothing renders
    QAction* undo = ActionOf(w, "Undo");
    SetUpWith(w, 0, [&](JGenericFilterDlg* dlg) {
      QVERIFY(dlg->width() <= screen.width() && dlg->height() <= screen.height());
      QVERIFY(!undo->isEnabled());
      // A drag as the dialog's first edit: the main window's Undo follows once it is filed.
      HSpinner* s = nullptr;
      for (int p = 0; p < dlg->NumPages() && !s; ++p)
        for (int i = 0; i < dlg->Page(p)->NumViews() && !s; ++i)
          if (auto* v = dynamic_cast<JFloatSpinner*>(dlg->Page(p)->View(i))) s = v->Spinner();
      QVERIFY(s);
      s->BeginDrag();
      s->DragBy(5);
      s->EndDrag(false);
      QVERIFY(undo->isEnabled());
    });
    QSignalSpy written(&w, &edit::EditorWindow::sequenceWritten);
    w.RenderSequence((dir_ + "/stop.%04d.exr").toStdString());
    QVERIFY(stop->isEnabled());
    QVERIFY(written.wait(60000));
    QVERIFY(!stop->isEnabled());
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

  void aQuickRenderGivesTheBytesOfARenderFromTheFile() {
    if (qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX")) QSKIP("screenshots only");
    // Quick renders start from the frame as read before and from what the queue's first filters
    // made of it: after each edit, a time change and a file written again, the colour must be
    // what a render from the file gives.
    namespace fs = std::filesystem;
    const fs::path kept = fs::path(dir_.toStdString()) / "kept";
    fs::create_directories(kept);
    for (const char* frame : {"0001", "0002"})
      fs::copy_file(fs::path(dir_.toStdString()) / "frames" / (std::string("sample.") + frame + ".exr"),
                    kept / (std::string("sample.") + frame + ".exr"), fs::copy_options::overwrite_existing);
    edit::EditorWindow w;
    std::string why;
    QVERIFY(w.OpenSequence((kept / "sample.%04d.exr").string(), "", why));
    for (const char* name : {"glow", "hilight", "focus"}) QVERIFY(w.AddFilter(*cli::FindFilterClass(w.Classes(), name, why)) >= 0);
    const auto set = [&](int i, const char* path, const char* value) {
      return cli::SetItemValue(cli::FindItem(w.Queue()[i].filter.filter->Data(), path, why), 0, value, why);
    };
    QByteArray previous;
    const auto same = [&](const char* what) {
      if (!RenderAgain(w, true)) return QString("%1: no quick render").arg(what);
      const QByteArray quick = AfterBytes(w);
      if (!RenderAgain(w, false)) return QString("%1: no render from the file").arg(what);
      if (quick.isEmpty() || quick != AfterBytes(w)) return QString("%1: the quick render differs").arg(what);
      if (quick == previous) return QString("%1: the picture did not change").arg(what);
      previous = quick;
      return QString();
    };
    QCOMPARE(same("first"), QString());
    QVERIFY(set(2, "Horiz Focal Loss", "12"));  // the last filter, over the two before it kept
    QCOMPARE(same("focus"), QString());
    QVERIFY(set(2, "Horiz Focal Loss", "6"));
    QCOMPARE(same("focus again"), QString());
    QVERIFY(set(1, "Rend.Angle", "10"));  // a kept filter changed: its result is stale
    QCOMPARE(same("hilight"), QString());
    QVERIFY(set(0, "Rend.Size", "14"));
    QCOMPARE(same("glow"), QString());
    w.SetFrameIndex(1);
    QCOMPARE(same("frame 2"), QString());
    w.SetFrameIndex(0);
    QCOMPARE(same("frame 1"), QString());
    // Frame 1's file now holds frame 2: read again, not taken from what was read.
    fs::copy_file(kept / "sample.0002.exr", kept / "sample.0001.exr", fs::copy_options::overwrite_existing);
    QCOMPARE(same("frame 1 written again"), QString());
  }
};

QTEST_MAIN(EditorTest)
#include "ui_editor_test.moc"
