#pragma once
// The host's custom controls over Qt Widgets: how a control finds the window it reports to, its
// id, and the messages it sends (the protocol between controls, views and dialogs).
//
// A control reports to the nearest widget above it that a HostWindow is bound to, with
// SendMessage(window, msg, MAKEWPARAM(id, code), control).
#include <QWidget>

#include "host/window.h"

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr int BN_CLICKED = 0;
constexpr int EN_CHANGE = 0x0300;
constexpr int CBN_SELCHANGE = 1;
constexpr int TCN_SELCHANGE = 1;

constexpr UINT CC_SPINNER_CHANGE = 1624;      // HIWORD(wParam): 1 while dragging
constexpr UINT CC_SPINNER_BUTTONDOWN = 1625;  // a drag begins
constexpr UINT CC_SPINNER_BUTTONUP = 1626;    // HIWORD(wParam): 1 accepted, 0 cancelled
constexpr UINT CC_COLOR_CHANGE = 1627;        // HIWORD(wParam): 1 for the final change
constexpr UINT CC_COLOR_BUTTONDOWN = 1630;    // the picker opens
constexpr UINT CC_COLOR_BUTTONUP = 1631;      // HIWORD(wParam): 1 accepted, 0 cancelled
constexpr UINT WM_CUSTEDIT_ENTER = 1709;      // a typed value was entered

constexpr WPARAM MAKEWPARAM(int lo, int hi) {
  return (static_cast<WPARAM>(static_cast<unsigned>(hi) & 0xFFFF) << 16) | (static_cast<unsigned>(lo) & 0xFFFF);
}
constexpr int LOWORD(WPARAM w) { return static_cast<int>(w & 0xFFFF); }
constexpr int HIWORD(WPARAM w) { return static_cast<int>((w >> 16) & 0xFFFF); }

// The control id is the widget's object name (a number), so tests and dialogs find it by id.
HOST_API void SetControlId(QWidget* control, int id);
// -1 when the widget has none.
HOST_API int ControlId(const QWidget* control);
// The control of dialog with that id, or null: a child that reports to the dialog's window, not
// one inside a page or dialog of its own below it.
HOST_API QWidget* FindControl(const QWidget* dialog, int id);

HOST_API void BindHostWindow(QWidget* widget, HostWindow* window);
HOST_API HostWindow* BoundHostWindow(const QWidget* widget);
// The window the control reports to: the nearest bound widget above it (or itself).
HOST_API HostWindow* OwnerWindow(const QWidget* control);
// SendMessage to the owner window; 0 when there is none.
HOST_API LRESULT NotifyOwner(QWidget* control, UINT msg, int code);
