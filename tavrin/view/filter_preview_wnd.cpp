/*
 * Renders a live preview of a filter, with secondary windows that can draw on the same queue frame
 * and a button that forces a refresh. PrepareRender gathers what a render needs into a Job: a
 * clone of the filter, the switches and shared bitmaps. BeginRender takes hold of that job, the
 * static image callback draws from it, and EndRender lets it go, so edits to the live filter do
 * not reach a running render. The primary window keeps one queue frame with its time, and updates
 * its secondaries when a frame arrives or the queue is switched off. ThreadLock guards the kept
 * frame and the replacement of the pending job.
 */
#include "tavrin/view/filter_preview_wnd.h"

#include <QAbstractButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/anim_time.h"
#include "tavrin/data/classdesc.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/sharing.h"
#include "tavrin/filter/bitmap_util.h"
#include "tavrin/view/progress_dialog.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_dialog.h"

namespace {

// A filter of the class of `from` over a clone of its tree: what a render thread may read.
JFilterBase* CloneFilter(JFilterBase* from) {
  // The class descriptor makes a new filter, and Release hands it the snapshot's tree. Null comes
  // back for a null filter, a class that makes no JFilterBase, or a tree that could not be copied;
  // in the last case the unfinished copy is released.
  JClassDescBase* cd = from ? from->GetCD() : nullptr;
  auto* copy = cd ? dynamic_cast<JFilterBase*>(cd->Create(0)) : nullptr;
  if (!copy) return nullptr;
  JTreeSnapshot snap(from->Data());
  if (!snap.Tree()) {
    copy->DeleteThis();
    return nullptr;
  }
  copy->SetData(snap.Release(), 1);
  return copy;
}

// none is the answer for a missing or non-leaf item, so callers choose the default: a preview
// without an on/off item counts as on, one without a queue item as off.
float LeafAt(JDataBase* item, TimeValue t, float none) {
  auto* leaf = dynamic_cast<JDataLeafBase*>(item);
  return leaf ? leaf->GetFValue(t) : none;
}

void ZeroFill(BMM_Color_24* out, int w, int h) { std::fill(out, out + static_cast<size_t>(w) * h, BMM_Color_24{}); }

// The filtered frame into the preview: fitted when it has the preview's size, else centred on
// black (a frame of another shape keeps its proportions).
int CopyOut(BMM_Color_24* out, int w, int h, Bitmap* frame) {
  return frame->Width() == w && frame->Height() == h ? JCopyFit(out, w, h, frame) : JCopy(out, w, h, frame);
}

}  // namespace

// r is the output's proportion measured against 4:3, rounded to hundredths. A 640 by 480 output
// with aspect 1 gives 1.0 and fills w by h; 1920 by 1080 gives 1.33, so 200 by 150 becomes 200 by
// 112. A ratio below 1 narrows the width instead. Output values of zero or less keep the full
// size, and neither side falls below 1.
void JPreviewFrameSize(int w, int h, int outW, int outH, float outAspect, int* frameW, int* frameH) {
  double r = 1.0;
  if (outW > 0 && outH > 0 && outAspect > 0)
    r = std::round(static_cast<double>(outW) * outAspect / outH * 75.0) * 0.01;
  int fw = w, fh = h;
  if (r >= 1.0)
    fh = static_cast<int>(h / r);
  else
    fw = static_cast<int>(r * w);
  *frameW = std::max(1, fw);
  *frameH = std::max(1, fh);
}

struct JFilterPreviewWnd::Job {
  JFilterBase* filter = nullptr;  // the clone
  std::shared_ptr<const SceneNodes> scene;
  int on = 1;
  JPreviewSettings out;
  std::shared_ptr<Bitmap> queue, queueFg;
  JDefaultBackFunc back = nullptr;
  ~Job() {
    if (filter) filter->DeleteThis();
  }
};

JFilterPreviewWnd::JFilterPreviewWnd() = default;

JFilterPreviewWnd::~JFilterPreviewWnd() { Destroy(); }

JFilterPreviewWnd* JFilterPreviewWnd::Create(JFilterBase* filter, JDataBase* data, int id, JDataBase* onOff,
                                             JDataBase* rqOnOff) {
  auto* w = new JFilterPreviewWnd;
  w->Setup(nullptr, nullptr, 0, id);
  w->filter_ = filter;
  w->Set(data, 0, onOff, rqOnOff);
  w->SetImageCallback(&JFilterPreviewWnd::JFilterPreviewFunc, w);
  return w;
}

void JFilterPreviewWnd::Set(JDataBase* data, int subIndex, JDataBase* onOff, JDataBase* rqOnOff) {
  SetData(data, subIndex);
  SetData(onOff, 1);
  SetData(rqOnOff, 2);
}

int JFilterPreviewWnd::GetOnOff() { return LeafAt(GetData(1), Time(), 1.0f) != 0.0f; }

QString JFilterPreviewWnd::Caption() { return GetOnOff() ? QString() : QStringLiteral("Preview is off: press Preview"); }
int JFilterPreviewWnd::GetRQOnOff() { return LeafAt(GetData(2), Time(), 0.0f) != 0.0f; }

JDefaultBackFunc JFilterPreviewWnd::SetDefaultBack(JDefaultBackFunc callback) {
  const JDefaultBackFunc old = back_;
  back_ = callback;
  return old;
}

std::shared_ptr<Bitmap> JFilterPreviewWnd::QueueFrame() const {
  std::lock_guard lock(ThreadLock());
  return queue_;
}

TimeValue JFilterPreviewWnd::QueueTime() const {
  std::lock_guard lock(ThreadLock());
  return queueTime_;
}

void JFilterPreviewWnd::ForgetQueueFrame() {
  // The bitmaps are swapped into locals declared outside the locked block, so they are released
  // after the lock is gone. A time of -1 means that no frame is kept.
  std::shared_ptr<Bitmap> frame, fg;
  {
    std::lock_guard lock(ThreadLock());
    frame.swap(queue_);
    fg.swap(queueFg_);
    queueTime_ = -1;
  }
}

// Dropping the frame first makes the next PrepareRender ask for a new one even at an unchanged
// time, provided the preview and the queue are switched on.
void JFilterPreviewWnd::FullUpdate(TimeValue t) {
  ForgetQueueFrame();
  UpdateView(t, nullptr);
}

void JFilterPreviewWnd::SetResolution(JDataBase* data, int level, int noFit) {
  JViewWnd::SetResolution(data, level, noFit);
  ForgetQueueFrame();
}

void JFilterPreviewWnd::AddSecondary(JFilterSecondaryPreviewWnd* wnd) {
  if (wnd && std::find(secondaries_.begin(), secondaries_.end(), wnd) == secondaries_.end()) secondaries_.push_back(wnd);
}

void JFilterPreviewWnd::RemoveSecondary(JFilterSecondaryPreviewWnd* wnd) {
  secondaries_.erase(std::remove(secondaries_.begin(), secondaries_.end(), wnd), secondaries_.end());
}

void JFilterPreviewWnd::UpdateSecondaries(TimeValue t) {
  // Updating a window may change the list, so the loop walks a copy and looks each pointer up in
  // the live list before using it. An exception from one window is swallowed so that the rest are
  // still updated.
  const std::vector<JFilterSecondaryPreviewWnd*> list = secondaries_;
  for (JFilterSecondaryPreviewWnd* s : list) {
    if (std::find(secondaries_.begin(), secondaries_.end(), s) == secondaries_.end()) continue;
    if (!s->Window() || s->IsFreezed()) continue;
    try {
      s->UpdateView(t, nullptr);
    } catch (...) {
    }
  }
}

void JFilterPreviewWnd::Destroy() {
  JViewWnd::Destroy();
  for (JFilterSecondaryPreviewWnd* s : secondaries_) s->ForgetPrimary();
  secondaries_.clear();
  ForgetQueueFrame();
  std::lock_guard lock(ThreadLock());
  pendingJob_.reset();
}

void JFilterPreviewWnd::FetchQueueFrame(TimeValue t, int frameW, int frameH, float aspect) {
  // The host renders its queue on this thread (with events running meanwhile); a change that
  // arrives then renders with what is kept, and asks for no second frame.
  fetching_ = true;
  JProgressDlg progress;
  const bool open = progress.Create(hwndParent()) != 0;
  if (open) progress.setWindowTitle(QString::fromUtf8(filter_->GetFilterDescription()) + QStringLiteral(" in progress..."));
  filter_->SetHostPreview(1);
  Bitmap *bm = nullptr, *fg = nullptr;
  const bool wantsFg = (filter_->GetFilterCapabilities() & 256) != 0;
  filter_->CreatePreview(open ? static_cast<HWND>(&progress) : static_cast<HWND>(this), &bm, t, frameW, frameH, aspect,
                         wantsFg ? &fg : nullptr, 2);
  filter_->SetHostPreview(0);
  if (open) progress.Destroy();
  fetching_ = false;
  // A foreground that came alone is released, and the kept time stays as it was, so a later
  // PrepareRender can try again.
  if (!bm) {
    if (fg) fg->DeleteThis();
    return;
  }
  auto del = [](Bitmap* b) { b->DeleteThis(); };
  {
    std::lock_guard lock(ThreadLock());
    queue_ = std::shared_ptr<Bitmap>(bm, del);
    queueFg_ = fg ? std::shared_ptr<Bitmap>(fg, del) : nullptr;
    queueTime_ = t;
  }
  // Called outside the lock, because the secondaries get the frame through QueueFrame, which locks
  // as well.
  UpdateSecondaries(t);
}

void JFilterPreviewWnd::PrepareRender(TimeValue t) {
  auto job = std::make_shared<Job>();
  job->on = LeafAt(GetData(1), t, 1.0f) != 0.0f;
  const int rq = LeafAt(GetData(2), t, 0.0f) != 0.0f;
  job->back = back_;
  if (filter_ && job->on) {
    job->out = ReadPreviewSettings(filter_->Data());
    job->filter = CloneFilter(filter_);
    job->scene = GetCOREInterface()->SceneSnapshot();
    // With the queue switched off, a frame still kept is dropped and the secondaries are updated
    // once; afterwards the time is -1 and this is skipped.
    if (!rq) {
      if (QueueTime() != -1) {
        ForgetQueueFrame();
        UpdateSecondaries(t);
      }
    } else if (!fetching_ && QueueTime() != t) {
      // None kept, or one of another time: the queue's frame at this time, at the frame's size.
      int level = 0, noFit = 0;
      GetResolution(nullptr, level, noFit);
      // Levels 0, 1 and 2 divide the size by 1, 2 and 4, and higher levels stay at 4. The division
      // rounds up: 201 pixels at level 1 give (201 + 1) / 2 = 101.
      const int shrink = 1 << std::min(level, 2);
      const QRect r = ImageRect();
      int fw = 0, fh = 0;
      JPreviewFrameSize((r.width() + shrink - 1) / shrink, (r.height() + shrink - 1) / shrink, job->out.width,
                        job->out.height, job->out.aspect, &fw, &fh);
      ForgetQueueFrame();
      if (r.width() > 0 && r.height() > 0) FetchQueueFrame(t, fw, fh, Aspect());
    }
  }
  // Read only after a possible fetch, so that the job gets the new frame. The job's own references
  // keep the bitmaps alive if they are forgotten during the render.
  std::lock_guard lock(ThreadLock());
  if (job->on && rq) {
    job->queue = queue_;
    job->queueFg = queueFg_;
  }
  pendingJob_ = std::move(job);
}

// Takes a second reference, so a PrepareRender that runs during the render replaces pendingJob_
// without destroying the job in use.
void JFilterPreviewWnd::BeginRender() { job_ = pendingJob_; }

void JFilterPreviewWnd::EndRender() { job_.reset(); }

int JFilterPreviewWnd::JFilterPreviewFunc(BMM_Color_24* out, void* user, TimeValue t, int w, int h, float aspect,
                                          HWND window) {
  auto* self = static_cast<JFilterPreviewWnd*>(user);
  Job* job = self ? self->job_.get() : nullptr;
  if (!job || !job->on) {
    ZeroFill(out, w, h);
    return 1;
  }
  JFilterBase* f = job->filter;
  if (!f) return 0;
  int fw = 0, fh = 0;
  JPreviewFrameSize(w, h, job->out.width, job->out.height, job->out.aspect, &fw, &fh);
  Bitmap* frame = nullptr;
  JCreateBitmap(frame, fw, fh, aspect);
  if (!frame) return 0;
  if (job->queue) {
    frame->CreateChannels(job->queue->ChannelsPresent());
    JCopyFit(frame, job->queue.get(), job->queue->ChannelsPresent() | JCOPY_RENDER_INFO);
  } else if (!job->back || !job->back(frame, f, t)) {
    JFillDefault(frame);
  }
  const ScenePin pin(job->scene);
  ImageFilterInfo info;
  const int tpf = GetTicksPerFrame();
  // The range covers just the frame that contains t; at 160 ticks per frame, t = 480 gives frame
  // 3.
  const int current = tpf > 0 ? t / tpf : 0;
  info.QueueRange.SetFirst(current);
  info.QueueRange.SetLast(current);
  info.QueueRange.SetCurrent(current);
  f->SetFilterInfo(&info);
  f->SetSource(frame);
  f->SetForeground(job->queueFg.get());
  f->SetPreviewFlags(1);
  const int ok = f->Render(window);
  f->SetPreviewFlags(0);
  if (ok) CopyOut(out, w, h, frame);
  // The clone was given pointers to the local info and to frame, so they are cleared before both
  // go away. A failed render passes through here too, without CopyOut having run.
  f->SetSource(nullptr);
  f->SetForeground(nullptr);
  f->SetFilterInfo(nullptr);
  JDeleteBitmap(frame);
  return ok;
}

// Secondary windows.

struct JFilterSecondaryPreviewWnd::Job {
  JFilterBase* filter = nullptr;  // a clone of the primary's, for the default background
  int on = 1;
  std::shared_ptr<Bitmap> queue;
  JDefaultBackFunc back = nullptr;
  ~Job() {
    if (filter) filter->DeleteThis();
  }
};

JFilterSecondaryPreviewWnd::JFilterSecondaryPreviewWnd() = default;

JFilterSecondaryPreviewWnd::~JFilterSecondaryPreviewWnd() { Destroy(); }

JFilterSecondaryPreviewWnd* JFilterSecondaryPreviewWnd::Create(JFilterPreviewWnd* primary, JDataBase* data, int id,
                                                               JSecondaryDrawFunc draw, void* user, JDataBase* onOff) {
  auto* w = new JFilterSecondaryPreviewWnd;
  w->Setup(nullptr, nullptr, 0, id);
  w->primary_ = primary;
  w->draw_ = draw;
  w->drawUser_ = user;
  w->Set(data, 0, onOff);
  w->SetImageCallback(&JFilterSecondaryPreviewWnd::JFilterSecondaryPreviewFunc, w);
  if (primary) primary->AddSecondary(w);
  return w;
}

void JFilterSecondaryPreviewWnd::Set(JDataBase* data, int subIndex, JDataBase* onOff) {
  SetData(data, subIndex);
  SetData(onOff, 1);
}

int JFilterSecondaryPreviewWnd::GetOnOff() { return LeafAt(GetData(1), Time(), 1.0f) != 0.0f; }

QString JFilterSecondaryPreviewWnd::Caption() { return GetOnOff() ? QString() : QStringLiteral("Preview is off"); }

JDefaultBackFunc JFilterSecondaryPreviewWnd::SetDefaultBack(JDefaultBackFunc callback) {
  const JDefaultBackFunc old = back_;
  back_ = callback;
  return old;
}

void JFilterSecondaryPreviewWnd::Destroy() {
  JViewWnd::Destroy();
  // The primary must drop this window from its list before the pointer is cleared. A second
  // Destroy, from the destructor, then skips the step.
  if (primary_) primary_->RemoveSecondary(this);
  primary_ = nullptr;
  std::lock_guard lock(ThreadLock());
  pendingJob_.reset();
}

void JFilterSecondaryPreviewWnd::PrepareRender(TimeValue t) {
  auto job = std::make_shared<Job>();
  job->on = LeafAt(GetData(1), t, 1.0f) != 0.0f;
  job->back = back_;
  if (job->on && primary_) {
    if (primary_->GetRQOnOff()) job->queue = primary_->QueueFrame();
    // The clone serves only the background callback, and only when there is no queue frame to draw
    // on. Without a primary it stays null, and the callback is then given null.
    if (back_ && !job->queue) job->filter = CloneFilter(primary_->Filter());
  }
  std::lock_guard lock(ThreadLock());
  pendingJob_ = std::move(job);
}

void JFilterSecondaryPreviewWnd::BeginRender() { job_ = pendingJob_; }

void JFilterSecondaryPreviewWnd::EndRender() { job_.reset(); }

int JFilterSecondaryPreviewWnd::JFilterSecondaryPreviewFunc(BMM_Color_24* out, void* user, TimeValue t, int w, int h,
                                                            float aspect, HWND window) {
  auto* self = static_cast<JFilterSecondaryPreviewWnd*>(user);
  Job* job = self ? self->job_.get() : nullptr;
  if (!job || !job->on) {
    ZeroFill(out, w, h);
    return 1;
  }
  Bitmap* bm = nullptr;
  if (job->queue) {
    int fw = 0, fh = 0;
    JPreviewFrameSize(w, h, job->queue->Width(), job->queue->Height(), 1.0f, &fw, &fh);
    JCreateBitmap(bm, fw, fh, aspect);
    if (!bm) return 0;
    bm->CreateChannels(job->queue->ChannelsPresent());
    JCopyFit(bm, job->queue.get(), job->queue->ChannelsPresent());
  } else {
    JCreateBitmap(bm, w, h, aspect);
    if (!bm) return 0;
    if (!job->back || !job->back(bm, job->filter, t)) JFillDefault(bm);
  }
  // The draw function works on bm, which is copied out even when it returns 0. Without a draw
  // function the plain background is shown and the result is 1.
  const int result =
      self->draw_ ? self->draw_(bm, self->drawUser_, t, bm->Width(), bm->Height(), aspect, window) : 1;
  CopyOut(out, w, h, bm);
  JDeleteBitmap(bm);
  return result;
}

// The "Update" button.

JUpdateFPWButton* JUpdateFPWButton::Create(JFilterPreviewWnd* preview, int id, Callback callback, void* user) {
  return new JUpdateFPWButton(preview, id, callback, user);
}

int JUpdateFPWButton::Init(TimeValue t) {
  JView::Init(t);
  QWidget* button = Control(id_);
  if (!button) return 0;
  if (JNewFilterEvent()) button->setEnabled(false);
  return 1;
}

void JUpdateFPWButton::UpdateData(TimeValue, int, UINT, LPARAM) {
  if (callback_) callback_(this, user_);
  QWidget* button = Control(id_);
  // Events run while a queue frame is fetched, so the button stays disabled until FullUpdate
  // returns and a second click cannot start another update.
  if (button) button->setEnabled(false);
  if (preview_) preview_->FullUpdate(Parent() ? Parent()->GetTime() : Time());
  if (button) button->setEnabled(true);
}
