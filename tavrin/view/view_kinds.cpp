/*
 * Moves values between dialog controls and the data items behind them. Init looks up the control
 * by id and prepares it, and it has to run first, since the control pointers are null until then.
 * UpdateView carries the leaf's value at a given time into the control, UpdateData carries the
 * control's state back, and Valid tells whether the two agree. Views without a value of their own,
 * such as the stepping spinner and the plain buttons, turn commands into calls to a target or a
 * callback instead.
 */
#include "tavrin/view/view_kinds.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <algorithm>
#include <cmath>

#include "host/control.h"
#include "host/qt/colorswatch.h"
#include "host/qt/custbutton.h"
#include "host/qt/spinner.h"
#include "host/report.h"
#include "tavrin/view/view_dialog.h"

namespace {

// A control of the kind the view needs, or null with the library's report.
template <class T>
T* Find(QWidget* dlg, int id) {
  // The cast checks the real class, so a missing control and one of the wrong class both end as
  // null and are reported alike.
  T* w = qobject_cast<T*>(FindControl(dlg, id));
  if (!w) HostAssert("JVIEW", id);
  return w;
}

// An empty std::function throws when called, so callbacks that were not given are skipped here.
void Call(const JViewCallback& cb, JView* view, int id) {
  if (cb) cb(view, id);
}

void SetUpSpinner(HSpinner* s, float min, float max, float step, bool integer) {
  s->SetInteger(integer);
  s->SetLimits(min, max);
  s->SetScale(step);
}

// Whether the leaf is animated at all, and keyed exactly at t.
HSpinner::KeyMark KeyMarkOf(JDataLeafBase* l, TimeValue t) {
  // A missing leaf, a leaf without a controller and a controller that is not animated all give
  // None, so only animated values go on to the key scan.
  Control* c = l ? l->GetController() : nullptr;
  if (!c || !c->IsAnimated()) return HSpinner::KeyMark::None;
  // The times must match exactly. With keys at 0 and 800, t = 800 gives KeyHere, while t = 799
  // gives Animated.
  for (int i = 0, n = c->NumKeys(); i < n; ++i)
    if (c->GetKeyTime(i) == t) return HSpinner::KeyMark::KeyHere;
  return HSpinner::KeyMark::Animated;
}

// The spinners passed in belong to one leaf and so to one controller, which is why the mark is
// worked out once and given to each of them. Null entries are skipped.
void MarkKeys(HSpinner* const* spins, int n, JDataLeafBase* l, TimeValue t) {
  const HSpinner::KeyMark mark = KeyMarkOf(l, t);
  for (int i = 0; i < n; ++i)
    if (spins[i]) spins[i]->SetKeyMark(mark);
}

}  // namespace

// Spinners.

JFloatSpinner::JFloatSpinner(JDataBase* item, int idBypass, int idSpin, int idEdit, float min, float max, float step)
    : JViewLeaf(item, idBypass), idSpin_(idSpin), idEdit_(idEdit), min_(min), max_(max), step_(step) {}

// Limits are kept as floats in the base class. Whole numbers up to 16777216 in either direction
// survive the cast exactly.
JIntSpinner::JIntSpinner(JDataBase* item, int idBypass, int idSpin, int idEdit, int min, int max)
    : JFloatSpinner(item, idBypass, idSpin, idEdit, static_cast<float>(min), static_cast<float>(max), 1) {
  // Early enough in the constructor body, because the flag is first read in Init, when the spinner
  // is set up.
  integer_ = true;
}

int JFloatSpinner::Init(TimeValue t) {
  JViewLeaf::Init(t);
  spin_ = Find<HSpinner>(hwndParent(), idSpin_);
  if (!spin_) return 0;
  SetUpSpinner(spin_, min_, max_, step_, integer_);
  // The edit field inside the spinner gets an id of its own only if one was given. Own accepts
  // both ids, so commands from either part reach this view.
  if (idEdit_ > 0) SetControlId(spin_->Edit(), idEdit_);
  return 1;
}

// Compares in display units, so the leaf's value goes through Shown first. The comparison is
// exact: any rounding done by the control makes the two differ. Without a spinner or a leaf the
// answer is 0.
int JFloatSpinner::Valid(TimeValue t) {
  JDataLeafBase* l = Leaf();
  return spin_ && l && spin_->GetFVal() == Shown(l->GetFValue(t));
}

// The way back from display units: Stored undoes what Shown does in UpdateView, so the two have to
// stay a matching pair.
void JFloatSpinner::UpdateData(TimeValue t, int, UINT, LPARAM) {
  if (!spin_) return;
  Write(t, Stored(spin_->GetFVal()));
  // Frozen while writing, so not re-read: the write may have set the first key or one here.
  MarkKeys(&spin_, 1, Leaf(), t);
}

// Without a leaf the number on display stays as it is, but the key mark is still refreshed and
// becomes None.
void JFloatSpinner::UpdateView(TimeValue t, ReferenceTarget*) {
  JDataLeafBase* l = Leaf();
  if (!spin_) return;
  if (l) spin_->SetValue(Shown(l->GetFValue(t)));
  MarkKeys(&spin_, 1, l, t);
}

JFloatSpinner3::JFloatSpinner3(JDataBase* item, int idBypass, const int idSpin[3], const int idEdit[3], float min,
                               float max, float step)
    : JViewLeaf(item, idBypass), min_(min), max_(max), step_(step) {
  // The ids are copied, so the caller's arrays may go away after construction. Both must hold
  // three entries.
  std::copy(idSpin, idSpin + 3, idSpin_);
  std::copy(idEdit, idEdit + 3, idEdit_);
}

JIntSpinner3::JIntSpinner3(JDataBase* item, int idBypass, const int idSpin[3], const int idEdit[3], int min, int max)
    : JFloatSpinner3(item, idBypass, idSpin, idEdit, static_cast<float>(min), static_cast<float>(max), 1) {
  integer_ = true;
}

int JFloatSpinner3::Init(TimeValue t) {
  JViewLeaf::Init(t);
  for (int i = 0; i < 3; ++i) {
    // The three components share limits, step and integer mode, and index i stands for x, y and z
    // in that order throughout the class.
    spin_[i] = Find<HSpinner>(hwndParent(), idSpin_[i]);
    if (!spin_[i]) return 0;
    SetUpSpinner(spin_[i], min_, max_, step_, integer_);
    if (idEdit_[i] > 0) SetControlId(spin_[i]->Edit(), idEdit_[i]);
  }
  return 1;
}

// The spinner and edit ids of all three components belong to this one view, so a command from any
// of them leads to one UpdateData.
int JFloatSpinner3::Own(int id) {
  for (int i = 0; i < 3; ++i)
    if (id == idSpin_[i] || id == idEdit_[i]) return 1;
  return JViewLeaf::Own(id);
}

int JFloatSpinner3::Valid(TimeValue t) {
  JDataLeafBase* l = Leaf();
  if (!l || !spin_[0]) return 0;
  Point3 v;
  l->GetValue(t, v);
  return spin_[0]->GetFVal() == Shown(v.x) && spin_[1]->GetFVal() == Shown(v.y) && spin_[2]->GetFVal() == Shown(v.z);
}

void JFloatSpinner3::UpdateData(TimeValue t, int, UINT, LPARAM) {
  if (!spin_[0]) return;
  // The leaf holds the point as one value, so a change in one spinner writes all three components,
  // read afresh from the controls.
  Point3 v(Stored(spin_[0]->GetFVal()), Stored(spin_[1]->GetFVal()), Stored(spin_[2]->GetFVal()));
  Write(t, v);
  MarkKeys(spin_, 3, Leaf(), t);
}

void JFloatSpinner3::UpdateView(TimeValue t, ReferenceTarget*) {
  JDataLeafBase* l = Leaf();
  if (!spin_[0]) return;
  // Marked before the leaf is tested, so that the marks are cleared to None when there is no leaf.
  MarkKeys(spin_, 3, l, t);
  if (!l) return;
  Point3 v;
  l->GetValue(t, v);
  spin_[0]->SetValue(Shown(v.x));
  spin_[1]->SetValue(Shown(v.y));
  spin_[2]->SetValue(Shown(v.z));
}

// Buttons.

JCheckButton::JCheckButton(JDataBase* item, int id, JViewCallback before, JViewCallback after)
    : JViewLeaf(item, -1), id_(id), before_(std::move(before)), after_(std::move(after)) {}

int JCheckButton::Init(TimeValue t) {
  JViewLeaf::Init(t);
  button_ = qobject_cast<QAbstractButton*>(Control(id_));
  // A plain push button keeps no checked state unless it is made checkable, and isChecked would
  // then stay false.
  if (button_) button_->setCheckable(true);
  return button_ != nullptr;
}

// A value counts as checked from 1 upwards: 0.5 is unchecked, 1 and 2.5 are checked. UpdateView
// uses the same threshold, and the two must agree.
int JCheckButton::Valid(TimeValue t) {
  JDataLeafBase* l = Leaf();
  return button_ && l && button_->isChecked() == (l->GetFValue(t) >= 1);
}

void JCheckButton::UpdateData(TimeValue t, int id, UINT, LPARAM) {
  // Runs before the button is read, so a callback that changes the button's state still affects
  // what is written. Both callbacks run even if no button was found.
  Call(before_, this, id);
  if (button_) Write(t, button_->isChecked() ? 1.0f : 0.0f);
  Call(after_, this, id);
}

void JCheckButton::UpdateView(TimeValue t, ReferenceTarget*) {
  if (JDataLeafBase* l = Leaf(); l && button_) button_->setChecked(l->GetFValue(t) >= 1);
}

JCustButton::JCustButton(JDataBase* item, int idBypass, int id, JViewCallback before, JViewCallback after, void* user,
                         int type, long highlight)
    : JViewLeaf(item, idBypass),
      id_(id),
      type_(type),
      highlight_(highlight),
      before_(std::move(before)),
      after_(std::move(after)),
      user_(user) {}

int JCustButton::Init(TimeValue t) {
  JViewLeaf::Init(t);
  button_ = Find<HCustButton>(hwndParent(), id_);
  if (!button_) return 0;
  button_->SetType(type_);
  button_->SetHighlightColor(highlight_);
  return 1;
}

// Only bit 0 of the leaf is the checked state, so 1 and 3 count as checked and 2 does not.
int JCustButton::Valid(TimeValue t) {
  JDataLeafBase* l = Leaf();
  return button_ && l && button_->IsChecked() == ((l->GetIValue(t) & 1) != 0);
}

void JCustButton::UpdateData(TimeValue t, int id, UINT, LPARAM) {
  Call(before_, this, id);
  // Bit 0 is the checked state and bit 1 says that the button is held down: checked and held
  // writes 3, checked and released writes 1. For other types nothing is written and only the
  // callbacks run.
  if (button_ && type_ == CBT_CHECK)
    Write(t, static_cast<float>((button_->IsChecked() ? 1 : 0) + 2 * (button_->isDown() ? 1 : 0)));
  Call(after_, this, id);
}

void JCustButton::UpdateView(TimeValue t, ReferenceTarget*) {
  if (JDataLeafBase* l = Leaf(); l && button_ && type_ == CBT_CHECK) button_->SetCheck((l->GetIValue(t) & 1) != 0);
}

JRadioButton::JRadioButton(JDataBase* item, int idBypass, std::vector<int> ids, JViewCallback callback)
    : JViewLeaf(item, idBypass), callback_(std::move(callback)) {
  // The list may end early with -1: from 101, 102, -1, 103 only 101 and 102 are kept. A button's
  // place in the list is the value it stands for.
  for (int id : ids) {
    if (id == -1) break;
    ids_.push_back(id);
  }
}

int JRadioButton::Init(TimeValue t) {
  JViewLeaf::Init(t);
  // Emptied first, so that a second Init does not list the buttons twice and shift the indices.
  buttons_.clear();
  for (int id : ids_) {
    auto* b = qobject_cast<QAbstractButton*>(Control(id));
    if (!b) return 0;
    b->setCheckable(true);
    // Qt then unchecks the other exclusive buttons of the same parent when one is checked, which
    // is why UpdateView only checks one and leaves the rest alone.
    b->setAutoExclusive(true);
    buttons_.push_back(b);
  }
  return !buttons_.empty();
}

int JRadioButton::Own(int id) {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end() || JViewLeaf::Own(id);
}

// The inner max keeps the upper bound from falling to -1 for a count of 0, since std::clamp needs
// ordered bounds. The result is then 0, which is no valid index, so callers test for an empty list
// first.
int JRadioButton::IndexFor(int value, int count) { return std::clamp(value, 0, std::max(count - 1, 0)); }

int JRadioButton::Valid(TimeValue t) {
  JDataLeafBase* l = Leaf();
  if (!l || buttons_.empty()) return 0;
  return buttons_[IndexFor(l->GetIValue(t), static_cast<int>(buttons_.size()))]->isChecked();
}

void JRadioButton::UpdateData(TimeValue t, int id, UINT, LPARAM) {
  // Stays 0 if no button is checked, so the first choice is written in that case.
  int index = 0;
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->isChecked()) index = static_cast<int>(i);
  Write(t, static_cast<float>(index));
  Call(callback_, this, id);
}

void JRadioButton::UpdateView(TimeValue t, ReferenceTarget*) {
  JDataLeafBase* l = Leaf();
  if (!l || buttons_.empty()) return;
  buttons_[IndexFor(l->GetIValue(t), static_cast<int>(buttons_.size()))]->setChecked(true);
}

JDropDownListBox::JDropDownListBox(JDataBase* item, int id, QStringList texts, JViewCallback before,
                                   JViewCallback after)
    : JViewLeaf(item, -1), id_(id), texts_(std::move(texts)), before_(std::move(before)), after_(std::move(after)) {}

int JDropDownListBox::Init(TimeValue t) {
  JViewLeaf::Init(t);
  box_ = qobject_cast<QComboBox*>(Control(id_));
  if (!box_) return 0;
  // With no texts given, the entries already in the box are kept.
  if (!texts_.isEmpty()) {
    box_->clear();
    box_->addItems(texts_);
  }
  return 1;
}

int JDropDownListBox::Valid(TimeValue t) {
  JDataLeafBase* l = Leaf();
  return box_ && l && box_->currentIndex() == l->GetIValue(t);
}

void JDropDownListBox::UpdateData(TimeValue t, int id, UINT, LPARAM) {
  Call(before_, this, id);
  // The current index is -1 while nothing is selected, and that is not written to the leaf.
  if (box_ && box_->currentIndex() >= 0) Write(t, static_cast<float>(box_->currentIndex()));
  Call(after_, this, id);
}

void JDropDownListBox::UpdateView(TimeValue t, ReferenceTarget*) {
  JDataLeafBase* l = Leaf();
  // The count is tested first because the clamp needs an upper bound of at least 0. With three
  // entries, a leaf value of 7 selects entry 2 and -1 selects entry 0.
  if (l && box_ && box_->count() > 0) box_->setCurrentIndex(std::clamp(l->GetIValue(t), 0, box_->count() - 1));
}

// Colour.

JColorSwatch::JColorSwatch(JDataBase* item, int idBypass, int id) : JViewLeaf(item, idBypass), id_(id) {}

int JColorSwatch::Init(TimeValue t) {
  JViewLeaf::Init(t);
  swatch_ = Find<HColorSwatch>(hwndParent(), id_);
  return swatch_ != nullptr;
}

namespace {
// Rounds to the nearest step and cuts off what lies outside: 0.5 gives 127.5 and so 128, 1.2 gives
// 306 and so 255.
int Byte(float channel) { return std::clamp(static_cast<int>(std::lround(channel * 255.0f)), 0, 255); }
QColor ColourOf(const Point3& v) { return QColor(Byte(v.x), Byte(v.y), Byte(v.z)); }
}  // namespace

int JColorSwatch::Valid(TimeValue t) {
  JDataLeafBase* l = Leaf();
  if (!l || !swatch_) return 0;
  Point3 v;
  l->GetValue(t, v);
  // Compared after rounding to bytes, so leaf values closer than the swatch can show do not count
  // as a difference: 0.5 and 0.501 both become 128.
  return swatch_->GetColor() == ColourOf(v);
}

void JColorSwatch::UpdateData(TimeValue t, int, UINT, LPARAM) {
  if (!swatch_) return;
  const QColor c = swatch_->GetColor();
  // Byte returns the same number for each of these quotients, so the swatch and the leaf agree
  // after the write: 128 is stored as about 0.502 and reads back as 128.
  Write(t, Point3(c.red() / 255.0f, c.green() / 255.0f, c.blue() / 255.0f));
}

void JColorSwatch::UpdateView(TimeValue t, ReferenceTarget*) {
  JDataLeafBase* l = Leaf();
  if (!l || !swatch_) return;
  Point3 v;
  l->GetValue(t, v);
  swatch_->SetColor(ColourOf(v));
}

// Text.

JEditView::JEditView(JDataBase* item, int id) : JView(item, -1), id_(id) {}

int JEditView::Init(TimeValue t) {
  JView::Init(t);
  edit_ = qobject_cast<QLineEdit*>(Control(id_));
  return edit_ != nullptr;
}

// An item that is not a blob, or no item at all, reads as an empty text.
QString JEditView::Stored() const {
  auto* blob = dynamic_cast<JBinaryData*>(Data());
  return blob ? QString::fromUtf8(blob->GetText()) : QString();
}

void JEditView::Store(const QString& text) {
  auto* blob = dynamic_cast<JBinaryData*>(Data());
  if (!blob) return;
  // Through SetValue, so the edit is undoable and the item's other views and holders hear of it.
  const QByteArray bytes = text.toUtf8();
  JMemBlock value;
  value.Copy(bytes.constData(), static_cast<unsigned int>(-1));
  // Store is given no time, so the text is set at time 0 with an unlimited interval.
  Interval valid = FOREVER;
  blob->SetValue(&value, 0, valid, CTRL_ABSOLUTE);
}

// Reading goes through the virtual Stored and writing through Store, so a derived view only
// replaces these two to edit another text.
int JEditView::Valid(TimeValue) { return edit_ && edit_->text() == Stored(); }

void JEditView::UpdateData(TimeValue, int, UINT, LPARAM) {
  if (!edit_) return;
  // Frozen while storing, so that the change this causes does not come back to the field being
  // typed in. The former state is put back rather than 0, which keeps an outer freeze in force.
  const int old = SetFreeze(1);
  Store(edit_->text());
  SetFreeze(old);
}

void JEditView::UpdateView(TimeValue, ReferenceTarget*) {
  // Set only if different, because setText moves the cursor to the end and drops the field's undo
  // history.
  if (edit_ && edit_->text() != Stored()) edit_->setText(Stored());
}

QString JEditNameView::Stored() const { return Data() ? QString::fromUtf8(Data()->GetName()) : QString(); }

void JEditNameView::Store(const QString& text) {
  // The UTF-8 bytes are a temporary that lives until the end of this statement, so the pointer is
  // good only during the call.
  if (Data()) Data()->SetName(text.toUtf8().constData());
}

// Tabs.

JTabView::JTabView(JDataBase* item, int idTab) : JViewLeaf(item, -1), idTab_(idTab) {}

// Only collects the page. Init puts the collected pages into the tab widget, so this has to be
// called before it, and the order of the calls gives the index that is stored.
void JTabView::Add(JViewChildBase* page, const QString& title) { pages_.emplace_back(page, title); }

int JTabView::Init(TimeValue t) {
  JViewLeaf::Init(t);
  tabs_ = qobject_cast<QTabWidget*>(Control(idTab_));
  if (!tabs_) return 0;
  for (auto& [page, title] : pages_) {
    page->SetNoCenter(true);
    // The page is added before InitDialog, so it already has its place in the tab widget when its
    // own controls are initialised.
    tabs_->addTab(page, title);
    if (!page->InitDialog()) return 0;
  }
  return 1;
}

void JTabView::UpdateData(TimeValue t, int, UINT, LPARAM) {
  if (tabs_ && Leaf()) Write(t, static_cast<float>(tabs_->currentIndex()));
}

void JTabView::UpdateView(TimeValue t, ReferenceTarget*) {
  JDataLeafBase* l = Leaf();
  if (!l || !tabs_ || tabs_->count() == 0) return;
  // Frozen meanwhile: the tab widget's change report is not written back.
  const int old = SetFreeze(1);
  // Clamped to the existing tabs: with three of them, a stored 5 selects the last one, index 2.
  tabs_->setCurrentIndex(std::clamp(l->GetIValue(t), 0, tabs_->count() - 1));
  SetFreeze(old);
}

// Stepping spinners.

JStepTarget::~JStepTarget() = default;

JViewFSpinner::JViewFSpinner(JDataBase* item, int idSpin, JStepTarget* target)
    : JView(item, -1), idSpin_(idSpin), target_(target) {}

int JViewFSpinner::Init(TimeValue t) {
  JView::Init(t);
  spin_ = Find<HSpinner>(hwndParent(), idSpin_);
  if (!spin_) return 0;
  // Limits lie far out on both sides of 0, so the spinner, which is put back to 0 after each
  // change, can move either way.
  SetUpSpinner(spin_, -1e6f, 1e6f, 1, true);
  spin_->SetValue(0);
  spin_->Edit()->hide();
  return 1;
}

void JViewFSpinner::UpdateData(TimeValue, int, UINT msg, LPARAM) {
  if (!spin_ || msg != CC_SPINNER_CHANGE) return;
  const float moved = spin_->GetFVal();
  // Reset before the target is told, so the next change is again measured from 0. Only the sign
  // counts: a move of 5 is still one Step(1), and a report with the value at 0 does nothing.
  spin_->SetValue(0);
  if (target_ && moved != 0) target_->Step(moved > 0 ? 1 : -1);
}

// Callbacks.

JButton::JButton(JDataBase* item, int id, Callback callback, void* user)
    : JView(item, -1), id_(id), callback_(std::move(callback)), user_(user) {}

int JButton::Init(TimeValue t) {
  JView::Init(t);
  // No pointer is kept, since the view never reads or sets the button. Only its presence is
  // checked.
  return Control(id_) != nullptr;
}

void JButton::UpdateData(TimeValue, int, UINT msg, LPARAM) {
  if (callback_) callback_(this, user_, msg);
}

void JButton::UpdateView(TimeValue, ReferenceTarget*) {
  // The same callback serves clicks and re-reads, so it has to look at the message to tell them
  // apart.
  if (callback_) callback_(this, user_, WM_PAINT);
}

void JViewFunc::UpdateView(TimeValue, ReferenceTarget* changed) {
  if (callback_ && !IsFreezed()) callback_(this, user_, changed);
}
