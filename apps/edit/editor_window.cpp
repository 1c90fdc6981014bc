/*
 * Runs the editor's main window, which shows one frame of an image sequence before and after a
 * queue of filters and writes the whole sequence to disk. An edit changes the queue, is recorded
 * for undo and starts a zero-delay timer; when that fires, a job with copies of the filters goes
 * to a renderer. Results are put in a locked list and fetched by a queued call, so the widgets are
 * touched on the window's own thread. Generation numbers tell current results from stale ones, and
 * negative ones mark sequence writes. Setup dialogs lock the queue through a busy count, and the
 * window registers itself with global services that its destructor must release.
 */
#include "editor_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "add_filter_dialog.h"
#include "host/anim_time.h"
#include "host/hold.h"
#include "host/interface.h"
#include "sequence.h"
#include "tavrin/view/bitmap_display.h"
#include "tavrin/view/generic_dialog.h"
#include "tavrin/view/progress_dialog.h"
#include "tavrin/view/setup_dialog.h"

namespace fs = std::filesystem;

namespace edit {

namespace {
// A plain function, since the service takes a function and a user pointer. The pointer is the
// window given in the constructor, and the destructor unregisters both, so no call can reach a
// window that is gone.
BOOL QueuePreviewOf(void* user, ImageFilter* filter, HWND hWnd, Bitmap** bm, TimeValue t, int width, int height,
                    float aspect, Bitmap** fg, int type) {
  if (fg) *fg = nullptr;  // the sequence has no foreground
  return static_cast<EditorWindow*>(user)->MakeQueuePreview(filter, hWnd, bm, t, width, height, aspect, type);
}
}  // namespace

// Tells the window when anything in a filter's settings changes, its tree replaced included: the
// filter's track-view node passes on the change notifications of everything below it.
class TreeWatch : public ReferenceMaker {
 public:
  // The callback is stored before the reference is made, so a notification finds it ready. With a
  // null node no reference is made and Node() stays null.
  TreeWatch(ReferenceTarget* node, std::function<void()> changed) : changed_(std::move(changed)) {
    if (node) MakeRefByID(FOREVER, 0, node);
  }
  ~TreeWatch() override {
    // Let go without deleting: the node belongs to its filter.
    if (node_) ReplaceReference(0, nullptr, 0);
  }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? node_ : nullptr; }
  // The reference system stores and clears the node through here, so node_ follows the reference
  // and the destructor lets go only of what is still held.
  void SetReference(int i, RefTargetHandle target) override {
    if (i == 0) node_ = target;
  }
  // Runs inside the change itself, so the callback should stay light: the window's one only
  // restarts timers. Other messages are accepted and ignored.
  RefResult NotifyRefChanged(Interval, RefTargetHandle, PartID&, RefMessage msg) override {
    if (msg == REFMSG_CHANGE) changed_();
    return REF_SUCCEED;
  }
  ReferenceTarget* Node() const { return node_; }

 private:
  ReferenceTarget* node_ = nullptr;
  std::function<void()> changed_;
};

// Undo of the queue's own operations. Each record puts the queue back as it was (and again as
// it became); a removed filter lives in its record meanwhile. Undo is last in, first out, so the
// positions a record remembers are the ones it finds.
class QueueRestore : public RestoreObj {
 public:
  enum Kind { Add, Remove, Move, Switch };
  // The meaning of other depends on the kind: for Move it is the second position, for Switch the
  // new state as 1 or 0, and Add and Remove don't use it. The record doesn't carry out the
  // operation by itself; the caller has done it, or calls Redo.
  QueueRestore(EditorWindow* w, Kind kind, int index, int other = 0) : w_(w), kind_(kind), index_(index), other_(other) {}
  void Restore(int) override { Apply(true); }
  void Redo() override { Apply(false); }

 private:
  void Apply(bool undo) {
    std::vector<cli::QueueEntry>& q = w_->Queue();
    // Add with undo and Remove with redo take the entry out of the queue; the other two pairings
    // put it back. For Remove with undo false, (false) == false gives true, so the filter is
    // taken.
    const bool take = (kind_ == Add) == undo;  // undoing an add, or redoing a remove
    switch (kind_) {
      case Add:
      case Remove:
        // A position past the end is ignored. The entry is moved, not copied, so the same filter
        // object with its settings comes back later.
        if (take && index_ < static_cast<int>(q.size())) {
          kept_ = std::move(q[index_]);
          q.erase(q.begin() + index_);
        } else if (!take && kept_.filter.filter) {
          // Runs only when the record holds a filter, so a second call in the same direction
          // inserts nothing. A position beyond the end becomes the end.
          q.insert(q.begin() + std::min(index_, static_cast<int>(q.size())), std::move(kept_));
        }
        break;
      case Move:
        // A swap is its own inverse, so undo and redo do the same thing here.
        if (index_ < static_cast<int>(q.size()) && other_ < static_cast<int>(q.size())) std::swap(q[index_], q[other_]);
        break;
      case Switch:
        // With other_ at 1 (switched on), undo sets on to false and redo sets it to true. This
        // relies on SwitchFilter recording real changes only, so that the opposite of the new
        // state is the old one.
        if (index_ < static_cast<int>(q.size())) q[index_].on = undo ? other_ == 0 : other_ != 0;
        break;
    }
    // Runs after the queue is in its new state, since the list, the watches and the modified mark
    // are rebuilt from it.
    w_->QueueChanged();
  }
  EditorWindow* w_;
  Kind kind_;
  int index_, other_;
  cli::QueueEntry kept_;
};

// Lists the frame numbers that exist for a pattern, in rising order. For "frames/sample.%04d.exr"
// the file name must begin with "sample." and end with ".exr", and the digits between are the
// frame. A pattern that can't be parsed or matches nothing gives an empty list.
std::vector<int> FramesOnDisk(const std::string& pattern) {
  cli::FramePattern p;
  std::string why;
  if (!cli::ParsePattern(pattern, p, why)) return {};
  std::error_code ec;
  // A pattern without a frame field names a single file, which counts as frame 1 when it exists.
  if (!p.field) return fs::exists(pattern, ec) ? std::vector<int>{1} : std::vector<int>{};
  const fs::path prefix(p.prefix);
  fs::path dir = prefix.parent_path();
  const std::string stem = prefix.filename().string();
  if (dir.empty()) dir = ".";
  std::vector<int> frames;
  const std::regex digits("[0-9]+");
  // The error code keeps a directory that can't be opened from throwing: the loop then has no
  // entries and the result is empty.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // The length test comes first: it leaves at least one character for the number and keeps the
    // subtraction below from wrapping around.
    if (name.size() <= stem.size() + p.suffix.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0)
      continue;
    const std::string mid = name.substr(stem.size(), name.size() - stem.size() - p.suffix.size());
    // Nine digits at most, so the largest value, 999999999, fits an int and stoi can't throw.
    if (mid.size() > 9 || !std::regex_match(mid, digits)) continue;
    const int frame = std::stoi(mid);
    // Writing the number back through the pattern rejects other paddings: "sample.12.exr" reads as
    // 12, but %04d gives "sample.0012.exr". The second comparison serves patterns without a
    // directory, where dir / name is "./name" while the pattern resolves to the bare name.
    if (p.Resolve(frame) == (dir / name).string() || p.Resolve(frame) == name) frames.push_back(frame);
  }
  // Directory order is unspecified, while the slider and the first and last frame of a job go by
  // the order of this list.
  std::sort(frames.begin(), frames.end());
  return frames;
}

EditorWindow::EditorWindow() : classes_(cli::FilterClasses()), scene_(std::make_shared<cli::Scene>()) {
  setObjectName(QStringLiteral("editorWindow"));
  setWindowTitle(QStringLiteral("Kelvo Editor"));
  host_.Bind(this);
  BitmapManager::SetAppWnd(&host_);
  SetQueuePreviewService(&QueuePreviewOf, this);
  // Previews are shown as the view shows frames.
  JSetBitmapDisplay([](Bitmap* bm, void* user) { return static_cast<EditorWindow*>(user)->view_->DisplayBitmap(*bm); },
                    this);
  // Shared by the frame and the sequence renderer, whose results Delivered tells apart by the sign
  // of the generation. The callback may run outside the window's thread, so it only stores the
  // result and posts a call.
  auto deliver = [this](RenderResult r) {
    {
      std::lock_guard lock(deliveredLock_);
      delivered_.push_back(std::move(r));
    }
    // Looked up by name at run time, so renaming the method compiles but stops the results from
    // arriving. The lock is released by now, and the receiver takes it again.
    QMetaObject::invokeMethod(this, "TakeDelivered", Qt::QueuedConnection);
  };
  preview_ = std::make_unique<FrameRenderer>(deliver);
  writer_ = std::make_unique<FrameRenderer>(deliver);
  // The queue preview's result ends its wait (MakeQueuePreview), when it is the one waited for.
  queuePreview_ = std::make_unique<FrameRenderer>([this](RenderResult r) {
    {
      // Kept in a list apart from the other results, though under the same lock, so a waiting
      // preview doesn't have to sort through frames.
      std::lock_guard lock(deliveredLock_);
      queuePreviewDelivered_.push_back(std::move(r));
    }
    QMetaObject::invokeMethod(this, "TakeQueuePreview", Qt::QueuedConnection);
  });

  auto* left = new QWidget(this);
  view_ = new FrameView(left);
  view_->SetMessage(QStringLiteral("Open a sequence (File > Open Sequence...)\nor start with: kelvo edit frames/sample.%04d.exr"));
  auto* leftCol = new QVBoxLayout(left);
  leftCol->setContentsMargins(6, 6, 0, 0);
  leftCol->addWidget(view_, 1);
  auto* timeRow = new QHBoxLayout;
  slider_ = new QSlider(Qt::Horizontal, left);
  slider_->setObjectName(QStringLiteral("timeSlider"));
  slider_->setEnabled(false);
  frameLabel_ = new QLabel(QStringLiteral("Frame -"), left);
  frameLabel_->setMinimumWidth(frameLabel_->fontMetrics().horizontalAdvance(QStringLiteral("Frame 00000")));
  timeRow->addWidget(new QLabel(QStringLiteral("Time"), left));
  timeRow->addWidget(slider_, 1);
  timeRow->addWidget(frameLabel_);
  leftCol->addLayout(timeRow);
  setCentralWidget(left);
  // The queue is a window of its own beside the frame, which stays in view while a filter is set
  // up (the queue window then steps aside).
  queueDock_ = new QDockWidget(QStringLiteral("Post-production queue"), this);
  queueDock_->setObjectName(QStringLiteral("queueWindow"));
  queueDock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                          QDockWidget::DockWidgetClosable);
  auto* panel = new QWidget(queueDock_);
  panel_ = panel;
  BuildQueuePanel(panel);
  queueDock_->setWidget(panel);
  addDockWidget(Qt::RightDockWidgetArea, queueDock_);
  // Setups opened from the queue get this host, bound to the queue's window, while host_ stands
  // for the main window.
  queueHost_.Bind(queueDock_);
  status_ = new QLabel(this);
  statusBar()->addWidget(status_, 1);
  BuildMenus();

  connect(slider_, &QSlider::valueChanged, this, [this](int v) { SetFrameIndex(v); });
  renderTimer_.setSingleShot(true);
  // The changes of one edit come in one go: they make one render.
  renderTimer_.setInterval(0);
  connect(&renderTimer_, &QTimer::timeout, this, &EditorWindow::RenderNow);
  // Whether the queue differs from its file is worked out once edits pause.
  modifiedTimer_.setSingleShot(true);
  modifiedTimer_.setInterval(150);
  connect(&modifiedTimer_, &QTimer::timeout, this, &EditorWindow::RefreshModified);
  // A long render shows how far it is.
  progressTimer_.setInterval(200);
  connect(&progressTimer_, &QTimer::timeout, this, [this] {
    // Fires for the whole life of the window and writes only while a frame is due. Progress is
    // divided by ten to give a percentage, so 450 shows as 45%.
    if (rendering_)
      status_->setText(QStringLiteral("Rendering frame %1... %2%")
                           .arg(frames_.empty() ? 0 : frames_[FrameIndex()])
                           .arg(preview_->Progress() / 10));
  });
  progressTimer_.start();
  // Edits filed by a drag or a dialog reach the menu's Undo when they are filed.
  theHold.SetListener([this] { RefreshUndo(); });
  RefreshQueue();
  RefreshUndo();
  // Takes the text of the empty queue as the saved state, so a new window doesn't count as
  // modified. It also replaces the plain title set above.
  MarkSaved();
  resize(fontMetrics().averageCharWidth() * 150, fontMetrics().height() * 42);
  // At a large scale the screen has less room than that: the window keeps to it.
  JKeepOnScreen(this);
  // Needs the final size: the dock gets a quarter of the width the two steps above have settled.
  resizeDocks({queueDock_}, {width() / 4}, Qt::Horizontal);
}

// The order matters. The listener goes before the undo records are cleared, as clearing could
// otherwise call back into a window being taken down. The renderers go while the members their
// callbacks use (the lock and the lists) still exist, and the watches go before the queue's
// filters are destroyed.
EditorWindow::~EditorWindow() {
  // The undo records of the queue point at this window.
  theHold.SetListener(nullptr);
  theHold.ClearUndo();
  SetQueuePreviewService(nullptr, nullptr);
  JSetBitmapDisplay(nullptr, nullptr);
  // Another window may have registered itself since, and its registration must stay.
  if (BitmapManager::AppWnd() == &host_) BitmapManager::SetAppWnd(nullptr);
  // A preview still waiting in MakeQueuePreview has its loop ended, and finds no result.
  if (queuePreviewLoop_) queuePreviewLoop_->quit();
  preview_.reset();
  writer_.reset();
  queuePreview_.reset();
  watches_.clear();
  GetCOREInterface()->NotifyExit();
}

void EditorWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("Open &Sequence..."), this, [this] {
    const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Open Sequence"), QString(),
                                                   QStringLiteral("Images (*.exr *.png *.tif *.tiff);;All files (*)"));
    if (f.isEmpty()) return;
    // A numbered file opens its whole sequence.
    std::string path = f.toStdString();
    // The last run of digits before the extension is the frame number, and its length becomes the
    // padding: "/shots/a.0012.exr" turns into "/shots/a.%04d.exr". A name without such digits is
    // opened as it is.
    static const std::regex numbered("(.*[^0-9])([0-9]+)(\\.[A-Za-z0-9]+)$");
    std::smatch m;
    if (std::regex_match(path, m, numbered)) path = m[1].str() + "%0" + std::to_string(m[2].length()) + "d" + m[3].str();
    std::string why;
    if (!OpenSequence(path, "", why)) QMessageBox::warning(this, QStringLiteral("Open Sequence"), QString::fromStdString(why));
  });
  file->addAction(QStringLiteral("Open S&cene..."), this, [this] {
    const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Open Scene"), QString(),
                                                   QStringLiteral("Scene files (*.json);;All files (*)"));
    std::string why;
    if (!f.isEmpty() && !OpenScene(f.toStdString(), why))
      QMessageBox::warning(this, QStringLiteral("Open Scene"), QString::fromStdString(why));
  });
  file->addSeparator();
  openQueue_ = file->addAction(QStringLiteral("&Open Queue..."), QKeySequence::Open, this, [this] {
    // Asked before the file dialog, so cancelling here leaves the queue untouched and no file is
    // chosen in vain.
    if (!MaybeSave()) return;
    const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Open Queue"), QString(),
                                                   QStringLiteral("Kelvo queues (*.kvq);;All files (*)"));
    std::string why;
    if (!f.isEmpty() && !OpenQueue(f.toStdString(), why))
      QMessageBox::warning(this, QStringLiteral("Open Queue"), QString::fromStdString(why));
  });
  file->addAction(QStringLiteral("&Save Queue"), QKeySequence::Save, this, [this] {
    std::string why;
    if (queuePath_.empty())
      SaveQueueAs();
    else if (!SaveQueue(queuePath_, why))
      QMessageBox::warning(this, QStringLiteral("Save Queue"), QString::fromStdString(why));
  });
  file->addAction(QStringLiteral("Save Queue &As..."), QKeySequence::SaveAs, this, [this] { SaveQueueAs(); });
  file->addSeparator();
  file->addAction(QStringLiteral("&Render Sequence..."), this, [this] {
    const QString f = QFileDialog::getSaveFileName(this, QStringLiteral("Render Sequence To (use %04d or #### for the frame)"),
                                                   QStringLiteral("out.%04d.exr"));
    if (!f.isEmpty()) RenderSequence(f.toStdString());
  });
  // Stops the sequence writer alone; the frame in view has its own renderer. RenderSequence
  // enables the action and the final result disables it.
  stopSequence_ = file->addAction(QStringLiteral("S&top Rendering Sequence"), this, [this] { writer_->StopAll(); });
  stopSequence_->setObjectName(QStringLiteral("stopSequence"));
  stopSequence_->setEnabled(false);
  file->addSeparator();
  file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, &QWidget::close);

  QToolBar* bar = addToolBar(QStringLiteral("Edit"));
  bar->setObjectName(QStringLiteral("editToolBar"));
  bar->setMovable(false);
  undo_ = bar->addAction(QStringLiteral("Undo"), this, &EditorWindow::Undo);
  undo_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  redo_ = bar->addAction(QStringLiteral("Redo"), this, &EditorWindow::Redo);
  redo_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  bar->addSeparator();
  before_a_ = bar->addAction(QStringLiteral("Before"), this, [this] { ShowAfter(false); });
  after_a_ = bar->addAction(QStringLiteral("After"), this, [this] { ShowAfter(true); });
  // The two actions aren't in an exclusive group, so a click on the checked one would uncheck it.
  // ShowAfter sets both marks again after each click.
  before_a_->setCheckable(true);
  after_a_->setCheckable(true);
  after_a_->setChecked(true);
  before_a_->setToolTip(QStringLiteral("Show the frame as read (B)"));
  after_a_->setToolTip(QStringLiteral("Show the frame after the queue (A)"));
  before_a_->setShortcut(QKeySequence(Qt::Key_B));
  after_a_->setShortcut(QKeySequence(Qt::Key_A));
  bar->addSeparator();
  animate_ = bar->addAction(QStringLiteral("Animate"));
  animate_->setObjectName(QStringLiteral("animate"));
  animate_->setCheckable(true);
  animate_->setToolTip(QStringLiteral("Animate mode: changes set keys at the current frame (N)"));
  animate_->setShortcut(QKeySequence(Qt::Key_N));
  // Bound to toggled rather than triggered, so the mode and the red button also follow a change
  // made by code.
  connect(animate_, &QAction::toggled, this, [this, bar](bool on) {
    on ? AnimateOn() : AnimateOff();
    if (QWidget* w = bar->widgetForAction(animate_))
      w->setStyleSheet(on ? QStringLiteral("background: #c62828; color: white; border-radius: 3px;") : QString());
  });
  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  edit->addAction(undo_);
  edit->addAction(redo_);
  edit->addSeparator();
  edit->addAction(animate_);
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->addAction(before_a_);
  view->addAction(after_a_);
  view->addSeparator();
  view_->AddToMenu(view);
  view->addSeparator();
  view->addAction(queueDock_->toggleViewAction());
}

// The buttons and keys act on the row Selected() gives. It is -1 with no selection, and the
// methods called here turn that down themselves.
void EditorWindow::BuildQueuePanel(QWidget* panel) {
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(6, 6, 6, 0);
  list_ = new QListWidget(panel);
  list_->setObjectName(QStringLiteral("queueList"));
  list_->setToolTip(QStringLiteral("Filters run from top to bottom; unchecked filters are switched off"));
  col->addWidget(list_, 1);
  auto button = [panel](const char* text, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(text), panel);
    b->setObjectName(QString::fromUtf8(name));
    return b;
  };
  QPushButton* add = button("Add...", "addFilter");
  setup_ = button("Set Up...", "setUpFilter");
  remove_ = button("Remove", "removeFilter");
  up_ = button("Move Up", "moveUp");
  down_ = button("Move Down", "moveDown");
  about_ = button("About...", "aboutFilter");
  auto* grid = new QHBoxLayout;
  grid->addWidget(add);
  grid->addWidget(setup_);
  grid->addWidget(remove_);
  col->addLayout(grid);
  auto* grid2 = new QHBoxLayout;
  grid2->addWidget(up_);
  grid2->addWidget(down_);
  grid2->addWidget(about_);
  col->addLayout(grid2);
  connect(add, &QPushButton::clicked, this, &EditorWindow::AddFromDialog);
  connect(setup_, &QPushButton::clicked, this, [this] { SetUpFilter(Selected()); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { SetUpFilter(Selected()); });
  // From the keyboard: Enter sets the filter up, Delete removes it.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
    connect(new QShortcut(key, list_, nullptr, nullptr, Qt::WidgetShortcut), &QShortcut::activated, this,
            [this] { SetUpFilter(Selected()); });
  // The widget context keeps these keys to the list itself, so Delete pressed in another control
  // doesn't remove a filter.
  connect(new QShortcut(QKeySequence::Delete, list_, nullptr, nullptr, Qt::WidgetShortcut), &QShortcut::activated,
          this, [this] { RemoveFilter(Selected()); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveFilter(Selected()); });
  connect(up_, &QPushButton::clicked, this, [this] { MoveFilter(Selected(), -1); });
  connect(down_, &QPushButton::clicked, this, [this] { MoveFilter(Selected(), 1); });
  connect(about_, &QPushButton::clicked, this, [this] {
    const int i = Selected();
    if (i >= 0) queue_[i].filter.filter->ShowFilterAbout(&host_);
  });
  // Refreshes which buttons are enabled for the new row. RefreshQueue blocks the list's signals
  // while it works, so this doesn't call itself again.
  connect(list_, &QListWidget::currentRowChanged, this, [this] { RefreshQueue(); });
  connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // itemChanged comes for any change of an item, not just its check mark, so the mark is
    // compared with the queue's own state before a switch is recorded.
    const int i = list_->row(item);
    if (i >= 0 && i < static_cast<int>(queue_.size()) && queue_[i].on != (item->checkState() == Qt::Checked))
      SwitchFilter(i, item->checkState() == Qt::Checked);
  });
}

// Also gives -1 when the list has more rows than the queue for a moment, so the result can be used
// as an index once it is known not to be negative.
int EditorWindow::Selected() const {
  const int i = list_->currentRow();
  return i >= 0 && i < static_cast<int>(queue_.size()) ? i : -1;
}

// Brings the list, the buttons and the watches in line with the queue. Rows are rebuilt only when
// their number differs; otherwise text and marks are rewritten in place and the selection stays.
void EditorWindow::RefreshQueue() {
  // Without this, setting the check marks would look like clicks by the user and the restored row
  // would start another refresh.
  const QSignalBlocker block(list_);
  const int keep = list_->currentRow();
  if (list_->count() != static_cast<int>(queue_.size())) {
    list_->clear();
    for (std::size_t i = 0; i < queue_.size(); ++i) list_->addItem(QString());
  }
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    QListWidgetItem* item = list_->item(static_cast<int>(i));
    const std::string& cls = queue_[i].filter.cls->className;
    item->setText(QStringLiteral("%1. %2").arg(i + 1).arg(QString::fromStdString(cls)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(queue_[i].on ? Qt::Checked : Qt::Unchecked);
  }
  if (keep >= 0 && keep < list_->count()) list_->setCurrentRow(keep);
  const int sel = Selected();
  setup_->setEnabled(sel >= 0);
  remove_->setEnabled(sel >= 0);
  about_->setEnabled(sel >= 0);
  // With three filters, row 0 can only move down and row 2 only up; with one filter neither button
  // is enabled.
  up_->setEnabled(sel > 0);
  down_->setEnabled(sel >= 0 && sel + 1 < static_cast<int>(queue_.size()));
  Rebind();
}

// Makes one watch per filter, in queue order. Nodes are compared by address, so a filter added,
// removed, moved or given a new tree is noticed, while a refresh for a new selection returns early
// and renders nothing.
void EditorWindow::Rebind() {
  bool changed = watches_.size() != queue_.size();
  for (std::size_t i = 0; !changed && i < queue_.size(); ++i)
    changed = watches_[i]->Node() != queue_[i].filter.filter->Node();
  if (!changed) return;
  watches_.clear();
  for (cli::QueueEntry& e : queue_) {
    e.filter.filter->Data();  // the node exists once the filter has its tree
    watches_.push_back(std::make_unique<TreeWatch>(e.filter.filter->Node(), [this] { SettingsChanged(); }));
  }
  ScheduleRender();
}

// Called from within the change notification, possibly many times in one drag. Both timers start
// over with each call, so the work is done once afterwards.
void EditorWindow::SettingsChanged() {
  ScheduleRender();
  modifiedTimer_.start();
}

void EditorWindow::RefreshUndo() {
  // While a setup dialog is open this is its undo as well, kept to its own edits.
  const bool can = JCanUndo();
  undo_->setEnabled(can);
  undo_->setText(can ? QStringLiteral("Undo %1").arg(QString::fromUtf8(theHold.TopUndoName())) : QStringLiteral("Undo"));
  redo_->setEnabled(JCanRedo());
}

// Everything is checked before a member is changed, so a failure leaves the open sequence as it
// was and says why. A frame list that is given takes the place of the search on disk.
bool EditorWindow::OpenSequence(const std::string& pattern, const std::string& frames, std::string& why) {
  cli::FramePattern p;
  if (!cli::ParsePattern(pattern, p, why)) return false;
  std::vector<int> list;
  if (!frames.empty()) {
    if (!cli::ParseFrames(frames, list, why)) return false;
  } else {
    list = FramesOnDisk(pattern);
  }
  if (list.empty()) {
    why = "no frames of \"" + pattern + "\" were found";
    return false;
  }
  pattern_ = pattern;
  frames_ = list;
  // A list given as text need not be in rising order, so the ends are searched for.
  const int first = *std::min_element(frames_.begin(), frames_.end());
  const int last = *std::max_element(frames_.begin(), frames_.end());
  // Must come before the range below, which is in ticks: at 160 ticks per frame, frames 1 to 100
  // give 160 to 16000.
  SetTicksPerFrame(scene_->ticksPerFrame);
  cli::PopulateHost(*scene_, *GetCOREInterface(), first, last);
  SetAnimRange(Interval(first * GetTicksPerFrame(), last * GetTicksPerFrame()));
  {
    // Setting range and value would each ask for a frame; blocked, the one call to SetFrameIndex
    // below does it.
    const QSignalBlocker block(slider_);
    // The slider holds a position in frames_, not a frame number, so gaps are skipped: for frames
    // 1, 5 and 9 it runs from 0 to 2.
    slider_->setRange(0, static_cast<int>(frames_.size()) - 1);
    slider_->setValue(0);
    slider_->setEnabled(frames_.size() > 1);
  }
  UpdateTitle();
  // A large frame takes a while to read: the view says so rather than asking for a sequence.
  if (!view_->HasFrame())
    view_->SetMessage(QStringLiteral("Reading frame %1 of %2...")
                          .arg(frames_.front())
                          .arg(QFileInfo(QString::fromStdString(pattern)).fileName()));
  SetFrameIndex(0);
  return true;
}

void EditorWindow::SetColour(std::shared_ptr<const cli::ColourSpaces> colour, const QString& caption) {
  colour_ = colour;
  view_->SetColour(std::move(colour), caption);
  ScheduleRender();  // the frame is read anew in these spaces
}

bool EditorWindow::OpenScene(const std::string& path, std::string& why) {
  // Loaded into a new object, so a failure keeps the scene in use. Render jobs share ownership of
  // their scene, so one still running goes on with the old one.
  auto scene = std::make_shared<cli::Scene>();
  if (!cli::LoadScene(path, *scene, why)) return false;
  scene_ = scene;
  if (!frames_.empty()) {
    SetTicksPerFrame(scene_->ticksPerFrame);
    cli::PopulateHost(*scene_, *GetCOREInterface(), frames_.front(), frames_.back());
  }
  ScheduleRender();
  return true;
}

bool EditorWindow::OpenQueue(const std::string& path, std::string& why) {
  // The open dialog works on a filter that loading would destroy.
  if (busy_) {
    why = "close the setup dialog first";
    return false;
  }
  // Read into a list of its own, so a file that fails leaves the current queue alone.
  std::vector<cli::QueueEntry> loaded;
  if (!cli::ReadQueueFile(path, classes_, loaded, why)) return false;
  // The watches refer to the old filters' nodes, so they let go before the assignment below
  // destroys those filters.
  watches_.clear();
  queue_ = std::move(loaded);
  queuePath_ = path;
  // The records remember positions in the old queue, which mean nothing in the new one.
  theHold.ClearUndo();
  list_->clear();
  RefreshQueue();
  RefreshUndo();
  MarkSaved();
  return true;
}

// The path is adopted only after a successful write, so a failed save under a new name doesn't
// redirect later saves.
bool EditorWindow::SaveQueue(const std::string& path, std::string& why) {
  if (!cli::WriteQueueFile(path, queue_, why)) return false;
  queuePath_ = path;
  status_->setText(QStringLiteral("Queue saved to %1").arg(QString::fromStdString(path)));
  MarkSaved();
  return true;
}

// False covers a cancelled dialog as well as a failed write, so MaybeSave stops in both cases.
bool EditorWindow::SaveQueueAs() {
  QString f = QFileDialog::getSaveFileName(this, QStringLiteral("Save Queue"), QString::fromStdString(queuePath_),
                                           QStringLiteral("Kelvo queues (*.kvq)"));
  if (f.isEmpty()) return false;
  if (!f.endsWith(QStringLiteral(".kvq"))) f += QStringLiteral(".kvq");
  std::string why;
  if (SaveQueue(f.toStdString(), why)) return true;
  QMessageBox::warning(this, QStringLiteral("Save Queue"), QString::fromStdString(why));
  return false;
}

// Compares the text the queue would be saved as, not a flag, so undoing back to the saved state
// makes the queue unmodified again.
bool EditorWindow::IsModified() { return cli::QueueFileText(queue_) != savedText_; }

void EditorWindow::MarkSaved() {
  savedText_ = cli::QueueFileText(queue_);
  RefreshModified();
  UpdateTitle();
}

void EditorWindow::RefreshModified() { setWindowModified(IsModified()); }

void EditorWindow::UpdateTitle() {
  QString title = queuePath_.empty() ? QStringLiteral("Untitled queue")
                                     : QFileInfo(QString::fromStdString(queuePath_)).fileName();
  // Qt shows this placeholder as an asterisk while the window is marked modified and hides it
  // otherwise.
  title += QStringLiteral("[*]");
  if (!pattern_.empty()) title += QStringLiteral(" - ") + QFileInfo(QString::fromStdString(pattern_)).fileName();
  setWindowTitle(title + QStringLiteral(" - Kelvo Editor"));
}

// True means the caller may go on: nothing was changed, the changes were saved, or the user gave
// them up. Cancel, a closed box or a failed save gives false.
bool EditorWindow::MaybeSave() {
  if (!IsModified()) return true;
  const QString name = queuePath_.empty() ? QStringLiteral("Untitled queue")
                                          : QFileInfo(QString::fromStdString(queuePath_)).fileName();
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Kelvo Editor"),
                  QStringLiteral("The queue \"%1\" has changes that are not saved.").arg(name),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setObjectName(QStringLiteral("unsavedChanges"));
  box.setInformativeText(QStringLiteral("Save them before going on?"));
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save: {
      if (queuePath_.empty()) return SaveQueueAs();
      std::string why;
      if (SaveQueue(queuePath_, why)) return true;
      QMessageBox::warning(this, QStringLiteral("Save Queue"), QString::fromStdString(why));
      return false;
    }
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

// Files one operation as one undo step under the given name. The operation must already be done,
// since filing doesn't apply the record.
void EditorWindow::Record(RestoreObj* rob, const char* name) {
  theHold.Begin();
  theHold.Put(rob);
  theHold.Accept(name);
  RefreshUndo();
  RefreshModified();
}

// The last step of an undo or redo of the queue. An entry just taken out lives on in its record,
// so the old watches can still let go of its node.
void EditorWindow::QueueChanged() {
  watches_.clear();
  list_->clear();
  RefreshQueue();
  // Needed besides the one in Rebind: once the last filter is gone there are no watches and no
  // filters, Rebind sees no difference, and the frame would keep the removed filter's look.
  ScheduleRender();
  RefreshModified();
}

// Appends a new filter and selects it. Returns its position, or -1 with the queue unchanged when
// the filter couldn't be made.
int EditorWindow::AddFilter(const cli::FilterClass& cls) {
  cli::QueueEntry e;
  std::string why;
  if (!cli::CreateFilter(cls, e.filter, why)) return -1;
  queue_.push_back(std::move(e));
  Record(new QueueRestore(this, QueueRestore::Add, static_cast<int>(queue_.size()) - 1), "Add Filter");
  RefreshQueue();
  list_->setCurrentRow(static_cast<int>(queue_.size()) - 1);
  return static_cast<int>(queue_.size()) - 1;
}

void EditorWindow::AddFromDialog() {
  auto* dlg = new AddFilterDialog(classes_, queueDock_, [this](bool busy) { SetQueueBusy(busy); });
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so the adding happens here on OK. The filter's position is worked out
  // at this moment, not when the dialog was opened.
  connect(dlg, &QDialog::accepted, this, [this, dlg] {
    cli::QueueEntry e;
    e.filter = dlg->Take();
    if (!e.filter.filter) return;
    queue_.push_back(std::move(e));
    Record(new QueueRestore(this, QueueRestore::Add, static_cast<int>(queue_.size()) - 1), "Add Filter");
    list_->clear();
    RefreshQueue();
    list_->setCurrentRow(static_cast<int>(queue_.size()) - 1);
  });
  dlg->open();
}

// The filter isn't destroyed but moves into the undo record, from which undo puts it back with its
// settings. A setup dialog open on this very filter is closed first.
void EditorWindow::RemoveFilter(int i) {
  if (i < 0 || i >= static_cast<int>(queue_.size())) return;
  if (JOneModelessBase* open = JOpenSetupDialog(queue_[i].filter.filter); open)
    if (auto* g = dynamic_cast<JGenericFilterDlg*>(open); g && g->Filter() == queue_[i].filter.filter) g->Destroy();
  watches_.clear();
  auto* rob = new QueueRestore(this, QueueRestore::Remove, i);
  // Redo of a Remove record performs the removal and refreshes the window through QueueChanged, so
  // first removal and redo share one path.
  rob->Redo();  // the record takes the filter
  Record(rob, "Remove Filter");
  RefreshUndo();
  list_->clear();
  RefreshQueue();
  // Selects the filter that moved up into the gap. Removing row 2 of rows 0 to 2 selects row 1,
  // and emptying the queue gives -1, no selection.
  list_->setCurrentRow(std::min(i, static_cast<int>(queue_.size()) - 1));
}

void EditorWindow::MoveFilter(int i, int by) {
  const int j = i + by;
  // Both ends are tested. Moving row 0 up gives j = -1, and with no selection a move down gives i
  // = -1 but j = 0, which the test of j alone would let through.
  if (i < 0 || j < 0 || j >= static_cast<int>(queue_.size()) || i >= static_cast<int>(queue_.size())) return;
  std::swap(queue_[i], queue_[j]);
  Record(new QueueRestore(this, QueueRestore::Move, i, j), by < 0 ? "Move Filter Up" : "Move Filter Down");
  RefreshQueue();
  list_->setCurrentRow(j);
}

void EditorWindow::SwitchFilter(int i, bool on) {
  if (i < 0 || i >= static_cast<int>(queue_.size())) return;
  // Nothing to do means nothing to undo: an empty step would make Switch records wrong, as their
  // undo sets the opposite state.
  if (queue_[i].on == on) return;
  queue_[i].on = on;
  Record(new QueueRestore(this, QueueRestore::Switch, i, on ? 1 : 0), on ? "Switch Filter On" : "Switch Filter Off");
  RefreshQueue();
  // Switching changes no node, so Rebind finds nothing new and the render has to be asked for
  // here.
  ScheduleRender();
}

// A count rather than a flag, so that overlapping setups, from the queue and from the add dialog,
// unlock it when the last one ends. Each call with true needs one with false.
void EditorWindow::SetQueueBusy(bool busy) {
  // While a setup dialog is open the queue stays as it is (the host's queue steps aside): no
  // filter may go away under its dialog.
  busy_ += busy ? 1 : -1;
  panel_->setEnabled(busy_ == 0);
  openQueue_->setEnabled(busy_ == 0);
  if (busy) {
    // A setup about to open has nothing of its own to undo yet.
    undo_->setEnabled(false);
    redo_->setEnabled(false);
  } else {
    RefreshUndo();
  }
  // Quitting waited for the setup dialog to close as cancelled: it may go on now.
  if (busy_ == 0 && closeAfterSetup_) {
    // Cleared first, so that if the user then cancels the close, the end of a later setup doesn't
    // try to close the window again. The zero timer lets the caller finish its own refreshes
    // before the window closes.
    closeAfterSetup_ = false;
    QTimer::singleShot(0, this, &QWidget::close);
  }
}

// The call to ShowControl lies between the two busy calls and lasts as long as the setup. The
// queue can't be edited from the panel meanwhile, and a second setup is refused by the test of
// busy_.
void EditorWindow::SetUpFilter(int i) {
  if (i < 0 || i >= static_cast<int>(queue_.size()) || busy_) return;
  SetQueueBusy(true);
  queue_[i].filter.filter->ShowControl(&queueHost_);
  SetQueueBusy(false);
  // The setup may have replaced the filter's tree; this finds the new node and watches it.
  RefreshQueue();
  RefreshUndo();
  ScheduleRender();
}

// Moves to a position in the frame list, clamped to its ends. The slider is set before the render
// is scheduled, because RenderNow reads the position back from it.
void EditorWindow::SetFrameIndex(int index) {
  if (frames_.empty()) return;
  index = std::clamp(index, 0, static_cast<int>(frames_.size()) - 1);
  if (slider_->value() != index) {
    const QSignalBlocker block(slider_);
    slider_->setValue(index);
  }
  const int frame = frames_[index];
  frameLabel_->setText(QStringLiteral("Frame %1").arg(frame));
  // The host's time is in ticks, so frame 24 at 160 ticks per frame is time 3840.
  GetCOREInterface()->SetTime(static_cast<TimeValue>(frame) * GetTicksPerFrame());
  ScheduleRender();
}

int EditorWindow::FrameIndex() const { return slider_->value(); }

// Needs no render, as the view is given both images with each result. Setting the marks doesn't
// come back here, since the actions call this on a click and not on a change of mark.
void EditorWindow::ShowAfter(bool after) {
  showAfter_ = after;
  before_a_->setChecked(!after);
  after_a_->setChecked(after);
  ShowImage();
}

void EditorWindow::Undo() {
  JUndo();
  RefreshUndo();
  ScheduleRender();
}

void EditorWindow::Redo() {
  JRedo();
  RefreshUndo();
  ScheduleRender();
}

void EditorWindow::ScheduleRender() {
  RefreshUndo();
  // A change is filed for undo when its edit is done, after the trees told of it.
  QTimer::singleShot(0, this, &EditorWindow::RefreshUndo);
  renderTimer_.start();
}

// Makes a separate filter of the same class with a copy of the settings tree, and hands it to the
// caller. Null when there is no source, it has no tree, or the copy or the new filter can't be
// made.
JFilterBase* EditorWindow::CloneFilter(const cli::FilterClass& cls, JFilterBase* from) {
  JData* tree = from ? from->Data() : nullptr;
  auto* clone = tree ? dynamic_cast<JData*>(tree->Clone(NoRemap())) : nullptr;
  cli::QueuedFilter copy;
  std::string why;
  if (!clone || !cli::CreateFilter(cls, copy, why)) {
    // The tree was copied but no filter came to hold it, so it is deleted here.
    if (clone) clone->DeleteMe();
    return nullptr;
  }
  copy.filter->SetData(clone, 1);
  copy.filter->SetHostPreview(from->GetHostPreview());
  JFilterBase* out = copy.filter;
  // The holder gives the filter up, so that its end doesn't affect the one being returned.
  copy.filter = nullptr;
  return out;
}

// Copies the switched-on filters in queue order, so edits made during a render don't reach it. A
// filter that can't be copied is left out.
std::vector<JFilterBase*> EditorWindow::Snapshot() {
  std::vector<JFilterBase*> out;
  for (cli::QueueEntry& e : queue_)
    if (e.on)
      if (JFilterBase* f = CloneFilter(*e.filter.cls, e.filter.filter)) out.push_back(f);
  return out;
}

// Renders one frame through the queue for a filter's preview and waits for it. Returns 1 with a
// new bitmap in bm, or 0 with bm null. It gives 0 at once for a filter of another kind, while
// another such preview is waiting, when called from a thread other than the window's, and with no
// sequence open.
BOOL EditorWindow::MakeQueuePreview(ImageFilter* filter, HWND hWnd, Bitmap** bm, TimeValue t, int width, int height,
                                    float aspect, int type) {
  *bm = nullptr;
  auto* self = dynamic_cast<JFilterBase*>(filter);
  // The queue's frame is user-interface work here (it reads the queue the user edits and waits
  // with events running): a preview thread asks for it before it starts, never from its thread.
  if (!self || queuePreviewLoop_ || QThread::currentThread() != thread()) return 0;
  if (frames_.empty()) {
    status_->setText(QStringLiteral("Preview: open a sequence first"));
    return 0;
  }
  // The filters: the queue's switched-on ones up to this one (or all of them), and this one even
  // when it is switched off, being the one set up. A filter not in the queue yet comes last.
  RenderJob job;
  // Stays -1 for a filter that isn't in the queue. It then takes no part in the tests below, so
  // all switched-on filters are used.
  int at = -1;
  for (std::size_t i = 0; i < queue_.size(); ++i)
    if (queue_[i].filter.filter == self) at = static_cast<int>(i);
  for (int i = 0; i < static_cast<int>(queue_.size()); ++i) {
    // With A on, B off and C on, a setup of B gives A and B, while type 3 gives A, B and C.
    if (type != 3 && at >= 0 && i > at) break;
    if (!queue_[i].on && i != at) continue;
    if (JFilterBase* f = CloneFilter(*queue_[i].filter.cls, queue_[i].filter.filter)) job.filters.push_back(f);
  }
  if (at < 0) {
    // Without a queue entry there is no class at hand, so it is found from the filter's settings
    // tree.
    const cli::FilterClass* cls = cli::FilterOfTree(classes_, self->Data());
    if (JFilterBase* f = cls ? CloneFilter(*cls, self) : nullptr) job.filters.push_back(f);
  }
  // The frame on disk nearest to the time.
  const int tpf = GetTicksPerFrame();
  // Time 1700 at 160 ticks per frame is frame 10. Of frames 1, 5 and 12 the nearest is 12; of two
  // equally near, the one earlier in the list is taken. Without a tick length the frame in view is
  // used instead of dividing by zero.
  const int wanted = tpf > 0 ? t / tpf : frames_[FrameIndex()];
  const int frame = *std::min_element(frames_.begin(), frames_.end(),
                                      [wanted](int a, int b) { return std::abs(a - wanted) < std::abs(b - wanted); });
  // A count of its own, which makes results of earlier previews stale at once.
  job.generation = ++queuePreviewGeneration_;
  job.input = pattern_;
  job.frames = {frame};
  job.first = frames_.front();
  job.last = frames_.back();
  job.scene = scene_;
  job.width = width;
  job.height = height;
  job.aspect = aspect > 0 ? aspect : 1.0f;
  job.keepBitmap = true;
  job.colour = colour_;
  // The preview's own window hears how far it is and is asked whether to stop, from the render.
  auto report = std::make_shared<ReportRelay>(hWnd);
  job.report = report;
  queuePreview_->Submit(std::move(job));

  // The result arrives as a queued call (queuePreview_'s delivery), which ends this wait.
  QEventLoop loop;
  // Set after the job is submitted, yet no result can be missed: it arrives as a queued call on
  // this thread, which runs once the loop does.
  queuePreviewLoop_ = &loop;
  queuePreviewReady_.reset();
  bool stopped = false;
  // A progress dialog's Cancel ends the wait at once; the render stops by itself.
  QMetaObject::Connection cancel;
  if (auto* progress = dynamic_cast<JProgressDlg*>(hWnd); progress && progress->Dialog())
    if (auto* button = qobject_cast<QAbstractButton*>(FindControl(progress->Dialog(), 2)))
      cancel = connect(button, &QAbstractButton::clicked, &loop, [&] {
        stopped = true;
        queuePreview_->StopAll();
        loop.quit();
      });
  // Events go on being handled here, so the queue may be edited during the wait; the job isn't
  // touched by that, as it holds copies.
  loop.exec();
  // The handler refers to local variables, so it must not outlive this call. Without a progress
  // dialog the connection is empty and this does nothing.
  disconnect(cancel);
  queuePreviewLoop_ = nullptr;
  // After Cancel the render may still be running and shares this object, while the preview's
  // window may soon be gone.
  report->LetGo();
  std::optional<RenderResult> result = std::move(queuePreviewReady_);
  queuePreviewReady_.reset();
  if (result && !result->error.empty()) status_->setText(QStringLiteral("Preview: %1").arg(QString::fromStdString(result->error)));
  // No result at all means the wait ended by Cancel or because the window is being destroyed.
  if (stopped || !result || !result->bitmap || !result->error.empty() || result->stopped) return 0;
  // The result keeps its own bitmap, so the caller gets a copy that outlasts it.
  const Bitmap& out = *result->bitmap;
  *bm = new Bitmap(out.Width(), out.Height(), out.Aspect());
  (*bm)->CopyImage(result->bitmap.get(), COPY_IMAGE_CROP);
  return 1;
}

// Renders the frame in view with the queue as it is now. The new generation makes results still
// under way count as older ones in Delivered.
void EditorWindow::RenderNow() {
  if (frames_.empty()) return;
  RenderJob job;
  job.generation = ++generation_;
  job.input = pattern_;
  job.frames = {frames_[FrameIndex()]};
  job.first = frames_.front();
  job.last = frames_.back();
  job.scene = scene_;
  job.filters = Snapshot();
  job.colour = colour_;
  job.reuse = quick_;
  rendering_ = true;
  status_->setText(QStringLiteral("Rendering frame %1...").arg(job.frames.front()));
  preview_->Submit(std::move(job));
}

// When on, a render follows as soon as events are handled, and jobs may reuse earlier work. When
// off, each change restarts a wait of 120 ms, so a drag is rendered once it pauses that long.
void EditorWindow::SetQuickRenders(bool on) {
  quick_ = on;
  renderTimer_.setInterval(on ? 0 : 120);
}

void EditorWindow::RenderSequence(const std::string& outputPattern) {
  if (frames_.empty()) {
    // Reported through the same signal as a finished write, so whoever waits for the end hears of
    // this case too.
    emit sequenceWritten(QStringLiteral("no sequence is open"));
    return;
  }
  RenderJob job;
  // Negated so that it can't be mistaken for a frame of the view: if the counter stands at 7, it
  // becomes 8 and the sequence is -8.
  job.generation = sequenceGeneration_ = -(++generation_);
  job.input = pattern_;
  job.frames = frames_;
  job.first = frames_.front();
  job.last = frames_.back();
  job.scene = scene_;
  // The filters are copied once for the whole sequence, so its frames share the same settings even
  // if the queue is edited while they are written.
  job.filters = Snapshot();
  job.output = outputPattern;
  job.colour = colour_;
  status_->setText(QStringLiteral("Writing %1 frames...").arg(frames_.size()));
  stopSequence_->setEnabled(true);
  writer_->Submit(std::move(job));
}

// Empties the list in one swap, so the lock isn't held while widgets are updated. One call may
// take several results, and the calls posted for those then find nothing to do.
void EditorWindow::TakeDelivered() {
  std::deque<RenderResult> due;
  {
    std::lock_guard lock(deliveredLock_);
    due.swap(delivered_);
  }
  for (RenderResult& r : due) Delivered(std::move(r));
}

void EditorWindow::TakeQueuePreview() {
  std::deque<RenderResult> due;
  {
    std::lock_guard lock(deliveredLock_);
    due.swap(queuePreviewDelivered_);
  }
  for (RenderResult& r : due) {
    // Drops a result that comes after its wait has ended, for instance by Cancel, or that belongs
    // to an earlier preview. Otherwise the next preview would get the wrong image.
    if (!queuePreviewLoop_ || r.generation != queuePreviewGeneration_) continue;
    queuePreviewReady_ = std::move(r);
    queuePreviewLoop_->quit();
  }
}

void EditorWindow::Delivered(RenderResult r) {
  // Negative generations are reports of a sequence write, of which there may be many before the
  // one marked done. Those of a sequence replaced by a newer one are ignored.
  if (r.generation < 0) {
    if (r.generation != sequenceGeneration_) return;
    if (!r.done) {
      status_->setText(QStringLiteral("Written %1 of %2 frames").arg(r.written).arg(frames_.size()));
      return;
    }
    QString error = QString::fromStdString(r.error);
    // A stop becomes an error text, because an empty text in sequenceWritten means that all went
    // well.
    if (r.stopped && error.isEmpty()) error = QStringLiteral("stopped after %1 frames").arg(r.written);
    status_->setText(error.isEmpty() ? QStringLiteral("Written %1 frames").arg(r.written)
                                     : QStringLiteral("Render sequence: %1").arg(error));
    stopSequence_->setEnabled(false);
    emit sequenceWritten(error);
    return;
  }
  if (r.generation != generation_) {
    // A newer render is on its way; a finished older one is still shown meanwhile, so a drag
    // shows its steps instead of the frame from before it.
    if (r.error.empty() && !r.stopped) view_->SetFrames(std::move(r.before), std::move(r.after));
    return;
  }
  rendering_ = false;
  if (!r.error.empty()) {
    status_->setText(QString::fromStdString(r.error));
    // With a frame already in view, the error goes to the status bar only and the last good image
    // stays.
    if (!view_->HasFrame()) view_->SetMessage(QString::fromStdString(r.error));
  } else if (!r.stopped) {
    view_->SetFrames(std::move(r.before), std::move(r.after));
    status_->setText(QStringLiteral("Frame %1").arg(r.frame));
  }
  // Sent for the newest render also when it failed or was stopped, so a listener waiting for it
  // isn't left waiting. Older results don't send it.
  emit rendered();
}

void EditorWindow::ShowImage() { view_->ShowAfter(showAfter_); }

// With a setup open, closing takes two passes: this one is refused and ends the setup, and the
// second comes from SetQueueBusy. Only then are unsaved changes asked about, when the setup can no
// longer alter the queue.
void EditorWindow::closeEvent(QCloseEvent* e) {
  if (busy_ > 0) {
    // The open setup dialogs close as cancelled, as when the host exits; the window closes
    // once their wait is over (SetQueueBusy).
    e->ignore();
    // Set before the dialogs are told to close, as they may end during that call, and SetQueueBusy
    // must find it set.
    closeAfterSetup_ = true;
    GetCOREInterface()->NotifyExit();
    return;
  }
  if (!MaybeSave()) {
    e->ignore();
    return;
  }
  QMainWindow::closeEvent(e);
}

}  // namespace edit
