#pragma once
// Views: small objects that bind one dialog control to tree items, write the control's edits into
// the item at the dialog's time and re-read the control when the item changes. This is the
// dialog half of JViewCtl (the half the tree knows is tavrin/data/viewctl.h).
#include <vector>

#include "host/types.h"
#include "host/window.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/viewctl.h"
#include "tavrin/view/export.h"

class QWidget;
class HCustButton;
class JViewDlgBase;

class TAVRIN_UI_API JView : public JViewCtl {
 public:
  // idBypass: the control id of the item's track-view toggle, -1 or 0 for none.
  explicit JView(JDataBase* item = nullptr, int idBypass = -1);
  ~JView() override;

  virtual void Destroy();
  virtual void DeleteThis() { delete this; }
  // Finds the controls; 0 when one is missing.
  virtual int Init(TimeValue t);
  virtual int Own(int id) { return id >= 0 && id == idBypass_; }
  // Whether the control already shows the item's value at t.
  virtual int Valid(TimeValue t) {
    (void)t;
    return 0;
  }
  // Control to item.
  virtual void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) {
    (void)t, (void)id, (void)msg, (void)lParam;
  }
  // Item to control.
  virtual void UpdateView(TimeValue t, ReferenceTarget* changed) {
    (void)t;
    (void)changed;
  }
  // The toggle was pressed: the item's track-view flag becomes the opposite of its check.
  virtual void UpdateBypassTreeData();
  virtual void Activate(int flag);
  virtual void InitBypassCtl();

  // The tree's side: a change re-reads the control at the dialog's time.
  void UpdateView(ReferenceTarget* changed) override;
  void UpdateBypassTreeView(int flag) override;
  void ClearData(JDataBase* item) override;
  int IsFrozen() override { return freeze_; }
  void SetData(JDataBase* item) override { SetData(item, 0); }

  void Setup(JDataBase* item, int idBypass);
  // Rebinds the main item and re-reads at t.
  void Set(JDataBase* item, TimeValue t);
  void AddData(JDataBase* item);
  void SetData(JDataBase* item, int index);
  void ReplaceData(JDataBase* from, JDataBase* to);
  void ClearData();
  JDataBase* GetData(int index) const;
  int GetDataCount() const { return static_cast<int>(data_.size()); }
  JData* Data() const;
  JViewDlgBase* Parent() const { return dlg_; }
  void SetParent(JViewDlgBase* dlg) { dlg_ = dlg; }
  QWidget* hwndParent() const;
  int IdBypass() const { return idBypass_; }
  int IsFreezed() const { return freeze_; }
  int SetFreeze(int flag) {
    const int old = freeze_;
    freeze_ = flag;
    return old;
  }
  void EnableBypassCtl(int flag);
  TimeValue Time() const;

 protected:
  QWidget* Control(int id) const;

  std::vector<JDataBase*> data_;
  JViewDlgBase* dlg_ = nullptr;
  int idBypass_ = -1;
  int freeze_ = 1;  // frozen until the dialog is built
  HCustButton* bypassBtn_ = nullptr;
};

// A view of an animated leaf: values through the leaf's dimension, and the writing rule of the
// animate mode.
class TAVRIN_UI_API JViewLeaf : public JView {
 public:
  using JView::JView;
  JDataLeafBase* Leaf() const { return dynamic_cast<JDataLeafBase*>(Data()); }
  float Shown(float stored) const;   // stored -> displayed
  float Stored(float shown) const;   // displayed -> stored
  // Sets the leaf at t, frozen meanwhile. Without a track-view toggle the write never sets a key,
  // even while the host is animating.
  void Write(TimeValue t, float stored);
  void Write(TimeValue t, Point3 stored);

 protected:
  template <class F>
  void Writing(F&& write);
};
