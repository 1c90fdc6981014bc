/*
 * Keeps a rendered gradient strip and a list of flag markers in step with one gradient. The marker
 * at index i stands for the gradient's flag i, and UpdateView rebuilds the list when the two
 * disagree. Edits made here freeze the view, change the data, restore the freeze and then refresh
 * once. For drawing, PrepareRender copies the gradient, BeginRender makes that copy current and
 * Render reads it, so the live gradient is not touched by a render. Markers need the strip's
 * window, so before Init none are built.
 */
#include "tavrin/view/grad_bar.h"

#include <QEvent>
#include <QMouseEvent>
#include <algorithm>

#include "host/hold.h"
#include "tavrin/view/flag_dialog.h"
#include "tavrin/view/flag_undo.h"
#include "tavrin/view/grad_label.h"
#include "tavrin/view/view_dialog.h"

// The strip's input: a press adds a flag and hands the drag to its marker; a move or resize of
// the strip moves the row. Installed after the image window's own filter, so it sees events first.
class JGradBarFilter : public QObject {
 public:
  explicit JGradBarFilter(JGradCtl* bar) : bar_(bar) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != bar_->Window()) return false;
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) return false;
        // Outside flag mode, or with another button also down, the left press is swallowed so that
        // the image window does not act on it.
        if (bar_->GetMode() != kJGradModeFlag || (m->buttons() & (Qt::MiddleButton | Qt::RightButton))) return true;
        // The flag added and the drag that places it are one undo step.
        holding_ = !theHold.Holding();
        if (holding_) theHold.Begin();
        drag_ = bar_->AddFlagAt(m->position().toPoint().x());
        if (drag_)
          drag_->StartDrag();
        else
          EndHold();
        return true;
      }
      case QEvent::MouseMove:
        // Markers live in the strip's parent, so x is converted first: with the strip at 10, a
        // mouse x of 25 becomes 35.
        if (drag_) drag_->DragTo(bar_->Window()->mapToParent(static_cast<QMouseEvent*>(e)->position().toPoint()).x());
        return drag_ != nullptr;
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && drag_) {
          QPointer<JFlagCtl> m = drag_;
          // Cleared before FinishDrag, so an event arriving during that call finds no drag in
          // progress.
          drag_ = nullptr;
          m->FinishDrag();
          EndHold();
          return true;
        }
        return false;
      case QEvent::Move:
      case QEvent::Resize:
        bar_->PlaceMarkers();
        bar_->UpdateMarkers(bar_->Time());
        return false;
      default:
        return false;
    }
  }

  // Closes a step left open when the bar goes away in mid-drag. It calls the bar, so the filter
  // must be deleted while the bar still exists, as Destroy does.
  ~JGradBarFilter() override { EndHold(); }

 private:
  void EndHold() {
    if (holding_) theHold.Accept(bar_->FlagActionName());
    holding_ = false;
  }

  JGradCtl* bar_;
  QPointer<JFlagCtl> drag_;
  bool holding_ = false;
};

JGradCtl::JGradCtl(int style, JFloatData* composite, int labelId)
    : style_(style), composite_(composite), labelId_(labelId) {}

// Gives null when the child is not a gradient. Remembering the node and index is what lets Replace
// later swap the gradient inside the tree.
JGradCtl* JGradCtl::Create(JDataNode* node, int childIndex, int, int id, int style, JFloatData* composite,
                           int labelId) {
  auto* grad = node ? dynamic_cast<JGradCtlData*>((*node)(childIndex)) : nullptr;
  if (!grad) return nullptr;
  auto* bar = new JGradCtl(style, composite, labelId);
  // The gradient is the view's main item, the mix leaf the next.
  bar->Setup(nullptr, grad, 0, id);
  bar->node_ = node;
  bar->childIndex_ = childIndex;
  if (composite) bar->AddData(composite);
  return bar;
}

JGradCtl* JGradCtl::Create(JGradCtlData* data, int id, int style, JFloatData* composite, int labelId) {
  if (!data) return nullptr;
  auto* bar = new JGradCtl(style, composite, labelId);
  bar->Setup(nullptr, data, 0, id);
  if (composite) bar->AddData(composite);
  return bar;
}

JGradCtl::~JGradCtl() { Destroy(); }

// Null when nothing is bound or item 0 is not a gradient, so callers test the result.
JGradCtlData* JGradCtl::Data() const { return dynamic_cast<JGradCtlData*>(GetData(0)); }

void JGradCtl::Set(JDataNode* node, int childIndex, int, JFloatData* composite) {
  auto* grad = node ? dynamic_cast<JGradCtlData*>((*node)(childIndex)) : nullptr;
  // Without a gradient the old node is forgotten too, so Replace cannot write into it.
  node_ = grad ? node : nullptr;
  childIndex_ = grad ? childIndex : -1;
  Set(grad, composite);
}

void JGradCtl::Set(JGradCtlData* data, JFloatData* composite) {
  // The dialog and the markers refer to flags of the old gradient, so they go before the data
  // changes.
  CloseFlagDialog();
  DeleteAll();
  SetData(data, 0);
  if (composite_ != composite) {
    // Item 1 is the mix leaf; the old leaf is taken out before the new one goes in, and an
    // unchanged leaf is left alone.
    if (composite_) SetData(nullptr, 1);
    composite_ = composite;
    if (composite) SetData(composite, 1);
  }
  if (Window()) CreateAll();
  UpdateView(Time(), nullptr);
}

int JGradCtl::Init(TimeValue t) {
  // The strip's menu is the bar's, not the image window's resolution menu.
  Extensions().AddExtProperty(JProp_ViewWnd_NoResMenu(), 1);
  SetImageCallback(&JGradCtl::Render, this);
  SetUpdateFlags(kUpdateThread);
  if (!JViewWnd::Init(t)) return 0;
  if (labelId_ > 0) label_ = qobject_cast<JGradCtlLabel*>(Control(labelId_));
  if (label_) label_->SetFontHeight(fontHeight_);
  // A second Init must not install a second filter, which would add two flags for one press.
  if (!input_) {
    input_ = new JGradBarFilter(this);
    Window()->installEventFilter(input_);
  }
  PlaceMarkers();
  CreateAll();
  return 1;
}

// The destructor calls this as well, so the pointers freed here are set to null and a repeated
// call finds nothing left to free.
void JGradCtl::Destroy() {
  CloseFlagDialog();
  DeleteAll();
  if (input_) {
    if (Window()) Window()->removeEventFilter(input_);
    delete input_;
    input_ = nullptr;
  }
  JViewWnd::Destroy();
  {
    std::lock_guard lock(ThreadLock());
    pending_ = JTreeSnapshot();
    rendering_ = JTreeSnapshot();
  }
  // A gradient that something else still refers to is left alive; the bar just forgets it.
  if (owned_ && owned_->NumDependents() == 0) owned_->DeleteMe();
  owned_ = nullptr;
}

// ---- rendering

void JGradCtl::PrepareRender(TimeValue) {
  // The render reads a copy: the user edits the gradient meanwhile.
  JTreeSnapshot copy(Data());
  // The copy is made before the lock is taken, so the lock is held only for the move.
  std::lock_guard lock(ThreadLock());
  pending_ = std::move(copy);
}

void JGradCtl::BeginRender() {
  // With no newer copy waiting, rendering_ stays as it is and the last gradient is drawn again.
  if (pending_.Tree()) rendering_ = std::move(pending_);
}

int JGradCtl::Render(BMM_Color_24* out, void* user, TimeValue t, int width, int height, float aspect, HWND) {
  auto* bar = static_cast<JGradCtl*>(user);
  JGradCtlData* grad = bar ? bar->rendering_.As<JGradCtlData>() : nullptr;
  return JGradCtlRender(grad, out, t, width, height, aspect, bar ? bar->style_ : 0);
}

void JGradCtl::UpdateView(TimeValue t, ReferenceTarget* changed) {
  // The edits in this class rely on this: while frozen, a change message cannot rebuild the
  // markers halfway through an operation.
  if (IsFreezed()) return;
  JViewWnd::UpdateView(t, changed);
  // The flags changed behind the bar (undo, a load): the markers follow.
  if (!MarkersMatch()) {
    DeleteAll();
    CreateAll();
  }
  UpdateMarkers(t);
  UpdateLabels();
}

// ---- markers

void JGradCtl::PlaceMarkers() {
  QWidget* strip = Window();
  if (!strip) return;
  // The row spans the image's pixels, so a marker stands over the pixel its position renders.
  const QRect r = ImageRect().translated(strip->pos());
  const QRect g = strip->geometry();
  // Left edge and width come from the image, top and height from the strip. The width is kept at 1
  // or more even when the image is empty.
  row_ = JFlagRowOf(r.x(), g.y(), std::max(r.width(), 1), g.height());
  for (auto& m : markers_)
    if (m) m->SetRow(row_);
}

void JGradCtl::UpdateMarkers(TimeValue t) {
  for (auto& m : markers_)
    if (m) m->UpdateView(t);
}

// Compares flag pointers in order, not just counts, so one flag swapped for another is noticed. A
// marker that Qt has already deleted reads as null and also forces a rebuild.
bool JGradCtl::MarkersMatch() {
  JGradCtlData* grad = Data();
  const int n = grad ? grad->GetFlagCount() : 0;
  if (n != NumMarkers()) return false;
  for (int i = 0; i < n; ++i)
    if (!markers_[i] || markers_[i]->Flag() != grad->GetFlag(i)) return false;
  return true;
}

JFlagCtl* JGradCtl::Marker(int i) const { return i >= 0 && i < NumMarkers() ? markers_[i].data() : nullptr; }

void JGradCtl::CloseFlagDialog() {
  // Only when it shows a flag of this bar: another bar's flag stays in it.
  JFlagCtlDlg* dlg = JFlagCtlDlg::Instance();
  if (dlg && dlg->Marker() && IndexOf(dlg->Marker()) >= 0) dlg->Destroy();
}

int JGradCtl::IndexOf(JFlagCtl* flag) const {
  for (int i = 0; i < NumMarkers(); ++i)
    if (markers_[i] == flag) return i;
  return -1;
}

// Appends to markers_, so the list must be empty: DeleteAll comes first except on the initial
// build.
void JGradCtl::CreateAll() {
  JGradCtlData* grad = Data();
  QWidget* strip = Window();
  if (!grad || !strip || !strip->parentWidget()) return;
  PlaceMarkers();
  highest_ = JHighestFlagNumber(grad);
  for (int i = 0, n = grad->GetFlagCount(); i < n; ++i) {
    JFlagCtlData* flag = grad->GetFlag(i);
    if (!flag) {
      // An empty slot keeps the later markers at the same index as their flags.
      markers_.emplace_back();
      continue;
    }
    int style = style_;
    // Flags 0 and 1 get the fixed style and have their position leaf bypassed in the tree; flag 2
    // onwards keep the bar's plain style.
    if (i < 2) {
      style |= kJFlagStyleFixed;
      if (JPercentData* pos = flag->GetPositionData()) {
        BypassTree(pos, 1);
        pos->SetBypassTreeMask(1);
      }
    }
    markers_.emplace_back(JFlagCtl::Create(strip->parentWidget(), flag, i, style, kJFlagMarkerWidth,
                                           kJFlagMarkerHeight, row_, this));
  }
  // With three markers an active index of 4 becomes 2; with none it becomes 0, and Marker(0) then
  // gives null.
  active_ = std::clamp(active_, 0, std::max(NumMarkers() - 1, 0));
  ApplyMode(grad->GetMode());
  UpdateMarkers(Time());
  // A rebuild in flag mode goes back to the first marker, whichever was active before.
  if (GetMode() == kJGradModeFlag && Marker(0)) active_ = 0;
}

void JGradCtl::DeleteAll() {
  for (auto& m : markers_)
    if (m) m->DestroyFlag();
  markers_.clear();
}

// ---- mode, colour, composite

int JGradCtl::GetMode() {
  JGradCtlData* grad = Data();
  return grad ? grad->GetMode() : kJGradModeFlag;
}

void JGradCtl::SetMode(int mode) {
  JGradCtlData* grad = Data();
  if (!grad) return;
  // A valid mode that is already set is not written again. A value out of range is passed to the
  // gradient, and the mode it ends up with is read back below.
  if (mode != grad->GetMode() || mode < kJGradModeFlag || mode > kJGradModeBitmap) {
    // SetFreeze returns the former state, and restoring that instead of 0 keeps an outer freeze in
    // force.
    const int old = SetFreeze(1);
    grad->SetMode(mode);
    SetFreeze(old);
  }
  ApplyMode(grad->GetMode());
  if (!IsFreezed()) JViewWnd::UpdateView(Time(), nullptr);
}

void JGradCtl::ApplyMode(int mode) {
  if (mode != kJGradModeFlag) CloseFlagDialog();
  // Markers are hidden, not destroyed, so returning to flag mode needs no rebuild.
  for (auto& m : markers_)
    if (m) m->setVisible(mode == kJGradModeFlag);
  if (JFlagCtl* a = Marker(active_)) a->update();
  UpdateLabels();
}

int JGradCtl::GetColor(Point3& colour, float pos, TimeValue t) {
  JGradCtlData* grad = Data();
  return grad ? grad->GetColor(colour, pos, t) : 0;
}

int JGradCtl::GetCompositeValue() {
  if (!composite_) return -1;
  return std::clamp(composite_->GetIValue(0), 0, 4);
}

void JGradCtl::SetCompositeValue(int value) {
  if (!composite_) return;
  const int old = SetFreeze(1);
  composite_->SetValue(0, static_cast<float>(std::clamp(value, 0, 4)));
  SetFreeze(old);
  UpdateLabels();
}

void JGradCtl::SetFontHeight(int h) {
  // Zero or a negative height falls back to 8. The value is kept because the label is not found
  // until Init.
  fontHeight_ = h > 0 ? h : 8;
  if (label_) label_->SetFontHeight(fontHeight_);
}

void JGradCtl::UpdateLabels() {
  if (!label_) return;
  label_->SetText(QString::fromStdString(JGradLabelText(Data(), active_, Time(), style_, GetCompositeValue())));
}

// ---- the markers' requests

int JGradCtl::MayDelete(JFlagCtl*) { return JGradMayDelete(Data()); }

void JGradCtl::Delete(JFlagCtl* flag) {
  JGradCtlData* grad = Data();
  const int i = IndexOf(flag);
  if (!grad || i < 0 || !JGradMayDelete(grad)) return;
  if (JFlagCtlDlg* dlg = JFlagCtlDlg::Instance(); dlg && dlg->Marker() == flag) dlg->Destroy();
  // The active marker moves to the flag before the one deleted (from the first to the last).
  const int n = NumMarkers();
  // With five markers, deleting 2 gives 1. Deleting 0 gives 4, which is past the end once one is
  // gone, so it drops to 3, the new last.
  int next = (i + n - 1) % n;
  if (next > i) --next;
  // The marker leaves the list along with its flag, so the update in Notify finds both lists equal
  // and does not rebuild.
  markers_.erase(markers_.begin() + i);
  flag->DestroyFlag();
  const int old = SetFreeze(1);
  JDeleteFlagUndoable(grad, i, FlagActionName());
  SetFreeze(old);
  // Set before Notify, whose label update reads it.
  active_ = next;
  Notify();
  highest_ = JHighestFlagNumber(grad);
  if (JFlagCtl* a = Marker(active_)) a->Activate();
}

JFlagCtl* JGradCtl::Next(JFlagCtl* flag) {
  const int n = NumMarkers();
  if (n == 0) return nullptr;
  int i = IndexOf(flag);
  // A null or unknown flag means stepping from the active marker, which is how Step uses this.
  if (i < 0) i = active_;
  // Wraps round: of three markers, 2 is followed by 0. A single marker is simply activated again.
  if (n > 1) active_ = (i + 1) % n;
  JFlagCtl* m = Marker(active_);
  if (m) m->Activate();
  return m;
}

JFlagCtl* JGradCtl::Prev(JFlagCtl* flag) {
  const int n = NumMarkers();
  if (n == 0) return nullptr;
  int i = IndexOf(flag);
  if (i < 0) i = active_;
  // Adding n before the remainder avoids a negative index: with three markers, 0 goes to 2.
  if (n > 1) active_ = (i + n - 1) % n;
  JFlagCtl* m = Marker(active_);
  if (m) m->Activate();
  return m;
}

void JGradCtl::Step(int direction) {
  if (direction > 0)
    Next(nullptr);
  else
    Prev(nullptr);
}

void JGradCtl::Active(JFlagCtl* flag) {
  const int i = IndexOf(flag);
  if (i < 0) return;
  active_ = i;
  // Every marker is repainted, since the one that was active before must change its look too.
  for (auto& m : markers_)
    if (m) m->update();
  UpdateLabels();
}

int JGradCtl::IsActive(JFlagCtl* flag) { return IndexOf(flag) == active_ && active_ >= 0; }

void JGradCtl::FlagChanged(JFlagCtl*) { UpdateLabels(); }

const char* JGradCtl::FlagActionName() { return Parent() ? Parent()->ActionName() : "Parameter Change"; }

void JGradCtl::Notify() {
  JGradCtlData* grad = Data();
  if (!grad) return;
  // The gradient's dependents (its effect's node and their views), and the bar itself, which
  // hears of changes below the gradient only.
  grad->JNotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  UpdateView(Time(), grad);
}

JFlagCtl* JGradCtl::AddFlagAt(int x) {
  JGradCtlData* grad = Data();
  QWidget* strip = Window();
  if (!grad || !strip || grad->GetMode() != kJGradModeFlag) return nullptr;
  const TimeValue t = Time();
  const int old = SetFreeze(1);
  // The row is in the parent's coordinates, so the strip's own x is added. highest_ goes up only
  // after the flag exists, so a refused flag uses up no number.
  const int index = JAddGradFlag(grad, JFlagRowPosition(row_, strip->x() + x), t, highest_ + 1);
  SetFreeze(old);
  if (index < 0) return nullptr;
  JRecordFlagAdded(grad, grad->GetFlag(index), FlagActionName());
  ++highest_;
  JFlagCtl* m = JFlagCtl::Create(strip->parentWidget(), grad->GetFlag(index), index, style_, kJFlagMarkerWidth,
                                 kJFlagMarkerHeight, row_, this);
  if (!m) return nullptr;
  while (NumMarkers() < index) markers_.emplace_back();
  // The marker must be in the list before Notify; otherwise the update would see a mismatch,
  // rebuild all markers and delete the one the caller is about to drag.
  markers_.emplace_back(m);
  m->UpdateView(t);
  m->show();
  m->Activate();
  Notify();
  return m;
}
