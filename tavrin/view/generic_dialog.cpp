#include "tavrin/view/generic_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QShortcut>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTabWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/anim_time.h"
#include "host/hold.h"
#include "host/qt/colorswatch.h"
#include "host/qt/custbutton.h"
#include "host/qt/spinner.h"
#include "tavrin/data/datanode.h"
#include "tavrin/gradient/gradctl.h"
#include "tavrin/view/aux_controls.h"
#include "tavrin/view/filter_toolbar.h"
#include "tavrin/view/grad_bar.h"
#include "tavrin/view/generic_preview.h"
#include "tavrin/view/leaf_captions.h"
#include "tavrin/view/select_file_input.h"

namespace {

constexpr int kTabsId = 100;
// The bound of an integer spinner without a range: whole floats are exact up to 2^24.
constexpr int kNoLimit = 1 << 24;

// The null titles make BuildControls fall back to general texts for its tooltips.
const JFilterFileTexts kOtherTexts{1001, 1002, "All files (*.*)\0*.*\0", "", nullptr, nullptr};

// Spinner steps by dimension: one shown unit for percentages, colours and angles.
float StepOf(JDataLeafBase* leaf) {
  ParamDimension* d = leaf->GetParamDimension(0);
  return d == stdPercentDim || d == stdColor255Dim || d == stdAngleDim ? 1.0f : 0.1f;
}

// "KVGlow_Rend_Data" -> "Rend": the word a class is known by on the command line too.
QString ShortClassName(JData* item) {
  JClassDescBase* cd = item->GetCD();
  QString name = cd ? QString::fromUtf8(cd->ClassName()) : QStringLiteral("Item");
  QStringList parts = name.split('_');
  if (parts.size() >= 3 && parts.last() == QLatin1String("Data")) return parts[parts.size() - 2];
  // Takes off the leading J and the four letters of Data, five in all: "JGlowData" has 9 letters
  // and gives the 4 of "Glow".
  if (name.startsWith('J') && name.endsWith(QLatin1String("Data"))) return name.mid(1, name.size() - 5);
  return name;
}

// The child's name; for an unnamed one the caption its dialog gives it, or else the kind of value
// it holds.
QString NameOf(JDataNode* node, int i, JData* child, const JLeafCaption& known) {
  // The literal name "Unnamed" counts as no name. A leaf that has no caption either gets its class
  // word in brackets and lower case, so "JFloatData" reads "(float)".
  const QString name = QString::fromUtf8(node->GetName(i));
  if (!name.isEmpty() && name != QLatin1String("Unnamed")) return name;
  if (!known.caption.isEmpty()) return known.caption;
  if (dynamic_cast<JDataNode*>(child)) return ShortClassName(child);
  return QStringLiteral("(%1)").arg(ShortClassName(child).toLower());
}

// What the program knows of the item at a dotted index path; nothing without a provider.
JLeafCaption KnownAt(JData* root, const std::string& path) {
  JLeafCaption known;
  JLeafCaptionOf(root, path, known);
  return known;
}

std::string JoinPath(const std::string& path, int i) {
  // With child 3, an empty path gives "3" and the path "0.2" gives "0.2.3".
  return path.empty() ? std::to_string(i) : path + '.' + std::to_string(i);
}

// A leaf's label: its name, and after it, quieter, its index (the number the command line's
// paths take too).
QLabel* LeafLabel(const QString& name, int i, const std::string& path) {
  auto* label = new QLabel;
  const QString quiet = label->palette().color(QPalette::Disabled, QPalette::WindowText).name();
  label->setTextFormat(Qt::RichText);
  // The label is rich text, so the name is escaped; a "<" in it would otherwise be read as markup.
  label->setText(QStringLiteral("%1&nbsp;&nbsp;<span style=\"color:%2\">%3</span>")
                     .arg(name.toHtmlEscaped(), quiet)
                     .arg(i));
  label->setToolTip(QStringLiteral("Index path %1").arg(QString::fromStdString(path)));
  return label;
}

bool IsText(const JBinaryData* blob) {
  const JMemBlock& b = blob->Blob();
  // An empty block counts as text, which lets an unset string be typed in.
  if (b.Size() == 0) return true;
  const char* p = static_cast<const char*>(static_cast<const void*>(b.Data()));
  // The last byte is tested first so that strlen stops inside the block. The only zero must be
  // that last byte: "abc" with its zero is 4 bytes and passes, while "a", zero, "b", zero fails
  // because strlen finds 1.
  return p[b.Size() - 1] == 0 && std::strlen(p) + 1 == b.Size();
}

// A zero-separated list of names ends with two zero bytes.
bool IsNameList(const JBinaryData* blob) {
  const JMemBlock& b = blob->Blob();
  return b.Size() >= 2 && b.Data()[b.Size() - 1] == 0 && b.Data()[b.Size() - 2] == 0;
}

}  // namespace

const JFilterFileTexts& FileTextsOf(JFilterBase* filter) {
  JClassDescBase* cd = filter ? filter->GetDataCD() : nullptr;
  const JFilterFileTexts* texts = cd ? JFindFilterFileTexts(cd->ClassID()) : nullptr;
  return texts ? *texts : kOtherTexts;
}

// Fills a page: a row per leaf, a group per node.
class JGenericPageBuilder {
 public:
  JGenericPageBuilder(JGenericFilterDlg* dlg, JViewDlgBase* page, JData* root)
      : dlg_(dlg), page_(page), root_(root) {}

  // path: the node's dotted child indices from the root.
  void Node(JDataNode* node, const std::string& path, QFormLayout* form) {
    for (int i = 0; i < node->Count(); ++i) {
      JData* child = (*node)(i);
      if (!child) continue;
      if (auto* sub = dynamic_cast<JDataNode*>(child)) {
        const std::string at = JoinPath(path, i);
        auto* box = new QGroupBox(NameOf(node, i, child, KnownAt(root_, at)));
        auto* inner = new QFormLayout(box);
        inner->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        form->addRow(box);
        if (dynamic_cast<JGradCtlData*>(sub)) GradientBar(node, i, path, inner);
        Node(sub, at, inner);
      } else {
        Leaf(node, i, path, form);
      }
    }
  }

  // The bar of the gradient child i of node, with its label, above the gradient's own rows. The
  // caption tells a colour gradient from a grey one (transparency, size, density, fade); a colour
  // or transparency gradient shares the mix its sibling "Color Mix" or "Transparency Mix" holds.
  void GradientBar(JDataNode* node, int i, const std::string& path, QFormLayout* form) {
    const QString name = NameOf(node, i, (*node)(i), KnownAt(root_, JoinPath(path, i)));
    const bool colour = name.contains(QLatin1String("Color"));
    const QString kind = colour ? QStringLiteral("Color")
                                : name.contains(QLatin1String("Transparency")) ? QStringLiteral("Transparency") : QString();
    JFloatData* mix = nullptr;
    for (int j = 0; j < node->Count() && !kind.isEmpty() && !mix; ++j)
      if (auto* leaf = dynamic_cast<JFloatData*>(node->Child(j));
          leaf && NameOf(node, j, leaf, KnownAt(root_, JoinPath(path, j))) == kind + QLatin1String(" Mix"))
        mix = leaf;
    const int style = kJGradStyleActiveLook | (colour ? 0 : kJGradStyleGrey);
    const int stripId = dlg_->AllocId(), labelId = dlg_->AllocId();
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("gradientBar"));
    auto* v = new QVBoxLayout(holder);
    // The markers hang under the strip, inside the holder.
    v->setContentsMargins(kJFlagMarkerWidth / 2, 0, kJFlagMarkerWidth / 2, 0);
    v->setSpacing(kJFlagMarkerHeight - 4);
    auto* strip = new QWidget(holder);
    SetControlId(strip, stripId);
    strip->setFixedHeight(18);
    strip->setMinimumWidth(holder->fontMetrics().averageCharWidth() * 40);
    auto* label = new JGradCtlLabel(holder);
    SetControlId(label, labelId);
    v->addWidget(strip);
    v->addWidget(label);
    form->addRow(holder);
    if (JGradCtl* bar = JGradCtl::Create(node, i, 0, stripId, style, mix, labelId)) *page_ += bar;
  }

  // The row of child i of node, whose own path is path.
  void Leaf(JDataNode* node, int i, const std::string& path, QFormLayout* form) {
    JData* item = (*node)(i);
    const std::string at = JoinPath(path, i);
    const JLeafCaption known = KnownAt(root_, at);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* leaf = dynamic_cast<JDataLeafBase*>(item);
    const bool single = leaf && leaf->ValueDim() == 1 && !dynamic_cast<JBoolData*>(item);
    const bool choice = single && !known.choices.isEmpty();
    const bool onOff = single && !choice && known.kind == JLeafCaption::Kind::Switch;
    const bool whole = single && !choice && known.kind == JLeafCaption::Kind::Integer;
    int toggle = -1;
    if (leaf) {
      auto* t = new HCustButton(row);
      h->addWidget(t);
      if (choice || onOff) {
        // Drop-downs and check boxes have no track-view toggle (their writes never set keys); the
        // toggle's place keeps the column in line.
        MakeTrackViewToggle(t);
        QSizePolicy keep = t->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        t->setSizePolicy(keep);
        t->hide();
      } else {
        toggle = dlg_->AllocId();
        SetControlId(t, toggle);
      }
    }
    // The spinners work in shown units, the ranges are given in stored ones.
    ParamDimension* dim = leaf ? leaf->GetParamDimension(0) : nullptr;
    auto shown = [dim](float v) { return dim ? dim->Convert(v) : v; };
    if (dynamic_cast<JBoolData*>(item) || onOff) {
      auto* c = new QCheckBox(row);
      const int id = dlg_->AllocId();
      SetControlId(c, id);
      h->addWidget(c);
      *page_ += new JCheckButton(item, id);
    } else if (choice) {
      const int id = dlg_->AllocId();
      auto* box = new QComboBox(row);
      SetControlId(box, id);
      box->setToolTip(known.note);
      h->addWidget(box);
      *page_ += new JDropDownListBox(item, id, known.choices);
    } else if (whole) {
      const auto [id, edit] = AddSpinner(row, h);
      // Whole numbers inside the range; without one, as far as whole floats stay exact.
      const int lo = known.hasRange ? static_cast<int>(std::ceil(shown(known.min))) : -kNoLimit;
      const int hi = known.hasRange ? static_cast<int>(std::floor(shown(known.max))) : kNoLimit;
      *page_ += new JIntSpinner(item, toggle, id, edit, lo, hi);
    } else if (single) {
      const auto [id, edit] = AddSpinner(row, h);
      const float lo = known.hasRange ? shown(known.min) : -1e9f, hi = known.hasRange ? shown(known.max) : 1e9f;
      *page_ += new JFloatSpinner(item, toggle, id, edit, lo, hi, StepOf(leaf));
    } else if (dynamic_cast<JColor3Data*>(item)) {
      const int id = dlg_->AllocId();
      auto* s = new HColorSwatch(row);
      SetControlId(s, id);
      h->addWidget(s);
      *page_ += new JColorSwatch(item, toggle, id);
    } else if (leaf && leaf->ValueDim() == 3) {
      int spin[3], edit[3];
      for (int k = 0; k < 3; ++k) {
        spin[k] = dlg_->AllocId();
        edit[k] = dlg_->AllocId();
        auto* s = new HSpinner(row);
        SetControlId(s, spin[k]);
        h->addWidget(s);
      }
      *page_ += new JFloatSpinner3(item, toggle, spin, edit, -1e9f, 1e9f, StepOf(leaf));
    } else if (auto* grad = dynamic_cast<JGradCtlData*>(node); grad && item == grad->GetBitmapRefData()) {
      // A gradient's image reference: the image-file dialog, and the file's name beside it.
      const int id = dlg_->AllocId();
      auto* pick = new QPushButton(QStringLiteral("Image..."), row);
      pick->setAutoDefault(false);
      SetControlId(pick, id);
      auto* shown = new QLabel(row);
      h->addWidget(pick);
      h->addWidget(shown);
      *page_ += new JButton(item, id, [grad, shown](JButton* view, void*, UINT msg) {
        BitmapInfo bi;
        bool has = grad->GetBitmapInfo(bi) && *bi.Name();
        if (msg == WM_COMMAND) {
          if (!JSelectFileInputEx(&bi, view->hwndParent(), "Select Gradient Image")) return;
          grad->SetBitmapInfo(bi);
          has = grad->GetBitmapInfo(bi) && *bi.Name();
        }
        shown->setText(has ? QFileInfo(QString::fromUtf8(bi.Name())).fileName() : QStringLiteral("<None>"));
        shown->setToolTip(has ? QString::fromUtf8(bi.Name()) : QString());
      }, nullptr);
    } else if (auto* blob = dynamic_cast<JBinaryData*>(item);
               blob && known.kind != JLeafCaption::Kind::Names && IsText(blob)) {
      const int id = dlg_->AllocId();
      auto* e = new QLineEdit(row);
      e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 24);
      SetControlId(e, id);
      h->addWidget(e);
      *page_ += new JEditView(item, id);
    } else if (auto* names = dynamic_cast<JBinaryData*>(item);
               names && (known.kind == JLeafCaption::Kind::Names || IsNameList(names))) {
      const int id = dlg_->AllocId(), label = dlg_->AllocId();
      auto* pick = new QPushButton(QStringLiteral("Pick..."), row);
      pick->setAutoDefault(false);
      SetControlId(pick, id);
      auto* shown = new QLabel(row);
      SetControlId(shown, label);
      h->addWidget(pick);
      h->addWidget(shown);
      *page_ += JHitByNameButton::Create(item, id, 1, nullptr, label, nullptr);
    } else if (auto* bin = dynamic_cast<JBinaryData*>(item)) {
      h->addWidget(new QLabel(QStringLiteral("%1 bytes of data").arg(bin->Blob().Size()), row));
    } else if (dynamic_cast<JSubtex*>(item)) {
      h->addWidget(new QLabel(QStringLiteral("texture map (not edited here)"), row));
    } else {
      JClassDescBase* cd = item->GetCD();
      h->addWidget(new QLabel(cd ? QString::fromUtf8(cd->ClassName()) : QStringLiteral("item"), row));
    }
    h->addStretch(1);
    QLabel* label = LeafLabel(NameOf(node, i, item, known), i, at);
    label->setBuddy(row);
    form->addRow(label, row);
  }

 private:
  // A spinner in the row: its id and its edit's id.
  std::pair<int, int> AddSpinner(QWidget* row, QHBoxLayout* h) {
    // Takes two numbers although only the spinner widget is created here; the caller passes both
    // to the view.
    const int id = dlg_->AllocId(), edit = dlg_->AllocId();
    auto* s = new HSpinner(row);
    SetControlId(s, id);
    h->addWidget(s);
    return {id, edit};
  }

  JGenericFilterDlg* dlg_;
  JViewDlgBase* page_;
  JData* root_;
};

JGenericFilterDlg::JGenericFilterDlg(JFilterBase* filter, int* accepted, QWidget* parent)
    : JFilterDlgBase(filter, accepted, parent) {
  setObjectName(QStringLiteral("setupDialog"));
  setSizeGripEnabled(true);
}

JGenericFilterDlg::~JGenericFilterDlg() = default;

int JGenericFilterDlg::PostInit() {
  ShowFrame(GetTime());
  // Room for a column of labels and three spinners, and for many rows; the pages scroll when the
  // screen has less (the base keeps the dialog on it).
  const QFontMetrics fm = fontMetrics();
  const int previewWidth = preview_ ? preview_->Page()->sizeHint().width() : 0;
  resize(std::max(sizeHint().width(), fm.averageCharWidth() * 96 + previewWidth), fm.height() * 40);
  return JFilterDlgBase::PostInit();
}

void JGenericFilterDlg::BuildControls() {
  main_ = new QVBoxLayout(this);
  const JFilterFileTexts& texts = FileTextsOf(filter_);
  toolbar_ = JFilterToolBar::Create(tree_, filter_, texts.fileFilter, texts.ext);
  if (toolbar_) *this += toolbar_;
  // The pages and, beside them, the preview: below them it would leave the pages a few rows.
  body_ = new QBoxLayout(QBoxLayout::LeftToRight);
  main_->addLayout(body_, 1);
  BuildContent();
  preview_ = new JGenericPreview(this);
  body_->addWidget(preview_->Page(), 0, Qt::AlignTop);
  preview_->Bind(filter_, tree_, GetTime());
  auto* bottom = new QHBoxLayout;
  QPushButton* load = CommandButton(texts.loadId, QStringLiteral("Load..."));
  QPushButton* save = CommandButton(texts.saveId, QStringLiteral("Save..."));
  load->setToolTip(QString::fromUtf8(texts.loadTitle ? texts.loadTitle : " Load Filter Settings").trimmed());
  save->setToolTip(QString::fromUtf8(texts.saveTitle ? texts.saveTitle : " Save Filter Settings").trimmed());
  bottom->addWidget(load);
  bottom->addWidget(save);
  bottom->addSpacing(fontMetrics().averageCharWidth() * 2);
  frame_ = new QLabel(this);
  frame_->setObjectName(QStringLiteral("dialogFrame"));
  auto* lock = new QCheckBox(QStringLiteral("Follow the time slider"), this);
  lock->setObjectName(QStringLiteral("timeLock"));
  lock->setChecked(GetTimeLock() != 0);
  connect(lock, &QCheckBox::toggled, this, [this](bool on) { SetTimeLock(on ? 1 : 0); });
  bottom->addWidget(frame_);
  bottom->addWidget(lock);
  bottom->addStretch(1);
  QPushButton* ok = CommandButton(1, QStringLiteral("OK"));
  QPushButton* cancel = CommandButton(2, QStringLiteral("Cancel"));
  ok->setDefault(true);
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  main_->addLayout(bottom);
  save_ = JFilterSaveButton::Create(tree_, texts.saveId, texts.fileFilter, texts.ext, texts.saveTitle);
  if (save_) {
    std::strncpy(save_->Holder()->PathName(), DefaultSettingsPath(texts.ext).c_str(), JPathHolder::kPathSize - 1);
    *this += save_;
    load_ = JFilterLoadButton::Create(tree_, filter_, texts.loadId, save_->Holder(), texts.loadTitle);
    if (load_) *this += load_;
  }
  const std::string title = std::string(filter_ ? filter_->GetFilterDescription() : "Filter") + " Setup";
  SetDlgTitle(title.c_str());
}

void JGenericFilterDlg::resizeEvent(QResizeEvent* e) {
  JFilterDlgBase::resizeEvent(e);
  if (!body_ || !preview_) return;
  // Room for a page's labels and spinners (44 characters) beside the preview.
  const int besideWidth = fontMetrics().averageCharWidth() * 44 + preview_->Page()->sizeHint().width();
  const auto direction = width() >= besideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (body_->direction() != direction) body_->setDirection(direction);
}

void JGenericFilterDlg::BuildContent() {
  pages_.clear();
  auto* tabs = new QTabWidget(this);
  SetControlId(tabs, kTabsId);
  tabs->setDocumentMode(true);
  content_ = tabs;
  body_->insertWidget(0, tabs, 1);
  auto* root = dynamic_cast<JDataNode*>(tree_);
  if (!root) return;
  // The root's own leaves on a first page, each node below the root on a page of its own.
  auto addPage = [&](const QString& title) {
    auto* page = new JViewChildBase(this, tabs);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* form = new QFormLayout(inner);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    scroll->setWidget(inner);
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(scroll);
    tabs->addTab(page, title);
    pages_.push_back(page);
    return std::pair{page, form};
  };
  // The tree's own label (an unnamed text without a caption at the root) is what the dialog's
  // title already says: it is not a setting.
  auto shown = [&](int i) {
    JData* c = (*root)(i);
    if (!c || dynamic_cast<JDataNode*>(c)) return false;
    auto* text = dynamic_cast<JBinaryData*>(c);
    const QString name = QString::fromUtf8(root->GetName(i));
    const bool unnamed = name.isEmpty() || name == QLatin1String("Unnamed");
    return !(text && IsText(text) && unnamed && KnownAt(root, std::to_string(i)).caption.isEmpty());
  };
  bool leaves = false;
  for (int i = 0; i < root->Count() && !leaves; ++i) leaves = shown(i);
  if (leaves) {
    auto [page, form] = addPage(QStringLiteral("General"));
    JGenericPageBuilder b(this, page, root);
    for (int i = 0; i < root->Count(); ++i)
      if (shown(i)) b.Leaf(root, i, "", form);
  }
  for (int i = 0; i < root->Count(); ++i) {
    auto* node = dynamic_cast<JDataNode*>((*root)(i));
    if (!node) continue;
    const std::string at = std::to_string(i);
    auto [page, form] = addPage(NameOf(root, i, node, KnownAt(root, at)));
    JGenericPageBuilder(this, page, root).Node(node, at, form);
  }
  for (JViewDlgBase* p : pages_) p->InitDialog();
}

void JGenericFilterDlg::ShowFrame(TimeValue t) {
  // The label is created in BuildControls; a call before that does nothing.
  if (!frame_) return;
  const int tpf = GetTicksPerFrame();
  // A time between frames is shown as a fraction with four significant digits: at 160 ticks a
  // frame, 400 gives "Frame 2.5" and 320 gives "Frame 2".
  frame_->setText(t % tpf ? QStringLiteral("Frame %1").arg(static_cast<double>(t) / tpf, 0, 'g', 4)
                          : QStringLiteral("Frame %1").arg(t / tpf));
}

int JGenericFilterDlg::NumPages() const { return static_cast<int>(pages_.size()); }
// The index is not checked; it must lie from 0 to NumPages() - 1.
JViewDlgBase* JGenericFilterDlg::Page(int i) const { return pages_[i]; }

void JGenericFilterDlg::Rebuild() {
  // The user stays where they were: the same page, scrolled as far (a reset or a load brings a
  // tree of the same shape).
  auto* old = qobject_cast<QTabWidget*>(content_.data());
  const int page = old ? old->currentIndex() : 0;
  std::vector<int> scrolled;
  if (old)
    for (int i = 0; i < old->count(); ++i) {
      auto* area = old->widget(i)->findChild<QScrollArea*>();
      scrolled.push_back(area ? area->verticalScrollBar()->value() : 0);
    }
  delete old;
  nextId_ = 2000;
  BuildContent();
  const TimeValue t = GetTime();
  for (JView* v : views_) v->Set(tree_, t);
  auto* tabs = qobject_cast<QTabWidget*>(content_.data());
  if (!tabs) return;
  tabs->setCurrentIndex(std::clamp(page, 0, std::max(0, tabs->count() - 1)));
  // The scroll ranges exist once the new pages are laid out.
  if (layout()) layout()->activate();
  auto scrollBack = [tabs = QPointer<QTabWidget>(tabs), scrolled] {
    for (int i = 0; tabs && i < tabs->count() && i < static_cast<int>(scrolled.size()); ++i)
      if (auto* area = tabs->widget(i)->findChild<QScrollArea*>()) {
        if (QWidget* inner = area->widget()) inner->adjustSize();
        area->verticalScrollBar()->setValue(scrolled[i]);
      }
  };
  scrollBack();
  QTimer::singleShot(0, this, scrollBack);
}

void JGenericFilterDlg::UpdateViews(TimeValue t) {
  JFilterDlgBase::UpdateViews(t);
  ShowFrame(t);
  for (JViewDlgBase* p : pages_) p->UpdateViews(t);
  if (preview_) preview_->UpdateViews(t);
}

void JGenericFilterDlg::BindViews() {
  // After a load or reset the filter's tree is the new one; after a switch, filter and tree are.
  if (filter_ && tree_ != filter_->Data()) tree_ = filter_->Data();
  if (load_) load_->Retarget(filter_);
  if (toolbar_) toolbar_->Retarget(filter_);
  Rebuild();
  if (preview_) preview_->Bind(filter_, tree_, GetTime());
  const std::string title = std::string(filter_ ? filter_->GetFilterDescription() : "Filter") + " Setup";
  SetDlgTitle(title.c_str());
}
