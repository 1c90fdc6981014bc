#pragma once
// One marker of a gradient bar: a small pentagon under the strip that shows one flag. Click it
// to make it active, drag it along the row to move the flag (end flags stay put), drag it out of
// the row to delete the flag on release, step with the arrow keys, edit it through its menu or
// the shared properties dialog; a double click opens a colour picker.
#include <QWidget>

#include "tavrin/gradient/grad_edit.h"
#include "tavrin/view/winproc.h"

class HColorSwatch;
class QMenu;
class JFlagCtl;

// What a marker asks of its bar.
class TAVRIN_UI_API JFlagCtlNotify {
 public:
  virtual ~JFlagCtlNotify();
  virtual int MayDelete(JFlagCtl* flag) = 0;
  virtual void Delete(JFlagCtl* flag) = 0;
  // The marker made active.
  virtual JFlagCtl* Next(JFlagCtl* flag) = 0;
  virtual JFlagCtl* Prev(JFlagCtl* flag) = 0;
  virtual void Active(JFlagCtl* flag) = 0;
  virtual int IsActive(JFlagCtl* flag) = 0;
  // The time edits are made at (the bar's dialog's).
  virtual TimeValue FlagTime() = 0;
  // The marker changed its flag (moved it, recoloured it): the bar tells the gradient's views.
  virtual void FlagChanged(JFlagCtl* flag) = 0;
  // The name of undo entries.
  virtual const char* FlagActionName() = 0;
};

// Marker menu commands and texts.
constexpr int kJFlagCmdEdit = 1000;
constexpr int kJFlagCmdDelete = 1001;
constexpr int kJFlagCmdCopy = 1004;
constexpr int kJFlagCmdPaste = 1005;
constexpr int kJDeleteCursorId = 115;
inline constexpr char kJGradCtlCaption[] = "Gradient Control";       // string 1100
inline constexpr char kJCannotDeleteFlag[] = "Cannot delete this flag.";  // string 1101

class TAVRIN_UI_API JFlagCtl : public QWidget, public JWinProc {
  Q_OBJECT
 public:
  // A marker of parent (the window holding the strip) for the flag, w x h, in the row.
  static JFlagCtl* Create(QWidget* parent, JFlagCtlData* flag, int subIndex, int style, int w, int h,
                          const JFlagRow& row, JFlagCtlNotify* notify);
  ~JFlagCtl() override;

  JFlagCtlData* Flag() const { return flag_; }
  int Style() const { return style_; }
  bool IsEndFlag() const { return (style_ & kJFlagStyleFixed) != 0; }
  void SetRow(const JFlagRow& row) { row_ = row; }
  const JFlagRow& Row() const { return row_; }
  // Makes the marker active (the bar is told) and gives it the keyboard.
  void Activate();
  // The bar's next (direction > 0) or previous flag made active: its marker, or null.
  JFlagCtl* Step(int direction);
  // Takes the marker away (later, so it may be the one running).
  void DestroyFlag();
  float GetPos(TimeValue t) const;
  // Colours as packed 0x00BBGGRR.
  unsigned long GetColor(TimeValue t) const;
  void SetColor(TimeValue t, unsigned long rgb);
  // Places the marker's hot spot (its top centre) for the flag at t and repaints it.
  void UpdateView(TimeValue t);
  bool DeleteOnRelease() const { return deleteOnRelease_; }
  // A drag as the mouse makes it (also handed over by the bar for a flag just added): begun,
  // moved to x in the parent's coordinates, and released (deleting the flag when it was dropped
  // off the row).
  void StartDrag();
  void DragTo(int x);
  void FinishDrag();
  bool Dragging() const { return dragging_; }
  // The marker's own colour picker, hidden until a double click asks for it.
  HColorSwatch* Swatch() const { return swatch_; }

  // The context menu (not shown) and its commands.
  QMenu* BuildMenu(QWidget* parent);
  void Command(int id);
  // Deletes the flag if it may be deleted; otherwise says so.
  void TryDelete();
  // Opens the properties dialog for this flag; the double click's colour picker.
  void EditProperties();
  void PickColour();

  // A marker window class once registered.
  static int Register();
  // Closes the shared "Edit Flag Properties" dialog, if open.
  static void CloseFlagCtlDlg();

  LRESULT WinProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  JFlagCtl(QWidget* parent, JFlagCtlData* flag, int style, int w, int h, const JFlagRow& row, JFlagCtlNotify* notify);
  void MoveSpot(int x, int y);
  void EndDrag(bool commit);
  bool CanDelete();

  JFlagCtlData* flag_;
  int style_;
  JFlagRow row_;
  JFlagCtlNotify* notify_;
  HColorSwatch* swatch_ = nullptr;
  bool dragging_ = false;
  bool deleteOnRelease_ = false;
  bool holding_ = false;
};
