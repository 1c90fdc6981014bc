/*
 * Shows a colour on a button and edits it through a colour dialog. While the dialog is open, each
 * change is applied and reported to the owner at once; accepting confirms the last colour, and
 * cancelling puts back the earlier one. SetColor itself only stores and repaints, without
 * notifying the owner.
 */
#include "host/qt/colorswatch.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyleOptionButton>

#include "host/qt/custctl.h"

HColorSwatch::HColorSwatch(QWidget* parent) : QPushButton(parent) {
  connect(this, &QPushButton::clicked, this, &HColorSwatch::OpenPicker);
}

void HColorSwatch::SetColor(const QColor& c) {
  colour_ = c;
  update();
}

QSize HColorSwatch::sizeHint() const {
  const int h = fontMetrics().height() + 10;
  return {h * 3, h};
}

void HColorSwatch::paintEvent(QPaintEvent* e) {
  QPushButton::paintEvent(e);
  QPainter p(this);
  const QRect r = rect().adjusted(5, 5, -5, -5);
  p.fillRect(r, isEnabled() ? colour_ : palette().color(QPalette::Window));
  p.setPen(palette().color(QPalette::Dark));
  // A one-pixel outline extends one pixel past the rectangle's width and height, so it is shrunk
  // to stay on the fill.
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

void HColorSwatch::OpenPicker() {
  if (picker_) return;
  before_ = colour_;
  auto* dlg = new QColorDialog(colour_, this);
  picker_ = dlg;
  dlg->setOption(QColorDialog::DontUseNativeDialog);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(QStringLiteral("Colour"));
  NotifyOwner(this, CC_COLOR_BUTTONDOWN, 0);
  connect(dlg, &QColorDialog::currentColorChanged, this, [this, dlg](const QColor& c) {
    if (picker_ != dlg || !c.isValid() || c == colour_) return;
    SetColor(c);
    NotifyOwner(this, CC_COLOR_CHANGE, 0);
  });
  // Closed either way, the picker is done with: a later click opens a new one.
  connect(dlg, &QDialog::finished, this, [this, dlg](int result) {
    if (picker_ != dlg) return;
    // Cleared before the owner is notified, so late signals from this dialog are ignored and a new
    // picker can open.
    picker_ = nullptr;
    if (result == QDialog::Accepted) {
      SetColor(dlg->currentColor());
      NotifyOwner(this, CC_COLOR_CHANGE, 1);
      NotifyOwner(this, CC_COLOR_BUTTONUP, 1);
    } else {
      // No change code follows a cancel, so the owner must read the restored colour on button-up.
      SetColor(before_);
      NotifyOwner(this, CC_COLOR_BUTTONUP, 0);
    }
  });
  dlg->open();
}
