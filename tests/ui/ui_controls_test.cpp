// The small controls and the image-file dialog: the reset button's new item takes the old one's
// resource, a blob's changes (and their undo) reach its views, switches and whole numbers in the
// setup dialog built from a tree, and the image-file open dialog with its filter list and extra
// buttons.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "filter_queue.h"
#include "host/bitmap.h"
#include "host/hold.h"
#include "host/qt/spinner.h"
#include "kelvo/captions.h"
#include "setting_captions.h"
#include "ui_filters.h"
#include "tavrin/data/datanode.h"
#include "tavrin/gradient/gradctl.h"
#include "tavrin/view/aux_controls.h"
#include "tavrin/view/file_buttons.h"
#include "tavrin/view/generic_dialog.h"
#include "tavrin/view/select_file_input.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_kinds.h"
#include "tree_text.h"

namespace {

// Host for the views under test. Views find their controls by id, so the ids made here must match
// those the tests pass: 60 for the reset button, 61 for the name picker. DestroyAll lets a test
// drop the views while the items they are bound to still exist.
class ButtonDlg : public JViewModelessBase {
 public:
  void DestroyAll() { DestroyViews(); }

 protected:
  void BuildControls() override {
    auto* col = new QVBoxLayout(this);
    col->addWidget(CommandButton(60, QStringLiteral("Reset")));
    col->addWidget(CommandButton(61, QStringLiteral("Names")));
  }
};

// Sends the command straight to the dialog and returns once it has been handled, so results can be
// checked on the next line. In the setup dialogs 1 accepts and 2 cancels.
void Press(QDialog* dlg, int id) { SendMessage(dynamic_cast<JViewDlgBase*>(dlg), WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// Call this before ShowControl, which returns only when the dialog has closed: the zero timer
// fires inside the dialog's own event loop. The step may capture the test's locals by reference
// because they outlive that call.
void WhenOpen(JFilterBase* f, std::function<void(JGenericFilterDlg*)> step) {
  QTimer::singleShot(0, [f, step] {
    // The step may close the dialog and so destroy it; the QPointer then reads null and the check
    // after the step does not touch a dead object.
    QPointer<JGenericFilterDlg> dlg = dynamic_cast<JGenericFilterDlg*>(JOpenSetupDialog(f));
    QVERIFY(dlg);
    step(dlg);
    // A failed QVERIFY in the step returns from the step alone and leaves the dialog open.
    // Cancelling here lets ShowControl return, so the test ends instead of hanging.
    if (dlg && dlg->isVisible()) Press(dlg, 2);
  });
}

// Every view of the dialog's pages by the item it is bound to.
std::map<JDataBase*, JView*> ViewsByItem(JGenericFilterDlg* dlg) {
  // Keyed by the item's address. If two views show the same item, the later one replaces the
  // earlier. The map holds plain pointers, so it is built and used within one step, while the
  // dialog is open.
  std::map<JDataBase*, JView*> out;
  for (int p = 0; p < dlg->NumPages(); ++p)
    for (int i = 0; i < dlg->Page(p)->NumViews(); ++i) out[dlg->Page(p)->View(i)->Data()] = dlg->Page(p)->View(i);
  return out;
}

// Float leaves by dotted index path.
void Leaves(JData* item, const std::string& path, std::vector<std::pair<std::string, JFloatData*>>& out) {
  if (auto* node = dynamic_cast<JDataNode*>(item)) {
    // Child 18 of the root's child 1 gets the path "1.18", the form the caption table and FindItem
    // are given. A null child is skipped but still uses up its index, so the paths of its later
    // siblings do not shift.
    for (int i = 0; i < node->Count(); ++i)
      if (JData* c = node->Child(i)) Leaves(c, path.empty() ? std::to_string(i) : path + "." + std::to_string(i), out);
  } else if (auto* leaf = dynamic_cast<JFloatData*>(item)) {
    out.emplace_back(path, leaf);
  }
}

// Runs the step once the image-file dialog is up, then cancels it if the step left it open.
void WhenFileDialog(std::function<void(QFileDialog*)> step) {
  // Arm this just before the call that opens the dialog. It also works from within a WhenOpen
  // step: the file dialog is then the topmost modal window, which is the one activeModalWidget
  // returns.
  QTimer::singleShot(0, [step] {
    QPointer<QFileDialog> dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    QVERIFY(dlg);
    QCOMPARE(dlg->objectName(), QString("imageFileDialog"));
    step(dlg);
    if (dlg && dlg->isVisible()) dlg->reject();
  });
}

// Keeps the nulls inside a literal, which a QByteArray made from a bare pointer would stop at. N
// counts the terminator the compiler adds, so N - 1 drops just that: " All Files (*.*)\0*.*\0\0"
// has N = 23 and gives 22 bytes, its own two closing nulls included.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
  return QByteArray(text, N - 1);
}

QPushButton* ButtonOf(QFileDialog* dlg, const char* name) { return dlg->findChild<QPushButton*>(name); }

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT
  UiFilters filters_;
  cli::QueuedFilter Make(const char* name) { return filters_.Make(name); }

 private slots:
  void initTestCase() {
    // Qt Test runs this slot first and skips the test functions if it fails, so they can call Make
    // without checking that the classes were loaded.
    QVERIFY(filters_.Load());
  }

  // The glow's radial colour comes from a default-gradient resource (white to blue); a plain new
  // gradient has two grey flags, so only the old item's resource gives the reset its colours.
  void theResetItemTakesTheOldItemsResourceAndReplacesItEverywhere() {
    cli::QueuedFilter glow = Make("glow");
    auto* root = dynamic_cast<JDataNode*>(glow.filter->Data());
    QVERIFY(root);
    auto* rend = dynamic_cast<JDataNode*>(root->Child(1));
    QVERIFY(rend);
    auto* old = dynamic_cast<JGradCtlData*>(rend->Child(31));
    QVERIFY(old && old->ResourceData());
    // Kept from before the reset, since afterwards the tree holds another item; the new item must
    // point to this very resource, not to an equal one.
    const void* resource = old->ResourceData();
    // With its flags gone the old item has no colours left to copy, so the two flags found after
    // the reset can only have come from the resource.
    old->DelAllFlags();
    struct Seen {
      JData* fresh = nullptr;
      int calls = 0;
    } seen;
    ButtonDlg dlg;
    auto* reset = JResetButton::Create(
        old, 60,
        [](JData* fresh, void* user) {
          auto* s = static_cast<Seen*>(user);
          s->fresh = fresh;
          ++s->calls;
        },
        &seen);
    dlg += reset;
    QVERIFY(dlg.InitDialog());
    Press(&dlg, 60);
    QCOMPARE(seen.calls, 1);
    // Read from the tree again, because the reset puts a new item in slot 31. The tree, the
    // callback and the button's own binding must then all name that same item.
    auto* fresh = dynamic_cast<JGradCtlData*>(rend->Child(31));
    QVERIFY(fresh && fresh != old);
    QCOMPARE(static_cast<JData*>(fresh), seen.fresh);
    QCOMPARE(reset->Data(), seen.fresh);
    QCOMPARE(fresh->ResourceData(), resource);
    QCOMPARE(fresh->GetFlagCount(), 2);
    Point3 c;
    fresh->GetColor(c, 0, 0);
    QVERIFY(c.x == 1 && c.y == 1 && c.z == 1);
    fresh->GetColor(c, 1, 0);
    QVERIFY(c.x == 0 && c.y == 0 && c.z == 1);
    dlg.DestroyAll();
  }

  // A set from code or an undo re-reads the label; the picker's own write is one undo entry.
  void aBlobsChangesAndTheirUndoReachItsViews() {
    JBinaryData* names = Create_JBinaryData();
    ButtonDlg dlg;
    dlg += JHitByNameButton::Create(names, 61, 1, nullptr, -1, nullptr);
    QVERIFY(dlg.InitDialog());
    auto* label = qobject_cast<QPushButton*>(FindControl(&dlg, 61));
    QVERIFY(label);
    // The label has three forms: "<None>" for an empty list, the name itself for one entry, and
    // the first name followed by "..." for more.
    QCOMPARE(label->text(), QString("<None>"));
    JSZList list;
    list.Append("Sun");
    Interval valid = FOREVER;
    names->SetValue(&list, 0, valid, CTRL_ABSOLUTE);
    QCOMPARE(label->text(), QString("Sun"));
    list.Append("Moon");
    // Only the set between Begin and Accept belongs to the entry "Pick". Undo therefore goes back
    // to the one-name list set before it, "Sun", and not to "<None>".
    theHold.Begin();
    names->SetValue(&list, 0, valid, CTRL_ABSOLUTE);
    theHold.Accept("Pick");
    QCOMPARE(label->text(), QString("Sun..."));
    QVERIFY(theHold.Undo());
    QCOMPARE(label->text(), QString("Sun"));
    QVERIFY(theHold.Redo());
    QCOMPARE(label->text(), QString("Sun..."));
    dlg.DestroyAll();
    names->DeleteMe();
    // The hold is shared by the whole program. Entries left from this part would still be there
    // for the last Undo below, which expects an empty stack.
    theHold.ClearUndo();
    // The change reaches what holds the blob too, as a controller's change does.
    JGradCtlData* grad = Create_JGradCtlData();
    ButtonDlg holder;
    int told = 0;
    holder += new JViewFunc(grad, [&told](JViewFunc*, void*, ReferenceTarget*) { ++told; }, nullptr);
    QVERIFY(holder.InitDialog());
    // Taken after InitDialog, so calls made while the dialog was being set up do not count; the
    // one set that follows must add exactly one.
    const int before = told;
    grad->GetBitmapRefData()->SetValue(&list, 0, valid, CTRL_ABSOLUTE);
    QCOMPARE(told, before + 1);
    holder.DestroyAll();
    grad->DeleteMe();
    // An entry whose item is gone cannot act: it vanishes, and undo goes on to the one below.
    JBinaryData* kept = Create_JBinaryData();
    theHold.Begin();
    kept->SetValue(&list, 0, valid, CTRL_ABSOLUTE);
    theHold.Accept("Kept");
    JBinaryData* gone = Create_JBinaryData();
    theHold.Begin();
    gone->SetValue(&list, 0, valid, CTRL_ABSOLUTE);
    theHold.Accept("Gone");
    gone->DeleteMe();
    // Deleting the second blob leaves "Kept" as the top entry. One Undo then empties the first
    // blob again, and the next returns false because nothing remains.
    QCOMPARE(QString(theHold.TopUndoName()), QString("Kept"));
    QVERIFY(theHold.Undo());
    QCOMPARE(kept->Blob().Size(), 0u);
    QVERIFY(!theHold.Undo());
    kept->DeleteMe();
    theHold.ClearUndo();
  }

  // In every filter's dialog each leaf its table calls a switch is a check box and each whole
  // number an integer spinner.
  void switchesAreCheckBoxesAndWholeNumbersIntegerSpinners() {
    for (const cli::FilterClass& cls : filters_.classes) {
      cli::QueuedFilter f = Make(cls.shortName.c_str());
      QVERIFY(f.filter);
      std::vector<std::pair<std::string, JFloatData*>> leaves;
      Leaves(f.filter->Data(), "", leaves);
      const KVCaptionTable* table = cli::CaptionsOf(f.filter->Data());
      QVERIFY(table);
      int switches = 0, wholes = 0;
      WhenOpen(f.filter, [&](JGenericFilterDlg* dlg) {
        const std::map<JDataBase*, JView*> views = ViewsByItem(dlg);
        for (const auto& [path, leaf] : leaves) {
          const KVCaption* c = kvcaptions::Find(table, path);
          // Leaves without a caption and plain numbers are not checked here. Whatever is left and
          // is not a switch is taken to be a whole number.
          if (!c || c->kind == KV_NUMBER) continue;
          const auto at = views.find(leaf);
          QVERIFY2(at != views.end(), path.c_str());
          if (c->kind == KV_SWITCH) {
            QVERIFY2(dynamic_cast<JCheckButton*>(at->second), path.c_str());
            ++switches;
          } else {
            auto* spin = dynamic_cast<JIntSpinner*>(at->second);
            QVERIFY2(spin, path.c_str());
            // Half a step above the maximum must come back as the whole maximum: for a limit of
            // 65535 the spinner is given 65535.5 and has to read 65535.
            spin->Spinner()->SetValue(c->max + 0.5f);
            QCOMPARE(spin->Spinner()->GetFVal(), std::floor(c->max));
            ++wholes;
          }
        }
        Press(dlg, 2);
      });
      f.filter->ShowControl(nullptr);
      // Guards against a test that passes by checking nothing: if the step never ran, or matched
      // no leaf, the count is still zero. It is final here because ShowControl has returned.
      QVERIFY2(switches > 0, cls.shortName.c_str());
      // The flare's sources are picked by name even while the list is empty.
      if (cls.shortName == "flare") {
        std::string why;
        JData* sources = cli::FindItem(f.filter->Data(), "1.4", why);
        WhenOpen(f.filter, [&](JGenericFilterDlg* dlg) {
          // For an item without a view, the map's [] gives a null pointer; the cast then yields
          // null and the check fails.
          QVERIFY(dynamic_cast<JHitByNameButton*>(ViewsByItem(dlg)[sources]));
          Press(dlg, 2);
        });
        f.filter->ShowControl(nullptr);
      }
      if (cls.shortName != "focus") QVERIFY2(wholes > 0, cls.shortName.c_str());
    }
  }

  // The glow's "Affect Alpha" (on by default) and "Object ID" edited as a user would.
  void aSwitchWritesZeroOrOneAndAWholeNumberIsTruncated() {
    cli::QueuedFilter glow = Make("glow");
    std::string why;
    auto* alpha = dynamic_cast<JFloatData*>(cli::FindItem(glow.filter->Data(), "1.18", why));
    auto* id = dynamic_cast<JFloatData*>(cli::FindItem(glow.filter->Data(), "1.1", why));
    QVERIFY(alpha && id);
    QCOMPARE(alpha->GetFValue(0), 1.0f);
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      const std::map<JDataBase*, JView*> views = ViewsByItem(dlg);
      QVERIFY(dynamic_cast<JCheckButton*>(views.at(alpha)));
      QCheckBox* check = nullptr;
      // The check box is reached through its row's label: the tooltip carries the index path and
      // the buddy is the widget that holds the box.
      for (QLabel* l : dlg->findChildren<QLabel*>())
        if (l->buddy() && l->toolTip() == QStringLiteral("Index path 1.18"))
          check = l->buddy()->findChild<QCheckBox*>();
      QVERIFY(check && check->isChecked());
      check->click();
      QCOMPARE(alpha->GetFValue(0), 0.0f);
      check->click();
      QCOMPARE(alpha->GetFValue(0), 1.0f);
      HSpinner* s = static_cast<JIntSpinner*>(views.at(id))->Spinner();
      // setText alone does not emit editingFinished, so the test emits it as Return or leaving the
      // field would. 7.8 must become 7, not 8, and 70000 must stop at 65535.
      s->Edit()->setText("7.8");
      emit s->Edit()->editingFinished();
      QCOMPARE(id->GetFValue(0), 7.0f);
      s->Edit()->setText("70000");
      emit s->Edit()->editingFinished();
      QCOMPARE(id->GetFValue(0), 65535.0f);
      // Shown on the Rend page, where the selection's switches and ids are.
      dlg->findChild<QTabWidget*>()->setCurrentIndex(0);
      QTest::qWait(50);
      // QPixmap's save does not create folders, so the folder is made first; mkpath also succeeds
      // when it is already there.
      QDir().mkpath(KELVO_SCREENSHOTS);
      const QString name =
          QStringLiteral("%1/generic_dialog_kinds%2.png").arg(KELVO_SCREENSHOTS, qgetenv("KELVO_SHOT_SUFFIX"));
      QVERIFY(dlg->grab().save(name));
      Press(dlg, 1);
    });
    glow.filter->ShowControl(nullptr);
  }

  // A gradient's image reference is picked through the image-file dialog, shown by file name,
  // and the pick is undone as one entry of the dialog.
  void aGradientsImageIsPickedInTheImageDialogAndUndone() {
    QTemporaryDir dir;
    const QString image = dir.filePath("ramp.png");
    Bitmap bm(8, 1);
    QVERIFY(BitmapManager::Write(&bm, image.toUtf8().constData()));
    cli::QueuedFilter glow = Make("glow");
    std::string why;
    auto* grad = dynamic_cast<JGradCtlData*>(cli::FindItem(glow.filter->Data(), "1.31", why));
    QVERIFY(grad);
    // Finds the image reference's index among the gradient's children instead of fixing it. If it
    // is not there, ref ends at Count(), no tooltip matches and the row check fails.
    int ref = 0;
    while (ref < grad->Count() && grad->Child(ref) != grad->GetBitmapRefData()) ++ref;
    WhenOpen(glow.filter, [&](JGenericFilterDlg* dlg) {
      QWidget* row = nullptr;
      for (QLabel* l : dlg->findChildren<QLabel*>())
        if (l->buddy() && l->toolTip() == QStringLiteral("Index path 1.31.%1").arg(ref)) row = l->buddy();
      QVERIFY(row);
      auto* pick = row->findChild<QPushButton*>();
      auto* shown = row->findChild<QLabel*>();
      QVERIFY(pick && shown);
      QCOMPARE(shown->text(), QString("<None>"));
      // Counted just before the pick, so entries filed earlier do not matter and the pick must add
      // exactly one.
      const int entries = theHold.UndoCount();
      // Armed before the click, because click() runs the file dialog and returns only after it has
      // closed.
      WhenFileDialog([&](QFileDialog* files) {
        files->findChild<QLineEdit*>("fileNameEdit")->setText(image);
        // QFileDialog's accept is protected, so it is called through QDialog's public one; being
        // virtual, it still runs the file dialog's own version.
        static_cast<QDialog*>(files)->accept();
      });
      pick->click();
      BitmapInfo bi;
      QVERIFY(grad->GetBitmapInfo(bi));
      QCOMPARE(QFileInfo(QString::fromUtf8(bi.Name())).fileName(), QString("ramp.png"));
      QCOMPARE(shown->text(), QString("ramp.png"));
      QCOMPARE(theHold.UndoCount(), entries + 1);
      QVERIFY(theHold.Undo());
      QCOMPARE(shown->text(), QString("<None>"));
      Press(dlg, 2);
    });
    glow.filter->ShowControl(nullptr);
  }

  void theImageFilterListHasEveryReadableFormatWithItsPatterns() {
    // The first flag of a format is whether it can be read, the second whether it can be written.
    // The block is description and pattern pairs, each string ended by a null and the whole by one
    // more; Qt's form joins the descriptions with ";;" and separates patterns by spaces.
    const struct {
      const char* what;
      std::vector<BitmapFormat> formats;
      QByteArray block;
      QString qt;
    } cases[] = {
        {"none", {}, Bytes(" All Files (*.*)\0*.*\0\0"), " All Files (*.*)"},
        {"one extension",
         {{"png", "PNG Image File", {"png"}, true, true}},
         Bytes(" All Files (*.*)\0*.*\0PNG Image File (*.png)\0*.png\0\0"),
         " All Files (*.*);;PNG Image File (*.png)"},
        {"several; write-only and extensionless skipped",
         {{"tiff", "TIFF Image File", {"tif", "tiff", "tx"}, true, true},
          {"term", "TERM Image File", {"term"}, false, true},
          {"null", "NULL Image File", {}, true, true}},
         Bytes(" All Files (*.*)\0*.*\0TIFF Image File (*.tif;*.tiff;*.tx)\0*.tif;*.tiff;*.tx\0\0"),
         " All Files (*.*);;TIFF Image File (*.tif *.tiff *.tx)"},
    };
    for (const auto& c : cases) {
      const std::string block = JBitmapFileFilter(c.formats);
      // Compared by size, not as a C string, since the block has nulls inside it and its closing
      // pair must be part of the string.
      QCOMPARE(QByteArray(block.data(), static_cast<qsizetype>(block.size())), c.block);
      QCOMPARE(QtFileFilter(block.c_str()), c.qt);
    }
    // The host's own list reads the formats frames come in.
    const std::string host = JBitmapFileFilter(BitmapFormats());
    for (const char* pattern : {"*.exr", "*.png", "*.tif"}) QVERIFY2(host.find(pattern) != std::string::npos, pattern);
  }

  void theImageDialogOpensAtTheNameAndPicksAFile() {
    QTemporaryDir dir;
    const QString image = dir.filePath("frame.png");
    Bitmap bm(4, 3);
    bm.Fill(65535, 0, 0, 65535);
    QVERIFY(BitmapManager::Write(&bm, image.toUtf8().constData()));
    BitmapInfo bi;
    bi.SetName(image.toUtf8().constData());
    // A device is set so that its fate shows: picking a file must clear it, while cancelling must
    // leave it alone.
    bi.SetDevice("camera");
    WhenFileDialog([&](QFileDialog* dlg) {
      // Both sides are made canonical because the temporary folder may be reached through a
      // symbolic link, and then the plain paths could differ for the same folder.
      QCOMPARE(QDir(dlg->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
      auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
      QCOMPARE(name->text(), QString("frame.png"));
      QVERIFY(ButtonOf(dlg, "viewButton")->isEnabled());
      QVERIFY(ButtonOf(dlg, "infoButton")->isEnabled());
      QVERIFY(!ButtonOf(dlg, "devicesButton")->isEnabled());
      QVERIFY(!ButtonOf(dlg, "devicesButton")->toolTip().isEmpty());
      ButtonOf(dlg, "infoButton")->click();
      // The info window does not block: click() has returned and the window is still open as a
      // child of the dialog, so it can be looked up, read and closed here.
      auto* info = dlg->findChild<QDialog*>("imageInfo");
      QVERIFY(info);
      QStringList texts;
      for (QLabel* l : info->findChildren<QLabel*>()) texts << l->text();
      QVERIFY2(texts.contains("4 x 3") && texts.contains("PNG Image File"), qPrintable(texts.join('|')));
      info->adjustSize();
      QDir().mkpath(KELVO_SCREENSHOTS);
      QVERIFY(info->grab().save(
          QStringLiteral("%1/image_info%2.png").arg(KELVO_SCREENSHOTS, qgetenv("KELVO_SHOT_SUFFIX"))));
      info->close();
      ButtonOf(dlg, "viewButton")->click();
      auto* view = dlg->findChild<QDialog*>("imageView");
      QVERIFY(view);
      QCOMPARE(view->findChild<QLabel*>("image")->pixmap().size(), QSize(4, 3));
      QCOMPARE(view->findChild<QLabel*>("image")->pixmap().toImage().pixelColor(0, 0), QColor(255, 0, 0));
      view->close();
      QDir().mkpath(KELVO_SCREENSHOTS);
      QTest::qWait(50);
      QVERIFY(dlg->grab().save(
          QStringLiteral("%1/select_file_input%2.png").arg(KELVO_SCREENSHOTS, qgetenv("KELVO_SHOT_SUFFIX"))));
      // The buttons follow the typed name at once: a file that does not exist turns them off, an
      // existing one turns them on again. The good name must be back before the accept below.
      name->setText("missing.png");
      QVERIFY(!ButtonOf(dlg, "viewButton")->isEnabled());
      name->setText("frame.png");
      QVERIFY(ButtonOf(dlg, "infoButton")->isEnabled());
      static_cast<QDialog*>(dlg)->accept();  // through QFileDialog's check of the name
    });
    // Runs the dialog, and with it the step above, before returning: 1 when a file was picked, 0
    // when the dialog was cancelled.
    QCOMPARE(JSelectFileInputEx(&bi, nullptr, "Select Image"), 1);
    QCOMPARE(QDir(QFileInfo(QString::fromUtf8(bi.Name())).path()).canonicalPath(), QDir(dir.path()).canonicalPath());
    QCOMPARE(QFileInfo(QString::fromUtf8(bi.Name())).fileName(), QString("frame.png"));
    QCOMPARE(QString::fromUtf8(bi.Device()), QString());

    // A folder whose last part has no dot opens that folder with an empty name; cancel keeps
    // the bitmap as it was.
    bi.SetName(dir.path().toUtf8().constData());
    // Set again because the pick above cleared it; otherwise the last check could not tell a kept
    // device from a cleared one.
    bi.SetDevice("camera");
    WhenFileDialog([&](QFileDialog* dlg) {
      QCOMPARE(QDir(dlg->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
      QCOMPARE(dlg->findChild<QLineEdit*>("fileNameEdit")->text(), QString());
      QVERIFY(!ButtonOf(dlg, "viewButton")->isEnabled());
      QCOMPARE(dlg->windowTitle(), QString("Select Image"));
      QVERIFY(!dlg->windowIcon().isNull());
      dlg->reject();
    });
    QCOMPARE(JSelectFileInputEx(&bi, nullptr, "Select Image"), 0);
    QCOMPARE(QString::fromUtf8(bi.Name()), dir.path());
    QCOMPARE(QString::fromUtf8(bi.Device()), QString("camera"));
  }
};

// Supplies main with a QApplication, which the widgets need, and runs the slots. The class is
// declared in a source file, so its generated moc code has to be included after it.
QTEST_MAIN(ControlsTest)
#include "ui_controls_test.moc"
