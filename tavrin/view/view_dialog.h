#pragma once
// Dialogs of views: JViewDlgBase owns its views, routes its controls' messages to them and wraps
// edits into the host's undo; JViewModelessBase keeps its own time, optionally locked to the
// host's time slider; JOneModelessBase is switched between items rather than recreated;
// JViewChildBase is a tab page that takes time and undo name from its parent dialog.
#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "host/interface.h"
#include "tavrin/view/view.h"
#include "tavrin/view/winproc.h"

class QMenu;
class QPushButton;
class JTitleBlock;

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
  // A control went away while the dialog lives: every view owning it is removed at once and
  // deleted once the event loop is reached again (it may be running).
  void RemoveViewsOf(int id);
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
  // The mouse messages of the dialog's own area (not of its controls), as the windowing system
  // sends them.
  virtual void Mouse(UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)msg, (void)wParam, (void)lParam;
  }
  virtual TimeValue GetTime();
  // The name of the dialog's undo entries.
  virtual const char* ActionName() { return "Parameter Change"; }
  virtual void RegisterCB(int on) { (void)on; }
  // Binds the views again to the current tree (after it was replaced).
  virtual void BindViews() {}
  // The icon property: a resource id of the dialog's module, kDlgIconNone or kDlgIconDefault (the
  // library's). Set small and big when the dialog is built, at once when it already is.
  void SetIcon(int icon);
  int GetIcon() const { return icon_; }
  virtual void SetDlgTitle(const char* title);
  // The title block: a title-menu id (0: none) and the title text, applied when the dialog is
  // built. With a menu the dialog shows the block and command 99 opens the menu.
  void SetTitleMenu(int menuId, const char* title = nullptr);
  int TitleMenuId() const { return titleMenuId_; }
  // Fills the title menu of that id; each item's data is the id DlgTitleMessage receives.
  virtual void DlgTitleMenu(QMenu* menu, int menuId) {
    (void)menu;
    (void)menuId;
  }
  // A title-menu item was chosen; 1 when handled. Unless overridden it is a command of the dialog.
  virtual int DlgTitleMessage(int id);
  // The title menu while it is open, else null.
  QMenu* TitleMenu() const;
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
  // Tells the dialog when a control reporting to it is destroyed; InitDialog does it for those
  // there are, a dialog that creates controls later calls it again (each is watched once).
  void WatchControls();
  void reject() override;
  void closeEvent(QCloseEvent* e) override;
  // Mouse events that reach the dialog itself (its controls did not take them) become mouse
  // messages; they end here (but for the wheel), so an enclosing dialog does not get them too.
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

  std::vector<JView*> views_;
  int icon_ = kDlgIconDefault;
  bool noCenter_ = false;
  bool built_ = false;
  bool closing_ = false;

 private:
  void MouseMessage(QEvent* e);
  void ApplyIcon();
  void BuildTitleBlock();
  void ShowTitleMenu();
  void DeleteRetired();
  // The views' list may shrink while a view runs: visits a copy, skipping views removed meanwhile.
  template <class F>
  void EachView(F&& f);

  int titleMenuId_ = 0;
  std::string titleText_;
  JTitleBlock* titleBlock_ = nullptr;
  QPointer<QMenu> titleMenu_;
  std::vector<JView*> retired_;
  // Context of the watches on the controls: gone (and the watches with it) before the controls
  // are destroyed with the dialog.
  std::unique_ptr<QObject> watch_;
};

// Sizes a top-level window to the screen's available area where it is larger and moves it on
// screen, so that its buttons stay in reach whatever the scale (content that no longer fits
// scrolls, where the window has a scroll area for it).
TAVRIN_UI_API void JKeepOnScreen(QWidget* window);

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
