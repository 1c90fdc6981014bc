#pragma once
// The editor's main window: the current frame before and after the queue, the time slider over
// the sequence, the animate switch, undo and redo, and the post-production queue (add, set up,
// remove, move, switch off, save and load).
#include <QMainWindow>
#include <QTimer>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filter_queue.h"
#include "host/hold.h"
#include "frame_renderer.h"
#include "frame_view.h"
#include "queue_file.h"
#include "tavrin/view/winproc.h"

class QAction;
class QDockWidget;
class QEventLoop;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;

namespace edit {

class TreeWatch;

class EditorWindow : public QMainWindow {
  Q_OBJECT
 public:
  EditorWindow();
  ~EditorWindow() override;

  // A file or pattern; frames: "" for the files found. False with why.
  bool OpenSequence(const std::string& pattern, const std::string& frames, std::string& why);
  bool OpenScene(const std::string& path, std::string& why);
  // The colour spaces frames are read and written with, as `kelvo render` with the same options
  // reads them, and the view shows them through their display's view when they have one
  // (caption: which, for the view); null: the built-in spaces.
  void SetColour(std::shared_ptr<const cli::ColourSpaces> colour, const QString& caption);
  bool OpenQueue(const std::string& path, std::string& why);
  bool SaveQueue(const std::string& path, std::string& why);
  // Writes the range through the queue on the render thread; finished() tells the end.
  void RenderSequence(const std::string& outputPattern);

  // The queue, for the dialogs and tests.
  std::vector<cli::QueueEntry>& Queue() { return queue_; }
  const std::vector<cli::FilterClass>& Classes() const { return classes_; }
  // Appends a filter of the class with its defaults; its index.
  int AddFilter(const cli::FilterClass& cls);
  void RemoveFilter(int i);
  void MoveFilter(int i, int by);
  void SwitchFilter(int i, bool on);
  // The filter's setup dialog (returns when it closes).
  void SetUpFilter(int i);
  void SetFrameIndex(int index);
  int FrameIndex() const;
  const std::vector<int>& Frames() const { return frames_; }
  void ShowAfter(bool after);
  void Undo();
  void Redo();
  void RenderNow();
  // On (the default), a change renders at once, stopping the render it makes stale, and the
  // render starts from the frame as read before and from what the queue's unchanged first
  // filters made of it. Off, renders wait until changes pause and start from the file each time
  // (to compare the two).
  void SetQuickRenders(bool on);
  bool QuickRenders() const { return quick_; }
  // The last preview, and whether one is being made.
  // As the view shows them: at its exposure, in its channel.
  QImage Before() const { return view_->Displayed(false); }
  QImage After() const { return view_->Displayed(true); }
  FrameView* View() const { return view_; }
  bool Rendering() const { return rendering_; }
  HWND Hwnd() { return &host_; }
  // The queue window: set-ups asked for from the queue come from here, and it steps aside
  // while a setup dialog is open.
  QDockWidget* QueueWindow() const { return queueDock_; }
  HWND QueueHwnd() { return &queueHost_; }
  // The host's queue preview (ImageFilter::CreatePreview): the frame of the sequence nearest to t,
  // fitted to width x height, through the queue up to and including the filter (type 2) or
  // through the whole queue (type 3), rendered on a thread of its own from clones of the trees
  // made here, on the user-interface thread (0 when asked from another). Events are processed
  // meanwhile; hWnd hears the render's progress and its stop query ends it (a progress dialog's
  // Cancel ends the wait at once).
  BOOL MakeQueuePreview(ImageFilter* filter, HWND hWnd, Bitmap** bm, TimeValue t, int width, int height, float aspect,
                        int type);
  // The queue was changed from outside (undo): the list, the watches and the frame follow.
  void QueueChanged();
  // Counted: while any setup dialog is open, the queue and undo wait.
  void SetQueueBusy(bool busy);
  // Whether the queue differs from what its file holds (or, never saved, from the empty queue).
  bool IsModified();
  // Unsaved changes: asks whether to save them first (Save, Discard, Cancel); true to go on.
  bool MaybeSave();

 signals:
  void rendered();
  void sequenceWritten(QString error);

 protected:
  // With a setup dialog open, the dialog closes as cancelled first (the host's exit), then the
  // window asks about unsaved changes as it always does.
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildMenus();
  // Files the record as a named undo entry.
  void Record(RestoreObj* rob, const char* name);
  void BuildQueuePanel(QWidget* panel);
  void RefreshQueue();
  void RefreshUndo();
  void ScheduleRender();
  // A filter's settings changed: render again, and see whether the queue is modified.
  void SettingsChanged();
  void RefreshModified();
  void UpdateTitle();
  // The queue as its file holds it now: nothing to save.
  void MarkSaved();
  bool SaveQueueAs();
  void Rebind();
  void Delivered(RenderResult r);
  // The results the render threads queued, taken in order on the user-interface thread. Called by
  // name: a posted functor would carry what it holds through Qt's event queue, where the race
  // detector cannot see it handed over; the queue's own lock shows it.
  Q_INVOKABLE void TakeDelivered();
  Q_INVOKABLE void TakeQueuePreview();  // the same for the queue preview's results
  std::mutex deliveredLock_;
  std::deque<RenderResult> delivered_, queuePreviewDelivered_;
  void ShowImage();
  void AddFromDialog();
  int Selected() const;
  std::vector<JFilterBase*> Snapshot();
  // A filter of the entry's class over a clone of its tree, for a render thread; null on failure.
  JFilterBase* CloneFilter(const cli::FilterClass& cls, JFilterBase* from);

  JWinProc host_, queueHost_;
  std::vector<cli::FilterClass> classes_;
  std::vector<cli::QueueEntry> queue_;
  std::vector<std::unique_ptr<TreeWatch>> watches_;
  std::string pattern_, queuePath_;
  std::vector<int> frames_;
  std::shared_ptr<cli::Scene> scene_;
  std::shared_ptr<const cli::ColourSpaces> colour_;
  bool showAfter_ = true, rendering_ = false, quick_ = true;
  int generation_ = 0, sequenceGeneration_ = 0;
  FrameView* view_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* frameLabel_ = nullptr;
  QLabel* status_ = nullptr;
  QListWidget* list_ = nullptr;
  QAction *undo_ = nullptr, *redo_ = nullptr, *animate_ = nullptr, *before_a_ = nullptr, *after_a_ = nullptr;
  QPushButton *setup_ = nullptr, *remove_ = nullptr, *up_ = nullptr, *down_ = nullptr, *about_ = nullptr;
  QWidget* panel_ = nullptr;
  QDockWidget* queueDock_ = nullptr;
  QAction* openQueue_ = nullptr;
  QAction* stopSequence_ = nullptr;
  int busy_ = 0;
  QTimer renderTimer_, modifiedTimer_, progressTimer_;
  std::string savedText_;     // the queue's text when it was last opened or saved
  bool closeAfterSetup_ = false;
  std::unique_ptr<FrameRenderer> preview_, writer_, queuePreview_;
  // The queue preview being waited for: its job's generation, its wait, its result once rendered
  // (all on the user-interface thread).
  int queuePreviewGeneration_ = 0;
  QEventLoop* queuePreviewLoop_ = nullptr;
  std::optional<RenderResult> queuePreviewReady_;
};

// Finds the frames of a pattern on disk (sorted); empty when none.
std::vector<int> FramesOnDisk(const std::string& pattern);

}  // namespace edit
