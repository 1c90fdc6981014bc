#pragma once
// A modeless progress dialog that speaks the render progress protocol: 1056 moves the bar, 1057
// answers -1 once after Cancel (the cancel is then read), 1058 sets the status text. Cancel sticks.
#include <QDialog>
#include <atomic>

#include "tavrin/view/winproc.h"

class QLabel;
class QProgressBar;

class TAVRIN_UI_API JProgressDlg : public JDlgProc {
 public:
  JProgressDlg() = default;
  ~JProgressDlg() override;
  // The owner's window is disabled while the dialog exists (if it was enabled). 0 on failure.
  int Create(QWidget* owner);
  void Destroy();
  int IsCanceled() const { return canceled_.load(); }
  // Lets pending messages through; answers and clears the cancel-pending flag.
  int CheckCancelButton();
  void SetStatus(const char* text);
  void SetPos(int pos, int low, int high);
  int IdDlg() override { return 104; }
  LRESULT DlgProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void Cancel();
  void setWindowTitle(const QString& title);
  QDialog* Dialog() const { return dlg_; }

 protected:
  int StopAnswer() override { return -pending_.exchange(0); }

 private:
  QDialog* dlg_ = nullptr;
  QWidget* owner_ = nullptr;
  bool ownerWasEnabled_ = false;
  std::atomic<int> canceled_{0}, pending_{0};
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
};
