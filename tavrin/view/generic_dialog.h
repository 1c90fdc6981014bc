#pragma once
// The setup dialog of any filter, built from its tree: one control per leaf by kind and dimension,
// grouped by node, the top-level nodes on tabs; save and load buttons, OK and Cancel.
#include <QPointer>

#include "tavrin/filter/file_texts.h"
#include "tavrin/filter/filter.h"
#include "tavrin/view/file_buttons.h"
#include "tavrin/view/filter_dialog.h"

class QBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QBoxLayout;
class JFilterToolBar;
class JGenericPreview;

// The settings-file texts the filter's module registered for its class; a generic entry for a
// class without any.
TAVRIN_UI_API const JFilterFileTexts& FileTextsOf(JFilterBase* filter);

class TAVRIN_UI_API JGenericFilterDlg : public JFilterDlgBase {
  Q_OBJECT
 public:
  JGenericFilterDlg(JFilterBase* filter, int* accepted, QWidget* parent = nullptr);
  ~JGenericFilterDlg() override;
  int IdDlg() override { return 1000; }
  int PostInit() override;
  // The pages built again for the current filter and tree.
  void BindViews() override;
  void UpdateViews(TimeValue t) override;
  // The dialog's pages: a JViewChildBase per tab.
  int NumPages() const;
  JViewDlgBase* Page(int i) const;
  JFilterSaveButton* SaveButton() const { return save_; }
  JFilterLoadButton* LoadButton() const { return load_; }
  QVBoxLayout* MainLayout() const { return main_; }
  // The live preview beside the pages (below them in a narrow dialog).
  JGenericPreview* Preview() const { return preview_; }

 protected:
  void BuildControls() override;
  // The preview beside the pages where the dialog is wide enough for both, else below them.
  void resizeEvent(QResizeEvent* e) override;

 private:
  void BuildContent();
  void ShowFrame(TimeValue t);
  void Rebuild();
  int AllocId() { return nextId_++; }

  QVBoxLayout* main_ = nullptr;
  QBoxLayout* body_ = nullptr;  // the pages, then the preview (below them when narrow)
  QPointer<QWidget> content_;
  std::vector<JViewDlgBase*> pages_;
  JFilterSaveButton* save_ = nullptr;
  JFilterLoadButton* load_ = nullptr;
  JFilterToolBar* toolbar_ = nullptr;
  JGenericPreview* preview_ = nullptr;
  QLabel* frame_ = nullptr;
  int nextId_ = 2000;
  bool rebinding_ = false;
  friend class JGenericPageBuilder;
};
