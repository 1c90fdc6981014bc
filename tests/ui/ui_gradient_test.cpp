// The gradient bar: markers placed by the rounding rule, end flags fixed when dragged, deleting
// only with more than two flags in flag mode, flag numbers, ".dgr" files through the menu's
// actions, copy and paste between two bars (each an undo step), the label's text, the background render, reset from
// the bar's default and the image modes.
#include "gradient_bars.h"
#include "ui_filters.h"

using namespace grad_test;

namespace {

std::string gChosen;
int ChooseFile(const char*, char* path, int) {
  std::strcpy(path, gChosen.c_str());
  return 1;
}

}  // namespace

class GradientTest : public QObject {
  Q_OBJECT
  UiFilters filters_;
  bool ShotsOnly() const { return qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX"); }

 private slots:
  void initTestCase() { QVERIFY(filters_.Load()); }

  void markersStandOverTheirPositionsByTheRoundingRule() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    JAddGradFlag(g, 0.25f, 0, 3);
    JAddGradFlag(g, 0.625f, 0, 4);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    QCOMPARE(a->NumMarkers(), 4);
    // The strip is 302 wide: its image (inside a one-pixel frame) 300, so the row spans 299.
    const JFlagRow row = a->Row();
    QCOMPARE(row.right - row.left, 299);
    QCOMPARE(row.top, a->Window()->y() + 12);
    const struct {
      int flag;
      int offset;  // from the row's left end
    } cases[] = {{0, 0}, {1, 299}, {2, 75}, {3, 187}};  // 74.75 -> 75, 186.875 -> 187
    for (const auto& c : cases) {
      JFlagCtl* m = a->Marker(c.flag);
      QCOMPARE(m->size(), QSize(kJFlagMarkerWidth, kJFlagMarkerHeight));
      QCOMPARE(HotX(m), row.left + c.offset);
      QCOMPARE(m->y(), row.top);
    }
    // The first flag is active in flag mode.
    QCOMPARE(a->ActiveIndex(), 0);
  }

  void endFlagsStayPutAndOthersFollowTheDrag() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    JAddGradFlag(g, 0.5f, 0, 3);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    const JFlagRow row = a->Row();
    for (int end : {0, 1}) {
      const float before = PosOf(g, end);
      Drag(a->Marker(end), row.left + 100);
      QCOMPARE(PosOf(g, end), before);
      QVERIFY(a->Marker(end)->Flag() == g->GetFlag(end));
    }
    const int undo = theHold.UndoCount();
    Drag(a->Marker(2), row.left + 50);
    QCOMPARE(PosOf(g, 2), 50.0f / 299.0f);
    QCOMPARE(HotX(a->Marker(2)), row.left + 50);
    QCOMPARE(theHold.UndoCount(), undo + 1);  // one drag, one entry
    QCOMPARE(a->ActiveIndex(), 2);
    // An end flag dragged out of the row is neither moved nor deleted.
    Drag(a->Marker(1), row.right + 40);
    QCOMPARE(a->NumMarkers(), 3);
    QCOMPARE(PosOf(g, 1), 1.0f);
  }

  void aFlagIsDeletedOnlyInFlagModeWithMoreThanTwo() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    const JFlagRow row = a->Row();
    // Two flags: Delete greyed on both; a click on the strip adds a third at its place.
    QVERIFY(!DeleteEnabled(a->Marker(0)) && !DeleteEnabled(a->Marker(1)));
    Mouse(a->Window(), QEvent::MouseButtonPress, QPoint(151, 5), Qt::LeftButton);
    Mouse(a->Window(), QEvent::MouseButtonRelease, QPoint(151, 5), Qt::NoButton);
    QCOMPARE(g->GetFlagCount(), 3);
    QCOMPARE(a->NumMarkers(), 3);
    QCOMPARE(QString(g->GetFlag(2)->GetName()), QString("Flag #3"));
    QCOMPARE(a->ActiveIndex(), 2);
    Point3 c;
    g->GetFlag(2)->GetColor(0, c);
    QVERIFY(std::abs(c.x - 0.5f) < 0.01f);
    // Three: greyed on the end flags only.
    QVERIFY(!DeleteEnabled(a->Marker(0)) && !DeleteEnabled(a->Marker(1)) && DeleteEnabled(a->Marker(2)));
    // An end flag's Delete key says why it stays.
    QString said;
    WhenMessageBox(&said, QMessageBox::Ok);
    a->Marker(0)->TryDelete();
    QCOMPARE(said, QString("Cannot delete this flag."));
    QCOMPARE(g->GetFlagCount(), 3);
    // Dropped off the row, the middle flag goes; the active marker moves to the one before.
    Drag(a->Marker(2), row.right + 30);
    QCOMPARE(g->GetFlagCount(), 2);
    QCOMPARE(a->NumMarkers(), 2);
    QCOMPARE(a->ActiveIndex(), 1);
    // With two left, dragging off the row deletes nothing; neither does an image mode.
    JAddGradFlag(g, 0.5f, 0, 3);
    g->GetFlagSet()->JNotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);  // as an undo would tell
    QCOMPARE(a->NumMarkers(), 3);
    a->SetMode(kJGradModeBitmap);
    QVERIFY(!a->MayDelete(a->Marker(2)));
    QVERIFY(a->Marker(2)->isHidden());
    a->SetMode(kJGradModeFlag);
    QVERIFY(a->Marker(2)->isVisible());
  }

  // A click that adds a flag and drags it is one step, a flag dropped off the row another; undo
  // and redo put the same flag back and take it out again, its marker with it.
  void addingAndDeletingAFlagAreUndoSteps() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    const int entries = theHold.UndoCount();
    Mouse(a->Window(), QEvent::MouseButtonPress, QPoint(100, 5), Qt::LeftButton);
    Mouse(a->Window(), QEvent::MouseMove, QPoint(160, 5), Qt::LeftButton);
    Mouse(a->Window(), QEvent::MouseButtonRelease, QPoint(160, 5), Qt::NoButton);
    QCOMPARE(theHold.UndoCount(), entries + 1);
    JFlagCtlData* added = g->GetFlag(2);
    QVERIFY(added);
    const float placed = PosOf(g, 2);
    Drag(a->Marker(2), a->Row().right + 30);
    QCOMPARE(g->GetFlagCount(), 2);
    QCOMPARE(theHold.UndoCount(), entries + 2);
    QVERIFY(theHold.Undo());  // the delete
    QCOMPARE(g->GetFlagCount(), 3);
    QVERIFY(g->GetFlag(2) == added);
    QCOMPARE(PosOf(g, 2), placed);
    QCOMPARE(a->NumMarkers(), 3);
    QVERIFY(a->Marker(2)->Flag() == added);
    QVERIFY(theHold.Undo());  // the add and its drag
    QCOMPARE(g->GetFlagCount(), 2);
    QCOMPARE(a->NumMarkers(), 2);
    QVERIFY(theHold.Redo());
    QVERIFY(g->GetFlag(2) == added && a->NumMarkers() == 3);
    QCOMPARE(PosOf(g, 2), placed);
    QVERIFY(theHold.Redo());
    QCOMPARE(g->GetFlagCount(), 2);
    QCOMPARE(a->NumMarkers(), 2);
  }

  void freedNumbersAtTheTopAreReused() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    for (int x : {60, 120, 180}) {
      Mouse(a->Window(), QEvent::MouseButtonPress, QPoint(x, 5), Qt::LeftButton);
      Mouse(a->Window(), QEvent::MouseButtonRelease, QPoint(x, 5), Qt::NoButton);
    }
    QCOMPARE(a->HighestNumber(), 5u);
    a->Delete(a->Marker(2));  // Flag #3 while #5 exists: 5 stays the highest
    QCOMPARE(a->HighestNumber(), 5u);
    a->Delete(a->Marker(3));  // Flag #5, the highest: its number is free again
    QCOMPARE(a->HighestNumber(), 4u);
    Mouse(a->Window(), QEvent::MouseButtonPress, QPoint(200, 5), Qt::LeftButton);
    Mouse(a->Window(), QEvent::MouseButtonRelease, QPoint(200, 5), Qt::NoButton);
    QCOMPARE(QString(g->GetFlag(g->GetFlagCount() - 1)->GetName()), QString("Flag #5"));
  }

  void aGradientFileRoundTripsThroughTheMenu() {
    if (ShotsOnly()) QSKIP("screenshots only");
    QTemporaryDir dir;
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    JAddGradFlag(g, 0.3f, 0, 3);
    g->GetFlag(2)->SetColor(0, Point3(1, 0, 0));
    QVERIFY(bars.Open());
    JSetFileChoiceHook(&ChooseFile);
    gChosen = dir.filePath("red.dgr").toStdString();
    bars.a->Command(kJGradCmdSave);
    QVERIFY(QFileInfo::exists(dir.filePath("red.dgr")));
    // Into the other bar: its gradient is replaced in the parent by the file's.
    JGradCtlData* oldB = bars.tree.Grad(1);
    bars.b->Command(kJGradCmdLoad);
    JGradCtlData* b = bars.tree.Grad(1);
    QVERIFY(b != oldB);
    QVERIFY(bars.b->Data() == b);
    QCOMPARE(b->GetFlagCount(), 3);
    QCOMPARE(bars.b->NumMarkers(), 3);
    Point3 c;
    b->GetFlag(2)->GetColor(0, c);
    QCOMPARE(c.x, 1.0f);
    QCOMPARE(PosOf(b, 2), PosOf(g, 2));
    // A file of another kind is ignored.
    JFloatData* leaf = Create_JFloatData();
    QVERIFY(SaveRefMaker(leaf, dir.filePath("leaf.dgr").toUtf8().constData()));
    leaf->DeleteMe();
    gChosen = dir.filePath("leaf.dgr").toStdString();
    bars.b->Command(kJGradCmdLoad);
    QVERIFY(bars.tree.Grad(1) == b);
    JSetFileChoiceHook(nullptr);
    QTest::qWait(1);  // the replaced gradient is let go once the event loop runs
  }

  void copyAndPasteBetweenTwoBars() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    JAddGradFlag(g, 0.75f, 0, 3);
    QVERIFY(bars.Open());
    {
      std::unique_ptr<QMenu> menu(bars.b->BuildMenu(nullptr));
      QCOMPARE(MenuItemEnabled(menu.get(), kJGradCmdPaste), JGradCtl::Clipboard() != nullptr);
    }
    QVERIFY(!JGradCtl::Clipboard());  // nothing copied yet in this process
    bars.a->Command(kJGradCmdCopy);
    QVERIFY(JGradCtl::Clipboard() && JGradCtl::Clipboard() != g);
    {
      std::unique_ptr<QMenu> menu(bars.b->BuildMenu(nullptr));
      QVERIFY(MenuItemEnabled(menu.get(), kJGradCmdPaste));
    }
    bars.b->Command(kJGradCmdPaste);
    JGradCtlData* b = bars.tree.Grad(1);
    QCOMPARE(b->GetFlagCount(), 3);
    QCOMPARE(bars.b->NumMarkers(), 3);
    QCOMPARE(PosOf(b, 2), 0.75f);
    // The pasted gradient is a copy: editing the source leaves it alone, and pasting again works.
    g->GetFlag(2)->SetPos(0, 0.1f);
    QCOMPARE(PosOf(b, 2), 0.75f);
    bars.b->Command(kJGradCmdPaste);
    JGradCtlData* again = bars.tree.Grad(1);
    QVERIFY(again != b);
    QCOMPARE(PosOf(again, 2), 0.75f);
    // Each paste is one undo step that puts the gradient before it back, bar and markers too.
    const int entries = theHold.UndoCount();
    QVERIFY(theHold.Undo());
    QVERIFY(bars.tree.Grad(1) == b && bars.b->Data() == b);
    QCOMPARE(bars.b->NumMarkers(), 3);
    QVERIFY(bars.b->Marker(2)->Flag() == b->GetFlag(2));
    QVERIFY(theHold.Redo());
    QVERIFY(bars.tree.Grad(1) == again && bars.b->Data() == again);
    QCOMPARE(theHold.UndoCount(), entries);
    QTest::qWait(1);
  }

  // After the first render, renders run on the window's thread over a copy of the gradient, so
  // a burst of edits never waits for one and the strip ends up showing the last edit.
  void theStripShowsTheGradientRenderedInTheBackground() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars;
    JGradCtlData* g = bars.tree.Grad(0);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    QTRY_VERIFY(!a->Image().empty());
    QVERIFY(a->GetUpdateFlags() & JViewWnd::kUpdateDone);
    g->GetFlag(0)->SetColor(0, Point3(0, 0, 0));
    for (int i = 0; i <= 50; ++i) g->GetFlag(1)->SetColor(0, Point3(i / 50.0f, 0, 0));
    // The last pixel of the one ramp stops a step short of the end flag's red.
    QTRY_VERIFY(!a->Rendering() && !a->Image().empty() && a->Image().back() == (BMM_Color_24{254, 0, 0}));
    int w = 0, h = 0;
    const std::vector<BMM_Color_24> shown = a->Image(&w, &h);
    QCOMPARE(w, a->ImageRect().width());
    QCOMPARE(h, a->ImageRect().height());
    QCOMPARE(shown.front(), (BMM_Color_24{0, 0, 0}));
    QVERIFY(a->RenderCount() >= 2);
  }

  void theLabelDescribesTheActiveFlagAndTheMix() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Bars bars(true);
    bars.tree.mix->SetValue(0, 1.0f);
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    QCOMPARE(a->GetCompositeValue(), 1);
    QCOMPARE(a->Label()->Text(), QString("R=255,G=255,B=255, Pos=0, Avg"));
    a->Next(nullptr);
    QCOMPARE(a->Label()->Text(), QString("R=0,G=0,B=0, Pos=100, Avg"));
    {
      std::unique_ptr<QMenu> menu(a->BuildMenu(nullptr));
      QStringList texts;
      for (QAction* act : menu->actions()) texts << (act->isSeparator() ? QString("-") : act->text());
      QCOMPARE(texts, QStringList({"Reset", "Load Gradient...", "Save Gradient...", "-", "Copy", "Paste", "-",
                                   "Load UV Map...", "Load Bitmap...", "Flag Mode", "-", "High Value", "Average",
                                   "Low Value", "Additive", "Subtractive"}));
      QVERIFY(MenuItem(menu.get(), kJGradCmdMix + 1)->isChecked());
      QVERIFY(MenuItem(menu.get(), kJGradCmdFlagMode)->isChecked());
    }
    a->Command(kJGradCmdMix + 4);
    QCOMPARE(bars.tree.mix->GetFValue(0), 4.0f);
    QCOMPARE(a->Label()->Text(), QString("R=0,G=0,B=0, Pos=100, Sub"));
    bars.tree.mix->SetValue(0, 9.0f);  // stored outside 0..4: read clamped
    QCOMPARE(a->GetCompositeValue(), 4);
    // A bar without a composite leaf has no mix items and no mix name.
    std::unique_ptr<QMenu> menu(bars.b->BuildMenu(nullptr));
    QVERIFY(!MenuItem(menu.get(), kJGradCmdMix));
    QCOMPARE(bars.b->GetCompositeValue(), -1);
    QCOMPARE(bars.b->Label()->Text(), QString("R=128,G=128,B=128, Pos=0"));
  }

  void anImagePickedSwitchesToItsModeAndHidesTheMarkers() {
    if (ShotsOnly()) QSKIP("screenshots only");
    QTemporaryDir dir;
    const QString image = dir.filePath("ramp.png");
    Bitmap bm(8, 1);
    QVERIFY(BitmapManager::Write(&bm, image.toUtf8().constData()));
    Bars bars;
    QVERIFY(bars.Open());
    JGradCtl* a = bars.a;
    JFlagCtlDlg::Open(a->Marker(0));
    QVERIFY(JFlagCtlDlg::Instance());
    // Picked in the image dialog; a file that does not load is offered again, then cancelled.
    QTimer::singleShot(0, [image] {
      auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(files);
      QCOMPARE(files->objectName(), QString("imageFileDialog"));
      files->findChild<QLineEdit*>("fileNameEdit")->setText(image);
      static_cast<QDialog*>(files)->accept();
    });
    a->Command(kJGradCmdBitmap);
    QCOMPARE(a->GetMode(), kJGradModeBitmap);
    QCOMPARE(a->Label()->Text(), QString("Bitmap=ramp.png"));
    QVERIFY(a->Marker(0)->isHidden() && a->Marker(1)->isHidden());
    QTRY_VERIFY(!JFlagCtlDlg::Instance());
    BitmapInfo bad;
    bad.SetName(dir.filePath("missing.png").toUtf8().constData());
    QVERIFY(!a->UseImage(bad, kJGradModeUVMap));
    QCOMPARE(a->GetMode(), kJGradModeBitmap);
    a->Command(kJGradCmdFlagMode);
    QCOMPARE(a->GetMode(), kJGradModeFlag);
    QVERIFY(a->Marker(0)->isVisible());
  }

  void resetRebuildsFromTheBarsDefaultAndABadImageIsOfferedAgain() {
    if (ShotsOnly()) QSKIP("screenshots only");
    // A default of three flags: white at 0, black at 100, red at 40.
    std::vector<unsigned char> res = {1, 0};
    auto record = [&res](unsigned pct, unsigned r, unsigned g, unsigned b, const char* name) {
      for (unsigned v : {1u, pct, r, g, b}) res.insert(res.end(), {static_cast<unsigned char>(v), 0});
      res.insert(res.end(), name, name + std::strlen(name) + 1);
    };
    record(0, 255, 255, 255, "Flag #1");
    record(100, 0, 0, 0, "Flag #2");
    record(40, 255, 0, 0, "Flag #3");
    res.insert(res.end(), {0, 0});
    HINSTANCE module = CreateModuleInstance("ui_gradient_test");
    AddModuleRCData(module, 4000, res.data(), res.size());
    Bars bars;
    QVERIFY(bars.Open());
    JGradCtl* b = bars.b;
    QVERIFY(b->LoadResource(module, 4000));
    JGradCtlData* before = b->Data();
    b->Command(kJGradCmdReset);
    QVERIFY(b->Data() != before && bars.tree.Grad(1) == b->Data());
    QCOMPARE(b->Data()->GetFlagCount(), 3);
    QCOMPARE(b->NumMarkers(), 3);
    QCOMPARE(QString(b->Data()->GetFlag(2)->GetName()), QString("Flag #3"));
    QCOMPARE(b->HighestNumber(), 3u);
    // An image that does not load: Retry or Cancel; Cancel leaves the gradient as it was.
    QTemporaryDir dir;
    QFile bad(dir.filePath("bad.png"));
    QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("not an image") > 0);
    bad.close();
    QString said;
    QTimer::singleShot(0, [&] {
      auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(files);
      files->findChild<QLineEdit*>("fileNameEdit")->setText(bad.fileName());
      WhenMessageBox(&said, QMessageBox::Cancel);
      static_cast<QDialog*>(files)->accept();
    });
    b->Command(kJGradCmdUVMap);
    QCOMPARE(said, QString("Cannot load bitmap\n%1").arg(bad.fileName()));
    QCOMPARE(b->GetMode(), kJGradModeFlag);
    BitmapInfo bi;
    QVERIFY(!b->Data()->GetBitmapInfo(bi) || !*bi.Name());
    QTest::qWait(1);
  }
};

QTEST_MAIN(GradientTest)
#include "ui_gradient_test.moc"
