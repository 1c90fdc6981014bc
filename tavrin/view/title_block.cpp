/*
 * Shows a dialog's icon, bold title and menu button in one strip and follows later changes through
 * the window's signals. It opens no menu itself: a right click is turned into a click of the
 * button, and the code that opens the menu calls TakeMenuPosition to learn where.
 */
#include "tavrin/view/title_block.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "host/qt/custctl.h"

namespace {

// Three short bars: the usual mark of a menu, drawn for the button's size and scale.
QIcon MenuMark(const QColor& ink) {
  QIcon icon;
  for (int s : {16, 32}) {
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // The bars are laid out on a grid of 16 units. At 32 pixels u is 2, so they start at x 6 and y
    // 8, 15 and 22, each 20 wide and 3 high.
    const qreal u = s / 16.0;
    for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(3 * u, (4 + 3.5 * i) * u, 10 * u, 1.5 * u), 0.75 * u, 0.75 * u);
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace

JTitleBlock::JTitleBlock(QWidget* dlg)
    : QWidget(dlg), icon_(new QLabel(this)), title_(new QLabel(this)), button_(new QToolButton(this)) {
  setObjectName(QStringLiteral("titleBlock"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 4, 4);
  row->setSpacing(6);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setText(dlg->windowTitle());
  ShowIcon(dlg->windowIcon());
  button_->setAutoRaise(true);
  button_->setIcon(MenuMark(palette().color(QPalette::ButtonText)));
  button_->setIconSize(QSize(16, 16));
  button_->setToolTip(QStringLiteral("Menu"));
  button_->setFocusPolicy(Qt::NoFocus);
  SetControlId(button_, kMenuCommand);
  row->addWidget(icon_);
  row->addWidget(title_, 1);
  row->addWidget(button_);
  connect(dlg, &QWidget::windowTitleChanged, title_, &QLabel::setText);
  connect(dlg, &QWidget::windowIconChanged, this, &JTitleBlock::ShowIcon);
}

void JTitleBlock::ShowIcon(const QIcon& icon) {
  icon_->setPixmap(icon.pixmap(QSize(16, 16), devicePixelRatioF()));
  // A hidden label takes no room in the row, so the title moves left when there is no icon.
  icon_->setVisible(!icon.isNull());
}

QPoint JTitleBlock::TakeMenuPosition() {
  const QPoint at = atPointer_ ? at_ : button_->mapToGlobal(QPoint(0, button_->height()));
  // Cleared so that the next plain button click opens under the button.
  atPointer_ = false;
  return at;
}

void JTitleBlock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor line = palette().color(QPalette::Mid);
  line.setAlpha(140);
  p.setPen(QPen(line, 0));
  p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

void JTitleBlock::contextMenuEvent(QContextMenuEvent* e) {
  // Stored before the click, because click() emits its signals before it returns.
  at_ = e->globalPos();
  atPointer_ = true;
  button_->click();
}
