#pragma once
// What the gradient bar's widget tests share: a dialog with two bars and their labels laid out as
// the setup dialog lays one out, the tree holding their gradients, and mouse and menu helpers.
#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <functional>
#include "host/bitmap.h"
#include "host/hold.h"
#include "host/module.h"
#include "host/qt/colorswatch.h"
#include "host/qt/spinner.h"
#include "tavrin/data/stream.h"
#include "tavrin/view/file_buttons.h"
#include "tavrin/view/flag_dialog.h"
#include "tavrin/view/generic_dialog.h"
#include "tavrin/view/grad_bar.h"

namespace grad_test {

constexpr int kStripA = 70, kLabelA = 71, kStripB = 80, kLabelB = 81;

// Two bars with their labels, laid out as the setup dialog lays one out.
class BarDlg : public JViewModelessBase {
 public:
  const char* ActionName() override { return "Gradient Test"; }

 protected:
  void BuildControls() override {
    auto* col = new QVBoxLayout(this);
    for (auto [strip, label] : {std::pair{kStripA, kLabelA}, std::pair{kStripB, kLabelB}}) {
      auto* holder = new QWidget(this);
      auto* v = new QVBoxLayout(holder);
      v->setContentsMargins(6, 0, 6, 0);
      v->setSpacing(kJFlagMarkerHeight - 4);
      auto* s = new QWidget(holder);
      SetControlId(s, strip);
      s->setFixedSize(302, 18);
      auto* l = new JGradCtlLabel(holder);
      SetControlId(l, label);
      v->addWidget(s);
      v->addWidget(l);
      col->addWidget(holder);
    }
  }
};

// A parent node holding two gradients (as an effect's node does) and the mix leaf.
struct Tree {
  JDataNode* node = nullptr;
  JFloatData* mix = Create_JFloatData();
  Tree() {
    node = Create_JFlagSetData();  // any node will do as the parent
    while (node->Count()) node->Del(0);
    node->Add(Create_JGradCtlData(), "A");
    node->Add(Create_JGradCtlData(), "B");
    Grad(0)->GetFlag(0)->SetColor(0, Point3(1, 1, 1));
    Grad(0)->GetFlag(1)->SetColor(0, Point3(0, 0, 0));
  }
  ~Tree() {
    node->DeleteMe();
    mix->DeleteMe();
  }
  JGradCtlData* Grad(int i) const { return dynamic_cast<JGradCtlData*>(node->Child(i)); }
};

struct Bars {
  Tree tree;
  BarDlg dlg;
  JGradCtl* a = nullptr;
  JGradCtl* b = nullptr;
  explicit Bars(bool mix = false) {
    a = JGradCtl::Create(tree.node, 0, 0, kStripA, kJGradStyleActiveLook, mix ? tree.mix : nullptr, kLabelA);
    b = JGradCtl::Create(tree.node, 1, 0, kStripB, kJGradStyleActiveLook, nullptr, kLabelB);
    dlg += a;
    dlg += b;
  }
  bool Open() {
    if (!dlg.InitDialog()) return false;
    dlg.show();
    return QTest::qWaitForWindowExposed(&dlg);
  }
};

inline void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Presses the marker, moves it to x of the marker's parent, releases it there.
inline void Drag(JFlagCtl* m, int x) {
  const QPoint hot((m->width() - 1) / 2, 2);
  Mouse(m, QEvent::MouseButtonPress, hot, Qt::LeftButton);
  const QPoint to = m->mapFromParent(QPoint(x, m->y() + 2));
  Mouse(m, QEvent::MouseMove, to, Qt::LeftButton);
  Mouse(m, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// The hot spot's x: the marker's top centre, in its parent.
inline int HotX(JFlagCtl* m) { return m->x() + (m->width() - 1) / 2; }

inline bool MenuItemEnabled(QMenu* menu, int id) {
  for (QAction* a : menu->actions())
    if (a->data().toInt() == id) return a->isEnabled();
  return false;
}

inline QAction* MenuItem(QMenu* menu, int id) {
  for (QAction* a : menu->actions())
    if (a->data().toInt() == id && !a->isSeparator()) return a;
  return nullptr;
}

inline bool DeleteEnabled(JFlagCtl* m) {
  std::unique_ptr<QMenu> menu(m->BuildMenu(nullptr));
  return MenuItemEnabled(menu.get(), kJFlagCmdDelete);
}

// Answers the next message box with its text noted, pressing the button.
inline void WhenMessageBox(QString* text, QMessageBox::StandardButton button) {
  QTimer::singleShot(0, [text, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    *text = box->text();
    box->button(button)->click();
  });
}

inline float PosOf(JGradCtlData* g, int i) {
  float p = -1;
  g->GetFlag(i)->GetPos(0, p);
  return p;
}

}  // namespace grad_test
