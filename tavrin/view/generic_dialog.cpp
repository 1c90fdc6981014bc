#include "tavrin/view/generic_dialog.h"

#include <QCheckBox>
#include <QShortcut>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <cstring>

#include "host/anim_time.h"
#include "host/hold.h"
#include "host/qt/colorswatch.h"
#include "host/qt/custbutton.h"
#include "host/qt/spinner.h"
#include "tavrin/data/datanode.h"
#include "tavrin/view/aux_controls.h"
#include "tavrin/view/filter_toolbar.h"

namespace {

constexpr int kTabsId = 100;

const JFilterFileTexts kFileTexts[] = {
    {7, 5, "Solvane Flare files (*.kvf)\0*.kvf\0All files (*.*)\0*.*\0", "kvf", "Save Kelvo Flare Settings",
     "Load Kelvo Flare Settings"},
    {1307, 1306, "Solvane Focus files (*.kvo)\0*.kvo\0All files (*.*)\0*.*\0", "kvo", "Save Kelvo Focus Settings",
     "Load Kelvo Focus Settings"},
    {1190, 1189, "Solvane Glow files (*.kvg)\0*.kvg\0All files (*.*)\0*.*\0", "kvg", "Save Kelvo Glow Settings",
     "Load Kelvo Glow Settings"},
    {1292, 1291, "Solvane Hilight files (*.kvh)\0*.kvh\0All files (*.*)\0*.*\0", "kvh", "Save Kelvo Hilight Settings",
     "Load Kelvo Hilight Settings"},
};
const char* const kFilterWords[] = {"Flare", "Focus", "Glow", "Hilight"};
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
  if (name.startsWith('J') && name.endsWith(QLatin1String("Data"))) return name.mid(1, name.size() - 5);
  return name;
}

// The child's name, or for an unnamed one the kind of value it holds; leaves carry their index,
// the number the command line's paths take.
QString NameOf(JDataNode* node, int i, JData* child) {
  QString name = QString::fromUtf8(node->GetName(i));
  const bool unnamed = name.isEmpty() || name == QLatin1String("Unnamed");
  if (dynamic_cast<JDataNode*>(child)) return unnamed ? ShortClassName(child) : name;
  if (unnamed) name = QStringLiteral("(%1)").arg(ShortClassName(child).toLower());
  return QStringLiteral("%1  %2").arg(i).arg(name);
}

bool IsText(const JBinaryData* blob) {
  const JMemBlock& b = blob->Blob();
  if (b.Size() == 0) return true;
  const char* p = static_cast<const char*>(static_cast<const void*>(b.Data()));
  return p[b.Size() - 1] == 0 && std::strlen(p) + 1 == b.Size();
}

// A zero-separated list of names ends with two zero bytes.
bool IsNameList(const JBinaryData* blob) {
  const JMemBlock& b = blob->Blob();
  return b.Size() >= 2 && b.Data()[b.Size() - 1] == 0 && b.Data()[b.Size() - 2] == 0;
}

}  // namespace

const JFilterFileTexts& FileTextsOf(JFilterBase* filter) {
  const char* desc = filter ? filter->GetFilterDescription() : "";
  for (int i = 0; i < 4; ++i)
    if (std::strstr(desc, kFilterWords[i])) return kFileTexts[i];
  return kOtherTexts;
}

// Fills a page: a row per leaf, a group per node.
class JGenericPageBuilder {
 public:
  JGenericPageBuilder(JGenericFilterDlg* dlg, JViewDlgBase* page) : dlg_(dlg), page_(page) {}

  void Node(JDataNode* node, QFormLayout* form, int depth) {
    for (int i = 0; i < node->Count(); ++i) {
      JData* child = (*node)(i);
      if (!child) continue;
      const QString name = NameOf(node, i, child);
      if (auto* sub = dynamic_cast<JDataNode*>(child)) {
        auto* box = new QGroupBox(name);
        auto* inner = new QFormLayout(box);
        inner->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        form->addRow(box);
        Node(sub, inner, depth + 1);
      } else {
        Leaf(child, name, form);
      }
    }
  }

  void Leaf(JData* item, const QString& name, QFormLayout* form) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* leaf = dynamic_cast<JDataLeafBase*>(item);
    int toggle = -1;
    if (leaf) {
      toggle = dlg_->AllocId();
      auto* t = new HCustButton(row);
      SetControlId(t, toggle);
      h->addWidget(t);
    }
    if (dynamic_cast<JBoolData*>(item)) {
      auto* c = new QCheckBox(row);
      const int id = dlg_->AllocId();
      SetControlId(c, id);
      h->addWidget(c);
      *page_ += new JCheckButton(item, id);
    } else if (leaf && leaf->ValueDim() == 1) {
      const int id = dlg_->AllocId(), edit = dlg_->AllocId();
      auto* s = new HSpinner(row);
      SetControlId(s, id);
      h->addWidget(s);
      *page_ += new JFloatSpinner(item, toggle, id, edit, -1e9f, 1e9f, StepOf(leaf));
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
    } else if (auto* blob = dynamic_cast<JBinaryData*>(item); blob && IsText(blob)) {
      const int id = dlg_->AllocId();
      auto* e = new QLineEdit(row);
      e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 24);
      SetControlId(e, id);
      h->addWidget(e);
      *page_ += new JEditView(item, id);
    } else if (auto* names = dynamic_cast<JBinaryData*>(item); names && IsNameList(names)) {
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
    form->addRow(name, row);
  }

 private:
  JGenericFilterDlg* dlg_;
  JViewDlgBase* page_;
};

JGenericFilterDlg::JGenericFilterDlg(JFilterBase* filter, int* accepted, QWidget* parent)
    : JFilterDlgBase(filter, accepted, parent) {
  setObjectName(QStringLiteral("setupDialog"));
  setSizeGripEnabled(true);
}

JGenericFilterDlg::~JGenericFilterDlg() = default;

int JGenericFilterDlg::PostInit() {
  ShowFrame(GetTime());
  // Room for a column of labels and three spinners, and for many rows.
  const QFontMetrics fm = fontMetrics();
  resize(std::max(sizeHint().width(), fm.averageCharWidth() * 96), fm.height() * 40);
  return JFilterDlgBase::PostInit();
}

void JGenericFilterDlg::BuildControls() {
  main_ = new QVBoxLayout(this);
  const JFilterFileTexts& texts = FileTextsOf(filter_);
  toolbar_ = JFilterToolBar::Create(tree_, filter_, texts.fileFilter, texts.ext);
  if (toolbar_) *this += toolbar_;
  BuildContent();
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
  // Undo inside the dialog steps back through its own edits (the main window's undo waits while
  // a setup dialog is open).
  auto* undo = new QShortcut(QKeySequence::Undo, this);
  connect(undo, &QShortcut::activated, this, [this] {
    const int n = theHold.UndoCount();
    if (n > 0 && std::strcmp(theHold.UndoName(n - 1), ActionName()) == 0) theHold.Undo();
  });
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

void JGenericFilterDlg::BuildContent() {
  pages_.clear();
  auto* tabs = new QTabWidget(this);
  SetControlId(tabs, kTabsId);
  tabs->setDocumentMode(true);
  content_ = tabs;
  main_->insertWidget(main_->count() > 0 && toolbar_ ? 1 : 0, tabs, 1);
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
  bool leaves = false;
  for (int i = 0; i < root->Count() && !leaves; ++i)
    if (JData* c = (*root)(i); c && !dynamic_cast<JDataNode*>(c)) leaves = true;
  if (leaves) {
    auto [page, form] = addPage(QStringLiteral("General"));
    JGenericPageBuilder b(this, page);
    for (int i = 0; i < root->Count(); ++i)
      if (JData* c = (*root)(i); c && !dynamic_cast<JDataNode*>(c)) b.Leaf(c, NameOf(root, i, c), form);
  }
  for (int i = 0; i < root->Count(); ++i) {
    auto* node = dynamic_cast<JDataNode*>((*root)(i));
    if (!node) continue;
    auto [page, form] = addPage(NameOf(root, i, node));
    JGenericPageBuilder(this, page).Node(node, form, 0);
  }
  for (JViewDlgBase* p : pages_) p->InitDialog();
}

void JGenericFilterDlg::ShowFrame(TimeValue t) {
  if (!frame_) return;
  const int tpf = GetTicksPerFrame();
  frame_->setText(t % tpf ? QStringLiteral("Frame %1").arg(static_cast<double>(t) / tpf, 0, 'g', 4)
                          : QStringLiteral("Frame %1").arg(t / tpf));
}

int JGenericFilterDlg::NumPages() const { return static_cast<int>(pages_.size()); }
JViewDlgBase* JGenericFilterDlg::Page(int i) const { return pages_[i]; }

void JGenericFilterDlg::Rebuild() {
  delete content_.data();
  nextId_ = 2000;
  BuildContent();
  const TimeValue t = GetTime();
  for (JView* v : views_) v->Set(tree_, t);
}

void JGenericFilterDlg::UpdateViews(TimeValue t) {
  JFilterDlgBase::UpdateViews(t);
  ShowFrame(t);
  for (JViewDlgBase* p : pages_) p->UpdateViews(t);
}

void JGenericFilterDlg::BindViews() {
  // After a load or reset the filter's tree is the new one; after a switch, filter and tree are.
  if (filter_ && tree_ != filter_->Data()) tree_ = filter_->Data();
  if (load_) load_->Retarget(filter_);
  if (toolbar_) toolbar_->Retarget(filter_);
  Rebuild();
  const std::string title = std::string(filter_ ? filter_->GetFilterDescription() : "Filter") + " Setup";
  SetDlgTitle(title.c_str());
}
