#pragma once
// What the host program knows of a setting beyond its tree: the caption its dialog shows where
// the tree stores no name, the range of its control, the names of a choice's values and whether a
// float leaf holds a switch or a whole number. Tavrin
// keeps no such tables; the program registers a provider and the dialog built from the tree asks
// it for each item it shows.
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "tavrin/view/export.h"

class JData;

struct JLeafCaption {
  QString caption;  // empty: the tree's own name (or the kind of value) is shown
  bool hasRange = false;
  float min = 0, max = 0;  // in stored units
  QStringList choices;     // a choice's values in order, stored as the 0-based index; empty for none
  QString note;            // what the choice does beyond its names (the drop-down's tool tip); may be empty
  // A number, a switch stored as 0/1 (shown as a check box), a whole number (an integer spinner),
  // or a blob of scene-object names (a pick-by-name button).
  enum class Kind { Number, Switch, Integer, Names };
  Kind kind = Kind::Number;
};

// root: the tree's root; path: dotted child indices from it ("1.28"). False when nothing is known.
using JLeafCaptionProvider = std::function<bool(JData* root, const std::string& path, JLeafCaption& out)>;

// Replaces the provider; an empty one leaves the dialogs with what the tree holds.
TAVRIN_UI_API void JSetLeafCaptionProvider(JLeafCaptionProvider provider);
// The registered provider's answer; false without one.
TAVRIN_UI_API bool JLeafCaptionOf(JData* root, const std::string& path, JLeafCaption& out);
