#pragma once
// Dialogs of views: JViewDlgBase owns its views, routes its controls' messages to them and wraps
// edits into the host's undo; JViewModelessBase keeps its own time, optionally locked to the
// host's time slider; JOneModelessBase is switched between items rather than recreated;
// JViewChildBase is a tab page that takes time and undo name from its parent dialog.
#include <QDialog>
#include <vector>

#include "host/interface.h"
#include "tavrin/view/view.h"
#include "tavrin/view/winproc.h"

class QPushButton;

// Properties of a dialog's extension table.
constexpr int kDlgIconDefault = 0;
constexpr int kDlgIconNone = -1;

class TAVRIN_UI_API JViewDlgBase : public QDialog, public JDlgProc {
  Q_OBJECT
 public:
  explicit JViewDlgBase(QWidget* parent = nullptr);
  ~JViewDlgBase() override;

  // Adds a view and makes this dialog its parent (the dialog then owns it).
  JViewDlgBase& operator+=(JView* view);
  // Removes (and destroys) the view.
  JViewDlgBase& operator-=(JView* view);
  JView* FindCtl(int id) const;
  int NumViews() const { return static_cast<int>(views_.size()); }
  JView* View(int i) const { return views_[i]; }
  // To the view owning the control, at the dialog's time, unless it is frozen.
  void UpdateData(int id, UINT msg, LPARAM lParam);
  void UpdateBypassTree(int id);
  // Every view re-read at t.
  virtual void UpdateViews(TimeValue t);

  virtual int PreInit() { return 1; }
  // Centres the dialog on its parent unless told not to.
  virtual int PostInit();
  // 1 when handled.
  virtual int Command(int id, unsigned code) {
    (void)id;
    (void)code;
    return 0;
  }
  virtual void Mouse(UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)msg, (void)wParam, (void)lParam;
  }
  virtual TimeValue GetTime();
  // The name of the dialog's undo entries.
  virtual const char* ActionName() { return "Parameter Change"; }
  virtual void RegisterCB(int on) { (void)on; }
  // Binds the views again to the current tree (after it was replaced).
  virtual void BindViews() {}
  void SetIcon(int icon) { icon_ = icon; }
  int GetIcon() const { return icon_; }
  virtual void SetDlgTitle(const char* title);
  void SetNoCenter(bool flag) { noCenter_ = flag; }
  bool NoCenter() const { return noCenter_; }

  // The building steps: controls created (BuildControls), PreInit, every view's Init, centring,
  // every view unfrozen and read, PostInit, callbacks. 0 cancels the dialog.
  int InitDialog();
  bool IsBuilt() const { return built_; }
  LRESULT DlgProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // A push button that sends WM_COMMAND with its id.
  QPushButton* CommandButton(int id, const QString& text, QWidget* parent = nullptr);

 signals:
  void Closed(int result);

 protected:
  // Creates the dialog's controls (the dialog's layout resource).
  virtual void BuildControls() {}
  // Closes: callbacks off, views destroyed, the dialog ended with the result (1 OK, 0 Cancel).
  virtual void CloseDialog(int result);
  void DestroyViews();
  void reject() override;
  void closeEvent(QCloseEvent* e) override;

  std::vector<JView*> views_;
  int icon_ = kDlgIconDefault;
  bool noCenter_ = false;
  bool built_ = false;
  bool closing_ = false;
};

class TAVRIN_UI_API JViewModelessBase : public JViewDlgBase, public TimeChangeCallback, public ExitCallback {
  Q_OBJECT
 public:
  explicit JViewModelessBase(QWidget* parent = nullptr);
  ~JViewModelessBase() override;
  void TimeChanged(TimeValue t) override;
  void Exiting() override { Exit(this); }
  TimeValue GetTime() override { return time_; }
  // Locked: moves the host's time slider; else re-reads every view at t.
  void SetTime(TimeValue t);
  int GetTimeLock() const { return lock_; }
  void SetTimeLock(int flag);
  // The host is closing: the dialog closes as cancelled.
  void Exit(QWidget* window);
  void SetPlayAnimation(int) {}
  int GetPlayAnimation() const { return 0; }
  void RegisterCB(int on) override;

 protected:
  TimeValue time_ = 0;
  int lock_ = 1;
  bool registered_ = false;
};

class TAVRIN_UI_API JOneModelessBase : public JViewModelessBase {
  Q_OBJECT
 public:
  explicit JOneModelessBase(QWidget* parent = nullptr) : JViewModelessBase(parent) {}
  // Creates the window over owner and shows it; 0 (and the dialog deleted) when building fails.
  static int CreateDlg(QWidget* owner, JOneModelessBase* dlg);
  // Shows another item in the open dialog.
  virtual int SwitchDlg(QWidget* owner, JData* item, void* extra);
  void Destroy();

 protected:
  void CloseDialog(int result) override;
};

// A page inside a dialog (a tab page): a child widget, never centred, with its parent's time and
// undo name.
class TAVRIN_UI_API JViewChildBase : public JViewDlgBase {
  Q_OBJECT
 public:
  JViewChildBase(JViewDlgBase* parentDlg, QWidget* container);
  TimeValue GetTime() override { return parent_ ? parent_->GetTime() : JViewDlgBase::GetTime(); }
  const char* ActionName() override { return parent_ ? parent_->ActionName() : JViewDlgBase::ActionName(); }
  JViewDlgBase* ParentDlg() const { return parent_; }

 private:
  JViewDlgBase* parent_;
};
