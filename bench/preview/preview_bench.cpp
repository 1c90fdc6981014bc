// The setup dialog's preview, offscreen: one 320 x 240 preview of each filter at its defaults
// over the default background (all cores), and a spinner dragged at 60 changes a second for 5 s
// in a real setup dialog, each change restarting the preview: the longest the user-interface
// thread went without handling an event. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <string>

#include "filter_queue.h"
#include "host/classdesc.h"
#include "host/qt/custctl.h"
#include "host/qt/spinner.h"
#include "setting_captions.h"
#include "tavrin/data/leaf.h"
#include "tavrin/view/filter_preview_wnd.h"
#include "tavrin/view/generic_dialog.h"
#include "tavrin/view/generic_preview.h"
#include "tavrin/view/preview_background.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_dialog.h"
#include "tavrin/view/view_kinds.h"
#include "tree_text.h"

namespace {

std::vector<cli::FilterClass>* gClasses = nullptr;

cli::QueuedFilter Make(const char* name) {
  std::string why;
  const cli::FilterClass* cls = cli::FindFilterClass(*gClasses, name, why);
  cli::QueuedFilter f;
  if (cls) cli::CreateFilter(*cls, f, why);
  return f;
}

JDataLeafBase* Leaf(JFilterBase* f, const char* path) {
  std::string why;
  auto* leaf = dynamic_cast<JDataLeafBase*>(cli::FindItem(f->Data(), path, why));
  if (!leaf) leaf = dynamic_cast<JDataLeafBase*>(cli::FindItem(f->Data(), std::string("Aux.") + path, why));
  return leaf;
}

class Dlg : public JViewModelessBase {
 protected:
  void BuildControls() override {
    auto* w = new QWidget(this);
    SetControlId(w, 1270);
    w->setFixedSize(322, 242);
  }
};

// One synchronous render of the preview per iteration: clone, background, filter, copy out.
void BM_DialogPreview(benchmark::State& state, const char* name) {
  cli::QueuedFilter f = Make(name);
  JDataLeafBase* on = Leaf(f.filter, "Preview");
  if (!f.filter || !on) {
    state.SkipWithError("no filter");
    return;
  }
  on->SetValue(0, 1.0f);
  Dlg dlg;
  auto* wnd = JFilterPreviewWnd::Create(f.filter, f.filter->Data(), 1270, on, Leaf(f.filter, "RQ Queue"));
  wnd->SetDefaultBack(std::string(name) == "flare" ? nullptr : &JKelvoDefaultBack);
  dlg += wnd;
  dlg.InitDialog();
  for (auto _ : state) {
    wnd->UpdateView(0, nullptr);
    if (wnd->LastResult() != 0) state.SkipWithError("render failed");
  }
  state.counters["goal_ms"] = std::string(name) == "flare" ? 25 : 15;
}

// The drag: a timer at 60 Hz moves the glow's Size spinner one step, as the spinner's arrows do;
// every event the user-interface thread handles is stamped, the longest gap kept.
class GapWatch : public QObject {
 public:
  static constexpr qint64 kSettle = 40'000'000;
  QElapsedTimer clock;
  qint64 last = -1, longest = 0;
  long events = 0;
  bool eventFilter(QObject*, QEvent*) override {
    const qint64 now = clock.nsecsElapsed();
    // From the drag's second tick on: the dialog's first paint is not part of the drag.
    if (last >= 0 && now > kSettle) longest = std::max(longest, now - last);
    last = now;
    ++events;
    return false;
  }
};

void BM_SpinnerDragRestartsPreview(benchmark::State& state) {
  for (auto _ : state) {
    cli::QueuedFilter glow = Make("glow");
    Leaf(glow.filter, "Preview")->SetValue(0, 1.0f);
    JDataLeafBase* size = Leaf(glow.filter, "Rend.Size");
    GapWatch watch;
    int restarts = 0, renders = 0;
    QTimer::singleShot(0, [&] {
      auto* dlg = dynamic_cast<JGenericFilterDlg*>(JOpenSetupDialog(glow.filter));
      if (!dlg) return;
      dlg->show();
      HSpinner* spin = nullptr;
      for (int p = 0; p < dlg->NumPages() && !spin; ++p)
        for (int i = 0; i < dlg->Page(p)->NumViews(); ++i)
          if (auto* v = dynamic_cast<JFloatSpinner*>(dlg->Page(p)->View(i)); v && v->Data() == size) spin = v->Spinner();
      JFilterPreviewWnd* wnd = dlg->Preview()->Window();
      const int before = wnd->RenderCount();
      auto* tick = new QTimer(dlg);
      tick->setInterval(1000 / 60);
      int step = 0;
      watch.clock.start();
      qApp->installEventFilter(&watch);
      spin->BeginDrag();
      QObject::connect(tick, &QTimer::timeout, dlg, [&, dlg, tick, wnd, spin, before] {
        spin->Step(step++ % 40 < 20 ? 1 : -1);
        ++restarts;
        if (watch.clock.elapsed() < 5000) return;
        tick->stop();
        spin->EndDrag(false);
        qApp->removeEventFilter(&watch);
        while (wnd->Rendering()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        renders = wnd->RenderCount() - before;
        SendMessage(dlg, WM_COMMAND, MAKEWPARAM(1, 0), 0);
      });
      tick->start();
    });
    glow.filter->ShowControl(nullptr);
    state.counters["longest_gap_ms"] = watch.longest / 1e6;
    state.counters["events"] = static_cast<double>(watch.events);
    state.counters["changes"] = restarts;
    state.counters["renders"] = renders;
    state.counters["goal_ms"] = 30;
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  std::string err;
  PluginLoader::LoadFolder(KELVO_PLUGIN_DIR, &err);
  std::vector<cli::FilterClass> classes = cli::FilterClasses();
  gClasses = &classes;
  JInstallFilterDialogs();
  edit::InstallSettingCaptions();
  for (const char* name : {"glow", "hilight", "focus", "flare"})
    benchmark::RegisterBenchmark((std::string("DialogPreview/") + name).c_str(), BM_DialogPreview, name)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SpinnerDrag/PreviewRestarts", BM_SpinnerDragRestartsPreview)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
