#pragma once
// The queue's add dialog, "Add Image Filter Event": a filter class, its setup, OK and Cancel. A
// setup opened from here is the setup of a filter being added (JNewFilterEvent).
#include <QDialog>
#include <functional>

#include "filter_queue.h"
#include "tavrin/view/winproc.h"

class QComboBox;

namespace edit {

class AddFilterDialog : public QDialog, public JDlgProc {
  Q_OBJECT
 public:
  // busy: told before and after a setup runs from here.
  AddFilterDialog(const std::vector<cli::FilterClass>& classes, QWidget* parent,
                  std::function<void(bool)> busy = {});
  LRESULT DlgProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // The filter chosen (made on first need); empty when none could be made.
  cli::QueuedFilter Take();
  void SetUp();
  QComboBox* ClassBox() const { return box_; }

 private:
  bool Make();
  const std::vector<cli::FilterClass>& classes_;
  QComboBox* box_;
  cli::QueuedFilter filter_;
  std::function<void(bool)> busy_;
};

}  // namespace edit
