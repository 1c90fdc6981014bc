/*
 * Supplies the captions and ranges of the hilight's parameters as a constant table keyed by tree
 * path. The first number of a path is the root's child and the second is the child below it, so
 * "1.35" is the size in the render settings. Rows begin at 18 because the earlier children are
 * shared with the glow; SelectionCaptions() is linked in for them. Renumbering a child means
 * changing its key here too.
 */
#include "kelvo/hilight/hilight_captions.h"

#include <iterator>

#include "kelvo/glow/glow_captions.h"

namespace {

constexpr const char* kMix = kvcaptions::kMixChoices;

// Buttons the dialog labels within a group ("Size" under "Vary") carry the group's word.
constexpr KVCaption kHilight[] = {
    {"1.18", nullptr, -359, 359, nullptr},
    {"1.19", nullptr, 1, 100, nullptr, KV_INTEGER},
    {"1.20", "Alt Rays", 0, 1, nullptr, KV_SWITCH},
    {"1.21", nullptr, 1, 100, nullptr},
    {"1.22", "Vary Size", 0, 1, nullptr, KV_SWITCH},
    {"1.23", "Vary Angle", 0, 1, nullptr, KV_SWITCH},
    {"1.24", "Seed", 0, 65535, nullptr, KV_INTEGER},
    {"1.25", "Rotate Distance", 0, 1, nullptr, KV_SWITCH},
    {"1.26", "Rotate Pan", 0, 1, nullptr, KV_SWITCH},
    {"1.27", "Affect Alpha", 0, 1, nullptr, KV_SWITCH},
    {"1.28", "Affect Z Buffer", 0, 1, nullptr, KV_SWITCH},
    {"1.30", "Fade Bright", 0, 1, nullptr, KV_SWITCH},
    {"1.31", nullptr, 0, 999999, nullptr},
    {"1.32", "Fade Size", 0, 1, nullptr, KV_SWITCH},
    {"1.33", nullptr, 0, 999999, nullptr},
    {"1.34", "Lock", 0, 1, nullptr, KV_SWITCH},
    {"1.35", nullptr, 0, 100, nullptr},
    {"1.36", nullptr, 1, 500, nullptr, KV_INTEGER},
    {"1.37", "Color", 0, 2, "Gradient|Pixel|User"},
    {"1.39", nullptr, 0, 100, nullptr},
    {"1.45", "Color Mix", 0, 4, kMix},
    {"1.46", "Transparency Mix", 0, 4, kMix},
    {"2.0", "Preview", 0, 1, nullptr, KV_SWITCH},
    {"2.1", "RQ Queue", 0, 1, nullptr, KV_SWITCH},
    {"2.2", "Tab", 0, 3, "Properties|Geometry|Preferences|Gradients"},
};

}  // namespace

const KVCaptionTable* HilightCaptions() {
  // Built on the first call and kept, so later calls return the same pointer.
  static const KVCaptionTable table = {"KVHilight_Data", kHilight, static_cast<int>(std::size(kHilight)),
                                       SelectionCaptions()};
  return &table;
}
