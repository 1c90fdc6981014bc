// The view framework's dialog plumbing: views leaving with their controls, mouse messages, the
// title menu and icons, tab pages, the stepping spinner, the universal window, the rollup hook,
// and bitmaps and image lists from a module's resources.
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "host/anim_time.h"
#include "host/hold.h"
#include "host/interface.h"
#include "host/module.h"
#include "host/qt/custbutton.h"
#include "host/qt/spinner.h"
#include "tavrin/data/leaf.h"
#include "tavrin/plugin.h"
#include "tavrin/view/resource_bitmaps.h"
#include "tavrin/view/rollup.h"
#include "tavrin/view/title_block.h"
#include "tavrin/view/uni_window.h"
#include "tavrin/view/view_dialog.h"
#include "tavrin/view/view_kinds.h"

namespace {

HINSTANCE TestModule() {
  // Made once on first use. The resources added by the tests and the dialogs that look them up
  // must share this one handle.
  static HINSTANCE module = CreateModuleInstance("view framework test");
  return module;
}

// A mouse message with its coordinates already unpacked from lParam, so tests can compare them as
// plain numbers.
struct MouseCall {
  UINT msg;
  WPARAM wParam;
  int x, y;
};

// Spinners 10 (toggle 11) and 20, a label 30, a push button 40; records what reaches Mouse,
// Command and the title menu.
class Dlg : public JViewModelessBase {
 public:
  std::vector<MouseCall> mouse;
  std::vector<int> commands;
  void Mouse(UINT msg, WPARAM wParam, LPARAM lParam) override {
    mouse.push_back({msg, wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  }
  int Command(int id, unsigned) override {
    // Ids above 1000 are the menu's commands: they are recorded and reported as handled. Lower
    // ones, such as the push button's 40, give 0 and leave no trace.
    if (id > 1000) commands.push_back(id);
    return id > 1000;
  }
  void DlgTitleMenu(QMenu* menu, int menuId) override {
    // Fills only the menu it was set up for; another id leaves the menu empty.
    if (menuId != 500) return;
    // The command id travels in the action's data: triggering the second entry ends up in Command
    // as 1002.
    menu->addAction(QStringLiteral("Reset to Defaults"))->setData(1001);
    menu->addAction(QStringLiteral("Follow the Time Slider"))->setData(1002);
    menu->addSeparator();
    menu->addAction(QStringLiteral("About..."))->setData(1003);
  }
  HINSTANCE GetInstanceHandle() override { return TestModule(); }
  // Lets a test ask for the watching of controls again, for those made after the dialog was built.
  void Watch() { WatchControls(); }

 protected:
  void BuildControls() override {
    auto* col = new QVBoxLayout(this);
    QWidget* controls[] = {new HCustButton(this), new HSpinner(this), new HSpinner(this),
                           new QLabel(QStringLiteral("Intensity"), this), new QPushButton(QStringLiteral("Apply"), this)};
    // Matched to the controls by position, so the two lists and the loop's count must change
    // together: the custom button gets 11, the first spinner 10.
    const int ids[] = {11, 10, 20, 30, 40};
    for (int i = 0; i < 5; ++i) {
      SetControlId(controls[i], ids[i]);
      col->addWidget(controls[i]);
    }
  }
};

// A page that records its mouse messages.
class Page : public JViewChildBase {
 public:
  using JViewChildBase::JViewChildBase;
  std::vector<UINT> mouse;
  void Mouse(UINT msg, WPARAM, LPARAM) override { mouse.push_back(msg); }
};

struct Leaves {
  // The leaves are released through DeleteMe, not delete. Tests declare this struct before the
  // dialog, so the dialog and its views are destroyed first and the leaves go after them.
  JFloatData* a = Create_JFloatData();
  JFloatData* b = Create_JFloatData();
  ~Leaves() {
    a->DeleteMe();
    b->DeleteMe();
  }
};

// A strip of three 16 x 16 cells on the face grey, each with a coloured square in its middle.
const QRgb kCellColours[3] = {qRgb(200, 30, 30), qRgb(30, 160, 40), qRgb(40, 60, 220)};
QByteArray StripFile(QImage::Format format = QImage::Format_RGB32) {
  // Painted in full colour and converted at the end, because QPainter cannot draw on an indexed
  // image.
  QImage strip(48, 16, QImage::Format_RGB32);
  strip.fill(qRgb(192, 192, 192));
  QPainter p(&strip);
  // The square of cell 1 covers x 20 to 27 and y 4 to 11, so the point (20, 8) read in a later
  // test lies in it. A 4 pixel border of grey stays around each square.
  for (int i = 0; i < 3; ++i) p.fillRect(i * 16 + 4, 4, 8, 8, QColor(kCellColours[i]));
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  strip.convertToFormat(format).save(&buf, "BMP");
  return bytes;
}

void AddResource(int id, const QByteArray& bytes) { AddModuleRCData(TestModule(), id, bytes.constData(), bytes.size()); }

QString Shot(const char* name) {
  // The folder is made first, since saving an image does not create it.
  QDir().mkpath(KELVO_SCREENSHOTS);
  return QStringLiteral("%1/%2%3.png").arg(KELVO_SCREENSHOTS, name, qgetenv("KELVO_SHOT_SUFFIX"));
}

// True as soon as the variable exists, even if empty. The other tests then skip themselves and
// only the screenshots are made.
bool ShotsOnly() { return qEnvironmentVariableIsSet("KELVO_SHOT_SUFFIX"); }

}  // namespace

class ViewFrameworkTest : public QObject {
  Q_OBJECT
 private slots:
  // The data classes are registered before any test creates its leaves.
  void initTestCase() { TavrinRegisterClasses(); }
  void init() {
    // Runs before each test, so that undo counts start from 0 and time 0 is the current time; the
    // stepping spinner's test depends on the first.
    theHold.ClearUndo();
    GetCOREInterface()->SetTime(0);
  }

  void aDestroyedControlTakesItsViewsAlong() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Leaves l;
    Dlg dlg;
    // The leaf comes first, then the id of the toggle and that of the spinner. An id of -1, as on
    // the next line, means that there is no toggle.
    dlg += new JFloatSpinner(l.a, 11, 10, -1, -100, 100, 1);
    dlg += new JFloatSpinner(l.b, -1, 20, -1, -100, 100, 1);
    QVERIFY(dlg.InitDialog());
    QCOMPARE(dlg.NumViews(), 2);
    delete FindControl(&dlg, 20);
    // The view has left the dialog's list as soon as its control is gone, without waiting for the
    // event loop.
    QCOMPARE(dlg.NumViews(), 1);
    QVERIFY(dlg.FindCtl(20) == nullptr);
    QCOMPARE(l.b->NumViews(), 0);  // no longer told of changes
    l.b->SetValue(0, 4.0f);
    // Neither changing the leaf nor refreshing the dialog may reach the view that left, whose
    // spinner no longer exists.
    dlg.UpdateViews(0);
    // The toggle belongs to the other spinner's view: it goes with it.
    delete FindControl(&dlg, 11);
    QCOMPARE(dlg.NumViews(), 0);
    QCOMPARE(l.a->NumViews(), 0);
    l.a->SetValue(0, 3.0f);
    QCoreApplication::processEvents();  // the removed views are deleted now
    // A control made after the dialog was built is watched once asked.
    auto* late = new HSpinner(&dlg);
    SetControlId(late, 60);
    dlg += new JViewFSpinner(nullptr, 60);
    // InitDialog has already run, so a view added now is initialised by hand. It is number 0
    // because the two earlier views are gone.
    QVERIFY(dlg.View(0)->Init(0));
    // Must follow the creation of the control; the deletion below is then noticed like that of the
    // first ones.
    dlg.Watch();
    delete late;
    QCOMPARE(dlg.NumViews(), 0);
  }

  void aViewWhoseCallbackDestroysItsControlIsDeletedOnlyLater() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Leaves l;
    Dlg dlg;
    bool after = false;
    dlg += new JButton(l.a, 40, [&](JButton* v, void*, UINT msg) {
      // The callback gets other messages as well, and deleting on one of those would not be the
      // case tested here.
      if (msg != WM_COMMAND) return;
      // Deletes the button from within its own click, while the view that reported the click is
      // still running this callback.
      delete FindControl(&dlg, 40);
      after = v->GetDataCount() == 0;  // still a live object, already unbound
    }, nullptr);
    QVERIFY(dlg.InitDialog());
    qobject_cast<QPushButton*>(FindControl(&dlg, 40))->click();
    QVERIFY(after);
    QCOMPARE(dlg.NumViews(), 0);
    // Lets the postponed deletion of the view happen while the dialog is still there.
    QCoreApplication::processEvents();
  }

  void aPageKeepsItsOwnControls() {
    if (ShotsOnly()) QSKIP("screenshots only");
    // The same id on the dialog and on one of its pages: destroying the page's control removes
    // the page's view only.
    Leaves l;
    Dlg dlg;
    dlg += new JFloatSpinner(l.a, -1, 20, -1, -100, 100, 1);
    // The page has the dialog both as its owner in the view framework and as its parent widget, so
    // its spinner is also a descendant of the dialog.
    auto* page = new JViewChildBase(&dlg, &dlg);
    auto* pageSpin = new HSpinner(page);
    SetControlId(pageSpin, 20);
    *page += new JFloatSpinner(l.b, -1, 20, -1, -100, 100, 1);
    QVERIFY(dlg.InitDialog());
    QVERIFY(page->InitDialog());
    delete pageSpin;
    QCOMPARE(page->NumViews(), 0);
    QCOMPARE(dlg.NumViews(), 1);
    // The dialog's leaf still has its view: matching by id 20 alone would have removed that one
    // too.
    QCOMPARE(l.a->NumViews(), 1);
  }

  void aPageThatReusesAnIdOfItsDialogFindsOnlyItsOwnControl() {
    if (ShotsOnly()) QSKIP("screenshots only");
    // The page and its spinner come first among the dialog's children, so a search of the whole
    // dialog would meet the page's spinner before the dialog's own.
    Leaves l;
    Dlg dlg;
    // Made before InitDialog, which is what builds the dialog's own controls; that gives the order
    // described above.
    auto* page = new JViewChildBase(&dlg, &dlg);
    auto* pageSpin = new HSpinner(page);
    SetControlId(pageSpin, 20);
    dlg += new JFloatSpinner(l.a, -1, 20, -1, -100, 100, 1);
    *page += new JFloatSpinner(l.b, -1, 20, -1, -100, 100, 1);
    QVERIFY(dlg.InitDialog());
    QVERIFY(page->InitDialog());
    auto* dlgSpin = qobject_cast<HSpinner*>(FindControl(&dlg, 20));
    // Finding the page's spinner here would mean that the search went into the page.
    QVERIFY(dlgSpin && dlgSpin != pageSpin);
    QCOMPARE(FindControl(page, 20), pageSpin);
    // Different numbers, 7 and 9, go into the two spinners, so a view bound to the wrong one would
    // show in either leaf.
    for (auto [spin, typed] : {std::pair{dlgSpin, 7.0f}, std::pair{pageSpin, 9.0f}}) {
      spin->Edit()->setText(QString::number(typed));
      emit spin->Edit()->editingFinished();
    }
    QCOMPARE(l.a->GetFValue(0), 7.0f);
    QCOMPARE(l.b->GetFValue(0), 9.0f);
  }

  void mouseMessagesOfTheDialogsOwnAreaReachMouse() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Dlg dlg;
    QVERIFY(dlg.InitDialog());
    // Added after InitDialog and placed below the controls by the layout, with a minimum height so
    // that there is something to click on.
    auto* page = new Page(&dlg, &dlg);
    page->setMinimumHeight(40);
    dlg.layout()->addWidget(page);
    dlg.resize(240, 300);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QPoint at(6, 3);  // above every control
    QTest::mousePress(&dlg, Qt::LeftButton, Qt::ShiftModifier, at);
    QTest::mouseRelease(&dlg, Qt::LeftButton, Qt::ShiftModifier, at);
    QTest::mouseDClick(&dlg, Qt::RightButton, Qt::ControlModifier, at);  // the second press
    QTest::mouseRelease(&dlg, Qt::RightButton, Qt::ControlModifier, at);
    QTest::mousePress(&dlg, Qt::MiddleButton, Qt::NoModifier, at);
    QTest::mouseRelease(&dlg, Qt::MiddleButton, Qt::NoModifier, at);
    QTest::mouseMove(&dlg, QPoint(9, 4));
    // The wParam gives the state after the event: a button's flag is set on its press and missing
    // on its release, while Shift or Ctrl is in both. So the left press has MK_LBUTTON and
    // MK_SHIFT, its release MK_SHIFT alone.
    const struct {
      UINT msg;
      WPARAM wParam;
    } expected[] = {
        {WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT}, {WM_LBUTTONUP, MK_SHIFT},
        {WM_RBUTTONDBLCLK, MK_RBUTTON | MK_CONTROL}, {WM_RBUTTONUP, MK_CONTROL},
        {WM_MBUTTONDOWN, MK_MBUTTON}, {WM_MBUTTONUP, 0},
    };
    std::vector<MouseCall> got;
    // Moves are left out, as the number of them is not fixed; they are looked for separately
    // below.
    for (const MouseCall& c : dlg.mouse)
      if (c.msg != WM_MOUSEMOVE) got.push_back(c);
    // The sizes are compared first because the loop uses the same index for both lists.
    QCOMPARE(got.size(), std::size(expected));
    for (std::size_t i = 0; i < got.size(); ++i) {
      QCOMPARE(got[i].msg, expected[i].msg);
      QCOMPARE(got[i].wParam, expected[i].wParam);
      QCOMPARE(QPoint(got[i].x, got[i].y), at);
    }
    QVERIFY(std::any_of(dlg.mouse.begin(), dlg.mouse.end(),
                        [](const MouseCall& c) { return c.msg == WM_MOUSEMOVE && c.x == 9 && c.y == 4; }));
    // A label takes no clicks: the dialog gets them, in its own coordinates. A button keeps its own.
    dlg.mouse.clear();
    QWidget* label = FindControl(&dlg, 30);
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QCOMPARE(dlg.mouse.size(), std::size_t(1));
    // The click at (2, 2) of the label must arrive moved by the label's position in the dialog.
    QCOMPARE(QPoint(dlg.mouse[0].x, dlg.mouse[0].y), label->mapTo(&dlg, QPoint(2, 2)));
    dlg.mouse.clear();
    QTest::mouseClick(FindControl(&dlg, 40), Qt::LeftButton);
    QVERIFY(dlg.mouse.empty());
    // A click on a page is the page's, not the dialog's as well.
    QTest::mouseClick(page, Qt::LeftButton);
    QCOMPARE(page->mouse, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    QVERIFY(dlg.mouse.empty());
  }

  void theTitleMenuOpensOnCommand99AndItsChoiceIsACommand() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Dlg dlg;
    // Set before InitDialog, which builds the block with its button and takes the text as the
    // window's title.
    dlg.SetTitleMenu(500, "Glow Tools");
    QVERIFY(dlg.InitDialog());
    QCOMPARE(dlg.windowTitle(), QString("Glow Tools"));
    auto* button = qobject_cast<QToolButton*>(FindControl(&dlg, 99));
    QVERIFY(button);
    dlg.show();
    button->click();
    QMenu* menu = dlg.TitleMenu();
    QVERIFY(menu && menu->isVisible());
    QStringList items;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) items << a->text();
    QCOMPARE(items, QStringList({"Reset to Defaults", "Follow the Time Slider", "About..."}));
    // Entry 1 is the second action; its stored 1002 must come back through Command.
    menu->actions()[1]->trigger();
    QCOMPARE(dlg.commands, std::vector<int>{1002});
    menu->close();
    // The menu is let go only after it has closed, through the event loop, so the check retries.
    QTRY_VERIFY(!dlg.TitleMenu());
    // A right click on the block opens it at the pointer.
    auto* block = dlg.findChild<JTitleBlock*>();
    // The event has both the position in the block and the one on the screen; the menu has to open
    // at the latter.
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(5, 5), block->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(block, &right);
    QVERIFY(dlg.TitleMenu());
    QCOMPARE(dlg.TitleMenu()->pos(), block->mapToGlobal(QPoint(5, 5)));
    dlg.TitleMenu()->close();
    // Without a title-menu id: no block, and command 99 opens nothing.
    Dlg plain;
    QVERIFY(plain.InitDialog());
    QVERIFY(!FindControl(&plain, 99) && !plain.findChild<JTitleBlock*>());
    // The command still counts as handled, with a result of 1, though there is no menu to open.
    QCOMPARE(plain.DlgProc(WM_COMMAND, MAKEWPARAM(99, BN_CLICKED), 0), LRESULT(1));
    QVERIFY(!plain.TitleMenu());
    // Controls placed by hand move down under the block.
    struct Placed : JViewDlgBase {
      // No layout here: the button is placed by coordinates, so nothing but the framework can make
      // room for the block.
      void BuildControls() override {
        resize(200, 100);
        auto* b = new QPushButton(QStringLiteral("Go"), this);
        SetControlId(b, 40);
        b->move(10, 10);
      }
    } placed;
    placed.SetTitleMenu(500);
    QVERIFY(placed.InitDialog());
    auto* placedBlock = placed.findChild<JTitleBlock*>();
    QCOMPARE(placedBlock->geometry().top(), 0);
    QCOMPARE(FindControl(&placed, 40)->y(), 10 + placedBlock->height());
    // The dialog grows by as much as the controls move. With a block 30 high the button goes from
    // 10 to 40 and the height from 100 to 130, so nothing is cut off at the bottom.
    QCOMPARE(placed.height(), 100 + placedBlock->height());
  }

  void theIconPropertyChoosesTheDialogsIcon() {
    if (ShotsOnly()) QSKIP("screenshots only");
    QImage red(20, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    red.save(&buf, "PNG");
    AddResource(300, png);
    // Covers no icon, the library's own, a resource that exists and one that was never added; the
    // last ends up without an icon, not with the default.
    const struct {
      int icon;
      bool shown;
      QRgb centre;  // 0: the library's own
    } cases[] = {{kDlgIconNone, false, 0}, {kDlgIconDefault, true, 0}, {300, true, qRgb(255, 0, 0)}, {301, false, 0}};
    for (const auto& c : cases) {
      Dlg dlg;
      dlg.SetIcon(c.icon);
      QVERIFY(dlg.InitDialog());
      QCOMPARE(dlg.GetIcon(), c.icon);
      const QIcon icon = dlg.windowIcon();
      QVERIFY2(icon.isNull() != c.shown, qPrintable(QString::number(c.icon)));
      if (!c.shown) continue;
      for (int size : {16, 32}) {  // small and big
        const QImage img = icon.pixmap(size, size).toImage();
        QCOMPARE(img.size(), QSize(size, size));
        // The middle pixel stands for the image: plain red for the resource, otherwise whatever
        // the library's icon has there at the same size.
        const QRgb want = c.centre ? c.centre : JLibraryIcon().pixmap(size, size).toImage().pixel(size / 2, size / 2);
        // Both sides get full alpha, so that only the colours are compared and a different pixmap
        // format does not matter.
        QCOMPARE(img.pixel(size / 2, size / 2) | 0xFF000000, want | 0xFF000000);
      }
    }
    // Changed on a built dialog: applied at once.
    Dlg dlg;
    QVERIFY(dlg.InitDialog());
    dlg.SetIcon(kDlgIconNone);
    QVERIFY(dlg.windowIcon().isNull());
  }

  void aTabViewSelectsAndShowsOnePage() {
    if (ShotsOnly()) QSKIP("screenshots only");
    Leaves l;  // a: the selected page, b: edited on the pages
    const TimeValue f4 = 4 * GetTicksPerFrame();
    Dlg dlg;
    // With the time lock off the dialog keeps the time set next, frame 4, while the main slider
    // stands at 0.
    dlg.SetTimeLock(0);
    dlg.SetTime(f4);
    auto* tabs = new QTabWidget(&dlg);
    SetControlId(tabs, 100);
    dlg.resize(300, 200);
    tabs->setGeometry(0, 0, 300, 200);
    auto* tab = new JTabView(l.a, 100);
    JViewChildBase* pages[3];
    for (int i = 0; i < 3; ++i) {
      pages[i] = new JViewChildBase(&dlg, tabs);
      auto* s = new HSpinner(pages[i]);
      SetControlId(s, 200 + i);
      *pages[i] += new JFloatSpinner(l.b, -1, 200 + i, -1, -100, 100, 1);
      // The pages are numbered in the order they are added, and that number is what the leaf
      // holds.
      tab->Add(pages[i], QStringLiteral("Page %1").arg(i));
    }
    dlg += tab;
    l.a->SetValue(0, 1.0f);
    QVERIFY(dlg.InitDialog());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Gives the visible page's index, or -1 if none or more than one is visible, so two pages
    // shown together also fail.
    auto shown = [&] {
      int n = -1, count = 0;
      for (int i = 0; i < 3; ++i)
        if (pages[i]->isVisible()) n = i, ++count;
      return count == 1 ? n : -1;
    };
    // Values outside the pages are clamped for display: 7 selects page 2 and -3 page 0.
    const struct {
      float value;
      int page;
    } cases[] = {{1, 1}, {2, 2}, {7, 2}, {-3, 0}, {0, 0}};
    for (const auto& c : cases) {
      l.a->SetValue(0, c.value);
      QCOMPARE(tabs->currentIndex(), c.page);
      QCOMPARE(shown(), c.page);
      // The leaf keeps its 7 or -3. If the tab change were written back, merely showing the dialog
      // would alter the data.
      QCOMPARE(l.a->GetFValue(0), c.value);  // the re-read writes nothing back
    }
    for (JViewChildBase* p : pages) {
      QVERIFY(p->NoCenter());
      QCOMPARE(p->GetTime(), f4);  // the parent's time
      // In the tab widget's display area: inside it, below the tabs.
      const QRect area(p->mapTo(tabs, QPoint(0, 0)), p->size());
      QVERIFY(tabs->rect().contains(area));
      QVERIFY(area.top() >= tabs->tabBar()->height());
    }
    // Choosing a tab writes its index.
    tabs->tabBar()->setCurrentIndex(2);
    // The last case left the leaf at 0, so the 2 comes from the tab that was chosen.
    QCOMPARE(l.a->GetFValue(0), 2.0f);
    QCOMPARE(shown(), 2);
    // A page's spinner edits at the parent's time.
    qobject_cast<HSpinner*>(FindControl(pages[2], 202))->Edit()->setText("8");
    emit qobject_cast<HSpinner*>(FindControl(pages[2], 202))->Edit()->editingFinished();
    QCOMPARE(l.b->GetFValue(f4), 8.0f);
    // The first page is hidden at this point, and its spinner still has to follow the shared leaf.
    QCOMPARE(qobject_cast<HSpinner*>(FindControl(pages[0], 200))->GetFVal(), 8.0f);
  }

  void aSteppingSpinnerStepsTheSelectionAndKeepsNoValue() {
    if (ShotsOnly()) QSKIP("screenshots only");
    struct Flags : JStepTarget {
      int selected = 2, last = 4;
      // Holds the selection between 0 and 4, so steps beyond either end are lost and not
      // remembered.
      void Step(int d) override { selected = std::clamp(selected + d, 0, last); }
    } flags;
    Dlg dlg;
    // There is no leaf, only a target that is told of the steps.
    dlg += new JViewFSpinner(nullptr, 20, &flags);
    QVERIFY(dlg.InitDialog());
    auto* s = qobject_cast<HSpinner*>(FindControl(&dlg, 20));
    QVERIFY(s->Edit()->isHidden());
    auto click = [&](int direction) {
      // A click on an arrow is a drag with a single step in it; the false given at the end means
      // that it was not cancelled.
      s->BeginDrag();
      s->Step(direction);
      s->EndDrag(false);
    };
    click(1);
    QCOMPARE(flags.selected, 3);
    click(-1);
    click(-1);
    QCOMPARE(flags.selected, 1);
    // Only the direction of a move counts. From 1 the selection goes to 0, stays at 0, then goes
    // to 1; if the distance counted, the last move by 6 would end at 4.
    s->BeginDrag();  // a drag steps once per move it reports
    s->DragBy(-3);
    s->DragBy(-2);
    s->DragBy(6);
    s->EndDrag(false);
    QCOMPARE(flags.selected, 1);
    QCOMPARE(s->GetFVal(), 0.0f);
    // Relies on the undo list having been cleared before the test.
    QCOMPARE(theHold.UndoCount(), 0);  // nothing was edited
  }

  void theUniversalWindowBindsOneObjectAndUnbindsOnDestroy() {
    if (ShotsOnly()) QSKIP("screenshots only");
    QVERIFY(JWinProc::Register());
    struct Recorder : JWinProc {
      std::vector<UINT> got;
      LRESULT WinProc(UINT msg, WPARAM, LPARAM) override {
        got.push_back(msg);
        // Only the left press is reported as handled; for the rest the window gets 0.
        return msg == WM_LBUTTONDOWN;
      }
    } rec;
    QWidget parent;
    // The constructor binds the object and sends WM_CREATE, which is why that must be the first
    // message recorded.
    auto* w = new JUniversalWindow(&rec, &parent);
    w->resize(50, 40);
    QCOMPARE(GetWinProc(w), static_cast<JWinProc*>(&rec));
    QCOMPARE(rec.hWnd(), static_cast<QWidget*>(w));
    QCOMPARE(FindChildByClass(&parent, "JUniversalWindow"), static_cast<QWidget*>(w));
    QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(rec.got.front(), WM_CREATE);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QTest::mouseClick(w, Qt::LeftButton);
    QTest::mouseDClick(w, Qt::LeftButton);
    // Only the presence of these messages is checked, not their order or number, since showing a
    // window may size and paint it more than once.
    for (UINT m : {WM_SIZE, WM_PAINT, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK})
      QVERIFY2(std::find(rec.got.begin(), rec.got.end(), m) != rec.got.end(), qPrintable(QString::number(m)));
    delete w;
    // The object still gets this last message and is unbound after it, so it does not keep the
    // address of a deleted window.
    QCOMPARE(rec.got.back(), WM_DESTROY);
    QVERIFY(!rec.hWnd());
    // The object gone first: the window carries on as a plain widget.
    auto* orphan = new JUniversalWindow(nullptr, &parent);
    {
      Recorder gone;
      // The recorder dies at the end of this block while the window lives on, and its destructor
      // has to undo the binding.
      gone.Bind(orphan);
    }
    QVERIFY(!GetWinProc(orphan));
    // With the object gone, the click must not be passed to it.
    QTest::mouseClick(orphan, Qt::LeftButton);
    delete orphan;
  }

  void theRollupPanelIsForwardedAndTheBindingKept() {
    if (ShotsOnly()) QSKIP("screenshots only");
    struct Rollup : JRollupWindow {
      int first = -1, second = -1;
      void SetPanel(int a, int b) override { first = a, second = b; }
    } rollup;
    JWinProc owner;
    QWidget w;
    owner.Bind(&w);
    // A window bound to an object but without a rollup gives 0 and forwards nothing.
    QCOMPARE(SetRollupPanel(&w, 2, 1), 0);  // no rollup there
    JBindRollupWindow(&w, &rollup);
    QCOMPARE(SetRollupPanel(&w, 3, 120), 1);
    QCOMPARE(rollup.first, 3);
    QCOMPARE(rollup.second, 120);
    // The rollup is bound beside the window's object, not in its place.
    QCOMPARE(GetWinProc(&w), &owner);
  }

  void bitmapsAndImageListsFromResources() {
    if (ShotsOnly()) QSKIP("screenshots only");
    const QByteArray file = StripFile();
    AddResource(400, file.mid(14));  // a bitmap resource: the file without its file header
    AddResource(401, file);          // a bitmap file
    AddResource(402, QByteArray("not a bitmap"));
    AddResource(404, StripFile(QImage::Format_Indexed8).mid(14));  // with a colour table
    // The smaller file shows that this strip was stored as indexes into a colour table, so
    // resource 404 really is a different case.
    QVERIFY(StripFile(QImage::Format_Indexed8).size() < file.size());
    const QRgb face = QGuiApplication::palette().color(QPalette::Button).rgb();
    for (int id : {400, 401, 404}) {
      const QImage img = JCreateMappedBitmap(TestModule(), id).toImage();
      QCOMPARE(img.size(), QSize(48, 16));
      QCOMPARE(img.pixel(0, 0), face);  // the face grey follows the palette
      // A point in the second square: its colour must come through the mapping of the grey
      // unchanged.
      QCOMPARE(img.pixel(20, 8), kCellColours[1]);
    }
    // Data that is not a bitmap gives a null pixmap, and so does id 403, which was never added.
    QVERIFY(JCreateMappedBitmap(TestModule(), 402).isNull());
    QVERIFY(JCreateMappedBitmap(TestModule(), 403).isNull());
    // Count and width go in and come back corrected, from a strip 48 wide. A width of 0 is worked
    // out as 48 / count; otherwise the count becomes 48 / width, so 7 and 12 give 4 cells. With 2
    // and 64 the count becomes 0, with 100 cells the width does, and no list is made.
    const struct {
      int count, width;     // asked
      int wantCount, wantWidth;
      bool made;
    } cases[] = {
        {3, 0, 3, 16, true},    // the width from the count
        {0, 16, 3, 16, true},   // the count from the width
        {5, 0, 5, 9, true},     // 48 / 5, truncated
        {7, 12, 4, 12, true},   // a width given decides
        {0, 0, 0, 0, false},    // neither
        {2, 64, 0, 64, false},  // wider than the strip
        {0, -16, -3, -16, false},
        {100, 0, 100, 0, false},
    };
    for (const auto& c : cases) {
      int count = c.count, width = c.width, height = 0;
      auto list = JCreateImageList(TestModule(), 400, count, width, height);
      const QString at = QStringLiteral("%1/%2").arg(c.count).arg(c.width);
      QVERIFY2(static_cast<bool>(list) == c.made, qPrintable(at));
      // These are compared even where no list was made, as the worked out numbers and the height
      // are written back then too.
      QCOMPARE(count, c.wantCount);
      QCOMPARE(width, c.wantWidth);
      QCOMPARE(height, 16);
      if (list) QCOMPARE(list->Count(), c.wantCount);
    }
    int count = 3, width = 0, height = 0;
    auto list = JCreateImageList(TestModule(), 401, count, width, height);
    QVERIFY(list);
    for (int i = 0; i < 3; ++i) {
      const QImage img = list->Image(i).toImage();
      QCOMPARE(img.size(), QSize(16, 16));
      // The face grey becomes transparent in the list, while the square in the middle of the cell
      // stays opaque.
      QCOMPARE(qAlpha(img.pixel(1, 1)), 0);  // the face: masked
      QCOMPARE(img.pixel(8, 8), kCellColours[i]);
    }
    QVERIFY(list->Image(3).isNull());
    // The call writes to its arguments, so the count is set again before it is used for a missing
    // resource.
    count = 3;
    QVERIFY(!JCreateImageList(TestModule(), 403, count, width, height));
  }

  void screenshotOfTheTitleBlock() {
    // Does not skip itself as the others do, so this one runs with or without the suffix variable.
    Leaves l;
    Dlg dlg;
    dlg.SetTitleMenu(500, "Kelvo Glow Setup");
    dlg += new JFloatSpinner(l.a, 11, 10, -1, -100, 100, 1);
    QVERIFY(dlg.InitDialog());
    dlg.resize(320, 220);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(dlg.grab().save(Shot("title_block")));
    qobject_cast<QToolButton*>(FindControl(&dlg, 99))->click();
    QMenu* menu = dlg.TitleMenu();
    QVERIFY(menu);
    // The menu is a window of its own and has to be on the screen before it can be grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QVERIFY(menu->grab().save(Shot("title_menu")));
    menu->close();
    // The library's icon at its small and big sizes, at 1x and 4x for a close look.
    QPixmap sheet(16 + 32 + 64 + 128 + 50, 128 + 20);
    // The sheet is 290 wide: icons of 16, 32, 64 and 128, which make 240, and five gaps of 10.
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    int x = 10;
    for (int zoom : {1, 4})
      for (int s : {16, 32}) {
        // The pixmap is taken at its own size and stretched to the rectangle, so the 4x copies
        // show the pixels enlarged and not a bigger icon. They start at x 10, 36, 78 and 152.
        p.drawPixmap(QRect(x, 10, s * zoom, s * zoom), JLibraryIcon().pixmap(s, s));
        x += s * zoom + 10;
      }
    // The painter must let go of the sheet before it is saved.
    p.end();
    QVERIFY(sheet.save(Shot("library_icon")));
  }
};

QTEST_MAIN(ViewFrameworkTest)
#include "ui_view_framework_test.moc"
