#pragma once
// Settings trees as text: items found by path, leaves set from text, the tree printed for
// people and converted to and from JSON so that settings can live in version control.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/types.h"
#include "kelvo/captions.h"
#include "tavrin/data/database.h"

namespace cli {

// An item below root by a path of components separated by '.', each a child index ("1") or a
// child's display name (compared case-insensitively, spaces as written, e.g. "Rend.Radial Color").
// An unnamed child also answers to its class name, whole or short ("Rend" for KVGlow_Rend_Data).
// An empty path is the root. Null with why naming the first component that matches nothing (with
// the children's names closest to it) or several children.
// A child without a name also answers to its caption in the filter's dialog (CaptionsOf).
// indexPath, when given, receives the item's dotted child indices ("1.26").
JData* FindItem(JData* root, std::string_view path, std::string& why, std::string* indexPath = nullptr);

// The caption table of the filter whose tree root is, from the loaded modules; null when none.
const KVCaptionTable* CaptionsOf(JData* root);
// "0..100", or a choice's "0 Gradient, 1 Pixel, 2 User".
std::string CaptionRange(const KVCaption& c);

// A leaf below root set from text as its dialog control would take it: a choice also by the
// name of its value ("Pixel"), and a number outside the control's range refused with the range
// in why, and a names list from its text (SplitNamesText). Other leaves as SetItemValue. The tree's own leaves accept any value (stored files
// keep loading); this is the check for what a user types.
bool SetSetting(JData* root, std::string_view path, TimeValue t, std::string_view text, std::string& why);

// Sets a leaf at time t from text, in the stored units (percent and colour leaves 0..1): a
// number for one-value leaves ("20", "1e3"; every one-value leaf also takes on/off, true/false,
// yes/no, as the effects keep their switches in float leaves), "r,g,b" or one number for all
// three for three-value leaves, any text for text leaves. Keys are set only while the host is
// animating. The data model has no limits, so none are checked. False with why (and the leaf
// unchanged) when the item is no leaf or the text does not fit it.
bool SetItemValue(JData* item, TimeValue t, std::string_view text, std::string& why);

// A names list (a leaf its captions call KV_NAMES, such as the flare's sources) as text: names
// separated by commas, a backslash making the next character part of the name ("Key
// Light,Fill Light"; "a\,b" for the one name a,b; "a\\b" for a\b). Spaces around a name are
// dropped, and so are empty names. NamesText writes what SplitNamesText reads back the same.
std::vector<std::string> SplitNamesText(std::string_view text);
std::string NamesText(const std::vector<std::string>& names);

// One line per item, indented by depth: child index, display name, class, and the value at t
// (keys listed when animated).
void PrintTree(JData* root, TimeValue t, std::FILE* out);

// One object per item: {"class", "name", "index", "children": [...]}; leaves carry "value" (at t)
// and "keys" [{"frame", "value"}] when animated ("ticks" too where the frame is fractional), and
// whatever else an item needs to be restored exactly, each left out at its default: "constant"
// (a keyed controller's value without keys), "ort" [before, after], "controller" (its class),
// "names" (a blob that is a names list, as the flare's sources),
// "hex" (a blob that is neither), "props" ([key, value] pairs in stored order), "map" (a texture
// map's class), "sameAs" (the index path of an item met before: the stream stores it once), and
// null for an empty child slot. Null for a null root.
nlohmann::json TreeToJson(JData* root, TimeValue t);
// The same as text for people and version control: each object's members in a fixed order
// (class, name, index, values, props, children; nlohmann::json itself sorts them by name), and
// whatever fits on a line (a leaf, a key, a colour) on one. A negative indent gives one line.
// "" for a null root.
std::string TreeToJsonText(JData* root, TimeValue t, int indent = 2);
// Rebuilds the tree of TreeToJson(root, 0) so that its settings stream equals the original's.
// An animated leaf takes its keys and "constant"; its "value" stands in only for a missing
// "constant". Null with why naming the item's index path on JSON that does not describe a tree of
// registered classes (unknown class or member, wrong member type, value of the wrong shape, a
// node without its "children" list, a texture map, which text cannot rebuild), or past a limit of
// the settings-file loader (nesting depth, objects, child slots, text and blob bytes, properties:
// tavrin/data/stream.h), so that every tree it answers saves to a file that loads; nothing built
// is left behind.
JData* TreeFromJson(const nlohmann::json& json, std::string& why);
// JSON text for TreeFromJson or a file that holds settings trees (a queue file). False with why
// ("not JSON", or the nesting limit) when the text is no JSON or is nested deeper than a settings
// tree may be; the depth is checked as the text is read, before anything recurses over it.
bool ParseJsonText(const std::string& text, nlohmann::json& out, std::string& why);

}  // namespace cli
