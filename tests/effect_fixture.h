#pragma once
// Shared by the glow and hilight tests: small frames built in memory, tree edits, and the checks
// of a render node's default children and their stream round trip.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "host/bitmap.h"
#include "kelvo/toolkit/effect_frame.h"
#include "kelvo/toolkit/selection.h"
#include "render_fixture.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"
#include "tavrin/gradient/flagctl.h"
#include "tavrin/gradient/gradctl.h"

namespace effect_test {

struct RefDeleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};

inline std::size_t At(int x, int y, int w) { return static_cast<std::size_t>(y) * w + x; }

inline void SetFloat(JDataNode* node, int child, float v) {
  dynamic_cast<JDataLeafBase*>((*node)(child))->SetValue(0, v);
}
inline void SetColour(JDataNode* node, int child, Point3 v) {
  dynamic_cast<JDataLeafBase*>((*node)(child))->SetValue(0, v);
}

// A black, transparent frame with object-id and depth channels; Paint marks object pixels.
struct Frame {
  Frame(int w, int h) : bm(w, h) {
    bm.Fill(0, 0, 0, 0);
    bm.CreateChannels(BMM_CHAN_NODE_ID | BMM_CHAN_Z);
  }
  void Paint(int x, int y, BMM_Color_64 c, USHORT id = 1, float z = BMM_NO_Z) {
    bm.PutPixels(x, y, 1, &c);
    static_cast<USHORT*>(bm.GetChannel(BMM_CHAN_NODE_ID))[At(x, y, bm.Width())] = id;
    static_cast<float*>(bm.GetChannel(BMM_CHAN_Z))[At(x, y, bm.Width())] = z;
  }
  void Fields(int firstOdd) {
    RenderInfo* ri = bm.AllocRenderInfo();
    ri->fieldRender = 1;
    ri->fieldOdd = firstOdd;
  }
  std::vector<BMM_Color_64> Pixels() { return FramePixels(bm); }
  Bitmap bm;
};

enum Kind { kF, kC, kG };
struct ChildDefault {
  Kind kind;
  float value;    // floats
  Point3 colour;  // colours; for gradients the colours of flag #1 (at 0) and flag #2 (at 1)
  Point3 colour2;
  const char* name;
};

inline const Point3 kRed(1, 0, 0), kWhite(1, 1, 1), kBlack(0, 0, 0), kBlue(0, 0, 1);
inline constexpr Point3 kNone{};

inline Point3 FlagColour(JGradCtlData* g, int i) {
  Point3 c;
  g->GetFlag(i)->GetColor(0, c);
  return c;
}
inline float FlagPos(JGradCtlData* g, int i) {
  float p = -1;
  g->GetFlag(i)->GetPos(0, p);
  return p;
}

// Whether two children hold the same kind and the same values at time 0.
inline void ExpectSameChild(JData* a, JData* b, int i) {
  SCOPED_TRACE(i);
  ASSERT_TRUE(a && b);
  if (auto* ga = dynamic_cast<JGradCtlData*>(a)) {
    auto* gb = dynamic_cast<JGradCtlData*>(b);
    ASSERT_NE(gb, nullptr);
    ASSERT_EQ(ga->GetFlagCount(), gb->GetFlagCount());
    EXPECT_EQ(ga->GetMode(), gb->GetMode());
    for (int f = 0; f < ga->GetFlagCount(); ++f) {
      EXPECT_EQ(FlagColour(ga, f), FlagColour(gb, f));
      EXPECT_EQ(FlagPos(ga, f), FlagPos(gb, f));
    }
    return;
  }
  auto* la = dynamic_cast<JDataLeafBase*>(a);
  auto* lb = dynamic_cast<JDataLeafBase*>(b);
  ASSERT_TRUE(la && lb);
  EXPECT_STREQ(a->GetCD()->ClassName(), b->GetCD()->ClassName());
  ASSERT_EQ(la->ValueDim(), lb->ValueDim());
  if (la->ValueDim() == 1) {
    EXPECT_EQ(la->GetFValue(0), lb->GetFValue(0));
    return;
  }
  Point3 pa, pb;
  la->GetValue(0, pa);
  lb->GetValue(0, pb);
  EXPECT_EQ(pa, pb);
}

// An effect's root: the unnamed description text, the render node, and the dialog-state node of
// class Aux with its three zeros.
template <class Aux>
void ExpectEffectRoot(JDataNode* root, const char* description) {
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Count(), 3);
  auto* text = dynamic_cast<JBinaryData*>(root->Child(0));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->GetText(), description);
  EXPECT_STREQ(root->GetName(0), "");
  auto* aux = dynamic_cast<Aux*>(root->Child(2));
  ASSERT_NE(aux, nullptr);
  ASSERT_EQ(aux->Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dynamic_cast<JFloatData*>(aux->Child(i))->GetFValue(0), 0.0f) << i;
}

// A render node's children against their table: kind, default at time 0, display name (for
// gradients the colours of the first two flags at 0 and 1), and the bypass marks every effect's
// render node carries.
inline void ExpectRendChildren(JDataNode* rend, const ChildDefault* table, int count) {
  ASSERT_NE(rend, nullptr);
  ASSERT_EQ(rend->Count(), count);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const ChildDefault& e = table[i];
    EXPECT_STREQ(rend->GetName(i), e.name);
    JData* c = rend->Child(i);
    switch (e.kind) {
      case kF: {
        auto* leaf = dynamic_cast<JFloatData*>(c);
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->GetFValue(0), e.value);
        break;
      }
      case kC: {
        auto* leaf = dynamic_cast<JColor3Data*>(c);
        ASSERT_NE(leaf, nullptr);
        Point3 v;
        leaf->GetValue(0, v);
        EXPECT_EQ(v, e.colour);
        break;
      }
      case kG: {
        auto* g = dynamic_cast<JGradCtlData*>(c);
        ASSERT_NE(g, nullptr);
        ASSERT_GE(g->GetFlagCount(), 2);
        EXPECT_EQ(FlagPos(g, 0), 0.0f);
        EXPECT_EQ(FlagPos(g, 1), 1.0f);
        EXPECT_EQ(FlagColour(g, 0), e.colour);
        EXPECT_EQ(FlagColour(g, 1), e.colour2);
        break;
      }
    }
  }
  EXPECT_EQ(rend->GetBypassThis(), 1);
  EXPECT_EQ(rend->GetBypassThisMask(), 1);
  EXPECT_EQ(rend->GetBypassTree(), 0);
  EXPECT_EQ(rend->GetBypassTreeMask(), 1);
}

// Gives every child a value of its own, so a shifted or dropped child shows after a round trip.
inline void MarkEveryChild(JDataNode* rend, const ChildDefault* table, int count) {
  for (int i = 0; i < count; ++i) {
    const float v = 0.25f + static_cast<float>(i);
    if (table[i].kind == kF) SetFloat(rend, i, v);
    if (table[i].kind == kC) SetColour(rend, i, Point3(v / 100, 0.5f, 0.125f));
    if (auto* g = dynamic_cast<JGradCtlData*>(rend->Child(i))) {
      g->GetFlag(0)->SetColor(0, Point3(v / 100, 0.25f, 0.75f));
      g->GetFlag(1)->SetPos(0, 0.5f + v / 200);
    }
  }
}

// The loaded node holds the same children as the saved one, under the table's names.
inline void ExpectSameChildren(JDataNode* saved, JDataNode* loaded, const ChildDefault* table, int count) {
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->Count(), count);
  for (int i = 0; i < count; ++i) {
    ExpectSameChild(saved->Child(i), loaded->Child(i), i);
    EXPECT_STREQ(loaded->GetName(i), table[i].name) << i;
  }
}

// Under the Perimeter filter every pixel's effect is the All filter's times 1 - the coverage of
// the selection (the block x0 .. x1 - 1, y0 .. y1 - 1) widened for the Perimeter filter; some
// pixels must lie where the coverage is partial.
inline void ExpectPerimeterAttenuation(const std::vector<BMM_Color_64>& all, const std::vector<BMM_Color_64>& perimeter,
                                       int w, int h, int x0, int y0, int x1, int y1, int partial) {
  std::vector<float> coverage(static_cast<std::size_t>(w) * h, 0.0f);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) coverage[At(x, y, w)] = 1;
  ASSERT_EQ(PerimeterCoverageMap(coverage.data(), MakeEffectFrame(w, h, 0, 0)), 1);
  int between = 0;
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    ASSERT_EQ(perimeter[i].r, static_cast<int>(static_cast<float>(all[i].r) * (1.0f - coverage[i]))) << i;
    between += coverage[i] > 0 && coverage[i] < 1 && all[i].r > 0;
  }
  EXPECT_GT(between, partial);
}

}  // namespace effect_test
