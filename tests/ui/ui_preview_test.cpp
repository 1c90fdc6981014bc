// The preview windows: synchronous first render, background restarts with their 200 ms settle,
// the resolution levels, failed renders, the filter preview's frame and default picture, the
// default background, closing while rendering, and screenshots at each level.
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "host/anim_time.h"
#include "tavrin/data/leaf.h"
#include "tavrin/filter/bitmap_util.h"
#include "tavrin/view/filter_preview_wnd.h"
#include "tavrin/view/generic_dialog.h"
#include "tavrin/view/generic_preview.h"
#include "tavrin/view/preview_background.h"
#include "tavrin/view/view_dialog.h"
#include "tree_text.h"
#include "ui_filters.h"

namespace {

// Ties a window to its control: Dlg gives this id to its one child and JViewWnd::Create gets the
// same number.
constexpr int kWndId = 1270;

// Makes the screenshot folder on each call, so no test has to prepare it. The suffix comes from
// the environment, which lets runs with different suffixes sit side by side; when unset it adds
// nothing.
QString Shot(const char* name) {
  QDir().mkpath(KELVO_SCREENSHOTS);
  return QStringLiteral("%1/%2%3.png").arg(KELVO_SCREENSHOTS, name, qgetenv("KELVO_SHOT_SUFFIX"));
}

// A dialog with one control for the window, of the given client size.
class Dlg : public JViewModelessBase {
 public:
  explicit Dlg(QSize size) : size_(size) {}
  QWidget* control = nullptr;

 protected:
  // The child gets a fixed size, so the image size a test expects follows from it: the frame takes
  // one pixel on each side, and a 42 x 32 control shows a 40 x 30 image.
  void BuildControls() override {
    control = new QWidget(this);
    SetControlId(control, kWndId);
    control->setFixedSize(size_);
  }

 private:
  QSize size_;
};

// What the image callback saw, and how it behaves: pixels coded by position; the first `slow`
// renders run until stopped (or 3 s).
struct Probe {
  // Atomic because the callback may write them on the render thread while the test reads them on
  // its own. `inside` is 1 only while a slow call is looping, which is how a test knows that a
  // render is under way.
  std::atomic<int> calls{0}, inside{0}, slow{0};
  std::atomic<int> w{0}, h{0};
  std::atomic<bool> onUi{false};
  // The thread that constructs the probe, here the test's own. The callback compares against it to
  // tell synchronous renders from background ones.
  QThread* ui = QThread::currentThread();
};

// Stands in for a real renderer. Red and green hold the column and row, cut to 8 bits (column 299
// reads 43), and blue holds the number of the call, so a pixel tells both where it came from and
// which render drew it.
int ProbeCallback(BMM_Color_24* out, void* user, TimeValue, int w, int h, float, HWND window) {
  auto* p = static_cast<Probe*>(user);
  // Counting starts at 1, so `slow` = 2 covers the first two calls. Tests set it after the
  // dialog's first render has used call 1, which leaves just call 2 slow.
  const int n = ++p->calls;
  p->w = w;
  p->h = h;
  p->onUi = QThread::currentThread() == p->ui;
  if (n <= p->slow) {
    p->inside = 1;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      int stop = 0;
      // The stop request is polled by message: the window writes its answer through the pointer in
      // the last argument.
      SendMessage(window, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&stop));
      // The 3 s limit keeps a stop that never arrives from hanging the test run.
      if (stop || timer.elapsed() > 3000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    p->inside = 0;
  }
  // A stopped call still fills its buffer and answers 1, so keeping those pixels off the screen is
  // up to the window.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[y * w + x] = {static_cast<unsigned char>(x), static_cast<unsigned char>(y), static_cast<unsigned char>(n)};
  return 1;
}

// Waits with the event loop running, so timers and messages the window depends on still get
// through. False means the window was still rendering at the end.
bool WaitIdle(JViewWnd* wnd, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (wnd->Rendering() && t.elapsed() < ms) QTest::qWait(5);
  // One more pass for events queued as the render ended; the state is then read again, since
  // handling them may have changed it.
  QCoreApplication::processEvents();
  return !wnd->Rendering();
}

// A window over a fresh leaf in a built dialog.
struct Rig {
  // The leaf belongs to the rig, which makes it here and deletes it in the destructor.
  JFloatData* leaf = Create_JFloatData();
  Probe probe;
  std::unique_ptr<Dlg> dlg;
  JViewWnd* wnd = nullptr;
  explicit Rig(QSize client, unsigned flags = JViewWnd::kUpdateThread) {
    dlg = std::make_unique<Dlg>(client);
    wnd = JViewWnd::Create(leaf, kWndId, &ProbeCallback, &probe);
    wnd->SetUpdateFlags(flags);
    *dlg += wnd;
  }
  // The dialog goes first, and the window with it, because the window is made over the leaf and
  // its callback writes to the probe. Both must outlive any render still running.
  ~Rig() {
    dlg.reset();
    leaf->DeleteMe();
  }
};

}  // namespace

// Each private slot is one test. Those about timing, sizes and results use a Rig with the probe
// callback, whose pixels are predictable; the others run real filters from filters_.
class PreviewTest : public QObject {
  Q_OBJECT
  UiFilters filters_;

 private slots:
  // Runs before the tests; if it fails, Qt Test runs none of them.
  void initTestCase() { QVERIFY(filters_.Load()); }

  void theFirstRenderIsSynchronousAndLaterOnesRunInTheBackground() {
    Rig rig(QSize(42, 32));
    QVERIFY(rig.dlg->InitDialog());
    QCOMPARE(rig.probe.calls.load(), 1);  // the dialog's first read
    QVERIFY(rig.probe.onUi.load());
    QVERIFY(rig.wnd->GetUpdateFlags() & JViewWnd::kUpdateDone);
    // Flag 4 stays whatever is set.
    QCOMPARE(rig.wnd->SetUpdateFlags(0) & JViewWnd::kUpdateDone, JViewWnd::kUpdateDone);
    QVERIFY(rig.wnd->GetUpdateFlags() & JViewWnd::kUpdateDone);
    rig.wnd->SetUpdateFlags(JViewWnd::kUpdateThread);
    rig.wnd->UpdateView(0, nullptr);
    QVERIFY(WaitIdle(rig.wnd));
    QCOMPARE(rig.probe.calls.load(), 2);
    QVERIFY(!rig.probe.onUi.load());
    int w = 0, h = 0;
    const auto img = rig.wnd->Image(&w, &h);
    QCOMPARE(w, 40);
    QCOMPARE(h, 30);
    // Row 5, column 7 of a 40-wide image: red is the column, and blue 2 shows that the second
    // render's pixels arrived.
    QCOMPARE(int(img[5 * 40 + 7].r), 7);
    QCOMPARE(int(img[5 * 40 + 7].b), 2);
    // Without flag 1 every render stays on this thread.
    rig.wnd->SetUpdateFlags(0);
    // No wait is needed before the checks: without the thread flag, UpdateView returns with the
    // render done.
    rig.wnd->UpdateView(0, nullptr);
    QVERIFY(rig.probe.onUi.load());
    QVERIFY(!rig.wnd->Rendering());
  }

  void threeChangesWithin200msStopTheRenderOnceAndRenderOnce() {
    Rig rig(QSize(22, 22));
    QVERIFY(rig.dlg->InitDialog());
    // Has to be set after InitDialog, or the synchronous first render would itself loop until its
    // 3 s limit.
    rig.probe.slow = 2;  // the next render (the second call) runs until it is stopped
    rig.wnd->UpdateView(0, nullptr);
    QElapsedTimer t;
    t.start();
    while (!rig.probe.inside && t.elapsed() < 2000) QTest::qWait(1);
    QVERIFY(rig.probe.inside);
    // Taken while the slow render is known to be inside the callback, so the differences below
    // cover only what the three changes cause.
    const int stops = rig.wnd->StopCount(), renders = rig.wnd->RenderCount();
    for (int i = 0; i < 3; ++i) {
      // The changes come at about 0, 50 and 100 ms, each within the settle time of the one before.
      // The first stops the running render and the others only put off the restart, which gives
      // one stop and one new render: call 3 in all.
      rig.wnd->UpdateView(i * GetTicksPerFrame(), nullptr);
      QTest::qWait(50);
    }
    QVERIFY(WaitIdle(rig.wnd));
    QCOMPARE(rig.wnd->StopCount() - stops, 1);
    QCOMPARE(rig.wnd->RenderCount() - renders, 1);
    QCOMPARE(rig.probe.calls.load(), 3);
    QCOMPARE(rig.wnd->LastResult(), 0);
    // The stopped render left nothing on screen: what shows is the last one's.
    int w = 0, h = 0;
    QCOMPARE(int(rig.wnd->Image(&w, &h)[0].b), 3);
  }

  // Each level halves the size given to the callback, rounding up: 201 rows become 101 at level 1
  // and 51 at level 2. The image shown stays 300 x 201 at every level.
  void resolutionLevelsRepeatOrCentreTheReducedImage() {
    // 300 x 201 inside the frame.
    Rig rig(QSize(302, 203), 0);
    struct Case {
      int level, noFit, rw, rh;
    };
    const Case cases[] = {{0, 0, 300, 201}, {1, 0, 150, 101}, {2, 0, 75, 51}, {1, 1, 150, 101}};
    QVERIFY(rig.dlg->InitDialog());
    for (const Case& c : cases) {
      rig.wnd->SetResolution(nullptr, c.level, c.noFit);
      int level = -1, noFit = -1;
      rig.wnd->GetResolution(nullptr, level, noFit);
      QCOMPARE(level, c.level);
      QCOMPARE(noFit, c.noFit);
      rig.wnd->UpdateView(0, nullptr);
      QCOMPARE(rig.probe.w.load(), c.rw);
      QCOMPARE(rig.probe.h.load(), c.rh);
      int w = 0, h = 0;
      const auto img = rig.wnd->Image(&w, &h);
      QCOMPARE(w, 300);
      QCOMPARE(h, 201);
      const int s = 1 << c.level;
      if (!c.noFit) {
        // Pixel (x, y) shows reduced pixel (x / s, y / s); the last row is cut at the bottom.
        for (int y : {0, 1, 2, 199, 200})
          for (int x : {0, 1, 3, 298, 299}) {
            // At level 1 the last row, 200, shows reduced row 100. That row appears once instead
            // of twice, since 101 x 2 is one more than 201.
            QCOMPARE(int(img[y * 300 + x].r), (x / s) & 255);
            QCOMPARE(int(img[y * 300 + x].g), (y / s) & 255);
          }
      } else {
        // At 150 x 101 the offsets are 75 and 50, so the pixel checked is column 79, row 53, which
        // must show reduced pixel (4, 3).
        const int ox = (300 - c.rw) / 2, oy = (201 - c.rh) / 2;
        QCOMPARE(int(img[(oy + 3) * 300 + ox + 4].r), 4);
        QCOMPARE(int(img[(oy + 3) * 300 + ox + 4].g), 3);
        const QPalette pal;
        QCOMPARE(int(img[0].r), pal.color(QPalette::Dark).red());                  // top row: shadow
        QCOMPARE(int(img[200 * 300 + 299].r), pal.color(QPalette::Light).red());   // bottom row: highlight
        QCOMPARE(int(img[100 * 300 + 2].r), pal.color(QPalette::Button).red());    // the face around it
      }
    }
    // The menu's commands: level 1:4, and the fit toggled.
    QVERIFY(rig.wnd->ResolutionMenu());
    // The loop left level 1 with the fit off, so this command moves to level 2 and the next one
    // turns the fit back on. The commands render by themselves: the probe ends at width 75 with no
    // UpdateView here.
    rig.wnd->WinProc(WM_COMMAND, JViewWnd::kCmdRes4, 0);
    int level = 0, noFit = 0;
    rig.wnd->GetResolution(nullptr, level, noFit);
    QCOMPARE(level, 2);
    rig.wnd->WinProc(WM_COMMAND, JViewWnd::kCmdFit, 0);
    rig.wnd->GetResolution(nullptr, level, noFit);
    QCOMPARE(noFit, 0);
    QCOMPARE(rig.probe.w.load(), 75);
  }

  void failedRendersKeepTheOldImageAndAnswerTheirCode() {
    Rig rig(QSize(12, 12), 0);
    QVERIFY(rig.dlg->InitDialog());
    int w = 0, h = 0;
    const auto before = rig.wnd->Image(&w, &h);
    QCOMPARE(w, 10);
    // A height of 2 is all frame, leaving no rows for the image.
    rig.dlg->control->setFixedSize(12, 2);  // zero height inside the frame
    rig.wnd->UpdateView(0, nullptr);
    QCOMPARE(rig.wnd->LastResult(), JViewWnd::kRenderZeroHeight);
    rig.dlg->control->setFixedSize(2, 12);
    rig.wnd->UpdateView(0, nullptr);
    QCOMPARE(rig.wnd->LastResult(), JViewWnd::kRenderZeroWidth);
    // A failed render leaves both the pixels and the reported size alone, so w is still 10
    // although the control has shrunk.
    QVERIFY(rig.wnd->Image(&w, &h) == before);
    QCOMPARE(w, 10);
    // A colour callback: u, v by the reduced size, channels rounded.
    rig.dlg->control->setFixedSize(6, 4);
    // Takes the place of the probe's pixel callback. The control is now 6 x 4, so the image is 4 x
    // 2, and pixel (3, 1) gets u = 3/4 and v = 1/2.
    rig.wnd->SetColorCallback([](void*, float u, float v) { return JViewColor{u, v, 0.5f, 1}; }, nullptr);
    rig.wnd->UpdateView(0, nullptr);
    QCOMPARE(rig.wnd->LastResult(), 0);
    const auto img = rig.wnd->Image(&w, &h);
    QCOMPARE(w, 4);
    QCOMPARE(int(img[1 * 4 + 3].r), 191);  // round(0.75 x 255)
    QCOMPARE(int(img[1 * 4 + 3].g), 128);  // round(0.5 x 255)
    QCOMPARE(int(img[0].b), 128);
  }

  void thePreviewFrameFollowsTheOutputsShape() {
    struct Case {
      int outW, outH;
      float aspect;
      int fw, fh;
    };
    // The shape is width x aspect / height: 720 x 0.9 / 486 is 4:3 and fills the area, while 1280
    // / 480 keeps the full width and takes 320 x 480 / 1280 = 120 rows. The tall case expects 179,
    // one less than the exact 180, so it is sensitive to how the function rounds.
    const Case cases[] = {{640, 480, 1.0f, 320, 240}, {720, 486, 0.9f, 320, 240}, {1280, 480, 1.0f, 320, 120},
                          {480, 640, 1.0f, 179, 240}};
    for (const Case& c : cases) {
      int fw = 0, fh = 0;
      JPreviewFrameSize(320, 240, c.outW, c.outH, c.aspect, &fw, &fh);
      QCOMPARE(fw, c.fw);
      QCOMPARE(fh, c.fh);
    }
  }

  void withoutACallbackThePreviewShowsTheFilterOnTheDefaultPicture() {
    cli::QueuedFilter glow = filters_.Make("glow");
    QVERIFY(glow.filter);
    std::string why;
    auto* on = dynamic_cast<JDataLeafBase*>(cli::FindItem(glow.filter->Data(), "Aux.Preview", why));
    auto* rq = dynamic_cast<JDataLeafBase*>(cli::FindItem(glow.filter->Data(), "Aux.RQ Queue", why));
    QVERIFY(on && rq);
    Dlg dlg(QSize(82, 62));
    auto* wnd = JFilterPreviewWnd::Create(glow.filter, glow.filter->Data(), kWndId, on, rq);
    dlg += wnd;
    // Switched off: zero bytes.
    QVERIFY(dlg.InitDialog());
    int w = 0, h = 0;
    auto img = wnd->Image(&w, &h);
    QCOMPARE(w, 80);
    QVERIFY(std::all_of(img.begin(), img.end(), [](BMM_Color_24 p) { return p == BMM_Color_24{}; }));
    // The image is read straight after this with no wait, so the change has to render before
    // SetValue returns.
    on->SetValue(0, 1.0f);  // the change renders again
    QCOMPARE(wnd->LastResult(), 0);
    img = wnd->Image(&w, &h);
    // The same filter by hand on the default picture.
    Bitmap* frame = nullptr;
    JCreateBitmap(frame, 80, 60, 1.0f);
    JFillDefault(frame);
    // The source and preview flag must be in place before Render. Both are undone afterwards, the
    // source before the bitmap is deleted, so the filter is not left pointing at it.
    glow.filter->SetSource(frame);
    glow.filter->SetPreviewFlags(1);
    QVERIFY(glow.filter->Render(nullptr));
    glow.filter->SetPreviewFlags(0);
    glow.filter->SetSource(nullptr);
    std::vector<BMM_Color_24> want(80 * 60);
    JCopyFit(want.data(), 80, 60, frame);
    JDeleteBitmap(frame);
    QVERIFY(img == want);
    QVERIFY(!wnd->QueueFrame());
  }

  void theDefaultBackgroundIsTheSampleFrameOrBlack() {
    cli::QueuedFilter focus = filters_.Make("focus");
    Bitmap* bm = nullptr;
    JCreateBitmap(bm, 64, 36, 1.0f);
    JSetPreviewBackFolder(KELVO_PLUGIN_DIR);
    QVERIFY(QString::fromStdString(JPreviewBackFile(focus.filter)).endsWith("Kelvo.exr"));
    QCOMPARE(JKelvoDefaultBack(bm, focus.filter, 0), 1);
    QVERIFY(bm->ChannelsPresent() & BMM_CHAN_Z);
    QVERIFY(bm->ChannelsPresent() & BMM_CHAN_NODE_ID);
    BMM_Color_64 px;
    bm->GetLinearPixels(32, 18, 1, &px);
    QVERIFY(px.r || px.g || px.b);
    // The RLA alone carries colour, alpha and depth.
    BitmapInfo bi;
    bi.SetName(KELVO_PLUGIN_DIR "/Kelvo.rla");
    Bitmap* rla = BitmapManager::Load(&bi);
    QVERIFY(rla);
    QVERIFY(rla->ChannelsPresent() & BMM_CHAN_Z);
    rla->DeleteThis();
    // No file: black and transparent, and still a success.
    JSetPreviewBackFolder(QDir::tempPath().toUtf8().constData());
    // Puts something other than black in the bitmap first, so the check below proves that the call
    // cleared it.
    bm->Fill(1, 2, 3, 4);
    QCOMPARE(JKelvoDefaultBack(bm, focus.filter, 0), 1);
    bm->GetLinearPixels(5, 5, 1, &px);
    QVERIFY(px == BMM_Color_64{});
    // The folder is set apart from any object, so it is put back here for the tests that follow.
    JSetPreviewBackFolder(nullptr);
    JDeleteBitmap(bm);
  }

  void closingWhileRenderingStopsTheThread() {
    Rig rig(QSize(22, 22));
    QVERIFY(rig.dlg->InitDialog());
    rig.probe.slow = 2;
    rig.wnd->UpdateView(0, nullptr);
    QElapsedTimer t;
    t.start();
    while (!rig.probe.inside && t.elapsed() < 2000) QTest::qWait(1);
    QVERIFY(rig.probe.inside);
    t.restart();
    rig.dlg.reset();  // the window goes with the dialog, stopping its render
    // Well under the callback's own 3 s limit, so a pass means the stop request ended the render
    // and not the timeout.
    QVERIFY(t.elapsed() < 1000);
    // Still readable because the probe belongs to the rig, not to the dialog just destroyed.
    QVERIFY(!rig.probe.inside);

    // The setup dialog: an edit made while its preview renders is kept by OK.
    cli::QueuedFilter glow = filters_.Make("glow");
    std::string why;
    auto* on = dynamic_cast<JDataLeafBase*>(cli::FindItem(glow.filter->Data(), "Aux.Preview", why));
    auto* size = dynamic_cast<JDataLeafBase*>(cli::FindItem(glow.filter->Data(), "Rend.Size", why));
    on->SetValue(0, 1.0f);
    // Queued before ShowControl, which blocks until the dialog closes; the lambda then runs from
    // the dialog's event loop.
    QTimer::singleShot(0, [&] {
      auto* dlg = dynamic_cast<JGenericFilterDlg*>(JOpenSetupDialog(glow.filter));
      QVERIFY(dlg && dlg->Preview());
      JFilterPreviewWnd* wnd = dlg->Preview()->Window();
      QVERIFY(wnd->GetUpdateFlags() & JViewWnd::kUpdateDone);
      const int renders = wnd->RenderCount();
      size->SetValue(dlg->GetTime(), 21.0f);
      QVERIFY(wnd->Rendering());  // in the background: the change came after the first render
      QCOMPARE(wnd->RenderCount(), renders);
      // Command 1 is OK, sent while the render is still going; command 2, used for the
      // screenshots, is Cancel.
      SendMessage(dlg, WM_COMMAND, MAKEWPARAM(1, 0), 0);
    });
    QCOMPARE(glow.filter->ShowControl(nullptr), 1);
    QCOMPARE(size->GetFValue(0), 21.0f);
  }

  void screenshotsOfThePreviewAtEachLevel() {
    for (const char* name : {"glow", "hilight", "focus", "flare"}) {
      cli::QueuedFilter f = filters_.Make(name);
      std::string why;
      auto* on = dynamic_cast<JDataLeafBase*>(cli::FindItem(f.filter->Data(), "Aux.Preview", why));
      // The preview switch is looked up under Aux first, then at the top level, since the filters
      // do not all keep it in the same place.
      if (!on) on = dynamic_cast<JDataLeafBase*>(cli::FindItem(f.filter->Data(), "Preview", why));
      QVERIFY2(on, name);
      on->SetValue(0, 1.0f);
      // Capturing by reference works because the lambda runs inside ShowControl below, while this
      // pass's filter and name still exist.
      QTimer::singleShot(0, [&] {
        auto* dlg = dynamic_cast<JGenericFilterDlg*>(JOpenSetupDialog(f.filter));
        QVERIFY(dlg && dlg->Preview());
        dlg->show();
        JFilterPreviewWnd* wnd = dlg->Preview()->Window();
        struct Level {
          int level, noFit;
          const char* tag;
        };
        for (const Level l : {Level{0, 0, "1_1"}, Level{1, 0, "1_2"}, Level{2, 0, "1_4"}, Level{1, 1, "1_2_centred"}}) {
          wnd->SetResolution(nullptr, l.level, l.noFit);
          wnd->UpdateView(dlg->GetTime(), nullptr);
          // The render may be in the background, so the grab has to wait for it or it could show
          // the previous level.
          QVERIFY(WaitIdle(wnd));
          QTest::qWait(20);
          QCOMPARE(wnd->LastResult(), 0);
          const QString file = QStringLiteral("preview_%1_%2").arg(name, l.tag);
          QVERIFY(dlg->Preview()->Page()->grab().save(Shot(file.toUtf8().constData())));
        }
        // Closes the dialog, which lets ShowControl return and the loop go on to the next filter.
        SendMessage(dlg, WM_COMMAND, MAKEWPARAM(2, 0), 0);
      });
      f.filter->ShowControl(nullptr);
    }
  }
};

// The test class is defined in this .cpp, so the moc output for it has to be included at the end.
QTEST_MAIN(PreviewTest)
#include "ui_preview_test.moc"
