// The four filters on the sample frames at 1080p and 4K: each render starts from the frame as
// read and runs through the filter's own entry, as the host calls it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench.h"
#include "frames.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_filter.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_children.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/toolkit/frame_buffer.h"
#include "kelvo/hilight/hilight_data.h"
#include "memory.h"
#include "tavrin/data/leaf.h"

namespace bench {

namespace {

struct FilterDeleter {
  void operator()(JFilterBase* f) const {
    if (f) f->DeleteThis();
  }
};
using FilterPtr = std::unique_ptr<JFilterBase, FilterDeleter>;

JDataNode* ChildNode(JDataNode* node, int child) {
  return node ? dynamic_cast<JDataNode*>(node->Child(child)) : nullptr;
}

bool SetLeaf(JDataNode* node, int child, float value) {
  auto* leaf = node ? dynamic_cast<JDataLeafBase*>(node->Child(child)) : nullptr;
  if (leaf) leaf->SetValue(0, value);
  return leaf != nullptr;
}

bool SetText(JDataNode* node, int child, const char* text) {
  auto* leaf = node ? dynamic_cast<JBinaryData*>(node->Child(child)) : nullptr;
  if (leaf) leaf->SetText(text);
  return leaf != nullptr;
}

// The scene's key light as the one source, every element but Brighten rendered.
bool FlareKeyLightAllElements(JDataNode* root) {
  JDataNode* rend = ChildNode(root, flare::kRootRend);
  if (!SetText(rend, flare::kSourceNames, "Key Light")) return false;
  JDataNode* prefs = ChildNode(rend, flare::kPrefs);
  for (int row = flare::kRowGlow; row <= flare::kRowStreak; ++row)
    if (!SetLeaf(prefs, flare::PrefsRowStart(row), 1)) return false;
  return true;
}

bool GlowGradientMode(JDataNode* root) {
  return SetLeaf(ChildNode(root, glow::kRend), glow::kColourMode, glow::kGradient);
}

template <int Loss>
bool FocusSceneBlur(JDataNode* root) {
  return SetLeaf(root, focus::kHorizLoss, Loss) && SetLeaf(root, focus::kVertLoss, Loss);
}

// As the demo: focused on the ball, with a range that fits the sample's few units of depth.
bool FocusOnTheBall(JDataNode* root) {
  return SetLeaf(root, focus::kMode, focus::kFocalNode) && SetText(root, focus::kNodeName, "Red Ball") &&
         SetLeaf(root, focus::kFocalRange, 2) && SetLeaf(root, focus::kFocalLimit, 6);
}

JFilterBase* NewFlare() { return Create_KVFlare_Filter(); }
JFilterBase* NewGlow() { return Create_KVGlow_Filter(); }
JFilterBase* NewHilight() { return Create_KVHilight_Filter(); }
JFilterBase* NewFocus() { return Create_KVFocus_Filter(); }

struct FilterCase {
  const char* name;
  JFilterBase* (*create)();
  bool (*configure)(JDataNode* root);  // null: the defaults
  int peerRadius;                      // the box blur it compares with; 0 for none
};

constexpr FilterCase kCases[] = {
    {"flare", NewFlare, FlareKeyLightAllElements, 0},   {"glow-pixel", NewGlow, nullptr, 0},
    {"glow-gradient", NewGlow, GlowGradientMode, 0},    {"hilight", NewHilight, nullptr, 0},
    {"focus-L3", NewFocus, FocusSceneBlur<3>, 3},       {"focus-L30", NewFocus, FocusSceneBlur<30>, 30},
    {"focus-L100", NewFocus, FocusSceneBlur<100>, 100}, {"focus-node", NewFocus, FocusOnTheBall, 0},
};

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};
// Half a second of renders: a slow 4K render is then timed once, and faster filters get more
// runs without making the whole program slow.
constexpr double kMinSeconds = 0.5;

// How much of the frame the last render changed: a filter that found nothing to do shows.
std::string ChangedShare(SampleFrame& frame) {
  const BMM_Color_64* now = frame.Image().Pixels();
  std::size_t changed = 0;
  for (std::size_t i = 0; i < frame.Pixels(); ++i) changed += !(now[i] == frame.file.before[i]);
  char text[48];
  std::snprintf(text, sizeof text, "%.1f%% of pixels changed", 100.0 * changed / frame.Pixels());
  return text;
}

void RunFilter(benchmark::State& state, const FilterCase& c, int width, int height) {
  std::string why;
  SampleFrame* frame = GetSampleFrame(width, height, why);
  if (!frame) return state.SkipWithError(why.c_str());
  FilterPtr filter(c.create());
  auto* root = filter ? dynamic_cast<JDataNode*>(filter->Data()) : nullptr;
  if (!root) return state.SkipWithError("the filter cannot be created");
  if (c.configure && !c.configure(root)) return state.SkipWithError("the filter's tree is not as expected");
  filter->SetSource(&frame->Image());
  filter->SetMask(nullptr);
  filter->SetFilterInfo(&frame->info);

  const double frameBytes = static_cast<double>(frame->Pixels()) * sizeof(BMM_Color_64);
  double peak = 0;
  // The first render starts from no kept blocks, so the peak counts every buffer it needs; the
  // later ones reuse the blocks as a sequence's frames do.
  frame_pool::Release();
  for (auto _ : state) {
    state.PauseTiming();
    frame->Restore();
    const std::size_t before = ResetHeapPeak();
    state.ResumeTiming();
    const BOOL ok = filter->Render(nullptr);
    const std::size_t top = HeapPeak();
    if (!ok) {
      state.SkipWithError("the render failed");
      break;
    }
    peak = std::max(peak, static_cast<double>(top - before) / frameBytes);
  }
  filter->SetSource(nullptr);
  filter->SetFilterInfo(nullptr);
  state.SetLabel(ChangedShare(*frame));
  frame->Restore();
  state.counters[kPeakFrames] = peak;
}

}  // namespace

void RegisterFilterBenchmarks() {
  for (const Size& size : kSizes)
    for (const FilterCase& c : kCases) {
      Row row;
      row.name = "Filter/" + std::string(c.name) + "/" + SizeName(size.height);
      row.pixels = static_cast<double>(size.width) * size.height;
      if (c.peerRadius) row.peer = "OpenCV/blur/r" + std::to_string(c.peerRadius) + "/" + SizeName(size.height);
      row.floor = MemcpyRow(size.height);
      row.memory = true;
      AddRow(row, [&c, size](benchmark::State& state) {
        RunFilter(state, c, size.width, size.height);
      })->MinTime(kMinSeconds);
    }
}

}  // namespace bench
