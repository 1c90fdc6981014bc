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
    if (!moved_ && std::abs(y - pressY_) < 3) return;
    moved_ = true;
    spinner_->DragBy(lastY_ - y, e->modifiers());
    lastY_ = y;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    if (!spinner_->IsDragging()) return;  // cancelled during the drag
    if (!moved_) spinner_->Step(pressY_ < height() / 2 ? 1 : -1);
    spinner_->EndDrag(false);
  }

 private:
  HSpinner* spinner_;
  bool pressed_ = false, moved_ = false;
  int pressY_ = 0, lastY_ = 0;
};

// The key mark, over the edit field's frame: it adds nothing to the layout and takes no input.
// A key here is a full red frame on a faint red tint; animated without a key here, dimmer red
// brackets at both ends. Shape as well as colour tell them apart; whole-pixel lines stay crisp at
// 100 %.
class SpinnerMark : public QWidget {
 public:
  explicit SpinnerMark(QWidget* edit) : QWidget(edit) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }
  void Set(HSpinner::KeyMark mark) {
    mark_ = mark;
    setVisible(mark != HSpinner::KeyMark::None);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool key = mark_ == HSpinner::KeyMark::KeyHere;
    QColor red = key ? QColor(226, 28, 28) : QColor(200, 60, 60);
    if (!isEnabled()) red.setAlphaF(0.45f);
    const double w = 2;
    const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    if (key) {
      QColor tint = red;
      tint.setAlphaF(isEnabled() ? 0.12f : 0.06f);
      p.fillRect(r, tint);
      p.setPen(QPen(red, w));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r, 2, 2);
      return;
    }
    p.setPen(QPen(red, w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const double arm = std::min(r.width() / 4, r.height() / 2);
    QPainterPath path;
    path.moveTo(r.left() + arm, r.top());
    path.lineTo(r.topLeft());
    path.lineTo(r.bottomLeft());
    path.lineTo(r.left() + arm, r.bottom());
    path.moveTo(r.right() - arm, r.top());
    path.lineTo(r.topRight());
    path.lineTo(r.bottomRight());
    path.lineTo(r.right() - arm, r.bottom());
    p.drawPath(path);
  }

 private:
  HSpinner::KeyMark mark_ = HSpinner::KeyMark::None;
};

HSpinner::HSpinner(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), arrows_(new SpinnerArrows(this)), markView_(new SpinnerMark(edit_)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  edit_->setAlignment(Qt::AlignRight);
  const int chars = edit_->fontMetrics().horizontalAdvance(QStringLiteral("-00000.000"));
  edit_->setMinimumWidth(chars + 12);
  row->addWidget(edit_, 1);
  row->addWidget(arrows_);
  connect(edit_, &QLineEdit::editingFinished, this, &HSpinner::Typed);
  edit_->installEventFilter(this);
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
  // The owner put another value during a drag (a stepping spinner goes back to 0): the drag goes
  // on from there.
  if (dragging_ && Clamp(dragAt_) != value_) dragAt_ = value_;
  Show();
}

void HSpinner::SetKeyMark(KeyMark mark) {
  if (mark == mark_) return;
  mark_ = mark;
  markView_->Set(mark);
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
  dragStart_ = dragAt_ = value_;
  qApp->installEventFilter(this);
  NotifyOwner(this, CC_SPINNER_BUTTONDOWN, 0);
}

void HSpinner::DragBy(int pixelsUp, Qt::KeyboardModifiers modifiers) {
  if (!dragging_ || !pixelsUp) return;
  float perPixel = step_;
  if (modifiers & Qt::ControlModifier) perPixel /= 10;
  if (modifiers & Qt::ShiftModifier) perPixel *= 10;
  // Held at the limits, so that turning back moves at once.
  dragAt_ = std::clamp(dragAt_ + static_cast<float>(pixelsUp) * perPixel, min_, max_);
  ChangeTo(dragAt_, true);
}

void HSpinner::Step(int steps) {
  if (!dragging_) return;
  dragAt_ = Clamp(value_ + static_cast<float>(steps) * step_);
  ChangeTo(dragAt_, true);
}

void HSpinner::KeyStep(int steps) {
  // A text not yet entered counts first, as Enter would have it.
  if (edit_->isModified()) Typed();
  // Nothing to send at a limit: no empty edit.
  if (Clamp(value_ + static_cast<float>(steps) * step_) == value_) return;
  BeginDrag();
  Step(steps);
  EndDrag(false);
}

namespace {
// The steps a key of the edit field moves by; 0 for other keys.
int StepsOf(const QKeyEvent* e) {
  if (e->modifiers() & ~Qt::KeypadModifier) return 0;
  switch (e->key()) {
    case Qt::Key_Up:
      return 1;
    case Qt::Key_Down:
      return -1;
    case Qt::Key_PageUp:
      return 10;
    case Qt::Key_PageDown:
      return -10;
    default:
      return 0;
  }
}
}  // namespace

bool HSpinner::EditKey(QKeyEvent* e) {
  if (const int steps = StepsOf(e)) {
    if (e->type() == QEvent::KeyPress && !dragging_) KeyStep(steps);
    return true;  // also the shortcut override: the step keys belong to the field
  }
  // A typed text is dropped, so that the dialog's cancel cannot see it entered on the way out.
  if (e->type() == QEvent::KeyPress && e->key() == Qt::Key_Escape && !(e->modifiers() & ~Qt::KeypadModifier)) Show();
  return false;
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
    return true;
  }
  if (watched == edit_) {
    switch (e->type()) {
      case QEvent::Resize:
        markView_->setGeometry(edit_->rect());
        break;
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:
        if (EditKey(static_cast<QKeyEvent*>(e))) {
          e->accept();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, e);
}
