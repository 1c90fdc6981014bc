#pragma once
// Keeps two values in an order relation: mode 0 keeps B = A + offset, mode 1 keeps B >= A + offset,
// mode 2 keeps B <= A + offset. A change of B moves A; any other change moves B. An optional check
// box (with an optional lock leaf behind it) switches the relation on and off.
#include "tavrin/view/view.h"

class TAVRIN_UI_API JLock2Ctl : public JView {
 public:
  // checkId -1: always locked. Null when A or B is null.
  static JLock2Ctl* Create(JData* a, JData* b, int checkId, JData* lock, int mode, float offset, int user,
                           void* instance = nullptr);
  int Init(TimeValue t) override;
  int Own(int id) override { return id != -1 && id == checkId_; }
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JView::UpdateView;
  // Rebinds A (re-read at t), B and the lock leaf.
  void Set(JData* a, TimeValue t, JData* b, JData* lock);
  int User() const { return user_; }

 private:
  JLock2Ctl(JData* a, JData* b, int checkId, JData* lock, int mode, float offset, int user);
  JDataLeafBase* A() const { return dynamic_cast<JDataLeafBase*>(GetData(0)); }
  JDataLeafBase* B() const { return dynamic_cast<JDataLeafBase*>(GetData(1)); }
  JDataLeafBase* Lock() const { return dynamic_cast<JDataLeafBase*>(GetData(2)); }

  int checkId_, mode_;
  float offset_;
  int user_;
};
