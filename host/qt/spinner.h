#pragma once
// The host's spinner: an edit field with up/down arrows. A click on an arrow steps the value; a
// press on the arrows dragged up or down changes it continuously (one drag, one undo entry:
// CC_SPINNER_BUTTONDOWN, CC_SPINNER_CHANGE while dragging, CC_SPINNER_BUTTONUP); Escape or a
// right click during the drag puts the value back and ends the drag as cancelled. During a drag
// Ctrl moves ten times finer, Shift ten times coarser. A typed value sends CC_SPINNER_CHANGE and
// WM_CUSTEDIT_ENTER. In the edit field Up/Down step once and Page Up/Page Down ten steps, each
// press sent just as a click on an arrow (a text not yet entered is entered first); Escape there
// drops such a text and goes on to the dialog.
#include <QLineEdit>
#include <QWidget>

#include "host/export.h"

class QKeyEvent;
class SpinnerArrows;
class SpinnerMark;

class HOST_API HSpinner : public QWidget {
  Q_OBJECT
 public:
  // Whether the setting shown is animated, and keyed at the current time; drawn over the edit
  // field's frame, so it never changes the layout.
  enum class KeyMark { None, Animated, KeyHere };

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
  void SetKeyMark(KeyMark mark);
  KeyMark GetKeyMark() const { return mark_; }

  // The drag as the arrows report it: begin, move by pixels (up is positive) with the modifiers
  // held at that move, end.
  void BeginDrag();
  void DragBy(int pixelsUp, Qt::KeyboardModifiers modifiers = {});
  void EndDrag(bool cancelled);
  // Within a drag: moves by that many steps (a click on an arrow is one).
  void Step(int steps);

 protected:
  // Escape ends a drag as cancelled wherever the keyboard focus is; the edit field's keys.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  float Clamp(float v) const;
  void Show();
  void ChangeTo(float v, bool dragging);
  void Typed();
  bool EditKey(QKeyEvent* e);
  void KeyStep(int steps);

  QLineEdit* edit_;
  SpinnerArrows* arrows_;
  SpinnerMark* markView_;
  KeyMark mark_ = KeyMark::None;
  // dragAt_ is the drag's unrounded position, so fine moves add up on integer spinners too.
  float value_ = 0, min_ = -1e30f, max_ = 1e30f, step_ = 1, dragStart_ = 0, dragAt_ = 0;
  bool integer_ = false, dragging_ = false;
};
