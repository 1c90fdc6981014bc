/*
 * Combines a text field with a painted arrow area and turns typing, clicks and drags into one
 * clamped value and messages to the owner. Mouse input on the arrows goes through BeginDrag, then
 * DragBy or Step, then EndDrag, so a plain click is a drag with one step. Changes made by the user
 * go through ChangeTo, which clamps, shows and notifies, while the setters show the value without
 * a message. While a drag runs, an application-wide event filter watches for Escape.
 */
#include "host/qt/spinner.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "host/qt/custctl.h"

// The arrows: a press that moves less than a few pixels is a click on one half, more is a drag.
class SpinnerArrows : public QWidget {
 public:
  explicit SpinnerArrows(HSpinner* spinner) : QWidget(spinner), spinner_(spinner) {
    setCursor(Qt::SizeVerCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  QSize sizeHint() const override {
    const int h = fontMetrics().height() + 8;
    return {h * 2 / 3, h};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect().adjusted(1, 1, -1, -1);
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(palette().color(pressed_ ? QPalette::Mid : QPalette::Button));
    p.drawRoundedRect(r, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(isEnabled() ? QPalette::ButtonText : QPalette::Mid));
    const double cx = r.center().x(), w = r.width() * 0.28, h = r.height() * 0.14;
    QPainterPath up, down;
    const double uy = r.top() + r.height() * 0.25, dy = r.top() + r.height() * 0.75;
    up.moveTo(cx - w, uy + h);
    up.lineTo(cx + w, uy + h);
    up.lineTo(cx, uy - h);
    down.moveTo(cx - w, dy - h);
    down.lineTo(cx + w, dy - h);
    down.lineTo(cx, dy + h);
    p.drawPath(up);
    p.drawPath(down);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) {
      // With the drag ended and pressed_ cleared, the later release of the left button does
      // nothing.
      if (spinner_->IsDragging()) spinner_->EndDrag(true);
      pressed_ = false;
      update();
      return;
    }
    if (e->button() != Qt::LeftButton) return;
    pressed_ = true;
    moved_ = false;
    pressY_ = lastY_ = e->position().toPoint().y();
    spinner_->BeginDrag();
    update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressed_ || !spinner_->IsDragging()) return;
    const int y = e->position().toPoint().y();
    // lastY_ still holds the press position when the threshold is passed, so no movement is lost:
    // after a press at 20, a move to 18 is ignored and one to 16 sends DragBy(4).
    if (!moved_ && std::abs(y - pressY_) < 3) return;
    moved_ = true;
    spinner_->DragBy(lastY_ - y);
    lastY_ = y;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    if (!spinner_->IsDragging()) return;  // cancelled during the drag
    // The step must come before EndDrag, because Step does nothing once the drag is over. A press
    // above the middle steps up.
    if (!moved_) spinner_->Step(pressY_ < height() / 2 ? 1 : -1);
    spinner_->EndDrag(false);
  }

 private:
  HSpinner* spinner_;
  bool pressed_ = false, moved_ = false;
  int pressY_ = 0, lastY_ = 0;
};

HSpinner::HSpinner(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this)), arrows_(new SpinnerArrows(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  edit_->setAlignment(Qt::AlignRight);
  const int chars = edit_->fontMetrics().horizontalAdvance(QStringLiteral("-00000.000"));
  edit_->setMinimumWidth(chars + 12);
  row->addWidget(edit_, 1);
  row->addWidget(arrows_);
  connect(edit_, &QLineEdit::editingFinished, this, &HSpinner::Typed);
  setFocusProxy(edit_);
  Show();
}

void HSpinner::SetLimits(float min, float max) {
  // std::clamp needs min <= max, so swapped limits are put in order: 10 and -5 become -5 to 10.
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  value_ = Clamp(value_);
  Show();
}

void HSpinner::SetInteger(bool integer) {
  integer_ = integer;
  value_ = Clamp(value_);
  Show();
}

void HSpinner::SetValue(float v) {
  value_ = Clamp(v);
  Show();
}

float HSpinner::Clamp(float v) const {
  // Cuts towards zero: 2.9 becomes 2 and -2.9 becomes -2.
  if (integer_) v = std::trunc(v);
  return std::clamp(v, min_, max_);
}

void HSpinner::Show() {
  edit_->setText(integer_ ? QString::number(static_cast<long long>(value_)) : QString::number(value_, 'g', 6));
}

void HSpinner::ChangeTo(float v, bool dragging) {
  value_ = Clamp(v);
  Show();
  NotifyOwner(this, CC_SPINNER_CHANGE, dragging ? 1 : 0);
}

void HSpinner::Typed() {
  bool ok = false;
  const float v = edit_->text().trimmed().toFloat(&ok);
  // editingFinished also comes on loss of focus. Text that is no number, or that clamps to the
  // current value, is replaced by the shown value without a message.
  if (!ok || Clamp(v) == value_) {
    Show();
    return;
  }
  ChangeTo(v, false);
  NotifyOwner(this, WM_CUSTEDIT_ENTER, 0);
}

void HSpinner::BeginDrag() {
  if (dragging_) return;
  dragging_ = true;
  dragStart_ = value_;
  // The arrows take no keyboard focus, so the key press goes to some other widget; a filter on the
  // application sees it first.
  qApp->installEventFilter(this);
  NotifyOwner(this, CC_SPINNER_BUTTONDOWN, 0);
}

void HSpinner::DragBy(int pixelsUp) {
  if (dragging_ && pixelsUp) ChangeTo(value_ + static_cast<float>(pixelsUp) * step_, true);
}

void HSpinner::Step(int direction) {
  if (dragging_) ChangeTo(value_ + static_cast<float>(direction) * step_, true);
}

void HSpinner::EndDrag(bool cancelled) {
  if (!dragging_) return;
  // Cleared before the owner is told, so an EndDrag called from its handler returns at once.
  dragging_ = false;
  qApp->removeEventFilter(this);
  if (cancelled) {
    value_ = dragStart_;
    Show();
  }
  // The owner cancels its undo hold, which also puts back what the drag wrote.
  NotifyOwner(this, CC_SPINNER_BUTTONUP, cancelled ? 0 : 1);
}

bool HSpinner::eventFilter(QObject* watched, QEvent* e) {
  if (dragging_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    EndDrag(true);
    // Swallows the key, so that Escape does not also close a dialog around the spinner.
    return true;
  }
  return QWidget::eventFilter(watched, e);
}
