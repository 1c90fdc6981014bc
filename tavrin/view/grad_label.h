#pragma once
// One line of text about a gradient bar: the active flag's colour and position, or the image it
// reads, and the mix with its partner gradient. Painted right-aligned on the button face.
#include <QString>
#include <QWidget>

#include "tavrin/view/export.h"

class TAVRIN_UI_API JGradCtlLabel : public QWidget {
  Q_OBJECT
 public:
  explicit JGradCtlLabel(QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString Text() const { return text_; }
  int GetFontHeight() const { return fontHeight_; }
  void SetFontHeight(int h);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString text_;
  int fontHeight_ = 8;
};
