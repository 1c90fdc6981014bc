#include "kelvo/focus/focus_captions.h"

#include <iterator>

namespace {

// The mode's radio buttons have no caption of their own: "Mode" names the group.
constexpr KVCaption kFocus[] = {
    {"0", "Preview", 0, 1, nullptr, KV_SWITCH},
    {"1", "RQ Queue", 0, 1, nullptr, KV_SWITCH},
    {"2", "Mode", 0, 2, "Scene Blur|Radial Blur|Focal Node"},
    {"3", "Affect Alpha", 0, 1, nullptr, KV_SWITCH},
    {"4", nullptr, 0, 100, nullptr},
    {"5", nullptr, 0, 100, nullptr},
    {"6", "Lock", 0, 1, nullptr, KV_SWITCH},
    {"7", nullptr, 0, 999999, nullptr},
    {"8", nullptr, 0, 999999, nullptr},
    {"9", "Focal Object", 1, 0, nullptr},
};

constexpr KVCaptionTable kTable = {"KVFocus_Data", kFocus, static_cast<int>(std::size(kFocus)), nullptr};

}  // namespace

const KVCaptionTable* FocusCaptions() { return &kTable; }
