/*
 * Puts a small render window and three buttons on a dialog page and ties them to whichever filter
 * tree is current. The constructor makes plain Qt widgets and numbers them; the first Bind creates
 * the views that go with those numbers, and later calls keep the views and change what they show.
 * The two switches are found by caption, not by position, so trees with different layouts work.
 * Stop does nothing until Bind has made the window.
 */
#include "tavrin/view/generic_preview.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "host/qt/custctl.h"
#include "tavrin/data/datanode.h"
#include "tavrin/view/leaf_captions.h"
#include "tavrin/view/preview_background.h"
#include "tavrin/view/setup_dialog.h"
#include "tavrin/view/view_dialog.h"
#include "tavrin/view/view_kinds.h"

namespace {

// The first leaf below node whose caption is the text (paths as the caption provider numbers them).
JData* FindByCaption(JData* root, JDataNode* node, const std::string& at, const QString& caption) {
  // Paths are child positions joined by dots, so child 1 of child 2 is "2.1". Null children are
  // skipped but still counted, which keeps the later paths right.
  for (int i = 0; node && i < node->Count(); ++i) {
    JData* child = (*node)(i);
    const std::string path = at.empty() ? std::to_string(i) : at + "." + std::to_string(i);
    // A node is searched through before its later siblings, and its own caption is not compared.
    if (auto* sub = dynamic_cast<JDataNode*>(child)) {
      if (JData* found = FindByCaption(root, sub, path, caption)) return found;
      continue;
    }
    JLeafCaption known;
    if (child && JLeafCaptionOf(root, path, known) && known.caption == caption) return child;
  }
  return nullptr;
}

// Decided by a case-sensitive match on the class name; a null tree or one without a class
// description is not a flare.
bool IsFlare(JData* tree) {
  JClassDescBase* cd = tree ? tree->GetCD() : nullptr;
  return cd && QString::fromUtf8(cd->ClassName()).contains(QLatin1String("Flare"));
}

// The flare's preview draws its flare without the scene, over black and transparent.
int BlackBack(Bitmap* bm, JFilterBase*, TimeValue) {
  if (bm) bm->Fill(0, 0, 0, 0);
  return 1;
}

}  // namespace

JGenericPreview::JGenericPreview(JViewDlgBase* dlg) : QObject(dlg), dlg_(dlg) {
  page_ = new JViewChildBase(dlg, dlg);
  page_->setObjectName(QStringLiteral("previewPage"));
  auto* row = new QHBoxLayout(page_);
  row->setContentsMargins(0, 0, 0, 0);
  auto* picture = new QWidget(page_);
  SetControlId(picture, kGenericPreviewId);
  // 320 x 240 inside the one-pixel frame, at every scale.
  picture->setFixedSize(322, 242);
  // Qt no longer clears the background before a paint, so whatever paints here must cover the
  // whole widget.
  picture->setAttribute(Qt::WA_OpaquePaintEvent);
  picture->setToolTip(QStringLiteral("Right-click: preview resolution"));
  row->addWidget(picture, 0, Qt::AlignTop);
  auto* buttons = new QVBoxLayout;
  auto button = [&](int id, const QString& text, bool check) {
    auto* b = new QPushButton(text, page_);
    SetControlId(b, id);
    b->setCheckable(check);
    buttons->addWidget(b);
    return b;
  };
  button(kGenericPreviewOnId, QStringLiteral("Preview"), true)->setToolTip(QStringLiteral("Show the preview"));
  button(kGenericPreviewUpdateId, QStringLiteral("Update"), false)
      ->setToolTip(QStringLiteral("Render the preview again (and the queue's frame)"));
  QPushButton* rq = button(kGenericPreviewQueueId, QStringLiteral("RQ Queue"), true);
  rq->setToolTip(QStringLiteral("Preview over the frame the queue renders up to this filter"));
  if (JNewFilterEvent()) rq->setEnabled(false);
  buttons->addStretch(1);
  row->addLayout(buttons);
  row->addStretch(1);
  // With this as the context, the connection ends with this object and the lambda cannot run on a
  // deleted preview.
  connect(dlg, &JViewDlgBase::Closed, this, [this] { Stop(); });
}

JGenericPreview::~JGenericPreview() = default;

QWidget* JGenericPreview::Page() const { return page_; }

void JGenericPreview::Bind(JFilterBase* filter, JData* tree, TimeValue t) {
  // Either leaf is null when the tree has no such caption.
  JData* onLeaf = FindByCaption(tree, dynamic_cast<JDataNode*>(tree), "", QStringLiteral("Preview"));
  JData* rqLeaf = FindByCaption(tree, dynamic_cast<JDataNode*>(tree), "", QStringLiteral("RQ Queue"));
  if (!wnd_) {
    wnd_ = JFilterPreviewWnd::Create(filter, tree, kGenericPreviewId, onLeaf, rqLeaf);
    wnd_->SetUpdateFlags(JViewWnd::kUpdateThread | JViewWnd::kUpdateProgress);
    *page_ += wnd_;
    on_ = new JCheckButton(onLeaf, kGenericPreviewOnId);
    *page_ += on_;
    queue_ = new JCheckButton(rqLeaf, kGenericPreviewQueueId);
    *page_ += queue_;
    update_ = JUpdateFPWButton::Create(wnd_, kGenericPreviewUpdateId);
    *page_ += update_;
  } else {
    // The running render is stopped before its filter, tree and switches are exchanged.
    wnd_->AbortUpdate();
    on_->Set(onLeaf, t);
    queue_->Set(rqLeaf, t);
  }
  const bool flare = IsFlare(tree);
  wnd_->SetFilter(filter);
  wnd_->SetDefaultBack(flare ? &BlackBack : &JKelvoDefaultBack);
  wnd_->SetUpdatePriority(flare ? -2 : JViewWnd::kPriorityBelowNormal);
  if (!page_->IsBuilt()) {
    // On the first bind the window gets its tree before InitDialog builds the page.
    wnd_->Set(tree, 0, onLeaf, rqLeaf);
    page_->InitDialog();
  } else {
    wnd_->Set(tree, 0, onLeaf, rqLeaf);
    wnd_->FullUpdate(t);  // a kept queue frame was the old tree's
  }
}

void JGenericPreview::UpdateViews(TimeValue t) {
  if (page_ && page_->IsBuilt()) page_->UpdateViews(t);
}

void JGenericPreview::Stop() {
  // The dialog can close before the first Bind, when there is no window yet.
  if (wnd_) wnd_->AbortUpdate();
}
