/*
 * Reads, edits and writes the preview settings held as four properties of the root tree.
 * RunPreviewSetup fills its dialog from ReadPreviewSettings, which limits what it finds, and hands
 * the edited values to WritePreviewSettings, which stores them as given. The ranges of the spin
 * boxes match the limits of the reader, so values stored by the dialog read back unchanged.
 */
#include "tavrin/view/preview_setup.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/qt/custctl.h"

namespace {

// The aspect is kept as the bits of its float in the 32-bit property.
unsigned long FloatBits(float f) {
  // Copying the bytes keeps the exact float; a conversion by value would drop the fraction and
  // turn 1.067 into 1.
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
float BitsFloat(unsigned long v) {
  // Where unsigned long has 64 bits, the cast keeps the low 32, which hold the float.
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

}  // namespace

JPreviewSettings ReadPreviewSettings(JData* root) {
  JPreviewSettings s;
  if (!root) return s;
  const JPropertyList& p = root->Properties();
  // A missing property leaves the default of its field. A stored 0xFFFFFFFF becomes -1 as an int,
  // and the clamp below raises it to 1.
  if (p.Exist(JProp_FltDlg_PreviewWidth())) s.width = static_cast<int>(p.Value(JProp_FltDlg_PreviewWidth()));
  if (p.Exist(JProp_FltDlg_PreviewHeight())) s.height = static_cast<int>(p.Value(JProp_FltDlg_PreviewHeight()));
  if (p.Exist(JProp_FltDlg_PreviewAspect())) s.aspect = BitsFloat(p.Value(JProp_FltDlg_PreviewAspect()));
  if (p.Exist(JProp_FltDlg_PreviewType())) s.type = static_cast<int>(p.Value(JProp_FltDlg_PreviewType()));
  // The properties come with settings files: kept to what the setup dialog can store.
  s.width = std::clamp(s.width, kPreviewSizeMin, kPreviewSizeMax);
  s.height = std::clamp(s.height, kPreviewSizeMin, kPreviewSizeMax);
  // The finite test comes first because a NaN compares false with both limits and would pass
  // through clamp. An infinity also becomes 1, not the nearest limit.
  s.aspect = std::isfinite(s.aspect) ? std::clamp(s.aspect, kPreviewAspectMin, kPreviewAspectMax) : 1.0f;
  if (s.type != 3) s.type = 2;
  return s;
}

void WritePreviewSettings(JData* root, const JPreviewSettings& s) {
  if (!root) return;
  JPropertyList& p = root->Properties();
  p.Add(JProp_FltDlg_PreviewWidth(), static_cast<unsigned long>(s.width));
  p.Add(JProp_FltDlg_PreviewHeight(), static_cast<unsigned long>(s.height));
  p.Add(JProp_FltDlg_PreviewAspect(), FloatBits(s.aspect));
  p.Add(JProp_FltDlg_PreviewType(), static_cast<unsigned long>(s.type));
}

int RunPreviewSetup(QWidget* parent, JData* root) {
  JPreviewSettings s = ReadPreviewSettings(root);
  QDialog dlg(parent);
  dlg.setObjectName(QStringLiteral("103"));
  dlg.setWindowTitle(QStringLiteral(" Preview Setup"));
  auto* col = new QVBoxLayout(&dlg);
  auto* form = new QFormLayout;
  auto* width = new QSpinBox(&dlg);
  auto* height = new QSpinBox(&dlg);
  auto* aspect = new QDoubleSpinBox(&dlg);
  width->setRange(kPreviewSizeMin, kPreviewSizeMax);
  height->setRange(kPreviewSizeMin, kPreviewSizeMax);
  aspect->setRange(kPreviewAspectMin, kPreviewAspectMax);
  // The box rounds to three decimals, so an aspect of 1.06667 is shown and, on Preview or Close,
  // stored as 1.067.
  aspect->setDecimals(3);
  aspect->setSingleStep(0.01);
  width->setValue(s.width);
  height->setValue(s.height);
  aspect->setValue(s.aspect);
  auto* image = new QLabel(&dlg);
  form->addRow(QStringLiteral("Width:"), width);
  form->addRow(QStringLiteral("Height:"), height);
  form->addRow(QStringLiteral("Pixel aspect:"), aspect);
  form->addRow(QStringLiteral("Image aspect:"), image);
  col->addLayout(form);
  auto* sizes = new QGridLayout;
  const QSize kSizes[] = {{120, 90}, {160, 120}, {240, 180}, {320, 240}, {640, 480}, {800, 600}};
  for (int i = 0; i < 6; ++i) {
    auto* b = new QPushButton(QStringLiteral("%1x%2").arg(kSizes[i].width()).arg(kSizes[i].height()), &dlg);
    b->setAutoDefault(false);
    sizes->addWidget(b, i / 3, i % 3);
    // The capture is by value because i changes with the loop; each button keeps its own index and
    // copy of the sizes.
    QObject::connect(b, &QPushButton::clicked, &dlg, [=] {
      width->setValue(kSizes[i].width());
      height->setValue(kSizes[i].height());
      aspect->setValue(1.0);
    });
  }
  col->addLayout(sizes);
  auto* filterOnly = new QRadioButton(QStringLiteral("Up to the filter only"), &dlg);
  auto* wholeQueue = new QRadioButton(QStringLiteral("The whole queue"), &dlg);
  (s.type == 3 ? wholeQueue : filterOnly)->setChecked(true);
  col->addWidget(filterOnly);
  col->addWidget(wholeQueue);
  auto showAspect = [=] {
    // 320 x 240 at pixel aspect 1 gives 320 * 1 / 240, shown as 1.333. The height's lower limit of
    // 1 keeps the divisor from being zero.
    image->setText(QString::asprintf("%.4g", width->value() * aspect->value() / height->value()));
  };
  QObject::connect(width, &QSpinBox::valueChanged, &dlg, showAspect);
  QObject::connect(height, &QSpinBox::valueChanged, &dlg, showAspect);
  QObject::connect(aspect, &QDoubleSpinBox::valueChanged, &dlg, showAspect);
  // The boxes got their values before the signals were connected, so the first text is set here.
  showAspect();
  auto* row = new QHBoxLayout;
  auto* preview = new QPushButton(QStringLiteral("Preview"), &dlg);
  auto* close = new QPushButton(QStringLiteral("Close"), &dlg);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dlg);
  preview->setDefault(true);
  row->addStretch(1);
  row->addWidget(preview);
  row->addWidget(close);
  row->addWidget(cancel);
  col->addLayout(row);
  // Set apart from QDialog's Rejected (0) and Accepted (1), so that Close can store the values and
  // still answer 0.
  constexpr int kClose = 2;
  QObject::connect(preview, &QPushButton::clicked, &dlg, &QDialog::accept);
  QObject::connect(close, &QPushButton::clicked, &dlg, [&dlg] { dlg.done(kClose); });
  QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
  const int result = dlg.exec();
  // Escape and the window's close button end in Rejected too.
  if (result == QDialog::Rejected) return 0;
  s.width = width->value();
  s.height = height->value();
  s.aspect = static_cast<float>(aspect->value());
  s.type = wholeQueue->isChecked() ? 3 : 2;
  WritePreviewSettings(root, s);
  return result == QDialog::Accepted ? 1 : 0;
}
