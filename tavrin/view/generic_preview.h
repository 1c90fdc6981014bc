#pragma once
// The live preview of the setup dialog built from a tree: a filter preview window with its
// "Preview", "Update" and "RQ Queue" buttons, on a page of its own above the tabs, bound to the
// switches the tree's captions name "Preview" and "RQ Queue".
#include <QObject>

#include "tavrin/view/filter_preview_wnd.h"

class JViewChildBase;
class JViewDlgBase;

// Control ids within the preview's page.
inline constexpr int kGenericPreviewId = 1270, kGenericPreviewOnId = 1121, kGenericPreviewUpdateId = 1138,
                     kGenericPreviewQueueId = 1136;

class TAVRIN_UI_API JGenericPreview : public QObject {
  Q_OBJECT
 public:
  // Builds the page inside dlg; Bind then gives it the filter and tree.
  explicit JGenericPreview(JViewDlgBase* dlg);
  ~JGenericPreview() override;
  QWidget* Page() const;
  // (Re)binds the window and the switches to the filter's tree and reads them at t.
  void Bind(JFilterBase* filter, JData* tree, TimeValue t);
  void UpdateViews(TimeValue t);
  // The render stops (the dialog closes; its edits are the tree's already).
  void Stop();
  JFilterPreviewWnd* Window() const { return wnd_; }

 private:
  JViewDlgBase* dlg_;
  JViewChildBase* page_ = nullptr;
  JFilterPreviewWnd* wnd_ = nullptr;
  JView *on_ = nullptr, *queue_ = nullptr;
  JUpdateFPWButton* update_ = nullptr;
};
