#pragma once
// The universal window: a plain widget whose every input and paint goes to the one JWinProc
// bound to it. The object comes with the creation (its handle is stored then); what the object
// leaves unhandled (WinProc answers 0) gets the widget's default handling; when the window is
// destroyed the object receives WM_DESTROY and is unbound. Arrow cursor, double clicks, no
// background of its own: the object paints all of it.
#include <QWidget>

#include "tavrin/view/winproc.h"

class TAVRIN_UI_API JUniversalWindow : public QWidget {
  Q_OBJECT
 public:
  // owner may be null: the window then behaves as a plain widget until one is bound.
  explicit JUniversalWindow(JWinProc* owner, QWidget* parent = nullptr);
  ~JUniversalWindow() override;

 protected:
  bool event(QEvent* e) override;
};
