/*
 * Paints one line of text flush right on the button face, in a font whose size falls back to 8
 * points when zero or less is asked for.
 */
#include "tavrin/view/grad_label.h"

#include <QPainter>

JGradCtlLabel::JGradCtlLabel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("gradientLabel"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  SetFontHeight(fontHeight_);
}

void JGradCtlLabel::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setToolTip(text);
  update();
}

void JGradCtlLabel::SetFontHeight(int h) {
  fontHeight_ = h > 0 ? h : 8;
  // The dialogs' classic face at that size, or the nearest the system has.
  QFont f = font();
  f.setFamilies({QStringLiteral("MS Sans Serif"), f.family()});
  f.setPointSize(fontHeight_);
  setFont(f);
  updateGeometry();
  update();
}

QSize JGradCtlLabel::sizeHint() const {
  const QFontMetrics fm(font());
  // The 4 extra pixels are the 2 that paintEvent leaves free on each side, so text 100 pixels wide
  // asks for 104.
  return QSize(fm.horizontalAdvance(text_) + 4, fm.height() + 2);
}

void JGradCtlLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Button));
  p.setPen(palette().color(QPalette::ButtonText));
  p.drawText(rect().adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}
