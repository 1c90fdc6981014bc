/*
 * Ties Qt widgets to host windows: a window pointer sits in a dynamic property, and OwnerWindow
 * climbs the parents to the nearest one. FindControl and NotifyOwner both build on that climb.
 */
#include "host/qt/custctl.h"

#include <QVariant>

namespace {
constexpr const char* kWindowProperty = "hostWindow";
}

void SetControlId(QWidget* control, int id) { control->setObjectName(QString::number(id)); }

int ControlId(const QWidget* control) {
  bool ok = false;
  const int id = control->objectName().toInt(&ok);
  return ok ? id : -1;
}

QWidget* FindControl(const QWidget* dialog, int id) {
  if (!dialog) return nullptr;
  // A page inside the dialog is a window of its own: its controls, which may reuse the dialog's
  // ids, report there and are found there.
  const HostWindow* scope = OwnerWindow(dialog);
  // The climb starts at the parent, so a page bound to its own window still counts as a control of
  // the dialog around it.
  for (QWidget* w : dialog->findChildren<QWidget*>(QString::number(id)))
    if (OwnerWindow(w->parentWidget()) == scope) return w;
  return nullptr;
}

void BindHostWindow(QWidget* widget, HostWindow* window) {
  widget->setProperty(kWindowProperty, QVariant::fromValue(static_cast<void*>(window)));
}

HostWindow* BoundHostWindow(const QWidget* widget) {
  return widget ? static_cast<HostWindow*>(widget->property(kWindowProperty).value<void*>()) : nullptr;
}

HostWindow* OwnerWindow(const QWidget* control) {
  for (const QWidget* w = control; w; w = w->parentWidget())
    if (HostWindow* h = BoundHostWindow(w)) return h;
  return nullptr;
}

LRESULT NotifyOwner(QWidget* control, UINT msg, int code) {
  // Starting above the control skips a window bound to the control itself. Id 5 with code 1
  // arrives as wParam 0x10005.
  HostWindow* owner = OwnerWindow(control->parentWidget());
  return owner ? SendMessage(owner, msg, MAKEWPARAM(ControlId(control), code), reinterpret_cast<LPARAM>(control))
               : 0;
}
