/*
 * Turns a Qt tool button into a host control whose clicks reach the owner window and whose checked
 * look comes from a style sheet. Toggling the button and changing the highlight colour both end in
 * Restyle, which rebuilds that sheet. A helper at the end sets a button up as the small track-view
 * toggle with drawn images.
 */
#include "host/qt/custbutton.h"

#include <QPainter>

#include "host/qt/custctl.h"

HCustButton::HCustButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(false);
  // Qt emits toggled before clicked, so the owner finds the new check state when the message
  // arrives; setChecked alone emits no clicked and sends nothing.
  connect(this, &QToolButton::clicked, this, [this] { NotifyOwner(this, WM_COMMAND, BN_CLICKED); });
  connect(this, &QToolButton::toggled, this, [this] { Restyle(); });
}

void HCustButton::SetType(int type) { setCheckable(type == CBT_CHECK); }

void HCustButton::SetHighlightColor(long colour) {
  highlight_ = colour;
  Restyle();
}

void HCustButton::SetImage(const QPixmap& off, const QPixmap& on) {
  icon_ = QIcon(off);
  if (!on.isNull()) icon_.addPixmap(on, QIcon::Normal, QIcon::On);
  setIcon(icon_);
  setIconSize(off.deviceIndependentSize().toSize());
}

void HCustButton::Restyle() {
  if (highlight_ < 0 || !isChecked()) {
    setStyleSheet(QString());
    return;
  }
  // Red sits in the low byte: 0x000080FF gives red 255, green 128, blue 0, whose lightness of 0.5
  // takes white text.
  const QColor c(static_cast<int>(highlight_ & 0xFF), static_cast<int>((highlight_ >> 8) & 0xFF),
                 static_cast<int>((highlight_ >> 16) & 0xFF));
  const QColor text = c.lightnessF() > 0.55 ? Qt::black : Qt::white;
  setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border: 1px solid %3; border-radius: 3px; "
                               "padding: 2px 6px; }")
                    .arg(c.name(), text.name(), c.darker(140).name()));
}

namespace {

// A 9 x 9 (device-independent) eye-like mark: filled when shown in the track view.
QPixmap ToggleImage(bool on, qreal dpr) {
  QPixmap pm(QSize(9, 9) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 1));
  p.setBrush(on ? QColor(40, 110, 200) : QColor(250, 250, 250));
  p.drawRect(QRectF(1.5, 1.5, 6, 6));
  return pm;
}

}  // namespace

void MakeTrackViewToggle(HCustButton* button) {
  button->SetType(CBT_CHECK);
  button->SetTooltip(QStringLiteral("Show/Hide in the Track View"));
  const qreal dpr = button->devicePixelRatioF();
  button->SetImage(ToggleImage(false, dpr), ToggleImage(true, dpr));
  button->setFixedSize(button->fontMetrics().height(), button->fontMetrics().height());
  // SetImage has just set the icon size from the pixmap, so this must come after it.
  button->setIconSize(QSize(9, 9));
  button->setFocusPolicy(Qt::NoFocus);
}
