#include "kelvo/glow/glow_captions.h"

#include <iterator>

namespace {

// The two mix rows below give their range as 0 to 4, which has to stay in step with the number of
// entries in this list.
constexpr const char* kMix = kvcaptions::kMixChoices;

// The "I" buttons beside a threshold invert its test; the bare "I" would say nothing alone.
constexpr KVCaption kSelection[] = {
    {"1.0", "Source", 0, 7, "Whole|Object ID|Material ID|Unclamped|Surf Norm|Mask|Alpha|Z Hi"},
    {"1.1", nullptr, 1, 65535, nullptr, KV_INTEGER},
    {"1.2", nullptr, 1, 15, nullptr, KV_INTEGER},
    {"1.3", nullptr, 0, 999999, nullptr},
    {"1.4", "Unclamped Invert", 0, 1, nullptr, KV_SWITCH},
    {"1.5", nullptr, 0, 90, nullptr},
    {"1.6", "Surf Norm Invert", 0, 1, nullptr, KV_SWITCH},
    {"1.7", nullptr, 0, 255, nullptr, KV_INTEGER},
    {"1.8", "Mask Invert", 0, 1, nullptr, KV_SWITCH},
    {"1.9", nullptr, 0, 255, nullptr, KV_INTEGER},
    {"1.10", "Alpha Invert", 0, 1, nullptr, KV_SWITCH},
    {"1.11", nullptr, 0, 999999, nullptr},
    {"1.12", nullptr, 0, 999999, nullptr},
    {"1.13", "Filter", 0, 5, "All|Edge|Perimeter Alpha|Perimeter|Bright|Hue"},
    {"1.14", nullptr, 0, 255, nullptr, KV_INTEGER},
    {"1.15", "Bright Invert", 0, 1, nullptr, KV_SWITCH},
    {"1.17", nullptr, 0, 255, nullptr, KV_INTEGER},
};

// The distance-fade group's "Bright" and "Size" buttons are named with their group, as the
// Rend node already has a "Bright" and a "Size".
constexpr KVCaption kGlow[] = {
    {"1.18", "Affect Alpha", 0, 1, nullptr, KV_SWITCH},
    {"1.19", "Affect Z Buffer", 0, 1, nullptr, KV_SWITCH},
    {"1.21", "Fade Bright", 0, 1, nullptr, KV_SWITCH},
    {"1.22", nullptr, 0, 999999, nullptr},
    {"1.23", "Fade Size", 0, 1, nullptr, KV_SWITCH},
    {"1.24", nullptr, 0, 999999, nullptr},
    {"1.25", "Lock", 0, 1, nullptr, KV_SWITCH},
    {"1.26", nullptr, 0, 100, nullptr},
    {"1.27", nullptr, 0, 100, nullptr},
    // Pixel and User spread the sources' colours by a box, Gradient splats its round kernel: the
    // mode's names alone would not tell the shape.
    {"1.28", "Color", 0, 2, "Gradient|Pixel|User", KV_NUMBER,
     "Gradient glows round; Pixel and User glow square (spread by a box)"},
    {"1.30", nullptr, 0, 100, nullptr},
    {"1.36", "Color Mix", 0, 4, kMix},
    {"1.37", "Transparency Mix", 0, 4, kMix},
    {"1.38", "Inferno Type", 0, 2, "Gaseous|Fiery|Electric"},
    {"1.39", nullptr, 0, 100, nullptr},
    {"1.40", nullptr, 0, 360, nullptr},
    {"1.41", nullptr, 1, 10, nullptr, KV_INTEGER},
    {"1.42", nullptr, 0, 65535, nullptr, KV_INTEGER},
    {"1.43", "Inferno Red", 0, 1, nullptr, KV_SWITCH},
    {"1.44", "Inferno Green", 0, 1, nullptr, KV_SWITCH},
    {"1.45", "Inferno Blue", 0, 1, nullptr, KV_SWITCH},
    {"1.46", nullptr, 0, 500, nullptr},
    {"1.47", nullptr, 0, 100, nullptr},
    {"1.48", nullptr, 0, 100, nullptr},
    {"1.49", nullptr, 0, 100, nullptr},
    {"1.50", nullptr, 0, 100, nullptr},
    {"1.51", nullptr, 0, 100, nullptr},
    {"2.0", "Preview", 0, 1, nullptr, KV_SWITCH},
    {"2.1", "RQ Queue", 0, 1, nullptr, KV_SWITCH},
    {"2.2", "Tab", 0, 3, "Properties|Preferences|Gradients|Inferno"},
};

// Paths start at the root, which is why both tables name KVGlow_Data: "1.13" is child 13 of root
// child 1, the Rend node. The row count comes from the array, so a new row needs no other change.
// The null link ends the chain.
constexpr KVCaptionTable kSelectionTable = {"KVGlow_Data", kSelection, static_cast<int>(std::size(kSelection)),
                                            nullptr};
// Has to follow kSelectionTable, whose address it takes. Colours and gradients, such as 1.29 and
// 1.31 to 1.35, have no row in either table.
constexpr KVCaptionTable kGlowTable = {"KVGlow_Data", kGlow, static_cast<int>(std::size(kGlow)), &kSelectionTable};

}  // namespace

// Gives the selection rows alone, for a tree that shares these children but not the glow's own.
const KVCaptionTable* SelectionCaptions() { return &kSelectionTable; }
// A path such as "1.0" is not among this table's own rows; it is reached through the link.
const KVCaptionTable* GlowCaptions() { return &kGlowTable; }
