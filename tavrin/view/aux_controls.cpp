/*
 * Binds three kinds of dialog control to data leaves. The pick button decodes its leaf's name
 * list, offers those names as the starting selection of the host's dialog, and writes the new list
 * back before redrawing its text. The reset button has the host make a default twin of its item,
 * moves the references over, calls the user function and then deletes the old item. The image
 * control turns a value into a strip index and repaints when that index changes. Each Create
 * returns null when it gets no item.
 */
#include "tavrin/view/aux_controls.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "host/classdesc.h"
#include "host/interface.h"
#include "host/qt/select_by_name.h"
#include "host/report.h"
#include "tavrin/data/stream.h"
#include "tavrin/view/view_dialog.h"

namespace {

// The names of a zero-separated list.
std::vector<std::string> Names(const JMemBlock& blob) {
  std::vector<std::string> out;
  const char* p = blob.Data();
  const char* end = p ? p + blob.Size() : nullptr;
  // An empty name ends the list, so the bytes A 0 B 0 0 give A and B. A null blob gives no names,
  // and a last name without its zero runs to the blob's end.
  while (p && p < end && *p) {
    const char* z = std::find(p, end, '\0');
    out.emplace_back(p, z);
    p = z + 1;
  }
  return out;
}

class PickCallback : public HitByNameDlgCallback {
 public:
  PickCallback(std::string title, bool several, std::vector<std::string> names)
      : title_(std::move(title)), several_(several), names_(std::move(names)) {}
  const char* dialogTitle() override { return title_.c_str(); }
  bool singleSelect() override { return !several_; }
  // Matching is by name alone, so nodes that share a listed name all start out highlighted.
  bool doHilite(INode* n) override { return std::find(names_.begin(), names_.end(), n->GetName()) != names_.end(); }
  void proc(const std::vector<INode*>& picked) override {
    // A repeated call replaces the earlier choice instead of adding to it.
    list_.Clear();
    for (INode* n : picked) list_.Append(n->GetName());
  }
  const JSZList& List() const { return list_; }

 private:
  std::string title_;
  bool several_;
  std::vector<std::string> names_;
  JSZList list_;
};

void SetText(QWidget* w, const QString& text) {
  // The two Qt classes have separate setText methods, so each is tried; another kind of widget, or
  // null, is left alone.
  if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(text);
}

}  // namespace

JHitByNameButton::JHitByNameButton(JData* names, int buttonId, int flags, const char* title, int labelId,
                                   const char* labelFormat)
    : JViewLeaf(names, -1),
      buttonId_(buttonId),
      flags_(flags),
      labelId_(labelId),
      title_(title ? title : ""),
      format_(labelFormat ? labelFormat : "%s") {}

JHitByNameButton* JHitByNameButton::Create(JData* names, int buttonId, int flags, const char* title, int labelId,
                                           const char* labelFormat) {
  if (!names) {
    HostAssert("JHITBTN", __LINE__);
    return nullptr;
  }
  return new JHitByNameButton(names, buttonId, flags, title, labelId, labelFormat);
}

int JHitByNameButton::Init(TimeValue t) {
  JViewLeaf::Init(t);
  // Only the button is required; a missing label control does not make Init fail.
  return Control(buttonId_) != nullptr;
}

std::string JHitByNameButton::Label(const JMemBlock& names) {
  const std::vector<std::string> list = Names(names);
  if (list.empty()) return "<None>";
  return list.front() + (list.size() > 1 ? "..." : "");
}

void JHitByNameButton::UpdateView(TimeValue, ReferenceTarget*) {
  auto* blob = dynamic_cast<JBinaryData*>(Data());
  if (!blob) return;
  QString text = QString::fromStdString(format_);
  // A plain text replacement, not printf, so other percent signs survive. The format "Use: %s"
  // with the names Box and Ball gives "Use: Box...".
  text.replace(QStringLiteral("%s"), QString::fromStdString(Label(blob->Blob())));
  SetText(Control(labelId_ == -1 ? buttonId_ : labelId_), text);
}

void JHitByNameButton::UpdateData(TimeValue t, int, UINT, LPARAM) {
  auto* blob = dynamic_cast<JBinaryData*>(Data());
  if (!blob) return;
  const bool several = (flags_ & 1) != 0;
  PickCallback cb(!title_.empty() ? title_ : several ? "Select Objects" : "Select Object", several,
                  Names(blob->Blob()));
  if (!DoHitByNameDialog(hwndParent(), &cb)) return;
  JMemBlock value = cb.List();
  Interval valid = FOREVER;
  // The view is frozen while it writes its own leaf, then redrawn explicitly below. Restoring the
  // earlier state, not zero, keeps a freeze that was already on.
  const int old = SetFreeze(1);
  blob->SetValue(&value, t, valid, CTRL_ABSOLUTE);
  SetFreeze(old);
  UpdateView(t, nullptr);
}

JResetButton::JResetButton(JData* item, int buttonId, UserFunc func, void* user)
    : JButton(item, buttonId, {}, nullptr), func_(func), userData_(user) {
  callback_ = [this](JButton*, void*, UINT msg) {
    if (msg == WM_COMMAND) Reset();
  };
}

JResetButton* JResetButton::Create(JData* item, int buttonId, UserFunc func, void* user) {
  if (!item) {
    HostAssert("JRESETBT", __LINE__);
    return nullptr;
  }
  return new JResetButton(item, buttonId, func, user);
}

void JResetButton::Reset() {
  JData* old = Data();
  if (!old) return;
  // A new default item of the same class, made by the host from the class's registration.
  HostObject* made = CreateInstance(old->SuperClassID(), old->ClassID());
  auto* fresh = dynamic_cast<JData*>(made);
  if (!fresh) {
    // An object of another kind is deleted, and the old item stays bound.
    if (made) made->DeleteThis();
    return;
  }
  // The resource goes in first so that SetupResource can find it, and both steps come before the
  // new item takes over the references.
  fresh->SetResourceData(old->ResourceData(), old->ResourceSize());
  fresh->SetupResource();
  JReplaceReference(old, fresh, 0);
  Set(fresh, Time());
  if (func_) func_(fresh, userData_);
  // This comes last: the resource is read from the old item above, and its references must have
  // moved before it goes.
  old->DeleteMe();
}

// A count below 1 becomes 1, since UpdateView divides the strip width by it.
JImageListView::JImageListView(JDataBase* leaf, int idBypass, int controlId, const QPixmap& strip, int count,
                               MapFunc map)
    : JViewLeaf(leaf, idBypass), controlId_(controlId), count_(std::max(count, 1)), strip_(strip), map_(map) {}

JImageListView* JImageListView::Create(JDataBase* leaf, int idBypass, int controlId, const QPixmap& strip, int count,
                                       MapFunc map) {
  if (!leaf) return nullptr;
  return new JImageListView(leaf, idBypass, controlId, strip, count, map);
}

int JImageListView::Init(TimeValue t) {
  JViewLeaf::Init(t);
  return qobject_cast<QLabel*>(Control(controlId_)) != nullptr;
}

int JImageListView::Index(TimeValue t) {
  JDataLeafBase* l = Leaf();
  if (!l) return -1;
  return map_ ? map_(t, l, 0) : l->GetIValue(t);
}

void JImageListView::UpdateView(TimeValue t, ReferenceTarget*) {
  auto* label = qobject_cast<QLabel*>(Control(controlId_));
  const int index = Index(t);
  if (!label || index == last_) return;
  last_ = index;
  // The cell on the window colour, stretched over the control.
  const int w = strip_.width() / count_;
  QPixmap cell(label->size().isEmpty() ? QSize(w, strip_.height()) : label->size());
  cell.fill(label->palette().color(QPalette::Window));
  // An index outside the strip leaves just the background. The painter's scope ends before
  // setPixmap takes the cell.
  if (index >= 0 && index < count_ && w > 0) {
    QPainter p(&cell);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(cell.rect(), strip_, QRect(index * w, 0, w, strip_.height()));
  }
  label->setPixmap(cell);
}
