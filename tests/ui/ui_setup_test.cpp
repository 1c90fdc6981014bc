// The setup dialog of the filters, built from their trees: OK keeps and Cancel restores the tree,
// a second filter of the class rebinds the open dialog, settings files through the save and load
// buttons, the captions, ranges and choices the editor supplies from the filters' tables, undo
// and redo kept to the dialog's own edits, the queue window kept hidden while it is open, and a
// screenshot of the dialog.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QMenuBar>
#include <QMessageBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolBar>
#include <QPointer>
#include <QTest>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <functional>
#include <tuple>

#include "filter_queue.h"
#include "host/anim_time.h"
#include "host/classdesc.h"
#include "host/hold.h"
#include "host/interface.h"
#include "host/qt/spinner.h"
#include "setting_captions.h"
#include "ui_filters.h"
#include "tavrin/data/datanode.h"
#include "tavrin/gradient/gradctl.h"
#include "tavrin/view/filter_dialog.h"
#include "tavrin/view/generic_dialog.h"
#include "tavrin/view/preview_setup.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_kinds.h"
#include "tree_text.h"

namespace {

// The message is sent, not posted, so whatever the command does, closing the dialog included, has
// happened when this returns. Id 1 is OK and 2 is Cancel; the other ids belong to the file and
// toolbar commands.
void Press(JGenericFilterDlg* dlg, int id) { SendMessage(dlg, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// Runs the step once the setup dialog of the filter is open (from inside its wait); a step that
// fails midway still closes the dialog, so the wait ends.
void WhenOpen(JFilterBase* f, std::function<void(JGenericFilterDlg*)> step) {
  // A zero timer fires only when an event loop runs, here the one inside ShowControl, so this must
  // be called before ShowControl. The filter and the step are captured by copy because this
  // function has returned by then.
  QTimer::singleShot(0, [f, step] {
    // The step may close the dialog, so the pointer is a guarded one: it turns null if the object
    // is deleted, and the check after the step does not touch a dead dialog.
    QPointer<JGenericFilterDlg> dlg = dynamic_cast<JGenericFilterDlg*>(JOpenSetupDialog(f));
    // In a lambda this returns from the lambda only; the test is marked as failed, but the code
    // after ShowControl still runs.
    QVERIFY(dlg);
    step(dlg);
    // A step that already pressed OK or Cancel leaves the dialog hidden or gone, and then no
    // second command is sent.
    if (dlg && dlg->isVisible() && dlg->isEnabled()) Press(dlg, 2);
  });
}

// Null when the path leads nowhere or to an item that is not a leaf; the reason is dropped, so
// callers see only the null.
JDataLeafBase* LeafOf(JFilterBase* f, const char* path) {
  std::string why;
  return dynamic_cast<JDataLeafBase*>(cli::FindItem(f->Data(), path, why));
}

// The spinner the dialog shows the leaf in.
HSpinner* SpinnerOf(JGenericFilterDlg* dlg, JData* leaf) {
  // The match is by the leaf's address, not its path. A reset or a load can put another tree in
  // the filter, so callers look the leaf up again instead of keeping it. A leaf shown by some
  // other kind of view gives null.
  for (int p = 0; p < dlg->NumPages(); ++p)
    for (int i = 0; i < dlg->Page(p)->NumViews(); ++i)
      if (auto* v = dynamic_cast<JFloatSpinner*>(dlg->Page(p)->View(i)); v && v->Data() == leaf) return v->Spinner();
  return nullptr;
}

// The glow's size typed as a user would.
void TypeSize(JGenericFilterDlg* dlg, const QString& text) {
  // The leaf is looked up through the dialog's current filter, so after a rebind the typing goes
  // to the second filter and not to the one that opened the dialog.
  HSpinner* s = SpinnerOf(dlg, LeafOf(dlg->Filter(), "Rend.Size"));
  // Filters without such a leaf are passed over silently; the test that walks through all filter
  // classes relies on that.
  if (!s) return;
  s->Edit()->setText(text);
  // Setting the text from code does not emit editingFinished, and that signal is what makes the
  // spinner take the value, so it is emitted by hand.
  emit s->Edit()->editingFinished();
}

// Reads at time 0, whatever the dialog's time is. A missing leaf gives -12345, a number none of
// the tests type, so a lost path shows up in a comparison with a typed value.
float FirstValue(JFilterBase* f, const char* path) {
  JDataLeafBase* leaf = LeafOf(f, path);
  return leaf ? leaf->GetFValue(0) : -12345.0f;
}

// The label of the item at a dotted index path, and the row of controls it names.
QLabel* LabelAt(JGenericFilterDlg* dlg, const QString& path) {
  // Found by the tool tip, which holds the path, since the visible text is a caption with markup.
  // The buddy is required because callers go on from the label to the control it names.
  for (QLabel* l : dlg->findChildren<QLabel*>())
    if (l->buddy() && l->toolTip() == QStringLiteral("Index path ") + path) return l;
  return nullptr;
}

// The path of the leaf the first spinner of the glow's first page shows.
const char* kGlowLeaf = "Rend.Size";

// The file the user picks in the next file dialog, and the title that dialog had.
QByteArray gChoice, gTitle, gStart;
// Counts the file dialogs asked for, so a test can tell a save that asked from one that wrote
// straight away.
int gAsked = 0;
// Stands in for the file dialog and is a plain function, so its answer and what it saw travel
// through the globals above. Returning 1 means that a file was picked.
int Choose(const char* title, char* path, int) {
  gTitle = title;
  // The buffer comes in holding the start path and goes out holding the choice, so it must be
  // copied before the choice overwrites it.
  gStart = path;
  ++gAsked;
  std::strcpy(path, gChoice.constData());
  return 1;
}
void ChooseFile(const QString& path) {
  // The bytes are kept in a global because Choose reads them later, when the command opens its
  // file dialog.
  gChoice = path.toUtf8();
  JSetFileChoiceHook(&Choose);
}

// A class's own dialog: one OK button.
class TinyDlg : public JFilterDlg<JData, 4242> {
 public:
  using JFilterDlg::JFilterDlg;

 protected:
  // The single button has command id 1, so the test can end this dialog with the same OK command
  // as the generic one.
  void BuildControls() override {
    auto* col = new QVBoxLayout(this);
    col->addWidget(CommandButton(1, QStringLiteral("OK")));
  }
};
// Has the signature JRegisterSetupDialog takes; the accepted pointer is only handed on to the base
// class.
JFilterDlgBase* MakeTiny(JFilterBase* f, int* accepted) { return new TinyDlg(f, accepted); }

}  // namespace

// The filter classes are loaded once and shared, and so is the global undo list: entries of
// accepted sessions stay there for the tests that follow. Tests that change a registry put the old
// entry back before they end.
class SetupTest : public QObject {
  Q_OBJECT
  UiFilters filters_;
  cli::QueuedFilter Make(const char* name) { return filters_.Make(name); }

 private slots:
  void initTestCase() {
    // Qt Test runs this first and skips the tests if it fails, so they can take loaded classes for
    // granted.
    QVERIFY(filters_.Load());
  }

  void okKeepsAndCancelRestores() {
    cli::QueuedFilter glow = Make("glow");
    QVERIFY(glow.filter);
    const float before = FirstValue(glow.filter, kGlowLeaf);
    WhenOpen(glow.filter, [](JGenericFilterDlg* dlg) {
      TypeSize(dlg, "33");
      Press(dlg, 2);
    });
    // The wait blocks here until the queued step has closed the dialog. The result is 1 although
    // the session was cancelled, so it cannot be read as a sign that the edits were accepted.
    QCOMPARE(glow.filter->ShowControl(nullptr), 1);
    QCOMPARE(FirstValue(glow.filter, kGlowLeaf), before);
    WhenOpen(glow.filter, [](JGenericFilterDlg* dlg) {
      TypeSize(dlg, "33");
      Press(dlg, 1);
    });
    glow.filter->ShowControl(nullptr);
    // The second session types the same 33 and differs only in the command that ends it, so a
    // changed value here is due to OK.
    QVERIFY(FirstValue(glow.filter, kGlowLeaf) != before);
    // Once closed, the dialog is no longer found as the open one for this filter.
    QVERIFY(!JOpenSetupDialog(glow.filter));
  }

  void theDialogFollowsTheTimeSliderAndUndoesItsOwnEdits() {
    cli::QueuedFilter glow = Make("glow");
    const float before = FirstValue(glow.filter, kGlowLeaf);
    // Capturing by reference is fine in these steps: ShowControl does not return before the step
    // has run, so the locals are still alive.
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      dlg->show();
      // The time lock is on at first, so moving the main slider to frame 3 takes the dialog along.
      // Times are in ticks, hence the multiplication by the ticks of one frame.
      GetCOREInterface()->SetTime(3 * GetTicksPerFrame());
      QCOMPARE(dlg->GetTime(), 3 * GetTicksPerFrame());
      QCOMPARE(dlg->findChild<QLabel*>("dialogFrame")->text(), QString("Frame 3"));
      dlg->findChild<QCheckBox*>("timeLock")->setChecked(false);
      // Unlocked, the dialog stays at frame 3 while the slider goes back to 0; the two times now
      // differ.
      GetCOREInterface()->SetTime(0);
      QCOMPARE(dlg->GetTime(), 3 * GetTicksPerFrame());
      // Locking again takes over the slider's time at once, without waiting for its next move, so
      // the label goes from frame 3 to frame 0.
      dlg->findChild<QCheckBox*>("timeLock")->setChecked(true);
      QCOMPARE(dlg->findChild<QLabel*>("dialogFrame")->text(), QString("Frame 0"));
      TypeSize(dlg, "31");
      QCOMPARE(FirstValue(glow.filter, kGlowLeaf), 31.0f);
      // Key shortcuts work only in the active window, so the test waits for activation before it
      // sends Ctrl+Z.
      dlg->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(dlg));
      QTest::keyClick(dlg, Qt::Key_Z, Qt::ControlModifier);
      QCOMPARE(FirstValue(glow.filter, kGlowLeaf), before);
      // The undo must reach the spinner as well as the leaf; a control that was not read again
      // would still show 31.
      QCOMPARE(SpinnerOf(dlg, LeafOf(glow.filter, kGlowLeaf))->GetFVal(), before);
      Press(dlg, 1);
    });
    glow.filter->ShowControl(nullptr);
  }

  void everyFilterGetsAControlPerLeafAndCancelLeavesItsTreeAsItWas() {
    for (const cli::FilterClass& cls : filters_.classes) {
      cli::QueuedFilter f = Make(cls.shortName.c_str());
      QVERIFY(f.filter);
      // The whole tree is compared as text, so a change to any value that is written out would be
      // noticed, not only to the typed one.
      const std::string before = cli::TreeToJsonText(f.filter->Data(), 0);
      int leaves = 0, views = 0;
      // A std::function, because the lambda has to call itself for the children. A plain leaf adds
      // one; a gradient adds one for its bar and then what its children add, so a gradient holding
      // two leaves counts as 3.
      std::function<void(JData*)> count = [&](JData* item) {
        if (auto* node = dynamic_cast<JDataNode*>(item)) {
          if (dynamic_cast<JGradCtlData*>(node)) ++leaves;  // each gradient also has its bar
          // A node can have empty child slots, which add nothing to the count.
          for (int i = 0; i < node->Count(); ++i)
            if (JData* c = node->Child(i)) count(c);
        } else if (dynamic_cast<JDataLeafBase*>(item) || dynamic_cast<JBinaryData*>(item)) {
          ++leaves;  // numbers, colours, switches, texts and name lists all have a view
        }
      };
      count(f.filter->Data());
      if (dynamic_cast<JBinaryData*>(dynamic_cast<JDataNode*>(f.filter->Data())->Child(0)))
        --leaves;  // the tree's label, which the title shows, has no control
      WhenOpen(f.filter, [&](JGenericFilterDlg* dlg) {
        // The views are summed over the pages here but compared after the dialog has closed, so a
        // mismatch cannot cut this step short before Cancel.
        for (int p = 0; p < dlg->NumPages(); ++p) views += dlg->Page(p)->NumViews();
        TypeSize(dlg, "3");  // where the filter has one
        Press(dlg, 2);
      });
      f.filter->ShowControl(nullptr);
      QCOMPARE(views, leaves);
      QCOMPARE(cli::TreeToJsonText(f.filter->Data(), 0), before);
    }
  }

  void aSecondFilterOfTheClassRebindsTheOpenDialog() {
    cli::QueuedFilter a = Make("glow"), b = Make("glow");
    // Kept outside the steps so the inner one can check that it was handed the very same dialog
    // object.
    JGenericFilterDlg* first = nullptr;
    WhenOpen(a.filter, [&](JGenericFilterDlg* dlg) {
      first = dlg;
      // Queued from inside the first step, so it fires in the wait of the second ShowControl
      // below, while the first one is still on the stack.
      WhenOpen(b.filter, [&](JGenericFilterDlg* again) {
        QCOMPARE(again, first);
        QCOMPARE(again->Filter(), b.filter);
        QCOMPARE(again->Tree(), b.filter->Data());
        // Counts visible dialogs among the application's top-level windows: a second dialog beside
        // the rebound one would make this 2.
        const QWidgetList tops = QApplication::topLevelWidgets();
        QCOMPARE(std::count_if(tops.begin(), tops.end(),
                               [](QWidget* w) { return qobject_cast<JGenericFilterDlg*>(w) && w->isVisible(); }),
                 1);
        TypeSize(again, "44");
        // Accepts the session of the second filter. The outer step then finds the dialog closed,
        // presses nothing more, and the first ShowControl returns too.
        Press(again, 1);
      });
      b.filter->ShowControl(nullptr);
    });
    a.filter->ShowControl(nullptr);
    // The typed 44 must have landed in the second filter, which shows that the controls were bound
    // to its leaves and not only the window's title changed.
    QCOMPARE(FirstValue(b.filter, kGlowLeaf), 44.0f);
  }

  void settingsSavedAndLoadedThroughTheButtons() {
    cli::QueuedFilter glow = Make("glow");
    // The process id in the name keeps test runs that share the temp folder from using the same
    // file.
    const QString file = QDir::temp().filePath(QStringLiteral("kelvo_ui_%1.kvg").arg(QCoreApplication::applicationPid()));
    // A file left from before would let the existence check after the save pass without any save.
    QFile::remove(file);
    float saved = 0;
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      TypeSize(dlg, "21");
      saved = FirstValue(glow.filter, kGlowLeaf);
      ChooseFile(file);
      Press(dlg, 1190);  // save
      QVERIFY(QFile::exists(file));
      QCOMPARE(gTitle, QByteArray("Save Kelvo Glow Settings"));
      // The value is moved away from the saved one first. It goes 21, saved, then 5, then 21
      // again, so only a real load can bring it back.
      TypeSize(dlg, "5");
      ChooseFile(file);
      Press(dlg, 1189);  // load
      QCOMPARE(gTitle, QByteArray("Load Kelvo Glow Settings"));
      QCOMPARE(FirstValue(glow.filter, kGlowLeaf), saved);
      // The dialog shows the loaded tree.
      QCOMPARE(dlg->Tree(), glow.filter->Data());
      // The leaf is looked up anew because the load may have replaced the tree; a leaf pointer
      // from before it could belong to the old one.
      QCOMPARE(SpinnerOf(dlg, LeafOf(glow.filter, kGlowLeaf))->GetFVal(), 21.0f);
      Press(dlg, 1);
    });
    glow.filter->ShowControl(nullptr);
    QCOMPARE(FirstValue(glow.filter, kGlowLeaf), saved);
    // A file of another filter changes nothing.
    cli::QueuedFilter flare = Make("flare");
    JData* tree = flare.filter->Data();
    // Refused with 0, and the filter keeps the same tree object, not merely an equal one, so
    // pointers into it stay good.
    QCOMPARE(LoadFilterSettings(flare.filter, file.toUtf8().constData(), nullptr), 0);
    QCOMPARE(flare.filter->Data(), tree);
    QFile::remove(file);
  }

  void theToolbarsCommands() {
    cli::QueuedFilter glow = Make("glow");
    const QString file = QDir::temp().filePath(QStringLiteral("kelvo_tb_%1.kvg").arg(QCoreApplication::applicationPid()));
    QFile::remove(file);
    // The default size, read before any edit; the reset below has to come back to it.
    const float size = FirstValue(glow.filter, kGlowLeaf);
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      // The toolbar is found by its object name, which is its control id written as text.
      auto* bar = dlg->findChild<QToolBar*>("107");
      QVERIFY(bar);
      const QStringList tips{"Accept Changes and Close Dialog", "Cancel Changes and Close Dialog", "Reset Settings",
                             "Load Settings from File", "Save Settings to File", "Select and Save to File",
                             "Make Preview", "Setup and Make Preview"};
      QStringList have;
      for (QAction* a : bar->actions())
        if (!a->isSeparator()) {
          have << a->toolTip();
          QVERIFY(a->isEnabled());  // not being added
        }
      // Lists are compared in order, so this fixes the sequence of the buttons as well as their
      // tips. Separators were left out above.
      QCOMPARE(have, tips);
      // Save with no file at the remembered path asks for one, starting in the application's data
      // folder (made then); afterwards it writes without asking.
      const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
      // Starting without the folder makes the later check meaningful: if it exists then, the save
      // command made it.
      QDir(data).removeRecursively();
      ChooseFile(file);
      gAsked = 0;
      Press(dlg, 103);
      QCOMPARE(gAsked, 1);
      QCOMPARE(gTitle, QByteArray(" Save Filter Settings"));
      // The start path is the data folder plus a wildcard for the settings extension, as it stood
      // in the buffer before the choice replaced it.
      QCOMPARE(QString::fromUtf8(gStart), data + "/*.kvg");
      QVERIFY(QFileInfo(data).isDir());
      QVERIFY(QFile::exists(file));
      Press(dlg, 103);
      // The count stays at 1: the path chosen the first time is remembered and its file now
      // exists, so there is nothing to ask.
      QCOMPARE(gAsked, 1);
      TypeSize(dlg, "77");
      Press(dlg, 101);  // reset: the defaults, shown by the dialog
      QCOMPARE(FirstValue(glow.filter, kGlowLeaf), size);
      QCOMPARE(dlg->Tree(), glow.filter->Data());
      QCOMPARE(SpinnerOf(dlg, LeafOf(glow.filter, kGlowLeaf))->GetFVal(), size);
      Press(dlg, 1);
    });
    glow.filter->ShowControl(nullptr);
    QFile::remove(file);
  }

  void resetAndLoadAreOneUndoStepEachThatPutsTheWholeTreeBack() {
    cli::QueuedFilter glow = Make("glow");
    const float size = FirstValue(glow.filter, kGlowLeaf);
    const QString file = QDir::temp().filePath(QStringLiteral("kelvo_rl_%1.kvg").arg(QCoreApplication::applicationPid()));
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      dlg->show();
      dlg->findChild<QTabWidget*>()->setCurrentIndex(0);  // the glow's Rend page, a long one
      // Gives the layout time to settle; before that the scroll bar may not have its range yet.
      QTest::qWait(20);
      // Fetches the scroll bar anew on each call, since a reset or an undo may rebuild the pages
      // and leave an older pointer dangling.
      auto scrollOfPage = [dlg] {
        auto* tabs = dlg->findChild<QTabWidget*>();
        return tabs->currentWidget()->findChild<QScrollArea*>()->verticalScrollBar();
      };
      scrollOfPage()->setValue(scrollOfPage()->maximum());
      const int scrolled = scrollOfPage()->value();
      // If the page fitted without scrolling, the later check that the position was kept would
      // pass at 0 and prove nothing.
      QVERIFY(scrolled > 0);
      // A key at frame 5 as well as a typed value: the tree before a reset comes back whole.
      TypeSize(dlg, "33");
      // With animation on, typing at frame 5 makes a key instead of changing the constant value.
      // The leaf now gives 33 at frame 0 and 44 at frame 5.
      AnimateOn();
      GetCOREInterface()->SetTime(5 * GetTicksPerFrame());
      TypeSize(dlg, "44");
      AnimateOff();
      // Back to frame 0 so that the spinner shows 33 again, the number expected after the undo.
      GetCOREInterface()->SetTime(0);
      ChooseFile(file);
      Press(dlg, 1190);  // saved with the key
      const std::string edited = cli::TreeToJsonText(glow.filter->Data(), 0);
      Press(dlg, 101);  // reset
      QCOMPARE(FirstValue(glow.filter, kGlowLeaf), size);
      QCOMPARE(dlg->findChild<QTabWidget*>()->currentIndex(), 0);  // the page and its scroll stay
      QTest::qWait(20);
      QCOMPARE(scrollOfPage()->value(), scrolled);
      // Takes back only the reset. The text must equal the edited one, keys included, and the
      // dialog must show the tree that came back.
      JUndo();
      QCOMPARE(cli::TreeToJsonText(glow.filter->Data(), 0), edited);
      QCOMPARE(dlg->Tree(), glow.filter->Data());
      QCOMPARE(SpinnerOf(dlg, LeafOf(glow.filter, kGlowLeaf))->GetFVal(), 33.0f);
      JRedo();
      QCOMPARE(FirstValue(glow.filter, kGlowLeaf), size);
      // The redo above applied the reset again, so this undo removes it once more. The next one
      // goes a step further, to the 44 typed at frame 5; saving the file in between left no step
      // of its own.
      JUndo();
      JUndo();  // the typed value at frame 5, on the tree that came back
      QCOMPARE(LeafOf(glow.filter, kGlowLeaf)->GetFValue(5 * GetTicksPerFrame()), 33.0f);
      // Load: one step back to what was there before it.
      TypeSize(dlg, "12");
      const std::string before = cli::TreeToJsonText(glow.filter->Data(), 0);
      ChooseFile(file);
      Press(dlg, 1189);
      // The file was written before the reset with its key, so loading it gives the same text as
      // the edited tree, not just the same size.
      QCOMPARE(cli::TreeToJsonText(glow.filter->Data(), 0), edited);
      JUndo();
      QCOMPARE(cli::TreeToJsonText(glow.filter->Data(), 0), before);
      QCOMPARE(SpinnerOf(dlg, LeafOf(glow.filter, kGlowLeaf))->GetFVal(), 12.0f);
      Press(dlg, 1);
    });
    glow.filter->ShowControl(nullptr);
    QCOMPARE(FirstValue(glow.filter, kGlowLeaf), 12.0f);
    QFile::remove(file);
  }

  void aCancelledSessionLeavesTheEarlierUndoEntriesWorking() {
    cli::QueuedFilter glow = Make("glow");
    const float size = FirstValue(glow.filter, kGlowLeaf);
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      TypeSize(dlg, "33");
      Press(dlg, 1);
    });
    glow.filter->ShowControl(nullptr);
    // The address is kept, because the reset in the next session may swap trees and the cancel
    // must give back this very object.
    JData* tree = glow.filter->Data();
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      TypeSize(dlg, "44");
      Press(dlg, 101);  // reset, then cancel: the tree that was there stays, as it was
      Press(dlg, 2);
    });
    glow.filter->ShowControl(nullptr);
    // The first session's undo entry was recorded against this tree, so an equal copy would not be
    // enough for the undo below.
    QCOMPARE(glow.filter->Data(), tree);
    QCOMPARE(FirstValue(glow.filter, kGlowLeaf), 33.0f);
    // The accepted session was filed under the filter's name and is on top again: the cancelled
    // one left no entry above it.
    QCOMPARE(QString(theHold.TopUndoName()), QString("Solvane Glow"));
    QVERIFY(JUndo());  // the first session's edit, from the main window
    QCOMPARE(FirstValue(glow.filter, kGlowLeaf), size);
  }

  void theFileTextsAreTheOnesTheFiltersModuleRegistered() {
    cli::QueuedFilter glow = Make("glow");
    const Class_ID cls = glow.filter->GetDataCD()->ClassID();
    // A copy, not the pointer: the registration below changes what is stored for the class, and
    // the old texts are needed to put it back.
    const JFilterFileTexts kept = *JFindFilterFileTexts(cls);
    JFilterFileTexts other = kept;
    // Only the save title differs. The command ids are the same as before, so kept.saveId still
    // presses the right button.
    other.saveTitle = "Keep This Glow";
    JRegisterFilterFileTexts(cls, other);
    const QString file = QDir::temp().filePath(QStringLiteral("kelvo_ft_%1.kvg").arg(QCoreApplication::applicationPid()));
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      ChooseFile(file);
      Press(dlg, kept.saveId);
      QCOMPARE(gTitle, QByteArray("Keep This Glow"));
      Press(dlg, 2);
    });
    glow.filter->ShowControl(nullptr);
    // The registry is shared with the other tests, so the old texts go back. This runs even if the
    // check in the step failed, as that leaves only the lambda.
    JRegisterFilterFileTexts(cls, kept);
    QFile::remove(file);
  }

  void aFailedSaveOrLoadSaysWhy() {
    cli::QueuedFilter glow = Make("glow");
    // The folder does not exist, so the same path makes both the save and the load fail.
    const QString missing = QDir::temp().filePath(QStringLiteral("kelvo_no_such_folder_%1/x.kvg").arg(QCoreApplication::applicationPid()));
    QStringList told;
    // Must be called before the command: the message box blocks inside Press, and the queued timer
    // is what reads and closes it from there.
    auto answer = [&told] {
      QTimer::singleShot(0, [&told] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a box nothing is recorded, and the count of messages after the session shows it.
        if (!box) return;
        told << box->text() + " / " + box->informativeText();
        box->accept();
      });
    };
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      const float size = FirstValue(glow.filter, kGlowLeaf);
      ChooseFile(missing);
      answer();
      Press(dlg, 1190);
      ChooseFile(missing);
      answer();
      Press(dlg, 1189);
      // A load that failed must leave the filter's values alone.
      QCOMPARE(FirstValue(glow.filter, kGlowLeaf), size);
      Press(dlg, 2);
    });
    glow.filter->ShowControl(nullptr);
    // One message for the save and one for the load. This check comes first because the two are
    // then read by index.
    QCOMPARE(told.size(), 2);
    for (const QString& t : told) {
      QVERIFY2(t.contains(missing) && t.contains("No such file or directory"), qPrintable(t));
    }
    QVERIFY(told[0].contains("saved") && told[1].contains("loaded"));
    // A file of another filter is refused with that said.
    cli::QueuedFilter flare = Make("flare");
    const QString glowFile = QDir::temp().filePath(QStringLiteral("kelvo_other_%1.kvg").arg(QCoreApplication::applicationPid()));
    // Written directly, with no dialog, since only the refusal by the other filter matters here.
    QVERIFY(SaveFilterSettings(glow.filter->Data(), glowFile.toUtf8().constData()));
    std::string why;
    QCOMPARE(LoadFilterSettings(flare.filter, glowFile.toUtf8().constData(), nullptr, &why), 0);
    QVERIFY2(why.find("another kind of filter") != std::string::npos, why.c_str());
    QFile::remove(glowFile);
  }

  void aClassWithADialogOfItsOwnGetsIt() {
    cli::QueuedFilter focus = Make("focus");
    const Class_ID cls = focus.filter->GetDataCD()->ClassID();
    // From here on the factory makes the setup dialog for this class instead of the generic one.
    JRegisterSetupDialog(cls, &MakeTiny);
    int id = 0;
    // WhenOpen cannot be used, as it expects the generic dialog and would fail its cast on this
    // one.
    QTimer::singleShot(0, [&] {
      auto* dlg = dynamic_cast<TinyDlg*>(JOpenSetupDialog(focus.filter));
      QVERIFY(dlg);
      id = dlg->IdDlg();
      QCOMPARE(dlg->Tree(), focus.filter->Data());
      SendMessage(dlg, WM_COMMAND, MAKEWPARAM(1, 0), 0);
    });
    focus.filter->ShowControl(nullptr);
    // Registering null takes the factory out again, so later tests get the generic dialog for this
    // class.
    JRegisterSetupDialog(cls, nullptr);
    QCOMPARE(id, 4242);
  }

  void theAboutBoxNamesTheFilter() {
    cli::QueuedFilter glow = Make("glow");
    QString title;
    // Queued first because the box is modal: the call below returns only after this step has
    // accepted it.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QVERIFY(box);
      title = box->windowTitle();
      // Room for the whole title beside the window's buttons.
      QVERIFY(box->width() > box->fontMetrics().horizontalAdvance(title) + box->fontMetrics().height() * 4);
      box->accept();
    });
    glow.filter->ShowFilterAbout(nullptr);
    QCOMPARE(title, QString("About Solvane Glow"));
  }

  void captionsRangesAndChoicesComeFromTheFiltersTables() {
    cli::QueuedFilter glow = Make("glow");
    // Addressed by index because the leaf has no name of its own in the tree.
    JDataLeafBase* mode = LeafOf(glow.filter, "1.28");
    QVERIFY(mode);
    const float before = mode->GetFValue(0);
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      dlg->show();
      // An unnamed leaf shows its caption, its index after it.
      QLabel* alpha = LabelAt(dlg, "1.18");
      QVERIFY(alpha);
      QVERIFY(alpha->text().startsWith("Affect Alpha&nbsp;"));
      QVERIFY(alpha->text().contains(">18</span>"));
      // The colour mode: a drop-down of the choices, the selection written as its index, undone
      // as any edit of the dialog.
      QLabel* label = LabelAt(dlg, "1.28");
      QVERIFY(label);
      // The combo box sits inside the row widget that the label names as its buddy, so it is
      // searched for there and not in the whole dialog.
      auto* box = label->buddy()->findChild<QComboBox*>();
      QVERIFY(box);
      QCOMPARE(box->count(), 3);
      QCOMPARE(box->itemText(1), QString("Pixel"));
      QCOMPARE(box->currentIndex(), static_cast<int>(before));
      // Picks a choice other than the current one: 1 if the mode was 2, otherwise 2. Choosing the
      // same one again would show no change.
      const int pick = before == 2.0f ? 1 : 2;
      box->setCurrentIndex(pick);
      // The activated signal comes only from a user's choice, not from setCurrentIndex, so it is
      // sent by hand.
      emit box->activated(pick);
      QCOMPARE(mode->GetFValue(0), static_cast<float>(pick));
      dlg->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(dlg));
      QTest::keyClick(dlg, Qt::Key_Z, Qt::ControlModifier);
      QCOMPARE(mode->GetFValue(0), before);
      // The drop-down has to follow the undo too, not only the value in the tree.
      QCOMPARE(box->currentIndex(), static_cast<int>(before));
      // A spinner keeps to its control's range (0..100 here), as typed values are clamped.
      HSpinner* s = SpinnerOf(dlg, LeafOf(glow.filter, "1.26"));
      QVERIFY(s);
      s->Edit()->setText("250");
      emit s->Edit()->editingFinished();
      // The typed 250 is stored as 100, the upper end of the range.
      QCOMPARE(FirstValue(glow.filter, "1.26"), 100.0f);
      Press(dlg, 1);
    });
    glow.filter->ShowControl(nullptr);
  }

  void undoAndRedoInsideTheDialogKeepToItsEditsAndReread() {
    cli::QueuedFilter glow = Make("glow");
    const float before = FirstValue(glow.filter, kGlowLeaf);
    const int filed = theHold.UndoCount();  // the earlier tests' entries, not this dialog's
    // Needs entries from earlier tests; with an empty list the checks that the dialog leaves them
    // alone would mean nothing.
    QVERIFY(filed > 0);
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      dlg->show();
      dlg->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(dlg));
      // Both actions start disabled although the global list is not empty: entries from before the
      // dialog opened do not count for it.
      QVERIFY(!dlg->UndoAction()->isEnabled() && !dlg->RedoAction()->isEnabled());
      TypeSize(dlg, "31");
      TypeSize(dlg, "32");
      HSpinner* s = SpinnerOf(dlg, LeafOf(glow.filter, kGlowLeaf));
      s->Edit()->setFocus();  // the keys reach the dialog even from inside an edit field
      const Qt::KeyboardModifiers undo = Qt::ControlModifier, redo = Qt::ControlModifier | Qt::ShiftModifier;
      // The values go before, 31, 32. Two undos walk back to the start and the third changes
      // nothing, as it must not reach older entries. Two redos come forward to 32 and the third
      // has nothing left to apply.
      const struct {
        Qt::KeyboardModifiers keys;
        float value;
      } steps[] = {{undo, 31}, {undo, before}, {undo, before}, {redo, 31}, {redo, 32}, {redo, 32}};
      for (const auto& step : steps) {
        QTest::keyClick(s->Edit(), Qt::Key_Z, step.keys);
        QCOMPARE(FirstValue(glow.filter, kGlowLeaf), step.value);
        // The spinner is checked after every key, so the control must be read again after undo and
        // redo alike.
        QCOMPARE(s->GetFVal(), step.value);
      }
      QVERIFY(dlg->UndoAction()->isEnabled() && !dlg->RedoAction()->isEnabled());
      Press(dlg, 2);
    });
    glow.filter->ShowControl(nullptr);
    QCOMPARE(FirstValue(glow.filter, kGlowLeaf), before);
    QCOMPARE(theHold.UndoCount(), filed);  // cancelled: its entries went with its edits
  }

  void previewSettingsFromAFileAreKeptToTheirRanges() {
    cli::QueuedFilter glow = Make("glow");
    JPropertyList& p = glow.filter->Data()->Properties();
    // With no properties stored the defaults come out: 320 by 240, aspect 1, type 2.
    const JPreviewSettings none = ReadPreviewSettings(glow.filter->Data());
    QCOMPARE(std::tuple(none.width, none.height, none.aspect, none.type), std::tuple(320, 240, 1.0f, 2));
    p.Add(JProp_FltDlg_PreviewWidth(), 100000ul);
    p.Add(JProp_FltDlg_PreviewHeight(), 0ul);
    p.Add(JProp_FltDlg_PreviewAspect(), 0x7fc00000ul);  // not a number
    p.Add(JProp_FltDlg_PreviewType(), 7ul);
    const JPreviewSettings s = ReadPreviewSettings(glow.filter->Data());
    // Width 100000 is cut to 4096 and height 0 raised to 1. An aspect that is not a number and a
    // type outside the known ones fall back to their defaults, 1 and 2.
    QCOMPARE(std::tuple(s.width, s.height, s.aspect, s.type), std::tuple(4096, 1, 1.0f, 2));
  }

  // Preview and Close store what the dialog shows; Cancel stores nothing, though edited.
  void thePreviewSetupStoresOnPreviewAndCloseAndNothingOnCancel() {
    // Close and Cancel both return 0, so the result alone does not tell them apart; whether the
    // width was stored does.
    const struct {
      const char* button;
      int result;
      bool stored;
    } cases[] = {{"Preview", 1, true}, {"Close", 0, true}, {"Cancel", 0, false}};
    for (const auto& c : cases) {
      // A new filter for each case, so that properties stored by one button cannot be mistaken for
      // those of the next.
      cli::QueuedFilter glow = Make("glow");
      JData* tree = glow.filter->Data();
      QString seen;
      QTimer::singleShot(0, [&c, &seen] {
        QWidget* dlg = QApplication::activeModalWidget();
        if (!dlg) return;
        seen = dlg->objectName();
        // Relies on the width box being created before the height box, as children are found in
        // that order. Only the width is changed.
        const auto spins = dlg->findChildren<QSpinBox*>();  // width and height
        if (spins.size() == 2) spins[0]->setValue(200);
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
          if (b->text() == QLatin1String(c.button)) b->click();
        if (dlg->isVisible()) dlg->close();  // a button not found: the results tell
      });
      QVERIFY2(RunPreviewSetup(nullptr, tree) == c.result, c.button);
      QCOMPARE(seen, QStringLiteral("103"));
      QVERIFY2(tree->Properties().Exist(JProp_FltDlg_PreviewWidth()) == c.stored, c.button);
      // 200 is the edited width; 320 is the default read when nothing was stored.
      QVERIFY2(ReadPreviewSettings(tree).width == (c.stored ? 200 : 320), c.button);
    }
  }

  void theQueueWindowStaysHiddenAndWhatStillExistsIsGivenBack() {
    // The first round leaves the queue window alive, the second deletes it while the dialog is
    // open.
    for (const bool destroyed : {false, true}) {
      cli::QueuedFilter glow = Make("glow");
      // Parent of the menu bar and the queue window, so deleting it at the end of the round takes
      // along what still exists.
      auto* main = new QWidget;
      auto* bar = new QMenuBar(main);
      QAction* file = bar->addMenu(QStringLiteral("File"))->menuAction();
      QPointer<QWidget> queue = new QWidget(main);
      JWinProc asking;
      // ShowControl is told who asks through this object, whose window is the queue.
      asking.Bind(queue);
      main->show();
      WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
        QVERIFY(!queue->isVisible());
        QVERIFY(!file->isEnabled());
        queue->show();
        // Showing it from elsewhere must not bring it back, but it may be hidden a little later
        // through the event loop, hence the retrying check.
        QTRY_VERIFY(!queue->isVisible());
        QVERIFY(dlg->isVisible());
        if (destroyed) delete queue.data();
        Press(dlg, 1);
      });
      glow.filter->ShowControl(&asking);
      QCOMPARE(queue.isNull(), destroyed);
      // It is shown again only if it still exists; the first half of the condition keeps a null
      // pointer from being used.
      QVERIFY(destroyed || queue->isVisible());
      QVERIFY(file->isEnabled());
      delete main;
    }
  }

  void screenshotOfTheGenericDialog() {

    cli::QueuedFilter glow = Make("glow");
    WhenOpen(glow.filter, [](JGenericFilterDlg* dlg) {
      QDir().mkpath(KELVO_SCREENSHOTS);
      if (auto* tabs = dlg->findChild<QTabWidget*>()) tabs->setCurrentIndex(0);  // the glow's Rend page
      // Lets the chosen page be laid out and painted before it is grabbed.
      QTest::qWait(50);
      // The suffix comes from the environment and is empty if unset, so shots of different runs
      // can lie side by side.
      const QString name = QStringLiteral("%1/generic_dialog%2.png").arg(KELVO_SCREENSHOTS, qgetenv("KELVO_SHOT_SUFFIX"));
      QVERIFY(dlg->grab().save(name));
      Press(dlg, 2);
    });
    glow.filter->ShowControl(nullptr);
  }
};

// Supplies main with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(SetupTest)
#include "ui_setup_test.moc"
