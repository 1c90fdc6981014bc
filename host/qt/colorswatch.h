#pragma once
// The host's colour swatch: shows a colour; a click opens the colour picker. While the picker's
// colour moves the swatch sends CC_COLOR_CHANGE (code 0); accepting sends the final change
// (code 1) and CC_COLOR_BUTTONUP accepted, cancelling puts the colour back and sends
// CC_COLOR_BUTTONUP cancelled. Opening sends CC_COLOR_BUTTONDOWN.
#include <QColor>
#include <QColorDialog>
#include <QPointer>
#include <QPushButton>

#include "host/export.h"


class HOST_API HColorSwatch : public QPushButton {
  Q_OBJECT
 public:
  explicit HColorSwatch(QWidget* parent = nullptr);
  void SetColor(const QColor& c);
  QColor GetColor() const { return colour_; }
  // The open picker (null when closed), for tests.
  QColorDialog* Picker() const { return picker_; }
  void OpenPicker();

 protected:
  void paintEvent(QPaintEvent* e) override;
  QSize sizeHint() const override;

 private:
  QColor colour_{0, 0, 0}, before_;
  QPointer<QColorDialog> picker_;
};
