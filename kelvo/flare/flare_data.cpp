// The flare's parameter nodes other than the secondaries (those are in flare_sets.cpp), the
// descriptors of all fourteen node classes, their factories and the flare's settings file.
#include "kelvo/flare/flare_data.h"

#include "kelvo/flare/flare_children.h"
#include "kelvo/plugin.h"
#include "kelvo/tree_build.h"

using namespace kvtree;

namespace {

// The five gradients of a radial element, named as every element names them (44..48).
void ElementGradients(JDataNode* node, int firstResource) {
  for (int i = 0; i < 5; ++i) Gradient(node, firstResource + i, 44 + i);
}

// The two composite modes that end every radial element: colour, then transparency.
void CompositeModes(JDataNode* node, float mode) {
  Float(node, mode);
  Float(node, mode);
}

// Star and streak share one layout; only names, defaults and resources differ.
struct SpikeDefaults {
  int firstName;  // Size; Quantity .. Taper follow
  float size, quantity, width;
  int firstResource;
};

void BuildSpike(JDataNode* node, const SpikeDefaults& d) {
  Float(node, d.size, d.firstName);
  Float(node, d.quantity, d.firstName + 1);
  Float(node, 0, d.firstName + 2);   // Hue %
  Float(node, 10, d.firstName + 3);  // Sharpness
  Float(node, 0, d.firstName + 4);   // Angle
  Float(node, d.width, d.firstName + 5);
  Float(node, 0, d.firstName + 6);  // Taper
  Float(node, 0);                   // star: Random; streak: Axial Align
  Float(node, 0);                   // Auto Rotate
  ElementGradients(node, d.firstResource);
  CompositeModes(node, 2);  // "Low Value"
}

}  // namespace

KVFlare_Data::KVFlare_Data(int loading) {
  // Built for loading: the stream or a clone supplies every child.
  if (loading) return;
  Text(this, KVLoadString(10));
  Append(this, new KVFlare_Rend_Data(0), 0);
  Append(this, new KVFlare_Aux_Data(0), 0);
}

KVFlare_Rend_Data::KVFlare_Rend_Data(int loading) {
  if (loading) return;
  Float(this, 2001, 11);  // Seed
  Float(this, 30, 12);    // Size
  Float(this, 0, 13);     // Hue %
  Float(this, 0);         // Apply Hue Globally
  Text(this, nullptr);    // source node names
  Float(this, 0, 14);     // Angle
  Float(this, 0);         // secondaries follow the angle
  Float(this, 100, 15);   // Intensity
  Float(this, 0, 16);     // Squeeze
  Float(this, 100, 17);   // Brighten
  Float(this, 0);
  Float(this, 0, 18);  // Dist Fade
  Float(this, 0);
  Float(this, 0, 19);  // Center Fade
  Float(this, 0, 20);  // Dist Blur
  Float(this, 0, 50);  // Dist Blur Intensity
  Float(this, 0, 21);  // Soften
  Append(this, new KVFlare_Prefs_Data(0), 22);
  Append(this, new KVFlare_Glow_Data(0), 23);
  Append(this, new KVFlare_Ring_Data(0), 24);
  Append(this, new KVFlare_AutoSec_Base(0), 25);
  Append(this, new KVFlare_ManSec_Base(0), 26);
  Append(this, new KVFlare_Rays_Data(0), 27);
  Append(this, new KVFlare_Star_Data(0), 28);
  Append(this, new KVFlare_Streak_Data(0), 29);
  Append(this, new KVFlare_Inferno_Data(0), 30);
  Float(this, 0);  // reserved
  Float(this, 0);  // Hide behind geometry

  // Hidden itself but never its subtree: the root adds it unnamed, which would hide the tree.
  SetBypassThis(1);
  SetBypassThisMask(1);
  SetBypassTreeMask(0);
  SetBypassTree(0);
  SetBypassTreeMask(1);
}

KVFlare_Aux_Data::KVFlare_Aux_Data(int loading) {
  if (loading) return;
  Float(this, 0);  // "Preview"
  Float(this, 0);  // "RQ Queue"
  // The thumbnails' check boxes: Glow, Ring, ASec, MSec, Rays, Star, Streak, Inferno.
  for (float show : {1, 1, 0, 1, 1, 0, 0, 0}) Float(this, show);
  Float(this, 1);  // Affect Alpha
  Float(this, 0);  // Affect Z Buffer
  Float(this, 0);  // selected tab
}

KVFlare_Prefs_Data::KVFlare_Prefs_Data(int loading) {
  if (loading) return;
  Float(this, 0, 31);   // Motion Blur
  Float(this, 10, 32);  // Occlusion Radius
  Float(this, 0);       // reserved
  Gradient(this, 142, 33);
  // The grid: Render and Off Scene, then (all rows but Brighten's) Squeeze and Inferno, then the
  // row's named occlusion.
  struct Row {
    float on;
    int occlusionName;
  };
  constexpr Row kRows[flare::kElementRows] = {{0, 34}, {1, 35}, {1, 36}, {0, 37}, {1, 38}, {1, 39}, {0, 40}, {0, 41}};
  for (int r = 0; r < flare::kElementRows; ++r) {
    Float(this, kRows[r].on);
    Float(this, kRows[r].on);
    if (r != flare::kRowBrighten) {
      Float(this, 0);
      Float(this, 0);
    }
    Float(this, 100, kRows[r].occlusionName);
  }
}

KVFlare_Glow_Data::KVFlare_Glow_Data(int loading) {
  if (loading) return;
  Float(this, 45, 42);  // Size
  Float(this, 0, 43);   // Hue %
  ElementGradients(this, 143);
  CompositeModes(this, 0);
}

KVFlare_Ring_Data::KVFlare_Ring_Data(int loading) {
  if (loading) return;
  Float(this, 31, 49);    // Size
  Float(this, 3.5f, 51);  // Thickness
  Float(this, 0, 52);     // Hue %
  ElementGradients(this, 148);
  CompositeModes(this, 0);
}

KVFlare_Rays_Data::KVFlare_Rays_Data(int loading) {
  if (loading) return;
  Float(this, 110, 66);   // Size
  Float(this, 125, 67);   // Number
  Float(this, 0, 68);     // Hue
  Float(this, 9.9f, 69);  // Sharpness
  Float(this, 0, 70);     // Angle
  Float(this, 0);         // Group
  Float(this, 0);         // Auto Rotate
  ElementGradients(this, 153);
  CompositeModes(this, 0);
}

KVFlare_Star_Data::KVFlare_Star_Data(int loading) {
  if (loading) return;
  BuildSpike(this, {71, 125, 8, 5, 198});
}

KVFlare_Streak_Data::KVFlare_Streak_Data(int loading) {
  if (loading) return;
  BuildSpike(this, {78, 250, 2, 10, 203});
}

KVFlare_Inferno_Data::KVFlare_Inferno_Data(int loading) {
  if (loading) return;
  Float(this, 0);  // kind: Gaseous
  Float(this, 1);  // the hidden quality button
  Float(this, 0);  // Lock Effect
  Float(this, 0);  // Lock Noise
  Float(this, 10, 85);
  Float(this, 0, 86);
  Float(this, 3, 87);
  Float(this, 12789, 94);  // Inferno Seed: its text's id is out of order
  Float(this, 10, 88);
  Float(this, 1, 89);
  Float(this, 50, 90);
  Float(this, 100, 91);
  Float(this, 50, 92);
  Float(this, 100, 95);
  Gradient(this, 208, 93);
}

// ---- descriptors

#define KV_FLARE_DESC(Class, a, b)                                                                        \
  JClassDescBase* Class::Desc() {                                                                         \
    static JClassDesc<Class, ReferenceTargetRTTI> cd(0, #Class, REF_TARGET_CLASS_ID, Class_ID(a, b), ""); \
    return &cd;                                                                                           \
  }                                                                                                       \
  Class* Create_##Class() { return JCreateInstance<Class>(REF_TARGET_CLASS_ID, Class::Desc()->ClassID()); }

KV_FLARE_DESC(KVFlare_Rend_Data, 0x446d5905, 0x1c830aac)
KV_FLARE_DESC(KVFlare_Aux_Data, 0x75bf5f08, 0x72c36c82)
KV_FLARE_DESC(KVFlare_Data, 0x7f3540f5, 0x149b2862)
KV_FLARE_DESC(KVFlare_Prefs_Data, 0x20f75595, 0x08ce5656)
KV_FLARE_DESC(KVFlare_Glow_Data, 0x2f975dd3, 0x5639342b)
KV_FLARE_DESC(KVFlare_Ring_Data, 0x4def6e61, 0x6b6c0316)
KV_FLARE_DESC(KVFlare_AutoSec_Base, 0x766d3658, 0x315131a9)
KV_FLARE_DESC(KVFlare_ManSec_Base, 0x6963084b, 0x63f42549)
KV_FLARE_DESC(KVFlare_Rays_Data, 0x723756bd, 0x2c8d23aa)
KV_FLARE_DESC(KVFlare_Star_Data, 0x364b25d2, 0x76a8435b)
KV_FLARE_DESC(KVFlare_Streak_Data, 0x250e39ee, 0x53107615)
KV_FLARE_DESC(KVFlare_Inferno_Data, 0x7480730a, 0x61e50999)
KV_FLARE_DESC(KVFlare_AutoSec_Data, 0x31725adf, 0x5c2d5c2d)
KV_FLARE_DESC(KVFlare_ManSec_Data, 0x33fa1411, 0x2b2a08b7)

#undef KV_FLARE_DESC

const SettingsFileType kFlareSettingsFile = {"Solvane Flare files (*.kvf)", "kvf", "Save Kelvo Flare Settings",
                                             "Load Kelvo Flare Settings", "\\zentha\\plugins\\kelvo"};
