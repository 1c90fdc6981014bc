// The gradient bar's markers and dialogs: marker keys and menu, the shared "Edit Flag Properties"
// dialog, the bars of the generic setup dialog (and Cancel after editing them), and a screenshot
// of a bar with its flag dialog open.
#include "gradient_bars.h"
#include "tree_text.h"
#include "ui_filters.h"

using namespace grad_test;

class GradientDialogsTest : public QObject {
  Q_OBJECT
  UiFilters filters_;
  bool ShotsOnly() const { return qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX"); }

 private slots:
  void initTestCase() { QVERIFY(filters_.Load()); }

  void markerKeysStepAndItsMenuCopiesColours() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    JAddGradFlag(g, 0.5f, 0, 3);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    const struct {
      Qt::Key key;
      int active;
    } steps[] = {{Qt::Key_Left, 2}, {Qt::Key_Down, 1}, {Qt::Key_Up, 2}, {Qt::Key_Right, 0}};  // both wrap
    for (const auto& s : steps) {
      QTest::keyClick(a->Marker(a->ActiveIndex()), s.key);
      QCOMPARE(a->ActiveIndex(), s.active);
    }
    std::unique_ptr<QMenu> menu(a->Marker(2)->BuildMenu(nullptr));
    QStringList texts;
    for (QAction* act : menu->actions()) texts << (act->isSeparator() ? QString("-") : act->text());
    QCOMPARE(texts, QStringList({"Edit Properties...", "-", "Copy", "Paste", "-", "Delete"}));
    a->Marker(0)->Command(kJFlagCmdCopy);  // white
    a->Marker(2)->Command(kJFlagCmdPaste);
    Point3 c;
    g->GetFlag(2)->GetColor(0, c);
    QCOMPARE(c.x, 1.0f);
    QCOMPARE(a->Marker(2)->GetColor(0), 0xFFFFFFul);
    a->Marker(2)->SetColor(0, 0x0000FFul);  // packed 0x00BBGGRR: red
    g->GetFlag(2)->GetColor(0, c);
    QVERIFY(c.x == 1.0f && c.y == 0.0f);
    // A double click opens the marker's own picker while no properties dialog is open.
    QTest::mouseDClick(a->Marker(2), Qt::LeftButton, {}, QPoint(4, 3));
    QPointer<QColorDialog> picker = a->Marker(2)->Swatch()->Picker();
    QVERIFY(picker);
    picker->setCurrentColor(QColor(0, 0, 255));
    static_cast<QDialog*>(picker.data())->accept();
    g->GetFlag(2)->GetColor(0, c);
    QVERIFY(c.z == 1.0f && c.x == 0.0f);
  }

  void theFlagDialogFollowsTheMarkersAndSteps() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    JAddGradFlag(g, 0.5f, 0, 3);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    a->Marker(2)->Command(kJFlagCmdEdit);
    QPointer<JFlagCtlDlg> dlg = JFlagCtlDlg::Instance();
    QVERIFY(dlg);
    QCOMPARE(dlg->windowTitle(), QString(" Flag Properties"));
    auto* pos = qobject_cast<HSpinner*>(FindControl(dlg, kJFlagDlgPosSpin));
    QVERIFY(pos && pos->isEnabled());
    QCOMPARE(pos->GetFVal(), 50.0f);
    // A press on another marker switches the one dialog to it; an end flag's position is fixed.
    Mouse(a->Marker(1), QEvent::MouseButtonPress, QPoint(4, 2), Qt::LeftButton);
    Mouse(a->Marker(1), QEvent::MouseButtonRelease, QPoint(4, 2), Qt::NoButton);
    QCOMPARE(JFlagCtlDlg::Instance(), dlg.data());
    QVERIFY(dlg->Marker() == a->Marker(1));
    QVERIFY(!pos->isEnabled());
    QCOMPARE(qobject_cast<QLineEdit*>(FindControl(dlg, kJFlagDlgName))->text(), QString("Flag #2"));
    // The stepping spinner moves to the next flag (wrapping) and the dialog follows.
    dlg->Step(1);
    QVERIFY(dlg->Marker() == a->Marker(2));
    QCOMPARE(a->ActiveIndex(), 2);
    // Its swatch edits the flag's colour.
    auto* swatch = qobject_cast<HColorSwatch*>(FindControl(dlg, kJFlagDlgSwatch));
    QVERIFY(swatch);
    swatch->SetColor(QColor(0, 255, 0));
    SendMessage(dlg.data(), CC_COLOR_CHANGE, MAKEWPARAM(kJFlagDlgSwatch, 1), 0);
    Point3 c;
    g->GetFlag(2)->GetColor(0, c);
    QCOMPARE(c.y, 1.0f);
    QCOMPARE(a->Label()->Text(), QString("R=0,G=255,B=0, Pos=50"));
    // Deleting the flag it shows closes it.
    a->Delete(a->Marker(2));
    QTRY_VERIFY(!dlg);
  }

  void theSetupDialogShowsABarForEveryGradient() {
    if (ShotsOnly()) QSKIP("screenshots only");
    cli::QueuedFilter glow = filters_.Make("glow");
    QVERIFY(glow.filter);
    int gradients = 0;
    std::function<void(JData*)> count = [&](JData* item) {
      auto* node = dynamic_cast<JDataNode*>(item);
      if (!node) return;
      if (dynamic_cast<JGradCtlData*>(node)) ++gradients;
      for (int i = 0; i < node->Count(); ++i) count(node->Child(i));
    };
    count(glow.filter->Data());
    QVERIFY(gradients > 0);
    QTimer::singleShot(0, [&] {
      QPointer<JGenericFilterDlg> dlg = dynamic_cast<JGenericFilterDlg*>(QApplication::activeModalWidget());
      if (!dlg)
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = dynamic_cast<JGenericFilterDlg*>(w); d && d->isVisible()) dlg = d;
      QVERIFY(dlg);
      int bars = 0;
      JGradCtl* first = nullptr;
      for (int p = 0; p < dlg->NumPages(); ++p)
        for (int i = 0; i < dlg->Page(p)->NumViews(); ++i)
          if (auto* bar = dynamic_cast<JGradCtl*>(dlg->Page(p)->View(i))) {
            ++bars;
            if (!first) first = bar;
            QVERIFY(bar->Label());
            QVERIFY(!bar->Label()->Text().isEmpty());
          }
      QCOMPARE(bars, gradients);
      // The glow's colour and transparency pairs share their mixes; all but colour are grey.
      const struct {
        const char* path;
        bool grey, mix;
      } kinds[] = {{"1.31", false, true}, {"1.32", true, true}, {"1.33", false, true}, {"1.35", true, false}};
      for (const auto& k : kinds) {
        std::string why;
        JData* item = cli::FindItem(glow.filter->Data(), k.path, why);
        JGradCtl* bar = nullptr;
        for (int p = 0; p < dlg->NumPages(); ++p)
          for (int i = 0; i < dlg->Page(p)->NumViews(); ++i)
            if (auto* b = dynamic_cast<JGradCtl*>(dlg->Page(p)->View(i)); b && b->Data() == item) bar = b;
        QVERIFY2(bar, k.path);
        QCOMPARE(bool(bar->Style() & kJGradStyleGrey), k.grey);
        QCOMPARE(bar->GetCompositeValue() >= 0, k.mix);
        QCOMPARE(bar->Label()->Text().startsWith("Val="), k.grey);
        QCOMPARE(bar->Label()->Text().endsWith(", High"), k.mix);
      }
      // The bar, its label and the gradient's own rows in their group.
      QWidget* group = first->Window()->parentWidget()->parentWidget();
      QTRY_VERIFY(!first->Image().empty());
      QDir().mkpath(KELVO_SCREENSHOTS);
      QVERIFY(group->grab().save(QStringLiteral(KELVO_SCREENSHOTS "/generic_dialog_gradient.png")));
      // A flag added, then Reset there (which rebuilds the page around the new gradient), and
      // Cancel: the tree is as it was.
      first->AddFlagAt(100);
      first->Command(kJGradCmdReset);
      QTest::qWait(1);
      int after = 0;
      for (int p = 0; p < dlg->NumPages(); ++p)
        for (int i = 0; i < dlg->Page(p)->NumViews(); ++i) after += dynamic_cast<JGradCtl*>(dlg->Page(p)->View(i)) != nullptr;
      QCOMPARE(after, gradients);
      SendMessage(dlg.data(), WM_COMMAND, MAKEWPARAM(2, 0), 0);
    });
    const std::string before = cli::TreeToJsonText(glow.filter->Data(), 0);
    glow.filter->ShowControl(nullptr);
    QCOMPARE(cli::TreeToJsonText(glow.filter->Data(), 0), before);
  }

  void screenshotOfABarWithItsFlagDialog() {
    Bars bars(true);
    JGradCtlData* g = bars.tree.Grad(0);
    g->GetFlag(0)->SetColor(0, Point3(1.0f, 0.95f, 0.6f));
    g->GetFlag(1)->SetColor(0, Point3(0.1f, 0.0f, 0.3f));
    JAddGradFlag(g, 0.35f, 0, 3);
    g->GetFlag(2)->SetColor(0, Point3(1.0f, 0.45f, 0.05f));
    JAddGradFlag(g, 0.7f, 0, 4);
    g->GetFlag(3)->SetColor(0, Point3(0.75f, 0.1f, 0.35f));
    QVERIFY(bars.Open());
    bars.a->Marker(2)->Activate();
    bars.a->Marker(2)->Command(kJFlagCmdEdit);
    QPointer<JFlagCtlDlg> flags = JFlagCtlDlg::Instance();
    QVERIFY(flags && QTest::qWaitForWindowExposed(flags));
    QTRY_VERIFY(!bars.a->Image().empty() && !bars.a->Rendering());
    QTest::qWait(50);
    // The dialog and the flag dialog side by side, at the screen's scale.
    const QPixmap left = bars.dlg.grab(), right = flags->grab();
    const qreal dpr = left.devicePixelRatio();
    const QSize ls = left.deviceIndependentSize().toSize(), rs = right.deviceIndependentSize().toSize();
    QPixmap shot(QSize(ls.width() + rs.width() + 12, std::max(ls.height(), rs.height())) * dpr);
    shot.setDevicePixelRatio(dpr);
    shot.fill(QColor(90, 90, 90));
    QPainter p(&shot);
    p.drawPixmap(0, 0, left);
    p.drawPixmap(ls.width() + 12, 0, right);
    p.end();
    QDir().mkpath(KELVO_SCREENSHOTS);
    const QString name = QStringLiteral(KELVO_SCREENSHOTS "/gradient_bar") + qgetenv("KELVO_SHOT_SUFFIX") + ".png";
    QVERIFY(shot.save(name));
    flags->Destroy();
  }
};

QTEST_MAIN(GradientDialogsTest)
#include "ui_gradient_dialogs_test.moc"
