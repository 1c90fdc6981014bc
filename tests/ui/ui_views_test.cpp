// Views over widgets: the animate-mode writing rule, a spinner drag as one undo entry, spinner
// keys, drag modifiers and key marks, Escape in an edit field, radio values out of range, the time
// lock, the lock control's example, and the file dialogs' path split.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <thread>
#include <tuple>
#include <utility>

#include "host/anim_time.h"
#include "host/classdesc.h"
#include "host/hold.h"
#include "host/interface.h"
#include "host/qt/colorswatch.h"
#include "host/qt/custbutton.h"
#include "host/qt/spinner.h"
#include "tavrin/data/leaf.h"
#include "tavrin/view/aux_controls.h"
#include "tavrin/view/file_buttons.h"
#include "tavrin/view/lock_control.h"
#include "tavrin/view/progress_dialog.h"
#include "tavrin/view/view_dialog.h"
#include "tavrin/view/view_kinds.h"

namespace {

// A modeless dialog with a few controls: spinners 10 (toggle 11) and 20 (no toggle), radios
// 31..33, a check box 40.
class TestDlg : public JViewModelessBase {
 public:
  // Lets a test drop the views while the dialog object still exists, so that a leaf can be deleted
  // before the dialog goes out of scope.
  void DestroyAll() { DestroyViews(); }
  // The undo tests compare this text with theHold.UndoName, so changing it breaks them.
  const char* ActionName() override { return "Test Dialog"; }

 protected:
  // The ids are the contract with the tests: a view is given an id and finds its widget through
  // it, so each widget needs its id before InitDialog connects the views. The line edits 50 and 51
  // are a pair so that one text can be shown twice.
  void BuildControls() override {
    auto* col = new QVBoxLayout(this);
    auto add = [&](QWidget* w, int id) {
      SetControlId(w, id);
      col->addWidget(w);
    };
    add(new HCustButton(this), 11);
    add(new HSpinner(this), 10);
    add(new HSpinner(this), 20);
    for (int id : {31, 32, 33}) add(new QRadioButton(this), id);
    add(new QCheckBox(this), 40);
    add(new QLineEdit(this), 50);
    add(new QLineEdit(this), 51);
  }
};

// Owns the float leaves of one test. Declare it before the dialog: locals are destroyed in reverse
// order, so the dialog and its views go first and the leaves they point to go last.
struct Leaves {
  JFloatData* keyed = Create_JFloatData();
  JFloatData* plain = Create_JFloatData();
  JFloatData* radio = Create_JFloatData();
  ~Leaves() {
    keyed->DeleteMe();
    plain->DeleteMe();
    radio->DeleteMe();
  }
};

// Three labelled spinners 60..62, as a dialog lays out a column of settings.
class MarkDlg : public JViewModelessBase {
 protected:
  void BuildControls() override {
    auto* grid = new QGridLayout(this);
    const char* names[] = {"Constant", "Animated", "Key here"};
    for (int i = 0; i < 3; ++i) {
      grid->addWidget(new QLabel(names[i], this), i, 0);
      auto* s = new HSpinner(this);
      SetControlId(s, 60 + i);
      grid->addWidget(s, i, 1);
    }
  }
};

// Gives null when the id is missing or belongs to another kind of control. The callers use the
// result unchecked, so pass an id that the dialog gave to a spinner.
HSpinner* Spin(QWidget* dlg, int id) { return qobject_cast<HSpinner*>(FindControl(dlg, id)); }

// The arrows have no accessor here, so they are found as the direct child that is not the edit
// field. Mouse events for a real drag must be sent to this widget, not to the spinner.
QWidget* Arrows(HSpinner* s) {
  for (QWidget* w : s->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != s->Edit()) return w;
  return nullptr;
}

// Enters a value as Enter would. QLineEdit::setText does not emit editingFinished, so the signal
// is emitted by hand; without it the new text would just stand in the field.
void Type(HSpinner* s, const QString& text) {
  s->Edit()->setText(text);
  emit s->Edit()->editingFinished();
}

}  // namespace

// Qt Test runs the private slots as tests, apart from the specially named initTestCase and init.
// The undo list, the animate mode, the current time and the scene are shared by the whole process,
// so a test must not rely on what the one before it left there.
class ViewsTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs once, before the first test, so the plug-ins are loaded by the time a leaf is created.
  void initTestCase() {
    std::string err;
    PluginLoader::LoadFolder(KELVO_PLUGIN_DIR, &err);
  }
  // Runs before each test. The tests compare UndoCount with fixed numbers and read leaves at time
  // 0, which works because undo, animate mode and time start from the same state.
  void init() {
    theHold.ClearUndo();
    AnimateOff();
    GetCOREInterface()->SetTime(0);
  }

  // The second constructor argument is the toggle id. Spinner 10 has toggle 11, so its value is
  // keyed in animate mode; spinner 20 has -1, so its value is written for the whole animation.
  void animateModeKeysOnlyItemsWithAToggle() {
    Leaves l;
    TestDlg dlg;
    dlg += new JFloatSpinner(l.keyed, 11, 10, -1, -100, 100, 1);
    dlg += new JFloatSpinner(l.plain, -1, 20, -1, -100, 100, 1);
    QVERIFY(dlg.InitDialog());
    // Read before any key exists, to compare later with the key that is added at the start.
    const float old = l.keyed->GetFValue(0);
    AnimateOn();
    GetCOREInterface()->SetTime(5 * GetTicksPerFrame());
    Type(Spin(&dlg, 10), "7");
    Type(Spin(&dlg, 20), "9");
    AnimateOff();
    // The first key away from the start keeps the old value keyed at the start.
    QCOMPARE(l.keyed->GetFValue(5 * GetTicksPerFrame()), 7.0f);
    QCOMPARE(l.keyed->GetController()->NumKeys(), 2);
    QCOMPARE(l.keyed->GetController()->GetKeyTime(0), GetAnimStart());
    QCOMPARE(l.keyed->GetFValue(GetAnimStart()), old);
    QCOMPARE(l.plain->GetFValue(0), 9.0f);  // every frame: no key
    QCOMPARE(l.plain->GetController()->NumKeys(), 0);
    // One AnimateOn and one AnimateOff must leave the mode off: the unkeyed write to the plain
    // leaf may not disturb it.
    QVERIFY(Animating() == 0);
    // Each typed value is an undo entry of the dialog's name.
    QCOMPARE(theHold.UndoCount(), 2);
    QCOMPARE(QString(theHold.UndoName(1)), QString("Test Dialog"));
  }

  // Two views show one leaf. Typing in the first must reach the leaf and, through it, the second
  // view without Enter being pressed.
  void aTextEditIsUndoableAndOtherViewsOfTheTextFollow() {
    JBinaryData* text = Create_JBinaryData();
    text->SetText("before");
    {
      TestDlg dlg;
      dlg += new JEditView(text, 50);
      dlg += new JEditView(text, 51);
      QVERIFY(dlg.InitDialog());
      auto* edit = qobject_cast<QLineEdit*>(FindControl(&dlg, 50));
      auto* other = qobject_cast<QLineEdit*>(FindControl(&dlg, 51));
      QCOMPARE(other->text(), QString("before"));
      // Selects the old text so that the first key replaces it; otherwise the result would mix
      // both words.
      edit->selectAll();
      QTest::keyClicks(edit, "after");
      QCOMPARE(QString(text->GetText()), QString("after"));
      QCOMPARE(other->text(), QString("after"));
      // The number of entries for five typed letters is left open. The loop below undoes whatever
      // there is and checks just the end state.
      QVERIFY(theHold.UndoCount() >= 1);
      while (theHold.UndoCount()) theHold.Undo();
      QCOMPARE(QString(text->GetText()), QString("before"));
      QCOMPARE(edit->text(), QString("before"));
      dlg.DestroyAll();
    }
    text->DeleteMe();
  }

  // The toggle shows the inverse of the flag: checked means GetBypassTree is 0. With the flag at 0
  // a click sets it to 1 and unchecks the button.
  void theTrackViewToggleShowsAndSwitchesTheFlag() {
    Leaves l;
    TestDlg dlg;
    dlg += new JFloatSpinner(l.keyed, 11, 10, -1, -100, 100, 1);
    QVERIFY(dlg.InitDialog());
    auto* toggle = qobject_cast<HCustButton*>(FindControl(&dlg, 11));
    QCOMPARE(toggle->toolTip(), QString("Show/Hide in the Track View"));
    QCOMPARE(toggle->IsChecked(), l.keyed->GetBypassTree() == 0);
    const int before = l.keyed->GetBypassTree();
    toggle->click();
    QCOMPARE(l.keyed->GetBypassTree(), before ? 0 : 1);
    QCOMPARE(toggle->IsChecked(), l.keyed->GetBypassTree() == 0);
    l.keyed->SetBypassTree(before);  // changed elsewhere: the toggle follows
    QCOMPARE(toggle->IsChecked(), before == 0);
  }

  // Covers the three ways a drag ends: kept, cancelled by Escape and cancelled by a right click.
  // The undo count must stay at 1 after both cancels, so a cancelled drag leaves no entry behind.
  void aSpinnerDragIsOneUndoEntryAndEscapeCancelsIt() {
    Leaves l;
    TestDlg dlg;
    dlg += new JFloatSpinner(l.plain, -1, 20, -1, -100, 100, 0.5f);
    QVERIFY(dlg.InitDialog());
    HSpinner* s = Spin(&dlg, 20);
    s->BeginDrag();
    // Each move adds 2 steps of 0.5, so six moves give 6. The leaf changes during the drag, yet
    // the moves must merge into one entry.
    for (int i = 0; i < 6; ++i) s->DragBy(2);
    s->EndDrag(false);
    QCOMPARE(l.plain->GetFValue(0), 6.0f);
    QCOMPARE(theHold.UndoCount(), 1);
    QCOMPARE(QString(theHold.UndoName(0)), QString("Test Dialog"));
    // Cancelled with Escape: the value from before the drag, on the leaf and the spinner.
    dlg.show();
    s->BeginDrag();
    // 6 + 10 x 0.5 = 11 is already on the leaf while the drag runs, so cancelling has to write the
    // old value back and not merely skip the write.
    s->DragBy(10);
    QCOMPARE(l.plain->GetFValue(0), 11.0f);
    // Sent to the dialog, not to the spinner: the dialog must hand Escape to a running drag before
    // it treats the key as its own cancel.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(!s->IsDragging());
    QVERIFY(dlg.isVisible());  // the Escape ended the drag, not the dialog
    QCOMPARE(l.plain->GetFValue(0), 6.0f);
    QCOMPARE(s->GetFVal(), 6.0f);
    QCOMPARE(theHold.UndoCount(), 1);
    // A right click on the arrows during the drag cancels it too.
    QWidget* arrows = nullptr;
    for (QWidget* w : s->findChildren<QWidget*>())
      if (w != s->Edit()) arrows = w;
    s->BeginDrag();
    s->DragBy(4);
    QTest::mousePress(arrows, Qt::RightButton);
    QVERIFY(!s->IsDragging());
    QCOMPARE(l.plain->GetFValue(0), 6.0f);
    QCOMPARE(theHold.UndoCount(), 1);
    // The one entry left is the first drag, so undoing it goes from 6 straight to the initial 0.
    theHold.Undo();
    QCOMPARE(l.plain->GetFValue(0), 0.0f);
    QCOMPARE(s->GetFVal(), 0.0f);  // re-read on the change
  }

  // Up and Down move by one step, Page Up and Page Down by ten, and the result is kept within the
  // spinner's range.
  void spinnerKeysStepAsAnArrowClickEachOneUndoEntry() {
    Leaves l;
    TestDlg dlg;
    dlg += new JFloatSpinner(l.plain, -1, 20, -1, -100, 100, 0.5f);
    dlg += new JIntSpinner(l.keyed, -1, 10, -1, -5, 50);
    QVERIFY(dlg.InitDialog());
    // With a step of 0.5, Page Up takes 2 to 2 + 10 x 0.5 = 7, and 98 to 103, which is cut to 100.
    // The integer spinner steps by 1: Page Down takes 3 to -7, cut to its lower limit -5. The
    // numbers are multiples of 0.5, which a float holds exactly, so the == checks below are sound.
    const struct {
      int id;
      float from;
      Qt::Key key;
      float to;
    } cases[] = {
        {20, 2, Qt::Key_Up, 2.5f},     {20, 2, Qt::Key_Down, 1.5f},   {20, 2, Qt::Key_PageUp, 7},
        {20, 2, Qt::Key_PageDown, -3}, {20, 98, Qt::Key_PageUp, 100}, {20, -99.5f, Qt::Key_Down, -100},
        {20, 100, Qt::Key_Up, 100},    {10, 3, Qt::Key_Up, 4},        {10, 3, Qt::Key_PageUp, 13},
        {10, 3, Qt::Key_PageDown, -5}, {10, 50, Qt::Key_PageUp, 50},
    };
    for (const auto& c : cases) {
      JFloatData* leaf = c.id == 20 ? l.plain : l.keyed;
      HSpinner* s = Spin(&dlg, c.id);
      leaf->SetValue(0, c.from);
      // Cleared for each row, so that the count below belongs to this one key.
      theHold.ClearUndo();
      QTest::keyClick(s->Edit(), c.key);
      // Names the row in a failure message, since the table is run in one loop.
      const QByteArray what =
          QByteArray::number(c.id) + " from " + QByteArray::number(c.from) + " key 0x" + QByteArray::number(c.key, 16);
      QVERIFY2(s->GetFVal() == c.to && leaf->GetFValue(0) == c.to, what);
      // A step files one entry that undoes it; a key that cannot move files none.
      QVERIFY2(theHold.UndoCount() == (c.to == c.from ? 0 : 1), what);
      // In the rows where the key cannot move the value the list is empty, and Undo must then
      // change nothing.
      theHold.Undo();
      QVERIFY2(leaf->GetFValue(0) == c.from && s->GetFVal() == c.from, what);
    }
    // A typed text not yet entered is entered first, then stepped: two entries, as Enter and Up.
    l.plain->SetValue(0, 0.0f);
    theHold.ClearUndo();
    HSpinner* s = Spin(&dlg, 20);
    // Selected so that "10" replaces the shown 0 instead of being added to it.
    s->Edit()->selectAll();
    QTest::keyClicks(s->Edit(), "10");
    QTest::keyClick(s->Edit(), Qt::Key_Up);
    QCOMPARE(l.plain->GetFValue(0), 10.5f);
    QCOMPARE(theHold.UndoCount(), 2);
    // Takes back the step alone. The typed 10 is an entry of its own and stays.
    theHold.Undo();
    QCOMPARE(l.plain->GetFValue(0), 10.0f);
  }

  // A spinner shows the leaf's dimension (percent 0..100, degrees) and stores the leaf's own
  // units (0..1, radians), both ways.
  void aSpinnerOverAPercentOrAnAngleStoresTheLeafsUnits() {
    JPercentData* percent = Create_JPercentData();
    JAngleData* angle = Create_JAngleData();
    {
      TestDlg dlg;
      dlg += new JFloatSpinner(percent, -1, 10, -1, -1000, 1000, 1);
      dlg += new JFloatSpinner(angle, -1, 20, -1, -1000, 1000, 1);
      QVERIFY(dlg.InitDialog());
      const float pi = 3.14159265f;
      // Each row goes both ways: typing 25 must store 0.25, then storing 0.5 must show 50. For the
      // angle, typing 90 stores pi / 2 and storing pi shows 180. The conversions round, hence
      // qFuzzyCompare; that is useless for comparing a small error with zero, so no expected value
      // here is 0.
      const struct {
        JDataLeafBase* leaf;
        int id;
        const char* typed;
        float stored, set, shown;
      } cases[] = {
          {percent, 10, "25", 0.25f, 0.5f, 50},
          {angle, 20, "90", pi / 2, pi, 180},
      };
      for (const auto& c : cases) {
        HSpinner* s = Spin(&dlg, c.id);
        Type(s, c.typed);
        QVERIFY2(qFuzzyCompare(c.leaf->GetFValue(0), c.stored), c.typed);
        c.leaf->SetValue(0, c.set);
        QVERIFY2(qFuzzyCompare(s->GetFVal(), c.shown), c.typed);
      }
    }
    // The dialog was closed off in its own block, so no view points to the leaves any more.
    percent->DeleteMe();
    angle->DeleteMe();
  }

  // Sends real mouse events instead of calling DragBy, because the modifiers are read from the
  // event. Control makes a move ten times finer and Shift ten times coarser.
  void dragModifiersScaleEachMove() {
    Leaves l;
    TestDlg dlg;
    dlg += new JFloatSpinner(l.plain, -1, 20, -1, -100, 100, 0.5f);
    dlg += new JIntSpinner(l.keyed, -1, 10, -1, -100, 100);
    QVERIFY(dlg.InitDialog());
    // The arrows must be laid out before their middle and global position are used for mouse
    // events.
    dlg.show();
    // The values add up along one drag. For id 20, with step 0.5: 10 x 0.5 x 0.1 = 0.5, then + 4 x
    // 0.5 = 2.5, then + 2 x 0.5 x 10 = 12.5, then - 6 x 0.5 x 0.1 = 12.2. For id 10, with step 1,
    // 0.4 still shows 0, and adding 0.6 reaches 1. The fraction must therefore be kept between
    // moves and not rounded away each time.
    const struct {
      int id, up;
      Qt::KeyboardModifiers modifiers;
      float value;
    } moves[] = {
        {20, 10, Qt::ControlModifier, 0.5f},
        {20, 4, Qt::NoModifier, 2.5f},
        {20, 2, Qt::ShiftModifier, 12.5f},
        {20, -6, Qt::ControlModifier, 12.2f},
        // Fine moves add up on whole numbers.
        {10, 4, Qt::ControlModifier, 0},
        {10, 6, Qt::ControlModifier, 1},
        {10, 1, Qt::ShiftModifier, 11},
    };
    for (int id : {20, 10}) {
      HSpinner* s = Spin(&dlg, id);
      QWidget* arrows = Arrows(s);
      QPoint at(arrows->width() / 2, arrows->height() / 2);
      QTest::mousePress(arrows, Qt::LeftButton, {}, at);
      for (const auto& m : moves) {
        if (m.id != id) continue;
        // Screen y grows downwards, so moving up subtracts. The point is carried on from move to
        // move, as the spinner measures each one from the last.
        at.ry() -= m.up;
        // Built by hand to carry the modifiers and the held left button. A move event names no
        // button that caused it, hence NoButton beside the LeftButton state.
        QMouseEvent move(QEvent::MouseMove, at, arrows->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, m.modifiers);
        QApplication::sendEvent(arrows, &move);
        QVERIFY2(qFuzzyCompare(s->GetFVal(), m.value), qPrintable(QString("%1 at %2").arg(id).arg(s->GetFVal())));
      }
      QTest::mouseRelease(arrows, Qt::LeftButton, {}, at);
      QVERIFY(!s->IsDragging());
    }
    QVERIFY(qFuzzyCompare(l.plain->GetFValue(0), 12.2f));
    QCOMPARE(l.keyed->GetFValue(0), 11.0f);
    QCOMPARE(theHold.UndoCount(), 2);  // one per drag
  }

  // The mark is None without keys, KeyHere when a key lies at the current time, and Animated when
  // keys lie elsewhere. It must be right after the spinner's own write, a time change, an undo and
  // a write made directly on the leaf.
  void theKeyMarkFollowsKeysAndTime() {
    using Mark = HSpinner::KeyMark;
    const TimeValue f5 = 5 * GetTicksPerFrame();
    Interface* ip = GetCOREInterface();
    Leaves l;
    {
      TestDlg dlg;
      dlg += new JFloatSpinner(l.keyed, 11, 10, -1, -100, 100, 1);
      QVERIFY(dlg.InitDialog());
      HSpinner* s = Spin(&dlg, 10);
      QCOMPARE(s->GetKeyMark(), Mark::None);
      AnimateOn();
      ip->SetTime(f5);
      Type(s, "7");  // the spinner's own write sets the first keys (here and at the start)
      AnimateOff();
      QCOMPARE(s->GetKeyMark(), Mark::KeyHere);
      ip->SetTime(2 * GetTicksPerFrame());
      QCOMPARE(s->GetKeyMark(), Mark::Animated);
      ip->SetTime(0);
      QCOMPARE(s->GetKeyMark(), Mark::KeyHere);
      // One undo removes both keys, the one at frame 5 and the one added at the start, because
      // they came from a single typed value.
      theHold.Undo();
      QCOMPARE(s->GetKeyMark(), Mark::None);
      AnimateOn();
      // Unlike a value typed in the spinner, a direct write adds no key at the start. The time is
      // still 0, so the mark becomes Animated and not KeyHere.
      l.keyed->SetValue(f5, 3.0f);  // keyed elsewhere
      AnimateOff();
      QCOMPARE(s->GetKeyMark(), Mark::Animated);
      ip->SetTime(f5);
      QCOMPARE(s->GetKeyMark(), Mark::KeyHere);
    }
    // A Point3 leaf marks all three of its spinners.
    JFloat3Data* point = Create_JFloat3Data();
    {
      MarkDlg dlg;
      const int ids[3] = {60, 61, 62}, edits[3] = {-1, -1, -1};
      dlg += new JFloatSpinner3(point, -1, ids, edits, -100, 100, 1);
      QVERIFY(dlg.InitDialog());
      Point3 p(1, 2, 3);
      AnimateOn();
      point->SetValue(f5, p);
      AnimateOff();
      // The single key is at frame 5, so the same three spinners change from Animated at time 0 to
      // KeyHere at frame 5.
      for (const auto& [t, mark] : {std::pair{0, Mark::Animated}, std::pair{f5, Mark::KeyHere}}) {
        ip->SetTime(t);
        for (int id : ids) QVERIFY2(Spin(&dlg, id)->GetKeyMark() == mark, qPrintable(QString::number(id)));
      }
    }
    point->DeleteMe();
  }

  // Runs once for the field inside a spinner and once for a plain edit field, with a new dialog
  // each time. The leaf, the text and the undo list are shared by both passes and checked after
  // the loop.
  void escapeInAnEditFieldCancelsTheDialog() {
    Leaves l;
    JBinaryData* text = Create_JBinaryData();
    text->SetText("kept");
    for (int id : {20, 50}) {
      TestDlg dlg;
      dlg += new JFloatSpinner(l.plain, -1, 20, -1, -100, 100, 1);
      dlg += new JEditView(text, 50);
      QVERIFY(dlg.InitDialog());
      // Attached before the dialog is shown, so that a second Closed signal would be counted too.
      // Its argument is 0 for a cancel.
      QSignalSpy closed(&dlg, &JViewDlgBase::Closed);
      dlg.show();
      dlg.activateWindow();  // so that closing takes the focus away, as it does for the user
      QVERIFY(QTest::qWaitForWindowActive(&dlg));
      QLineEdit* edit = id == 20 ? Spin(&dlg, 20)->Edit() : qobject_cast<QLineEdit*>(FindControl(&dlg, 50));
      edit->setFocus();
      // Text is typed just for the spinner, which holds it back until it is entered. The plain
      // edit field writes to its leaf on each key, so typing there would change the text that must
      // stay "kept".
      if (id == 20) {
        edit->selectAll();
        QTest::keyClicks(edit, "42");  // typed, not entered: dropped, not written on the way out
      }
      QTest::keyPress(edit, Qt::Key_Escape);  // the release goes to a closed dialog
      QVERIFY2(!dlg.isVisible() && dlg.result() == QDialog::Rejected, qPrintable(QString::number(id)));
      QCOMPARE(closed.count(), 1);
      QCOMPARE(closed.first().at(0).toInt(), 0);
    }
    QCOMPARE(l.plain->GetFValue(0), 0.0f);
    QCOMPARE(QString(text->GetText()), QString("kept"));
    QCOMPARE(theHold.UndoCount(), 0);
    text->DeleteMe();
  }

  void screenshotOfTheKeyMarks() {
    const TimeValue f5 = 5 * GetTicksPerFrame();
    Leaves l;
    // Written before animate mode is on, so this leaf gets no key and its spinner serves as the
    // unmarked one.
    l.radio->SetValue(0, 1.0f);
    AnimateOn();
    l.keyed->SetValue(0, 10.0f);
    l.keyed->SetValue(2 * f5, 20.0f);
    l.plain->SetValue(f5, 2.5f);
    AnimateOff();
    // Frame 5 lies between the keyed leaf's keys at frames 0 and 10, and exactly on the plain
    // leaf's key. This gives the three different marks in one picture.
    GetCOREInterface()->SetTime(f5);
    MarkDlg dlg;
    dlg += new JFloatSpinner(l.radio, -1, 60, -1, -100, 100, 1);
    dlg += new JFloatSpinner(l.keyed, -1, 61, -1, -100, 100, 1);
    dlg += new JFloatSpinner(l.plain, -1, 62, -1, -100, 100, 1);
    QVERIFY(dlg.InitDialog());
    dlg.show();
    // Waits until the window is really on screen, so that the field sizes compared below and the
    // picture come from a finished layout.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(Spin(&dlg, 60)->GetKeyMark(), HSpinner::KeyMark::None);
    QCOMPARE(Spin(&dlg, 61)->GetKeyMark(), HSpinner::KeyMark::Animated);
    QCOMPARE(Spin(&dlg, 62)->GetKeyMark(), HSpinner::KeyMark::KeyHere);
    // Drawn over the field: the marked fields keep the unmarked one's size.
    QCOMPARE(Spin(&dlg, 62)->Edit()->size(), Spin(&dlg, 60)->Edit()->size());
    QDir().mkpath(KELVO_SCREENSHOTS);
    // The suffix from the environment lets separate runs keep their pictures side by side; when it
    // is unset nothing is added.
    const QString name = QStringLiteral(KELVO_SCREENSHOTS "/keyed_spinner") + qgetenv("KELVO_SHOT_SUFFIX") + ".png";
    // Checks that the picture could be written. Its content is not compared with anything.
    QVERIFY(dlg.grab().save(name));
  }

  void radioValuesOutOfRangeCheckTheEndButtons() {
    Leaves l;
    TestDlg dlg;
    // The value is the position in this list: 0 is button 31, 1 is 32 and 2 is 33. The -1 marks a
    // place with no button.
    dlg += new JRadioButton(l.radio, -1, {31, 32, 33, -1});
    QVERIFY(dlg.InitDialog());
    // Values below 0 check the first button and values above 2 the last. The rows are ordered so
    // that the expected button differs from the one before; a row that did nothing would fail.
    const struct {
      float value;
      int checked;
    } cases[] = {{7, 33}, {-1, 31}, {1, 32}, {0, 31}, {2, 33}};
    for (const auto& c : cases) {
      l.radio->SetValue(0, c.value);
      QVERIFY2(GetCheck(&dlg, c.checked), qPrintable(QString::number(c.value)));
    }
    // The other direction: clicking the second button writes its position, 1, to the leaf, which
    // held 2 from the last row.
    qobject_cast<QRadioButton*>(FindControl(&dlg, 32))->click();
    QCOMPARE(l.radio->GetFValue(0), 1.0f);
  }

  // While locked, the dialog and the host share one time and either can move the other. Unlocked,
  // each keeps its own.
  void theTimeLockFollowsTheHostSlider() {
    Leaves l;
    const TimeValue f10 = 10 * GetTicksPerFrame();
    AnimateOn();
    l.keyed->SetValue(0, 0.0f);
    l.keyed->SetValue(f10, 50.0f);
    AnimateOff();
    TestDlg dlg;
    dlg += new JFloatSpinner(l.keyed, 11, 10, -1, -100, 100, 1);
    QVERIFY(dlg.InitDialog());
    HSpinner* s = Spin(&dlg, 10);
    GetCOREInterface()->SetTime(f10);
    QCOMPARE(dlg.GetTime(), f10);
    QCOMPARE(s->GetFVal(), 50.0f);
    // Halfway between the keys 0 and 50, so the spinner must read 25.
    dlg.SetTime(f10 / 2);  // locked: moves the host
    QCOMPARE(GetCOREInterface()->GetTime(), f10 / 2);
    QCOMPARE(s->GetFVal(), 25.0f);
    dlg.SetTimeLock(0);
    GetCOREInterface()->SetTime(0);
    QCOMPARE(s->GetFVal(), 25.0f);  // unlocked: keeps its own time
    // The host was set to 0 above and must stay there, while the spinner reads the leaf at the
    // dialog's own frame 10.
    dlg.SetTime(f10);
    QCOMPARE(GetCOREInterface()->GetTime(), 0);
    QCOMPARE(s->GetFVal(), 50.0f);
    // Locking again takes over the host's time, not the reverse: the spinner goes from 50 at frame
    // 10 to 0 at frame 0.
    dlg.SetTimeLock(1);
    QCOMPARE(s->GetFVal(), 0.0f);
  }

  void theLockControlKeepsMinimumBelowMaximum() {
    // A = maximum, B = minimum, mode 2, offset -1: minimum <= maximum - 1.
    Leaves l;
    JFloatData* max = l.keyed;
    JFloatData* min = l.plain;
    max->SetValue(0, 10.0f);
    min->SetValue(0, 5.0f);
    TestDlg dlg;
    dlg += JLock2Ctl::Create(max, min, 40, nullptr, 2, -1, 0);
    QVERIFY(dlg.InitDialog());
    // Check box 40 switches the lock on. The start values 10 and 5 already satisfy 5 <= 10 - 1, so
    // neither has to move yet.
    SetCheck(&dlg, 40, 1);
    // The leaf that was written wins and the other one gives way: 12 needs a maximum of at least
    // 12 + 1 = 13. Below, a maximum of 4 allows a minimum of at most 4 - 1 = 3.
    min->SetValue(0, 12.0f);  // the minimum dragged above: the maximum is pushed up
    QCOMPARE(max->GetFValue(0), 13.0f);
    max->SetValue(0, 4.0f);  // the maximum dragged below: the minimum is pushed down
    QCOMPARE(min->GetFValue(0), 3.0f);
    min->SetValue(0, 1.0f);  // inside the relation: nothing moves
    QCOMPARE(max->GetFValue(0), 4.0f);
    SetCheck(&dlg, 40, 0);  // unlocked
    min->SetValue(0, 20.0f);
    QCOMPARE(max->GetFValue(0), 4.0f);
  }

  // The control gets -1 in place of a check box id and nothing switches it on, so the relation
  // must hold from InitDialog onwards. Each leaf is written once to show that the copy goes both
  // ways.
  void theLockControlInModeZeroKeepsBothEqual() {
    Leaves l;
    TestDlg dlg;
    dlg += JLock2Ctl::Create(l.keyed, l.plain, -1, nullptr, 0, 0, 0);
    QVERIFY(dlg.InitDialog());
    l.keyed->SetValue(0, 3.0f);
    QCOMPARE(l.plain->GetFValue(0), 3.0f);
    l.plain->SetValue(0, 8.0f);
    QCOMPARE(l.keyed->GetFValue(0), 8.0f);
  }

  void theProgressDialogAnswersTheStopQueryOnceAfterCancel() {
    JProgressDlg p;
    QVERIFY(p.Create(nullptr));
    // Starts at a value that is not a valid answer, so that the 0 below proves the query wrote
    // through the pointer in lParam.
    int answer = 5;
    SendMessage(&p, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&answer));
    QCOMPARE(answer, 0);
    // Cancel is reported by one query as -1 and then taken back, so the next query reads 0 again.
    // IsCanceled is kept apart from this and stays 1.
    p.Cancel();
    SendMessage(&p, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&answer));
    QCOMPARE(answer, -1);
    SendMessage(&p, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&answer));
    QCOMPARE(answer, 0);
    QCOMPARE(p.IsCanceled(), 1);
  }

  // Each progress message sets the bar to 0..lParam (the last line) at wParam.
  void theProgressMessageSetsTheBarsRangeAndPosition() {
    JProgressDlg p;
    QVERIFY(p.Create(nullptr));
    auto* bar = p.Dialog()->findChild<QProgressBar*>();
    QVERIFY(bar);
    // The range has to be set before the position, because QProgressBar ignores a value outside
    // its range: 479 would be lost while the maximum is still 10. The last row also covers a
    // position equal to the maximum.
    for (auto [pos, last] : {std::pair{30, 120}, std::pair{5, 10}, std::pair{479, 479}}) {
      SendMessage(&p, FLT_PROGRESS, pos, last);
      QCOMPARE(std::tuple(bar->minimum(), bar->maximum(), bar->value()), std::tuple(0, last, pos));
    }
    p.Destroy();
  }

  void theColourPickerIsOneUndoEntryAndCancelPutsTheColourBack() {
    JColor3Data* colour = Create_JColor3Data();
    Point3 red(1, 0, 0);
    colour->SetValue(0, red);
    TestDlg dlg;
    auto* swatch = new HColorSwatch(&dlg);
    SetControlId(swatch, 60);
    dlg += new JColorSwatch(colour, -1, 60);
    QVERIFY(dlg.InitDialog());
    QCOMPARE(swatch->GetColor(), QColor(255, 0, 0));
    // Opens the picker, passes through one colour, settles on another and closes it either way.
    // The passing colour stands for dragging in the picker, which must not file an entry of its
    // own.
    auto pick = [&](QColor c, bool accept) {
      swatch->click();
      QColorDialog* picker = swatch->Picker();
      QVERIFY(picker);
      picker->setCurrentColor(QColor(0, 128, 0));  // dragged through
      picker->setCurrentColor(c);
      accept ? picker->accept() : picker->reject();
      QVERIFY(!swatch->Picker());
    };
    pick(QColor(0, 0, 255), true);
    Point3 v;
    colour->GetValue(0, v);
    QVERIFY(v.x == 0 && v.y == 0 && v.z == 1);
    // One entry for the whole visit to the picker. The red written directly to the leaf before it
    // does not count.
    QCOMPARE(theHold.UndoCount(), 1);
    // Yellow was shown while the picker was open. Rejecting must restore blue, the colour from
    // before this visit, on both the leaf and the swatch, and add no entry.
    pick(QColor(255, 255, 0), false);
    colour->GetValue(0, v);
    QVERIFY(v.x == 0 && v.y == 0 && v.z == 1);
    QCOMPARE(swatch->GetColor(), QColor(0, 0, 255));
    QCOMPARE(theHold.UndoCount(), 1);
    // The dialog lives until the end of the function, so its views must be dropped before the leaf
    // they show is deleted.
    dlg.DestroyAll();
    colour->DeleteMe();
  }

  // The swatch shows round(channel x 255), kept to 0..255.
  void theColourSwatchRoundsEachChannelToAByte() {
    JColor3Data* colour = Create_JColor3Data();
    TestDlg dlg;
    auto* swatch = new HColorSwatch(&dlg);
    SetControlId(swatch, 60);
    dlg += new JColorSwatch(colour, -1, 60);
    QVERIFY(dlg.InitDialog());
    // The first two rows test just above and below the half: 0.0021 x 255 = 0.54 gives 1, while
    // 0.0019 x 255 = 0.48 gives 0. The last row leaves the range: 1.5 gives 382.5, cut to 255, and
    // -0.2 gives -51, raised to 0.
    const struct {
      Point3 stored;
      QColor shown;
    } cases[] = {
        {{0.5f, 0.999f, 0.0021f}, QColor(128, 255, 1)},  // 127.5, 254.7, 0.54 up
        {{0.2f, 0.4985f, 0.0019f}, QColor(51, 127, 0)},  // 51, 127.1, 0.48 down
        {{1.5f, -0.2f, 1}, QColor(255, 0, 255)},
    };
    for (const auto& c : cases) {
      Point3 v = c.stored;
      colour->SetValue(0, v);
      QCOMPARE(swatch->GetColor(), c.shown);
    }
    dlg.DestroyAll();
    colour->DeleteMe();
  }

  void theObjectPickerKeepsTheNamesInPickOrder() {
    Interface* ip = GetCOREInterface();
    // The scene is shared by the process, so it is emptied before and after, to keep nodes of one
    // test out of another's list.
    ip->ClearScene();
    ip->CreateNode("Key Light", NodeKind::Light);
    ip->CreateNode("Red Ball", NodeKind::Geometry);
    JBinaryData* names = Create_JBinaryData();
    TestDlg dlg;
    auto* button = new QPushButton(&dlg);
    SetControlId(button, 50);
    auto* picker = JHitByNameButton::Create(names, 50, 1, nullptr, -1, "Source: %s");
    dlg += picker;
    QVERIFY(dlg.InitDialog());
    QCOMPARE(button->text(), QString("Source: <None>"));
    JSZList start;
    start.Append("Red Ball");
    Interval valid = FOREVER;
    names->SetValue(&start, 0, valid, CTRL_ABSOLUTE);
    // Refreshes the button's text from the leaf; with one name the %s is replaced by that name.
    picker->UpdateView(0, nullptr);
    QCOMPARE(button->text(), QString("Source: Red Ball"));
    // Must be queued before the click. The click does not return until the selection dialog is
    // closed, so the timer, which fires in that dialog's event loop, is what fills it in and
    // accepts it.
    QTimer::singleShot(0, [&] {
      auto* pick = dlg.findChild<QDialog*>("selectByName");
      QVERIFY(pick);
      QCOMPARE(pick->windowTitle(), QString("Select Objects"));
      auto* list = pick->findChild<QListWidget*>();
      QVERIFY(list->findItems("Red Ball", Qt::MatchExactly).first()->isSelected());  // preselected
      list->findItems("Key Light", Qt::MatchExactly).first()->setSelected(true);
      pick->accept();
    });
    button->click();
    const JMemBlock& blob = names->Blob();
    // Each name ends in a zero byte and one more ends the list: 8 + 1 + 9 + 1 + 1 = 20 bytes. The
    // length is given because the text contains zeros. Red Ball comes first although Key Light was
    // created first: the order is that of picking, not of the scene.
    QCOMPARE(QByteArray(blob.Data(), blob.Size()), QByteArray("Red Ball\0Key Light\0\0", 20));
    QCOMPARE(button->text(), QString("Source: Red Ball..."));
    dlg.DestroyAll();
    names->DeleteMe();
    ip->ClearScene();
  }

  void messagesFromAnotherThreadAreQueuedButTheStopQueryIsAnsweredAtOnce() {
    // Records what arrives and on which thread. The text is copied at once into a string, since
    // the pointer in lParam need not outlive the call. The return value 7 lets the test recognise
    // a direct call.
    struct Recorder : JWinProc {
      std::vector<std::pair<UINT, std::string>> got;
      std::vector<std::thread::id> threads;
      LRESULT WinProc(UINT msg, WPARAM, LPARAM lParam) override {
        got.emplace_back(msg, msg == FLT_TEXTMSG ? reinterpret_cast<const char*>(lParam) : "");
        threads.push_back(std::this_thread::get_id());
        return 7;
      }
    };
    QWidget widget;
    Recorder rec;
    rec.Bind(&widget);
    QCOMPARE(SendMessage(&rec, FLT_PROGRESS, 1, 2), LRESULT(7));  // same thread: at once
    QCOMPARE(rec.got.size(), std::size_t(1));
    // Set ahead of the thread's start. The query from the thread must be answered from this
    // request, without entering WinProc.
    rec.SetStopRequest(1);
    int answer = 0;
    std::thread render([&] {
      std::string status = "glow: spreading";
      SendMessage(&rec, FLT_TEXTMSG, 0, reinterpret_cast<LPARAM>(status.c_str()));
      status = "overwritten";  // the queued message carries its own copy
      PostMessage(&rec, FLT_PROGRESS, 5, 10);
      SendMessage(&rec, FLT_CHECKABORT, 0, reinterpret_cast<LPARAM>(&answer));
    });
    // This thread blocks here and handles no events, so a SendMessage that waited for it would
    // hang the test. After the join, answer can be read without a race.
    render.join();  // the user-interface thread is not needed for any of it
    QCOMPARE(answer, 1);
    QCOMPARE(rec.got.size(), std::size_t(1));
    // Delivers the two queued messages, in the order they were sent. With the direct one that
    // makes three; the stop query is not among them.
    QCoreApplication::processEvents();
    QCOMPARE(rec.got.size(), std::size_t(3));
    QCOMPARE(rec.got[1], std::make_pair(FLT_TEXTMSG, std::string("glow: spreading")));
    QCOMPARE(rec.got[2].first, FLT_PROGRESS);
    for (std::thread::id id : rec.threads) QVERIFY(id == std::this_thread::get_id());
  }

  // Much of this test has no comparison: it passes if no late message or call touches a dialog or
  // widget that has been destroyed.
  void lateMessagesForAGoneWidgetAreDropped() {
    // Posted while the progress dialog lives, arriving after it is gone; sent from a render
    // thread once it is gone; and the dialog's own calls after Destroy.
    JProgressDlg p;
    QVERIFY(p.Create(nullptr));
    // The thread is joined before Destroy, so the message is certain to be in the queue when the
    // dialog goes; processEvents then comes too late for it.
    std::thread before([&] { SendMessage(&p, FLT_PROGRESS, 3, 10); });
    before.join();
    p.Destroy();
    QCoreApplication::processEvents();
    std::thread after([&] {
      SendMessage(&p, FLT_PROGRESS, 4, 10);
      SendMessage(&p, FLT_TEXTMSG, 0, reinterpret_cast<LPARAM>("late"));
    });
    after.join();
    QCoreApplication::processEvents();
    p.SetPos(5, 0, 10);
    p.SetStatus("later");
    // An object that never had a widget is not run on the sender's thread.
    struct Recorder : JWinProc {
      // Atomic because a wrong delivery would run WinProc on the sending thread.
      std::atomic<int> got{0};
      LRESULT WinProc(UINT, WPARAM, LPARAM) override {
        ++got;
        return 0;
      }
    } rec;
    std::thread other([&] { SendMessage(&rec, FLT_PROGRESS, 1, 2); });
    other.join();
    QCoreApplication::processEvents();
    QCOMPARE(rec.got.load(), 0);
    // A widget deleted while a message to it waits in the queue.
    auto* widget = new QWidget;
    Recorder bound;
    bound.Bind(widget);
    std::thread queued([&] { SendMessage(&bound, FLT_PROGRESS, 1, 2); });
    queued.join();
    // Deleted between the sending and processEvents, so the receiver object still exists but its
    // widget does not. The message must be dropped, not handed to the receiver.
    delete widget;
    QCoreApplication::processEvents();
    QCOMPARE(bound.got.load(), 0);
  }

  // The path is cut after the last slash, backslash or drive colon, and the folder keeps that
  // separator. A last part without a dot counts as a folder when a separator precedes it, as in
  // /home/u/settings, but as a name when it stands alone, as in glow. In each row folder and name
  // joined give the start path again.
  void theFileDialogsSplitTheStartPath() {
    const struct {
      const char *start, *folder, *name;
    } cases[] = {
        {"C:\\kelvo\\soft.kvg", "C:\\kelvo\\", "soft.kvg"},
        {"\\zentha\\plugins\\kelvo\\*.kvg", "\\zentha\\plugins\\kelvo\\", "*.kvg"},
        {"C:", "C:", ""},
        {"C:soft.kvg", "C:", "soft.kvg"},
        {"/home/u/settings", "/home/u/settings", ""},
        {"/home/u/settings/glow.kvg", "/home/u/settings/", "glow.kvg"},
        {"glow.kvg", "", "glow.kvg"},
        {"glow", "", "glow"},
    };
    for (const auto& c : cases) {
      const JPathSplit s = SplitStartPath(c.start);
      QCOMPARE(QString::fromStdString(s.folder), QString(c.folder));
      QCOMPARE(QString::fromStdString(s.name), QString(c.name));
    }
  }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ViewsTest)
#include "ui_views_test.moc"
