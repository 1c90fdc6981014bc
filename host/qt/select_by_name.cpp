/*
 * Runs a modal list of the scene's nodes and hands the chosen ones to the callback in the order
 * they were picked. The list widget knows which rows are selected but not when, so a separate
 * vector follows the selection changes to keep the order. The find field hides rows by their text.
 * The callback's proc runs after the dialog is accepted and before the function returns 1.
 */
#include "host/qt/select_by_name.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

HitByNameDlgCallback::~HitByNameDlgCallback() = default;

int DoHitByNameDialog(QWidget* parent, HitByNameDlgCallback* cb) {
  Interface* ip = GetCOREInterface();
  QDialog dlg(parent);
  dlg.setObjectName(QStringLiteral("selectByName"));
  dlg.setWindowTitle(QString::fromUtf8(cb->dialogTitle()));
  auto* col = new QVBoxLayout(&dlg);
  auto* find = new QLineEdit(&dlg);
  find->setPlaceholderText(QStringLiteral("Find by name"));
  find->setClearButtonEnabled(true);
  auto* list = new QListWidget(&dlg);
  list->setSelectionMode(cb->singleSelect() ? QAbstractItemView::SingleSelection
                                            : QAbstractItemView::ExtendedSelection);
  std::vector<INode*> order;  // pick order
  for (int i = 0; i < ip->NumNodes(); ++i) {
    INode* n = ip->GetNode(i);
    auto* item = new QListWidgetItem(QString::fromUtf8(n->GetName()), list);
    // The pointer goes in as void* and must be read back as void*, since QVariant matches on the
    // stored type.
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(n)));
    if (cb->doHilite(n)) {
      item->setSelected(true);
      // The selection signal is not connected yet, so nodes selected up front are entered by hand.
      order.push_back(n);
    }
  }
  QObject::connect(list, &QListWidget::itemSelectionChanged, &dlg, [&] {
    std::vector<INode*> now;
    for (QListWidgetItem* it : list->selectedItems()) now.push_back(static_cast<INode*>(it->data(Qt::UserRole).value<void*>()));
    // Deselected nodes leave and new ones join at the end: with A, B picked, dropping A and adding
    // C gives B, C, and picking A again puts it last.
    std::erase_if(order, [&](INode* n) { return std::find(now.begin(), now.end(), n) == now.end(); });
    for (INode* n : now)
      if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
  });
  QObject::connect(find, &QLineEdit::textChanged, &dlg, [list](const QString& text) {
    for (int i = 0; i < list->count(); ++i)
      list->item(i)->setHidden(!list->item(i)->text().contains(text, Qt::CaseInsensitive));
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  buttons->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8(cb->buttonText()));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
  col->addWidget(find);
  col->addWidget(list);
  col->addWidget(buttons);
  dlg.resize(dlg.fontMetrics().averageCharWidth() * 40, dlg.fontMetrics().height() * 20);
  if (dlg.exec() != QDialog::Accepted) return 0;
  cb->proc(order);
  return 1;
}
