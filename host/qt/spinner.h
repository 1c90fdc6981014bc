#pragma once
// The host's spinner: an edit field with up/down arrows. A click on an arrow steps the value; a
// press on the arrows dragged up or down changes it continuously (one drag, one undo entry:
// CC_SPINNER_BUTTONDOWN, CC_SPINNER_CHANGE while dragging, CC_SPINNER_BUTTONUP); Escape or a
// right click during the drag puts the value back and ends the drag as cancelled. A typed value
// sends CC_SPINNER_CHANGE and WM_CUSTEDIT_ENTER.
#include <QLineEdit>
#include <QWidget>

#include "host/export.h"

class SpinnerArrows;

class HOST_API HSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit HSpinner(QWidget* parent = nullptr);
  void SetLimits(float min, float max);
  void SetScale(float step) { step_ = step; }
  // Integer spinners show and keep whole numbers.
  void SetInteger(bool integer);
  // Shown value; no message is sent.
  void SetValue(float v);
  float GetFVal() const { return value_; }
  int GetIVal() const { return static_cast<int>(value_); }
  bool IsDragging() const { return dragging_; }
  QLineEdit* Edit() const { return edit_; }

  // The drag as the arrows report it: begin, move by pixels (up is positive), end.
  void BeginDrag();
  void DragBy(int pixelsUp);
  void EndDrag(bool cancelled);
  void Step(int direction);

 protected:
  // Escape ends a drag as cancelled wherever the keyboard focus is.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  float Clamp(float v) const;
  void Show();
  void ChangeTo(float v, bool dragging);
  void Typed();

  QLineEdit* edit_;
  SpinnerArrows* arrows_;
  float value_ = 0, min_ = -1e30f, max_ = 1e30f, step_ = 1, dragStart_ = 0;
  bool integer_ = false, dragging_ = false;
};
