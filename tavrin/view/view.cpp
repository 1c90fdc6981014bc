/*
 * Keeps a dialog control and the tree items it shows in step, in both directions. Items are
 * registered with AddView and released with DelView, so that the tree can call back UpdateView,
 * which re-reads the control at the dialog's time. The freeze flag breaks the loop: while it is
 * set that callback does nothing, and Writing sets it around a leaf's own write. A view starts
 * frozen, so item changes show only after SetFreeze(0).
 */
#include "tavrin/view/view.h"

#include <algorithm>

#include "host/anim_time.h"
#include "host/qt/custbutton.h"
#include "host/report.h"
#include "tavrin/data/hosttime.h"
#include "tavrin/view/view_dialog.h"
#include "tavrin/view/winproc.h"

JView::JView(JDataBase* item, int idBypass) : idBypass_(idBypass) {
  if (item) AddData(item);
}

JView::~JView() { ClearData(); }

void JView::Destroy() { ClearData(); }

int JView::Init(TimeValue) {
  bypassBtn_ = idBypass_ > 0 ? qobject_cast<HCustButton*>(Control(idBypass_)) : nullptr;
  InitBypassCtl();
  return 1;
}

void JView::InitBypassCtl() {
  if (bypassBtn_) MakeTrackViewToggle(bypassBtn_);
}

// Check and flag are opposites: a checked toggle stores 0, an unchecked one 1, and
// UpdateBypassTreeView applies the same inversion on the way back.
void JView::UpdateBypassTreeData() {
  if (bypassBtn_ && Data()) Data()->SetBypassTree(bypassBtn_->IsChecked() ? 0 : 1, this);
}

void JView::UpdateBypassTreeView(int flag) {
  if (bypassBtn_) bypassBtn_->SetCheck(flag == 0);
}

void JView::Activate(int flag) {
  for (int id : {idBypass_})
    if (QWidget* w = id > 0 ? Control(id) : nullptr) w->setEnabled(flag != 0);
}

void JView::EnableBypassCtl(int flag) {
  if (bypassBtn_) bypassBtn_->setEnabled(flag != 0);
}

TimeValue JView::Time() const { return dlg_ ? dlg_->GetTime() : GetTime(); }

void JView::UpdateView(ReferenceTarget* changed) {
  if (!freeze_) UpdateView(Time(), changed);
}

// Empties the slot rather than erasing it, so the indexes of the other items stay put. DelView is
// not called, unlike in the overload without an argument.
void JView::ClearData(JDataBase* item) {
  auto it = std::find(data_.begin(), data_.end(), item);
  if (it != data_.end()) *it = nullptr;
}

void JView::Setup(JDataBase* item, int idBypass) {
  idBypass_ = idBypass;
  SetData(item, 0);
}

void JView::Set(JDataBase* item, TimeValue t) {
  SetData(item, 0);
  if (item && Data()) UpdateBypassTreeView(Data()->GetBypassTree());
  if (!freeze_) UpdateView(t, nullptr);
}

void JView::AddData(JDataBase* item) {
  data_.push_back(item);
  if (item) item->AddView(this);
}

// Registration follows the list as it stands after the change: with {A, A}, putting B in slot 0
// gives {B, A}, so A stays registered and B, now counted once, is added. An index past the end
// fills the gap with nulls; a negative one is ignored.
void JView::SetData(JDataBase* item, int index) {
  if (index < 0) return;
  if (static_cast<std::size_t>(index) >= data_.size()) data_.resize(index + 1, nullptr);
  if (data_[index] == item) return;
  // An item listed twice keeps its registration while it is still listed.
  JDataBase* old = data_[index];
  data_[index] = item;
  if (old && std::find(data_.begin(), data_.end(), old) == data_.end()) old->DelView(this);
  if (item && std::count(data_.begin(), data_.end(), item) == 1) item->AddView(this);
}

void JView::ReplaceData(JDataBase* from, JDataBase* to) {
  for (std::size_t i = 0; i < data_.size(); ++i)
    if (data_[i] == from) SetData(to, static_cast<int>(i));
}

void JView::ClearData() {
  std::vector<JDataBase*> items;
  // The list is emptied first, so nothing is listed while DelView runs; sorting and unique give an
  // item listed twice a single DelView.
  items.swap(data_);
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  for (JDataBase* d : items)
    if (d) d->DelView(this);
}

JDataBase* JView::GetData(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < data_.size() ? data_[index] : nullptr;
}

JData* JView::Data() const { return dynamic_cast<JData*>(GetData(0)); }

QWidget* JView::hwndParent() const { return dlg_; }

QWidget* JView::Control(int id) const { return FindControl(hwndParent(), id); }

float JViewLeaf::Shown(float stored) const {
  JDataLeafBase* l = Leaf();
  ParamDimension* dim = l ? l->GetParamDimension(0) : nullptr;
  return dim ? dim->Convert(stored) : stored;
}

float JViewLeaf::Stored(float shown) const {
  JDataLeafBase* l = Leaf();
  ParamDimension* dim = l ? l->GetParamDimension(0) : nullptr;
  return dim ? dim->UnConvert(shown) : shown;
}

template <class F>
void JViewLeaf::Writing(F&& write) {
  JDataLeafBase* l = Leaf();
  if (!l) return;
  const bool unkeyed = idBypass_ <= 0 && Animating();
  if (unkeyed) AnimateOff();
  const int old = SetFreeze(1);
  write(l);
  SetFreeze(old);
  if (unkeyed) AnimateOn();
}

namespace {
// The first key away from the sequence's start keeps the old value at the start, as keyframing
// hosts do: one key alone would make the new value hold at every time.
template <class V>
void KeyOldValueAtStart(JDataLeafBase* l, TimeValue t) {
  Control* c = l->GetController();
  const TimeValue start = GetAnimStart();
  if (!Animating() || !c || c->NumKeys() > 0 || t == start) return;
  V old{};
  // Read before Write stores the new value: with 2 held and no keys, writing 5 at t puts 2 at the
  // start and then 5 at t.
  l->GetValue(t, old);
  l->SetValue(start, old);
}
}  // namespace

void JViewLeaf::Write(TimeValue t, float stored) {
  Writing([&](JDataLeafBase* l) {
    KeyOldValueAtStart<float>(l, t);
    l->SetValue(t, stored);
  });
}

void JViewLeaf::Write(TimeValue t, Point3 stored) {
  Writing([&](JDataLeafBase* l) {
    KeyOldValueAtStart<Point3>(l, t);
    l->SetValue(t, stored);
  });
}
