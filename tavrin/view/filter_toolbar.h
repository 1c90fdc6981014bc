#pragma once
// The filter toolbar: accept, cancel, reset, load, save, save as, preview, and setup and preview,
// as commands 1, 2, 101..106 of the dialog it is placed in (at its top).
#include "tavrin/view/file_buttons.h"

class QToolBar;

class TAVRIN_UI_API JFilterToolBar : public JView {
 public:
  static JFilterToolBar* Create(JData* root, JFilterBase* filter, const char* fileFilter, const char* defExt);
  static JFilterToolBar* Create(JData* root, JFilterBase* filter, JPathHolder* delegate);
  ~JFilterToolBar() override;
  int Init(TimeValue t) override;
  int Own(int id) override { return id >= 101 && id <= 106; }
  int Valid(TimeValue) override { return 0; }
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JView::UpdateView;
  QToolBar* GetToolBar() const { return bar_; }
  QToolBar* GetTimeTB() const { return nullptr; }
  void Retarget(JFilterBase* filter) { filter_ = filter; }
  JPathHolder* Holder() { return &holder_; }
  bool Changed() const { return changed_; }

 private:
  JFilterToolBar(JData* root, JFilterBase* filter, JPathHolder holder);
  void Reset();
  void MakePreview();

  JPathHolder holder_;
  JFilterBase* filter_;
  bool changed_ = false;
  QToolBar* bar_ = nullptr;
};
