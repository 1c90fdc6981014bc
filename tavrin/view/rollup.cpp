/*
 * Keeps a rollup's interface pointer in a dynamic property of its widget, from where
 * SetRollupPanel fetches it to forward its two values.
 */
#include "tavrin/view/rollup.h"

#include <QVariant>
#include <QWidget>

namespace {
// Kept apart from the window binding's own property.
constexpr const char* kRollupProperty = "rollupWindow";
}  // namespace

JRollupWindow::~JRollupWindow() = default;

void JBindRollupWindow(QWidget* widget, JRollupWindow* rollup) {
  // The widget stores a bare pointer and owns nothing; a rollup must be unbound before it is
  // deleted.
  if (widget) widget->setProperty(kRollupProperty, QVariant::fromValue(static_cast<void*>(rollup)));
}

JRollupWindow* JGetRollupWindow(const QWidget* widget) {
  return widget ? static_cast<JRollupWindow*>(widget->property(kRollupProperty).value<void*>()) : nullptr;
}

int SetRollupPanel(QWidget* widget, int first, int second) {
  JRollupWindow* rollup = JGetRollupWindow(widget);
  if (!rollup) return 0;
  rollup->SetPanel(first, second);
  return 1;
}
