#pragma once
// The host's rollup windows as far as the library reaches them: a rollup binds its interface to
// its widget, and SetRollupPanel forwards two values to it through the widget without touching
// the widget's window binding (GetWinProc answers as before).
#include "tavrin/view/export.h"

class QWidget;

class TAVRIN_UI_API JRollupWindow {
 public:
  virtual ~JRollupWindow();
  // The two values SetRollupPanel is given, passed on as they come.
  virtual void SetPanel(int first, int second) = 0;
};

// A null rollup unbinds.
TAVRIN_UI_API void JBindRollupWindow(QWidget* widget, JRollupWindow* rollup);
TAVRIN_UI_API JRollupWindow* JGetRollupWindow(const QWidget* widget);
// 1 when a rollup is bound to the widget and was given the values, else 0.
TAVRIN_UI_API int SetRollupPanel(QWidget* widget, int first, int second);
