#pragma once
// "Edit Flag Properties": the one modeless dialog of every gradient bar's markers, showing the
// flag of the marker that asked for it last: its name, colour and position, and a stepping
// spinner that moves to the bar's next or previous flag.
#include <QPointer>

#include "tavrin/view/view_dialog.h"
#include "tavrin/view/view_kinds.h"

class HColorSwatch;
class JFlagCtl;
class JColorSwatch;
class JEditView;
class JIntSpinner;

// Control ids of the dialog (resource 101).
constexpr int kJFlagDlgId = 101;
constexpr int kJFlagDlgName = 1000;
constexpr int kJFlagDlgSwatch = 1201;
constexpr int kJFlagDlgSwatchToggle = 1004;
constexpr int kJFlagDlgPosEdit = 1303;
constexpr int kJFlagDlgPosSpin = 1403;
constexpr int kJFlagDlgPosToggle = 1002;
constexpr int kJFlagDlgStep = 1405;
inline constexpr char kJFlagDlgTitle[] = " Flag Properties";

class TAVRIN_UI_API JFlagCtlDlg : public JOneModelessBase, public JStepTarget {
  Q_OBJECT
 public:
  // Creates the dialog for the marker's flag over the marker's window, or switches the open one.
  static JFlagCtlDlg* Open(JFlagCtl* marker);
  // The open dialog, or null.
  static JFlagCtlDlg* Instance();
  ~JFlagCtlDlg() override;

  int IdDlg() override { return kJFlagDlgId; }
  const char* ActionName() override { return "Flag Properties"; }
  // extra: the JFlagCtl whose flag is item.
  int SwitchDlg(QWidget* owner, JData* item, void* extra) override;
  void Step(int direction) override;
  JFlagCtl* Marker() const { return marker_; }
  HColorSwatch* Swatch() const;

 protected:
  void BuildControls() override;

 private:
  explicit JFlagCtlDlg(JFlagCtl* marker);
  void Bind(JFlagCtl* marker);

  QPointer<JFlagCtl> marker_;
  JEditView* name_ = nullptr;
  JColorSwatch* colour_ = nullptr;
  JIntSpinner* pos_ = nullptr;
  JViewFSpinner* step_ = nullptr;
};
