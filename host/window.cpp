/*
 * Dispatches messages through the window's virtual methods, so a derived window decides how each
 * is received or queued.
 */
#include "host/window.h"

HostWindow::~HostWindow() = default;

LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return hWnd ? hWnd->Receive(msg, wParam, lParam) : 0;
}

int PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return hWnd ? hWnd->Post(msg, wParam, lParam) : 0;
}
