#pragma once
// The kinds of views: spinners (one and three values, float and integer), check, custom and radio
// buttons, drop-down lists, colour swatches, text edits, tab views, buttons and plain callbacks.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "tavrin/view/view.h"

class HSpinner;
class HCustButton;
class HColorSwatch;
class QAbstractButton;
class QComboBox;
class QLineEdit;
class QTabWidget;
class JViewChildBase;

// Told of every command before and after the value is written.
using JViewCallback = std::function<void(JView* view, int id)>;

class TAVRIN_UI_API JFloatSpinner : public JViewLeaf {
 public:
  JFloatSpinner(JDataBase* item, int idBypass, int idSpin, int idEdit, float min, float max, float step);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == idSpin_ || id == idEdit_ || JViewLeaf::Own(id); }
  int Valid(TimeValue t) override;
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;
  HSpinner* Spinner() const { return spin_; }

 protected:
  int idSpin_, idEdit_;
  float min_, max_, step_;
  bool integer_ = false;
  HSpinner* spin_ = nullptr;
};

class TAVRIN_UI_API JIntSpinner : public JFloatSpinner {
 public:
  JIntSpinner(JDataBase* item, int idBypass, int idSpin, int idEdit, int min, int max);
};

// A Point3 leaf, one spinner per component.
class TAVRIN_UI_API JFloatSpinner3 : public JViewLeaf {
 public:
  JFloatSpinner3(JDataBase* item, int idBypass, const int idSpin[3], const int idEdit[3], float min, float max,
                 float step);
  int Init(TimeValue t) override;
  int Own(int id) override;
  int Valid(TimeValue t) override;
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;

 protected:
  int idSpin_[3], idEdit_[3];
  float min_, max_, step_;
  bool integer_ = false;
  HSpinner* spin_[3] = {};
};

class TAVRIN_UI_API JIntSpinner3 : public JFloatSpinner3 {
 public:
  JIntSpinner3(JDataBase* item, int idBypass, const int idSpin[3], const int idEdit[3], int min, int max);
};

class TAVRIN_UI_API JCheckButton : public JViewLeaf {
 public:
  JCheckButton(JDataBase* item, int id, JViewCallback before = {}, JViewCallback after = {});
  int Init(TimeValue t) override;
  int Own(int id) override { return id == id_; }
  int Valid(TimeValue t) override;
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;

 private:
  int id_;
  JViewCallback before_, after_;
  QAbstractButton* button_ = nullptr;
};

class TAVRIN_UI_API JCustButton : public JViewLeaf {
 public:
  // type 1: check type; highlight: 0x00BBGGRR or -1 for none.
  JCustButton(JDataBase* item, int idBypass, int id, JViewCallback before, JViewCallback after, void* user, int type,
              long highlight);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == id_ || JViewLeaf::Own(id); }
  int Valid(TimeValue t) override;
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;
  void* User() const { return user_; }

 private:
  int id_, type_;
  long highlight_;
  JViewCallback before_, after_;
  void* user_;
  HCustButton* button_ = nullptr;
};

class TAVRIN_UI_API JRadioButton : public JViewLeaf {
 public:
  JRadioButton(JDataBase* item, int idBypass, std::vector<int> ids, JViewCallback callback = {});
  int Init(TimeValue t) override;
  int Own(int id) override;
  int Valid(TimeValue t) override;
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;
  // The button a value checks: the first for 0 or less, the last for larger values.
  static int IndexFor(int value, int count);

 private:
  std::vector<int> ids_;
  JViewCallback callback_;
  std::vector<QAbstractButton*> buttons_;
};

class TAVRIN_UI_API JDropDownListBox : public JViewLeaf {
 public:
  JDropDownListBox(JDataBase* item, int id, QStringList texts, JViewCallback before = {}, JViewCallback after = {});
  int Init(TimeValue t) override;
  int Own(int id) override { return id == id_; }
  int Valid(TimeValue t) override;
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;

 private:
  int id_;
  QStringList texts_;
  JViewCallback before_, after_;
  QComboBox* box_ = nullptr;
};

// A colour leaf (stored 0..1) shown as 0..255.
class TAVRIN_UI_API JColorSwatch : public JViewLeaf {
 public:
  JColorSwatch(JDataBase* item, int idBypass, int id);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == id_ || JViewLeaf::Own(id); }
  int Valid(TimeValue t) override;
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;

 private:
  int id_;
  HColorSwatch* swatch_ = nullptr;
};

// The text of a blob leaf (stored with its zero byte).
class TAVRIN_UI_API JEditView : public JView {
 public:
  JEditView(JDataBase* item, int id);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == id_; }
  int Valid(TimeValue t) override;
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JView::UpdateView;

 protected:
  virtual QString Stored() const;
  virtual void Store(const QString& text);
  int id_;
  QLineEdit* edit_ = nullptr;
};

// The name of an item.
class TAVRIN_UI_API JEditNameView : public JEditView {
 public:
  JEditNameView(JDataBase* item, int id) : JEditView(item, id) {}

 protected:
  QString Stored() const override;
  void Store(const QString& text) override;
};

// Pages of a tab widget; the item (optional) holds the selected page's index.
class TAVRIN_UI_API JTabView : public JViewLeaf {
 public:
  JTabView(JDataBase* item, int idTab);
  void Add(JViewChildBase* page, const QString& title);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == idTab_; }
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JViewLeaf::UpdateView;
  QTabWidget* Tabs() const { return tabs_; }

 private:
  int idTab_;
  QTabWidget* tabs_ = nullptr;
  std::vector<std::pair<JViewChildBase*, QString>> pages_;
};

// A button calling back: with the command on a click, with WM_PAINT on a re-read.
class TAVRIN_UI_API JButton : public JView {
 public:
  using Callback = std::function<void(JButton* view, void* user, UINT msg)>;
  JButton(JDataBase* item, int id, Callback callback, void* user);
  int Init(TimeValue t) override;
  int Own(int id) override { return id == id_; }
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JView::UpdateView;

 protected:
  int id_;
  Callback callback_;
  void* user_;
};

// What a stepping spinner moves through (a gradient bar's flags, for one).
class TAVRIN_UI_API JStepTarget {
 public:
  virtual ~JStepTarget();
  // +1: the next one, -1: the previous one.
  virtual void Step(int direction) = 0;
};

// A spinner without a value: each change it reports steps the target's selection once, up or
// down, and the spinner shows nothing. The item is what the selection currently is, if anything.
class TAVRIN_UI_API JViewFSpinner : public JView {
 public:
  JViewFSpinner(JDataBase* item, int idSpin, JStepTarget* target = nullptr);
  void SetTarget(JStepTarget* target) { target_ = target; }
  JStepTarget* Target() const { return target_; }
  int Init(TimeValue t) override;
  int Own(int id) override { return id == idSpin_ || JView::Own(id); }
  int Valid(TimeValue t) override {
    (void)t;
    return 1;
  }
  void UpdateData(TimeValue t, int id, UINT msg, LPARAM lParam) override;
  using JView::UpdateView;

 private:
  int idSpin_;
  JStepTarget* target_;
  HSpinner* spin_ = nullptr;
};

// No control: the callback runs on every re-read (unless frozen).
class TAVRIN_UI_API JViewFunc : public JView {
 public:
  using Callback = std::function<void(JViewFunc* view, void* user, ReferenceTarget* changed)>;
  JViewFunc(JDataBase* item, Callback callback, void* user) : JView(item), callback_(std::move(callback)), user_(user) {}
  void UpdateView(TimeValue t, ReferenceTarget* changed) override;
  using JView::UpdateView;

 private:
  Callback callback_;
  void* user_;
};
