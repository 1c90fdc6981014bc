/*
 * Shows one flag of a gradient row as a small pentagon widget and turns mouse, keyboard, menu and
 * colour picker input into changes of the flag's data. The marker knows nothing of its neighbours:
 * the time, the active flag, stepping and deletion are all asked of the notify object. A change is
 * written to the flag first and then announced with FlagChanged. Undo is bracketed by whoever
 * starts the action: StartDrag and EndDrag for a move, WinProc for the picker, Command for a
 * paste. After DestroyFlag both pointers are null, so the handlers test them first.
 */
#include "tavrin/view/flag_marker.h"

#include <QBitmap>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "host/hold.h"
#include "host/qt/colorswatch.h"
#include "tavrin/view/flag_dialog.h"

namespace {

// The flags' colour clipboard: one colour for the whole process.
struct ColourClip {
  // False until the first Copy; while it is, Paste is greyed in the menu and Command ignores it.
  bool has = false;
  Point3 colour;
} gColourClip;

// Red goes into the low byte, and values outside 0..1 are clamped. For example (1, 0.5, 0) gives
// 255, 128 and 0, packed as 0x0080FF; a component of 1.2 gives 306 and is cut to 255.
unsigned long Pack(const Point3& c) {
  auto byte = [](float v) { return static_cast<unsigned long>(std::clamp(std::lround(v * 255.0f), 0L, 255L)); };
  return byte(c.x) | byte(c.y) << 8 | byte(c.z) << 16;
}

// The reverse of Pack, as far as bytes allow: 0.5 was packed as 128 and comes back as about 0.502.
// Copy and paste keep the Point3 itself and so avoid this rounding.
Point3 Unpack(unsigned long rgb) {
  return Point3((rgb & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, ((rgb >> 16) & 0xFF) / 255.0f);
}

// The corners run clockwise from the top: top, right, right bottom, left bottom, left. paintEvent
// picks them by index to shade the sides, so the order must stay.
QPolygon Pentagon(int w, int h) {
  int xs[5], ys[5];
  JFlagMarkerShape(w, h, xs, ys);
  QPolygon poly;
  for (int i = 0; i < 5; ++i) poly << QPoint(xs[i], ys[i]);
  return poly;
}

// The library's delete cursor: a cross, drawn once.
const QCursor& DeleteCursor() {
  static const QCursor cursor = [] {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // The wide white strokes go under the narrow red ones and leave a light edge, which keeps the
    // cross visible on dark ground.
    p.setPen(QPen(Qt::white, 4));
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
    p.setPen(QPen(Qt::red, 2));
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
    p.end();
    return QCursor(pm, 8, 8);
  }();
  return cursor;
}

}  // namespace

JFlagCtlNotify::~JFlagCtlNotify() = default;

JFlagCtl::JFlagCtl(QWidget* parent, JFlagCtlData* flag, int style, int w, int h, const JFlagRow& row,
                   JFlagCtlNotify* notify)
    : QWidget(parent), flag_(flag), style_(style), row_(row), notify_(notify) {
  setObjectName(QStringLiteral("flagMarker"));
  setFixedSize(w, h);
  setFocusPolicy(Qt::ClickFocus);
  // Shaped to its pentagon, outline included.
  QBitmap mask(w, h);
  // Pixels of color0 are cut away and those of color1 kept. Qt also limits mouse events to the
  // mask, so a click beside the pentagon doesn't reach the marker.
  mask.fill(Qt::color0);
  {
    QPainter p(&mask);
    p.setPen(Qt::color1);
    p.setBrush(Qt::color1);
    p.drawPolygon(Pentagon(w, h));
  }
  setMask(mask);
  // The marker's colour picker reports here.
  swatch_ = new HColorSwatch(this);
  swatch_->setWindowTitle(QStringLiteral("Color"));
  swatch_->setObjectName(QStringLiteral("flagSwatch"));
  // The swatch is never seen in the marker; it is there to open the picker and to hold the colour
  // that WinProc reads.
  swatch_->hide();
  Bind(this);
}

JFlagCtl* JFlagCtl::Create(QWidget* parent, JFlagCtlData* flag, int, int style, int w, int h, const JFlagRow& row,
                           JFlagCtlNotify* notify) {
  if (!parent || !flag) return nullptr;
  Register();
  return new JFlagCtl(parent, flag, style, w, h, row, notify);
}

JFlagCtl::~JFlagCtl() {
  // A marker deleted in mid-drag must close the hold it opened, or the hold would stay open for
  // whatever comes next; Cancel also takes back the moves.
  if (holding_) theHold.Cancel();
  // The dialog's views are on this marker's flag, so it can't outlive the marker. A dialog showing
  // another marker stays.
  if (JFlagCtlDlg* dlg = JFlagCtlDlg::Instance(); dlg && dlg->Marker() == this) dlg->Destroy();
  Bind(nullptr);
}

int JFlagCtl::Register() { return JWinProc::Register(); }

void JFlagCtl::CloseFlagCtlDlg() {
  if (JFlagCtlDlg* dlg = JFlagCtlDlg::Instance()) dlg->Destroy();
}

// The notify object hears of it first, so that the repaint finds this marker active.
void JFlagCtl::Activate() {
  if (notify_) notify_->Active(this);
  if (isVisible()) setFocus(Qt::OtherFocusReason);
  update();
}

JFlagCtl* JFlagCtl::Step(int direction) {
  if (!notify_) return nullptr;
  return direction > 0 ? notify_->Next(this) : notify_->Prev(this);
}

void JFlagCtl::DestroyFlag() {
  hide();
  // The flag may go before the marker does.
  flag_ = nullptr;
  notify_ = nullptr;
  // Deletion waits for the event loop, since a handler of this very marker may still be running.
  // Until then the null pointers keep the marker idle.
  deleteLater();
}

float JFlagCtl::GetPos(TimeValue t) const {
  float pos = 0;
  if (flag_) flag_->GetPos(t, pos);
  return pos;
}

unsigned long JFlagCtl::GetColor(TimeValue t) const {
  Point3 c;
  if (flag_) flag_->GetColor(t, c);
  return Pack(c);
}

void JFlagCtl::SetColor(TimeValue t, unsigned long rgb) {
  if (!flag_) return;
  flag_->SetColor(t, Unpack(rgb));
  if (notify_) notify_->FlagChanged(this);
}

// Takes the spot of the marker's tip, not its corner: with a width of 11, x = 50 puts the left
// edge at 45.
void JFlagCtl::MoveSpot(int x, int y) { move(x - (width() - 1) / 2, y); }

void JFlagCtl::UpdateView(TimeValue t) {
  if (!flag_) return;
  float pos = 0, pos2 = 0;
  flag_->GetPos(t, pos, pos2);
  int x = 0, y = 0;
  JFlagMarkerSpot(row_, pos, pos2, x, y);
  // While a release would delete the flag, the marker stays parked beside the row, where DragTo
  // put it.
  if (!deleteOnRelease_) MoveSpot(x, y);
  Point3 c;
  flag_->GetColor(t, c);
  const unsigned long rgb = Pack(c);
  // Keeps the hidden swatch at the flag's colour, so the picker opens on it.
  swatch_->SetColor(QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
  update();
}

void JFlagCtl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height();
  const QPolygon poly = Pentagon(w, h);
  const bool active = notify_ && notify_->IsActive(this);
  QColor fill;
  // In this style the fill shows the state, not the flag's colour: green when active, red when a
  // release would delete it, the button colour otherwise. In the other style the fill is the
  // flag's colour and a white outline marks the active one.
  if (style_ & kJGradStyleActiveLook) {
    fill = active ? (deleteOnRelease_ ? QColor(255, 0, 0) : QColor(0, 200, 0)) : palette().color(QPalette::Button);
  } else {
    const unsigned long rgb = GetColor(notify_ ? notify_->FlagTime() : 0);
    fill = QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPolygon(poly);
  const QPoint top = poly[0], right = poly[1], rightBottom = poly[2], leftBottom = poly[3], left = poly[4];
  if (style_ & kJGradStyleActiveLook) {
    // Lit from the upper right: white there, black on the left and lower sides.
    p.setPen(Qt::black);
    p.drawLine(left, top);
    p.drawLine(leftBottom, left);
    p.drawLine(leftBottom, rightBottom);
    p.setPen(Qt::white);
    p.drawLine(top, right);
    // Ends one pixel short, so that the corner stays with the black lower line.
    p.drawLine(right, rightBottom - QPoint(0, 1));
  } else {
    p.setPen(active ? Qt::white : Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(poly);
  }
}

bool JFlagCtl::CanDelete() { return !IsEndFlag() && notify_ && notify_->MayDelete(this); }

void JFlagCtl::mousePressEvent(QMouseEvent* e) {
  // The properties dialog follows the marker pressed last, with any button.
  if (JFlagCtlDlg* dlg = JFlagCtlDlg::Instance(); dlg && dlg->Marker() != this) JFlagCtlDlg::Open(this);
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  Activate();
  // No drag starts while the middle or right button is held too; the marker only becomes active.
  if (e->buttons() & (Qt::MiddleButton | Qt::RightButton)) return;
  StartDrag();
}

void JFlagCtl::StartDrag() {
  dragging_ = true;
  // One drag, one undo entry.
  if (!theHold.Holding()) {
    // Only a hold opened here is marked as ours. If one is already open, the moves join it and
    // EndDrag leaves it to its owner.
    theHold.Begin();
    holding_ = true;
  }
}

void JFlagCtl::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  // The row's limits are in the parent's coordinates, and the marker moves under the mouse, so its
  // own coordinates would shift with each step.
  DragTo(mapToParent(e->position().toPoint()).x());
}

void JFlagCtl::DragTo(int x) {
  if (!flag_ || !notify_) return;
  const TimeValue t = notify_->FlagTime();
  const bool outside = x < row_.left || x > row_.right;
  const bool wasDeleting = deleteOnRelease_;
  // Both ends of the row still count as inside. Deleting by dragging off exists only in the active
  // look, and only for a flag that CanDelete allows.
  deleteOnRelease_ = outside && (style_ & kJGradStyleActiveLook) && CanDelete();
  if (deleteOnRelease_) {
    // Parks the marker 3 pixels past the end: on a row from 10 to 210, a mouse at 240 puts the tip
    // at 213. The flag's position isn't written here, so dragging back in simply resumes the move.
    MoveSpot(x < row_.left ? row_.left - 3 : row_.right + 3, row_.top);
    setCursor(DeleteCursor());
    update();
    return;
  }
  if (wasDeleting) {
    unsetCursor();
    update();
  }
  // An end flag can be pressed and made active, but its position is never written.
  if (IsEndFlag()) return;
  flag_->SetPos(t, JFlagRowPosition(row_, x), 0.0f);
  UpdateView(t);
  notify_->FlagChanged(this);
}

void JFlagCtl::EndDrag(bool commit) {
  dragging_ = false;
  if (holding_) {
    // Cleared before the hold is closed, so that it is closed once only.
    holding_ = false;
    if (commit)
      theHold.Accept(notify_ ? notify_->FlagActionName() : "Parameter Change");
    else
      theHold.Cancel();
  }
}

void JFlagCtl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  FinishDrag();
}

void JFlagCtl::FinishDrag() {
  if (!dragging_) return;
  // Copied first, because the member must be reset before the repaint, which would otherwise still
  // show red.
  const bool remove = deleteOnRelease_;
  deleteOnRelease_ = false;
  unsetCursor();
  // A flag dropped off the row goes; the moves before that are not worth an undo entry then.
  EndDrag(!remove);
  // The hold is closed by now, so the deletion isn't rolled back together with the moves.
  if (remove)
    Command(kJFlagCmdDelete);
  else
    update();
}

void JFlagCtl::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) PickColour();
}

// Uses the dialog's swatch when the dialog shows this marker, else the marker's hidden one, whose
// messages come to WinProc.
void JFlagCtl::PickColour() {
  JFlagCtlDlg* dlg = JFlagCtlDlg::Instance();
  if (dlg && dlg->Marker() == this && dlg->Swatch())
    dlg->Swatch()->OpenPicker();
  else
    swatch_->OpenPicker();
}

void JFlagCtl::EditProperties() { JFlagCtlDlg::Open(this); }

// Whether Paste and Delete are enabled is settled here, so the menu has to be built afresh for
// each use.
QMenu* JFlagCtl::BuildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("flagMenu"));
  auto add = [this, menu](const QString& text, int id, bool enabled) {
    QAction* a = menu->addAction(text);
    a->setData(id);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, [this, id] { Command(id); });
  };
  add(QStringLiteral("Edit Properties..."), kJFlagCmdEdit, true);
  menu->addSeparator();
  add(QStringLiteral("Copy"), kJFlagCmdCopy, true);
  add(QStringLiteral("Paste"), kJFlagCmdPaste, gColourClip.has);
  menu->addSeparator();
  add(QStringLiteral("Delete"), kJFlagCmdDelete, CanDelete());
  return menu;
}

void JFlagCtl::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = BuildMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

void JFlagCtl::Command(int id) {
  if (!flag_ || !notify_) return;
  const TimeValue t = notify_->FlagTime();
  switch (id) {
    case kJFlagCmdEdit:
      EditProperties();
      break;
    case kJFlagCmdCopy:
      flag_->GetColor(t, gColourClip.colour);
      gColourClip.has = true;
      break;
    case kJFlagCmdPaste:
      if (!gColourClip.has) break;
      // A paste is an undo entry of its own. Copy changes no flag and needs none.
      theHold.Begin();
      flag_->SetColor(t, gColourClip.colour);
      theHold.Accept(notify_->FlagActionName());
      UpdateView(t);
      notify_->FlagChanged(this);
      break;
    case kJFlagCmdDelete:
      TryDelete();
      break;
    default:
      break;
  }
}

// Shared by the menu, the Delete key and a drop off the row. A refusal is explained in a message
// box. Deletion is handed to the notify object, and the marker touches nothing of its own
// afterwards.
void JFlagCtl::TryDelete() {
  if (!notify_) return;
  if (!CanDelete()) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kJGradCtlCaption), QString::fromUtf8(kJCannotDeleteFlag),
                    QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("cannotDeleteFlag"));
    box.exec();
    return;
  }
  notify_->Delete(this);
}

void JFlagCtl::keyPressEvent(QKeyEvent* e) {
  if (!notify_) return;
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      notify_->Prev(this);
      break;
    case Qt::Key_Right:
    case Qt::Key_Up:
      notify_->Next(this);
      break;
    case Qt::Key_Delete:
      TryDelete();
      break;
    // Other keys go to QWidget, which lets them pass on to the parent.
    default:
      QWidget::keyPressEvent(e);
  }
}

// Takes the colour picker's messages: button down opens the hold, each change is written at once
// so the gradient follows, and button up closes the hold. Returns 1 for a message it handled, 0
// otherwise.
LRESULT JFlagCtl::WinProc(UINT msg, WPARAM wParam, LPARAM) {
  if (!flag_ || !notify_) return 0;
  const TimeValue t = notify_->FlagTime();
  switch (msg) {
    case CC_COLOR_BUTTONDOWN:
      theHold.Begin();
      return 1;
    case CC_COLOR_CHANGE: {
      const QColor c = swatch_->GetColor();
      flag_->SetColor(t, Point3(c.red() / 255.0f, c.green() / 255.0f, c.blue() / 255.0f));
      update();
      notify_->FlagChanged(this);
      return 1;
    }
    case CC_COLOR_BUTTONUP:
      // A non-zero high word keeps the colour as one undo entry; zero restores the former one.
      // UpdateView then reads the flag again, which brings the swatch back in line after a cancel.
      if (HIWORD(wParam))
        theHold.Accept(notify_->FlagActionName());
      else
        theHold.Cancel();
      UpdateView(t);
      notify_->FlagChanged(this);
      return 1;
    default:
      return 0;
  }
}
