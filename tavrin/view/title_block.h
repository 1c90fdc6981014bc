#pragma once
// The title block of a dialog with a title menu: a strip above the dialog's controls with the
// dialog's icon and title and the title-menu button (command 99). A right click on the strip asks
// for the same menu, at the pointer.
#include <QPoint>
#include <QWidget>

#include "tavrin/view/export.h"

class QLabel;
class QToolButton;

class TAVRIN_UI_API JTitleBlock : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMenuCommand = 99;
  // Follows the dialog's title and icon.
  explicit JTitleBlock(QWidget* dlg);
  QToolButton* MenuButton() const { return button_; }
  // Where the menu opens: at the pointer after a right click, else under the button. Resets.
  QPoint TakeMenuPosition();

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;
  // A hairline under the strip sets it apart from the controls.
  void paintEvent(QPaintEvent* e) override;

 private:
  void ShowIcon(const QIcon& icon);
  QLabel* icon_;
  QLabel* title_;
  QToolButton* button_;
  QPoint at_;
  bool atPointer_ = false;
};
