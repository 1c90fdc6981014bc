#pragma once
// The gradient bar: a strip showing its gradient (an image window rendering a copy of it away
// from the user-interface thread), a row of flag markers under it, a context menu (reset, load
// and save of ".dgr" files, copy and paste through a clipboard all bars share, the three modes,
// and the mix of a composite leaf), and a one-line label.
//
// Layout: the strip is the dialog control of the bar's id; the markers are children of the
// strip's parent, placed in a row two thirds down the strip, so the parent must leave
// kJFlagMarkerHeight pixels under the strip for them.
#include <QPointer>
#include <vector>

#include "tavrin/data/sharing.h"
#include "tavrin/view/flag_marker.h"
#include "tavrin/view/grad_label.h"
#include "tavrin/view/view_kinds.h"
#include "tavrin/view/view_wnd.h"

class JGradBarFilter;
class QMenu;

// Strip menu commands.
constexpr int kJGradCmdReset = 1102;
constexpr int kJGradCmdLoad = 1103;
constexpr int kJGradCmdSave = 1104;
constexpr int kJGradCmdUVMap = 1105;
constexpr int kJGradCmdBitmap = 1107;
constexpr int kJGradCmdFlagMode = 1110;
constexpr int kJGradCmdCopy = 1111;
constexpr int kJGradCmdPaste = 1112;
constexpr int kJGradCmdMix = 1200;  // 1200..1204: High Value .. Subtractive

class TAVRIN_UI_API JGradCtl : public JViewWnd, public JFlagCtlNotify, public JStepTarget {
 public:
  // The gradient child childIndex of node (replaced there by Reset, Load and Paste), or a gradient
  // held elsewhere; composite: the mix leaf shared with a partner gradient, or null. labelId: the
  // JGradCtlLabel control, or -1.
  static JGradCtl* Create(JDataNode* node, int childIndex, int subIndex, int id, int style,
                          JFloatData* composite = nullptr, int labelId = -1);
  static JGradCtl* Create(JGradCtlData* data, int id, int style, JFloatData* composite = nullptr, int labelId = -1);
  ~JGradCtl() override;

  // Rebinds to another gradient: every marker is rebuilt and the view updated.
  void Set(JDataNode* node, int childIndex, int subIndex, JFloatData* composite);
  void Set(JGradCtlData* data, JFloatData* composite);

  JGradCtlData* Data() const;
  int GetMode();
  void SetMode(int mode);
  int GetColor(Point3& colour, float pos, TimeValue t);
  // 0..4, or -1 without a composite leaf.
  int GetCompositeValue();
  void SetCompositeValue(int value);
  int Style() const { return style_; }
  // A new gradient of the class, rebuilt from the default-gradient resource, replaces this one.
  void Reset();
  int LoadResource(HINSTANCE module, int resourceId);
  int SetupResource();
  // The markers built for the gradient's flags, and taken away.
  void CreateAll();
  void DeleteAll();
  void UpdateLabels();
  int GetFontHeight() const { return fontHeight_; }
  void SetFontHeight(int h);

  // The markers in the order of the flags; the active one's index.
  int NumMarkers() const { return static_cast<int>(markers_.size()); }
  JFlagCtl* Marker(int i) const;
  int ActiveIndex() const { return active_; }
  unsigned HighestNumber() const { return highest_; }
  const JFlagRow& Row() const { return row_; }
  JGradCtlLabel* Label() const { return label_; }

  // A click on the strip at x (strip coordinates) in flag mode: a new flag there, its marker
  // active and, when given the press, dragged at once. The new marker, or null.
  JFlagCtl* AddFlagAt(int x);
  // Replaces the gradient (Reset, Load, Paste); the bar then owns nothing of the old one.
  void Replace(JGradCtlData* fresh);
  // The strip's menu (not shown) and its commands.
  QMenu* BuildMenu(QWidget* parent);
  void Command(int id);
  // The menu's file and image actions without their dialogs: 1 on success.
  int LoadGradientFile(const char* path);
  int SaveGradientFile(const char* path);
  int UseImage(const BitmapInfo& bi, int mode);
  // The clipboard all bars share: the copied gradient, or null.
  static JGradCtlData* Clipboard();

  // JFlagCtlNotify
  int MayDelete(JFlagCtl* flag) override;
  void Delete(JFlagCtl* flag) override;
  JFlagCtl* Next(JFlagCtl* flag) override;
  JFlagCtl* Prev(JFlagCtl* flag) override;
  void Active(JFlagCtl* flag) override;
  int IsActive(JFlagCtl* flag) override;
  TimeValue FlagTime() override { return Time(); }
  void FlagChanged(JFlagCtl* flag) override;
  const char* FlagActionName() override;
  // JStepTarget
  void Step(int direction) override;

  int Init(TimeValue t) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewWnd::UpdateView;
  void Destroy() override;
  LRESULT WinProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // The image callback: the gradient copy of the render, grey by the style.
  static int Render(BMM_Color_24* out, void* user, TimeValue t, int width, int height, float aspect, HWND window);

 protected:
  void PrepareRender(TimeValue t) override;
  void BeginRender() override;

 private:
  friend class JGradBarFilter;
  JGradCtl(int style, JFloatData* composite, int labelId);
  void PlaceMarkers();
  // Markers shown in flag mode only; the label follows.
  void ApplyMode(int mode);
  void UpdateMarkers(TimeValue t);
  bool MarkersMatch();
  int IndexOf(JFlagCtl* flag) const;
  // Closes the properties dialog when it shows one of this bar's flags.
  void CloseFlagDialog();
  void Notify();
  void ImageCommand(int mode);
  void PasteOrLoad(JGradCtlData* fresh);

  JDataNode* node_ = nullptr;
  int childIndex_ = -1;
  int style_;
  JFloatData* composite_;
  int labelId_;
  QPointer<JGradCtlLabel> label_;
  int fontHeight_ = 8;
  JFlagRow row_;
  std::vector<QPointer<JFlagCtl>> markers_;
  int active_ = 0;
  unsigned highest_ = 1;
  const void* resData_ = nullptr;
  std::size_t resSize_ = 0;
  JGradBarFilter* input_ = nullptr;
  // A gradient this bar made and nobody else holds (a bar without a parent node).
  JGradCtlData* owned_ = nullptr;
  char lastPath_[260] = {};
  // The copies renders read: the latest asked for, and the one being rendered (thread lock).
  JTreeSnapshot pending_, rendering_;
};
