#pragma once
// Shared by the flare tests: class registration, the default tree and its leaves, the render
// state, and a 64 x 48 frame with the helpers that measure what was drawn on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "host/bitmap.h"
#include "host/control.h"
#include "host/interface.h"
#include "kelvo/flare/flare_children.h"
#include "kelvo/flare/flare_data.h"
#include "kelvo/flare/flare_draw.h"
#include "kelvo/flare/flare_render.h"
#include "kelvo/flare/flare_thumbnails.h"
#include "render_fixture.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/memblock.h"

namespace flare_test {

using namespace flare;

// ---- the tree

inline void RegisterFlareClasses() {
  static bool done = [] {
    RegisterKelvoClasses();
    return true;
  }();
  (void)done;
}

struct RefDeleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};
using Root = std::unique_ptr<KVFlare_Data, RefDeleter>;

inline Root NewTree() {
  RegisterFlareClasses();
  return Root(Create_KVFlare_Data());
}

// A node by child numbers from the root, without creating anything on the way.
inline JDataNode* At(JDataNode* root, std::initializer_list<int> path) {
  JDataNode* node = root;
  for (int i : path) node = node ? dynamic_cast<JDataNode*>(node->Child(i)) : nullptr;
  return node;
}

inline void SetLeaf(JDataNode* node, int child, float v) {
  auto* leaf = node ? dynamic_cast<JDataLeafBase*>(node->Child(child)) : nullptr;
  ASSERT_NE(leaf, nullptr) << child;
  leaf->SetValue(0, v);
}
inline float LeafValue(JDataNode* node, int child) {
  auto* leaf = node ? dynamic_cast<JDataLeafBase*>(node->Child(child)) : nullptr;
  return leaf ? leaf->GetFValue(0) : NAN;
}

// A default tree and its two set containers.
struct Containers {
  Root root = NewTree();
  KVFlare_AutoSec_Base* autoSecs = dynamic_cast<KVFlare_AutoSec_Base*>(At(root.get(), {kRootRend, kAutoSecondaries}));
  KVFlare_ManSec_Base* manSecs = dynamic_cast<KVFlare_ManSec_Base*>(At(root.get(), {kRootRend, kManSecondaries}));
};

// ---- the render state

struct StateDeleter {
  void operator()(FlareRenderState* s) const {
    FreeFlareRenderState(*s);
    delete s;
  }
};
using State = std::unique_ptr<FlareRenderState, StateDeleter>;

// ---- the frame

using Image = std::vector<BMM_Color_64>;

inline constexpr int kW = 64, kH = 48;
inline constexpr float kPi = std::numbers::pi_v<float>;

inline bool Lit(const BMM_Color_64& p) { return p.r || p.g || p.b; }
inline const BMM_Color_64& At(const Image& im, int x, int y) { return im[static_cast<std::size_t>(y) * kW + x]; }
inline int CountLit(const Image& im) { return static_cast<int>(std::count_if(im.begin(), im.end(), Lit)); }
inline int Differences(const Image& a, const Image& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += !(a[i] == b[i]);
  return n;
}
// The farthest lit pixel centre from (x, y).
inline double Reach(const Image& im, float x, float y) {
  double far = 0;
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i)
      if (Lit(At(im, i, j))) far = std::max(far, std::hypot(i + 0.5 - x, j + 0.5 - y));
  return far;
}
// The red-weighted centre of the pixels (their centres at i + 0.5) of rows parity, or all rows.
inline std::pair<double, double> Centroid(const Image& im, int parity = -1) {
  double sx = 0, sy = 0, sum = 0;
  for (int j = 0; j < kH; ++j)
    for (int i = 0; i < kW; ++i) {
      if (parity >= 0 && j % 2 != parity) continue;
      const double r = At(im, i, j).r;
      sx += r * (i + 0.5);
      sy += r * (j + 0.5);
      sum += r;
    }
  return {sx / sum, sy / sum};
}

// A default tree in an empty scene, and the ways the render tests set it up, evaluate it and draw.
class FlareRender : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterKelvoClasses();
    GetCOREInterface()->ClearScene();
    root.reset(Create_KVFlare_Data());
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override { GetCOREInterface()->ClearScene(); }

  JDataNode* Node(std::initializer_list<int> path) {
    JDataNode* node = root.get();
    for (int i : path) node = node ? dynamic_cast<JDataNode*>(node->Child(i)) : nullptr;
    return node;
  }
  JDataNode* Rend() { return Node({kRootRend}); }
  void Set(JDataNode* node, int child, float v) { dynamic_cast<JDataLeafBase*>(node->Child(child))->SetValue(0, v); }
  // The Prefs grid's Render column: only the listed rows are on.
  void RenderOnly(std::initializer_list<ElementRow> rows) {
    for (int r = 0; r < kElementRows; ++r)
      Set(Node({kRootRend, kPrefs}), PrefsRowStart(r), std::find(rows.begin(), rows.end(), r) != rows.end());
  }
  void Sources(std::initializer_list<const char*> names) {
    std::string list;
    for (const char* n : names) list.append(n).push_back('\0');
    list.push_back('\0');
    JMemBlock block;
    block.Copy(list.data(), static_cast<unsigned>(list.size()));
    Interval valid;
    dynamic_cast<JBinaryData*>(Rend()->Child(kSourceNames))->SetValue(&block, 0, valid, CTRL_ABSOLUTE);
  }
  State Evaluate() {
    State s(new FlareRenderState);
    InitFlareRenderState(*s);
    EXPECT_EQ(EvaluateFlareSettings(*s, root.get(), nullptr, nullptr, nullptr, kW, kH, 0), 1);
    return s;
  }
  static void Only(FlareRenderState& s, std::initializer_list<FlareElement> elements) {
    for (int& on : s.renderFlags) on = 0;
    for (FlareElement e : elements) s.renderFlags[e] = 1;
  }
  // One source's flare on a 64 x 48 frame without fields, from an empty accumulation.
  static Image Draw(FlareRenderState& s, float x, float y, HWND window = nullptr, const float* depth = nullptr,
                    FlareDrawResult* result = nullptr) {
    std::fill(s.accumulation.begin(), s.accumulation.end(), BMM_Color_64{});
    EffectFrame f = MakeEffectFrame(kW, kH, 0, 0);
    f.progressWindow = window;
    f.depth = depth;
    f.sourceX = f.referenceX = s.sourceX = x;
    f.sourceY = f.referenceY = s.sourceY = y;
    f.sourceDepth = f.referenceDepth = s.sourceDepth = -1000;
    const FlareDrawResult r = DrawFlare(s.accumulation.data(), f, s);
    if (result) *result = r;
    return Image(s.accumulation.begin(), s.accumulation.end());
  }

  Image Thumbnail(FlareThumbnail which) {
    Bitmap bm(kW, kH);
    bm.Fill(1, 2, 3, 4);
    EXPECT_EQ(RenderFlareThumbnail(which, &bm, root.get(), nullptr, 0, kW, kH, 1, nullptr), 1);
    return FramePixels(bm);
  }

  std::unique_ptr<KVFlare_Data, RefDeleter> root;
};

}  // namespace flare_test
