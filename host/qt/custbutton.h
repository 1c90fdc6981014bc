#pragma once
// The host's custom button: a push or check type button with an optional highlight colour for
// its checked state, images and a tooltip. A click sends WM_COMMAND (id, BN_CLICKED).
#include <QToolButton>

#include "host/export.h"

constexpr int CBT_PUSH = 0;
constexpr int CBT_CHECK = 1;

class HOST_API HCustButton : public QToolButton {
  Q_OBJECT
 public:
  explicit HCustButton(QWidget* parent = nullptr);
  void SetType(int type);
  int GetType() const { return isCheckable() ? CBT_CHECK : CBT_PUSH; }
  void SetCheck(bool on) { setChecked(on); }
  bool IsChecked() const { return isChecked(); }
  // Colour of the checked state as 0x00BBGGRR, or -1 for the style's own.
  void SetHighlightColor(long colour);
  void SetImage(const QPixmap& off, const QPixmap& on = QPixmap());
  void SetTooltip(const QString& text) { setToolTip(text); }
  void SetText(const QString& text) { setText(text); }

 private:
  void Restyle();
  long highlight_ = -1;
  QIcon icon_;
};

// The track-view toggle: a small check-type button "Show/Hide in the Track View".
HOST_API void MakeTrackViewToggle(HCustButton* button);
