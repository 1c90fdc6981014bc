// The editor's main frame after an edit, offscreen, at 1080p with glow, hilight and focus queued:
// a spinner of one filter's setup dialog dragged at 60 changes a second for 2 s in a real
// EditorWindow, timed from the drag's last change to the picture the view shows after it, with
// quick renders off (renders wait for the changes to pause and start from the file) and on, in
// turns in the same run; beside it the steps a render of the frame takes (reading the file, the
// tree copies, each filter, the copies of the frame, the view's capture and display conversion).
// Run with QT_QPA_PLATFORM=offscreen (set when unset).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editor_window.h"
#include "filter_queue.h"
#include "frame_display.h"
#include "frame_file.h"
#include "frame_renderer.h"
#include "frame_view.h"
#include "host/anim_time.h"
#include "host/classdesc.h"
#include "host/interface.h"
#include "host/qt/spinner.h"
#include "queue_file.h"
#include "sample_render.h"
#include "scene.h"
#include "setting_captions.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/memblock.h"
#include "tavrin/data/stream.h"
#include "tavrin/view/generic_dialog.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_kinds.h"
#include "tree_text.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// The queue and the spinner dragged in each filter's dialog.
struct Dragged {
  const char* filter;
  const char* setting;
};
constexpr Dragged kQueue[] = {{"glow", "Rend.Size"}, {"hilight", "Rend.Angle"}, {"focus", "Horiz Focal Loss"}};

std::string gPattern;  // the 1080p sample frame, as a one-frame sequence

bool MakeFrame(std::string& why) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "kelvo-edit-bench";
  std::error_code ec;
  fs::create_directories(dir, ec);
  gPattern = (dir / "sample1080.####.exr").string();
  const std::string path = (dir / "sample1080.0001.exr").string();
  if (fs::is_regular_file(path, ec)) return true;
  cli::Scene scene;
  if (!cli::ParseScene(cli::DefaultSampleScene(), scene, why)) return false;
  scene.width = kWidth;
  scene.height = kHeight;
  std::fprintf(stderr, "rendering the %dx%d sample frame into %s\n", kWidth, kHeight, path.c_str());
  return cli::RenderSampleFrame(scene, 1, path, why);
}

JDataLeafBase* Leaf(JData* tree, const char* path) {
  std::string why;
  return dynamic_cast<JDataLeafBase*>(cli::FindItem(tree, path, why));
}

HSpinner* SpinnerOf(JGenericFilterDlg* dlg, JDataLeafBase* leaf) {
  for (int p = 0; p < dlg->NumPages(); ++p)
    for (int i = 0; i < dlg->Page(p)->NumViews(); ++i)
      if (auto* v = dynamic_cast<JFloatSpinner*>(dlg->Page(p)->View(i)); v && v->Data() == leaf) return v->Spinner();
  return nullptr;
}

// A window over the frame with the queue, its first picture shown.
std::unique_ptr<edit::EditorWindow> OpenWindow(bool quick, std::string& why) {
  auto w = std::make_unique<edit::EditorWindow>();
  w->SetQuickRenders(quick);
  if (!w->OpenSequence(gPattern, "", why)) return nullptr;
  for (const Dragged& d : kQueue) {
    const cli::FilterClass* cls = cli::FindFilterClass(w->Classes(), d.filter, why);
    if (!cls || w->AddFilter(*cls) < 0) return nullptr;
  }
  w->resize(1100, 700);
  w->show();
  QElapsedTimer clock;
  clock.start();
  while ((w->Rendering() || w->After().isNull()) && clock.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (w->After().isNull()) {
    why = "no first picture";
    return nullptr;
  }
  return w;
}

struct DragTimes {
  double latencyMs = -1;  // from the last change to the last picture shown
  int changes = 0, picturesDuring = 0;
};

// The drag in the setup dialog of the queue's filter i, as its arrows make it; the dialog is
// cancelled once nothing has been shown for a while.
DragTimes Drag(edit::EditorWindow& w, int i) {
  DragTimes t;
  QElapsedTimer clock;
  qint64 lastChange = -1, lastShown = -1, firstChange = -1;
  bool watching = true;
  std::vector<qint64> shownAt;  // counted against the drag's last change once it is known
  auto shown = QObject::connect(w.View(), &edit::FrameView::pictureShown, [&] {
    if (!watching) return;
    lastShown = clock.nsecsElapsed();
    if (firstChange >= 0) shownAt.push_back(lastShown);
  });
  JFilterBase* filter = w.Queue()[i].filter.filter;
  JDataLeafBase* leaf = Leaf(filter->Data(), kQueue[i].setting);
  QTimer::singleShot(0, [&, filter, leaf] {
    auto* dlg = dynamic_cast<JGenericFilterDlg*>(JOpenSetupDialog(filter));
    HSpinner* spin = dlg ? SpinnerOf(dlg, leaf) : nullptr;
    if (!spin) {
      if (dlg) SendMessage(dlg, WM_COMMAND, MAKEWPARAM(2, 0), 0);
      return;
    }
    auto* tick = new QTimer(dlg);
    tick->setInterval(1000 / 60);
    int step = 0;
    clock.start();
    spin->BeginDrag();
    QObject::connect(tick, &QTimer::timeout, dlg, [&, dlg, tick, spin]() mutable {
      if (clock.elapsed() < 2000) {
        lastChange = clock.nsecsElapsed();
        if (firstChange < 0) firstChange = lastChange;
        spin->Step(step++ % 40 < 25 ? 1 : -1);
        ++t.changes;
        return;
      }
      if (spin->IsDragging()) spin->EndDrag(false);
      // Settled: no render under way and nothing new for a second.
      if (w.Rendering() || clock.nsecsElapsed() - std::max(lastChange, lastShown) < 1'000'000'000) return;
      tick->stop();
      watching = false;
      SendMessage(dlg, WM_COMMAND, MAKEWPARAM(2, 0), 0);
    });
    tick->start();
  });
  w.SetUpFilter(i);
  QObject::disconnect(shown);
  for (qint64 at : shownAt) t.picturesDuring += at < lastChange;
  if (lastChange >= 0 && lastShown > lastChange) t.latencyMs = (lastShown - lastChange) / 1e6;
  // The cancel's own render out of the way before the next drag.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300 || (w.Rendering() && settle.elapsed() < 30000))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return t;
}

// The drag, quick renders off and on in turns (one window each, opened once), per filter.
void BM_DragToPicture(benchmark::State& state, int i, bool quick) {
  static std::unique_ptr<edit::EditorWindow> windows[2];
  std::string why;
  std::unique_ptr<edit::EditorWindow>& w = windows[quick];
  if (!w) w = OpenWindow(quick, why);
  if (!w) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<double> latencies;
  DragTimes last;
  for (auto _ : state) {
    last = Drag(*w, i);
    if (last.latencyMs < 0) {
      state.SkipWithError("no picture after the drag");
      return;
    }
    latencies.push_back(last.latencyMs);
    state.SetIterationTime(last.latencyMs / 1000);
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["latency_ms"] = latencies[latencies.size() / 2];
  state.counters["worst_ms"] = latencies.back();
  state.counters["changes"] = last.changes;
  state.counters["pictures_during"] = last.picturesDuring;
  state.counters["goal_ms"] = 100;
}

// The steps, each on the same frame.
struct Steps {
  cli::FrameFile file;
  std::vector<cli::QueuedFilter> filters;
  std::vector<JFilterBase*> plain;
};

Steps* GetSteps(std::string& why) {
  static std::unique_ptr<Steps> steps;
  if (steps) return steps.get();
  auto s = std::make_unique<Steps>();
  cli::ReadOptions read;
  if (!cli::ReadFrameFile(std::filesystem::path(gPattern).replace_filename("sample1080.0001.exr").string(), read,
                          s->file, why))
    return nullptr;
  Bitmap& bm = *s->file.bitmap;
  cli::FillRenderInfo(cli::Scene{}, 1, bm.Width(), bm.Height(), bm.Aspect(), *bm.AllocRenderInfo());
  const std::vector<cli::FilterClass>& classes = *new std::vector<cli::FilterClass>(cli::FilterClasses());
  for (const Dragged& d : kQueue) {
    const cli::FilterClass* cls = cli::FindFilterClass(classes, d.filter, why);
    cli::QueuedFilter f;
    if (!cls || !cli::CreateFilter(*cls, f, why)) return nullptr;
    s->plain.push_back(f.filter);
    s->filters.push_back(std::move(f));
  }
  steps = std::move(s);
  return steps.get();
}

template <class Fn>
void Step(benchmark::State& state, Fn fn) {
  std::string why;
  Steps* s = GetSteps(why);
  if (!s) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) fn(state, *s);
}

void BM_ReadFrame(benchmark::State& state) {
  Step(state, [](benchmark::State& st, Steps&) {
    cli::FrameFile ff;
    std::string why;
    if (!cli::ReadFrameFile(std::filesystem::path(gPattern).replace_filename("sample1080.0001.exr").string(), {}, ff,
                            why))
      st.SkipWithError(why.c_str());
  });
}

void BM_CopyFrame(benchmark::State& state) {
  Step(state, [](benchmark::State&, Steps& s) { benchmark::DoNotOptimize(edit::CopyBitmap(*s.file.bitmap)); });
}

void BM_TreeCopies(benchmark::State& state) {
  Step(state, [](benchmark::State&, Steps& s) {
    for (JFilterBase* f : s.plain) {
      auto* clone = dynamic_cast<JData*>(f->Data()->Clone(NoRemap()));
      clone->DeleteMe();
    }
  });
}

// What a quick render compares to find the filters that did not change: their settings streams.
void BM_SettingsStreams(benchmark::State& state) {
  Step(state, [](benchmark::State&, Steps& s) {
    for (JFilterBase* f : s.plain) std::unique_ptr<JMemBlock>(SaveRefMaker(f->Data()));
  });
}

void BM_Filter(benchmark::State& state, int i) {
  Step(state, [i](benchmark::State& st, Steps& s) {
    st.PauseTiming();
    std::unique_ptr<Bitmap> bm = edit::CopyBitmap(*s.file.bitmap);
    st.ResumeTiming();
    if (cli::RenderQueueOnBitmap({s.plain[i]}, bm.get(), 1, 1, 1, nullptr) >= 0) st.SkipWithError("failed");
  });
}

void BM_CaptureAfter(benchmark::State& state) {
  Step(state, [](benchmark::State& st, Steps& s) {
    st.PauseTiming();
    const edit::ViewFrame before = edit::CaptureView(*s.file.bitmap, true);
    std::unique_ptr<Bitmap> bm = edit::CopyBitmap(*s.file.bitmap);
    cli::RenderQueueOnBitmap({s.plain[0]}, bm.get(), 1, 1, 1, nullptr);
    st.ResumeTiming();
    benchmark::DoNotOptimize(edit::CaptureView(*bm, true, &before));
  });
}

void BM_Display(benchmark::State& state) {
  Step(state, [](benchmark::State&, Steps& s) {
    const edit::ViewFrame f = edit::CaptureView(*s.file.bitmap, true);
    static edit::DisplayTable table;
    std::string why;
    if (!table.Ready()) table.Build(0, false, why);
    benchmark::DoNotOptimize(edit::ViewImage(f, edit::ViewChannel::Colour, table));
  });
}

void BM_DisplayFit(benchmark::State& state) {
  Step(state, [](benchmark::State&, Steps& s) {
    const edit::ViewFrame f = edit::CaptureView(*s.file.bitmap, true);
    edit::DisplayTable table;
    std::string why;
    table.Build(0, false, why);
    const QImage img = edit::ViewImage(f, edit::ViewChannel::Colour, table);
    for (int k = 0; k < 1; ++k)
      benchmark::DoNotOptimize(QPixmap::fromImage(img.scaled(QSize(1000, 560), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  });
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  std::string why;
  PluginLoader::LoadFolder(KELVO_PLUGIN_DIR, &why);
  JInstallFilterDialogs();
  edit::InstallSettingCaptions();
  if (!MakeFrame(why)) {
    std::fprintf(stderr, "kelvo_edit_bench: %s\n", why.c_str());
    return 1;
  }
  const auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("EditStep/read_frame", BM_ReadFrame)->Unit(ms);
  benchmark::RegisterBenchmark("EditStep/copy_frame", BM_CopyFrame)->Unit(ms);
  benchmark::RegisterBenchmark("EditStep/tree_copies", BM_TreeCopies)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EditStep/settings_streams", BM_SettingsStreams)->Unit(benchmark::kMicrosecond);
  for (int i = 0; i < 3; ++i)
    benchmark::RegisterBenchmark((std::string("EditStep/filter/") + kQueue[i].filter).c_str(), BM_Filter, i)
        ->Unit(ms)
        ->UseRealTime();
  benchmark::RegisterBenchmark("EditStep/capture_after", BM_CaptureAfter)->Unit(ms);
  benchmark::RegisterBenchmark("EditStep/display", BM_Display)->Unit(ms);
  benchmark::RegisterBenchmark("EditStep/display_and_fit", BM_DisplayFit)->Unit(ms);
  // Off and on in turns, per filter, so both see the same load on the machine.
  for (int i = 0; i < 3; ++i)
    for (bool quick : {false, true})
      benchmark::RegisterBenchmark(
          (std::string("EditDrag/") + kQueue[i].filter + (quick ? "/quick" : "/waiting")).c_str(), BM_DragToPicture, i,
          quick)
          ->Unit(ms)
          ->UseManualTime()
          ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
