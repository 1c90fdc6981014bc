/*
 * Runs a modal image file dialog and puts the chosen path into a BitmapInfo. JSelectFileInputEx
 * sets up Qt's file dialog from the start path and the filter of JBitmapFileFilter, then adds
 * buttons whose handlers open ViewImage and ShowInfo on the file currently named. Those handlers
 * and the enabling of the buttons share one way of working out the path, so they agree on the
 * file. The BitmapInfo is written only after the dialog is accepted.
 */
#include "tavrin/view/select_file_input.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeView>
#include <QVBoxLayout>

#include "tavrin/view/file_buttons.h"
#include "tavrin/view/resource_bitmaps.h"

namespace {

bool CanOpen(const QString& path) {
  // isFile turns away folders and missing paths; the opening shows whether the file can really be
  // read. An existing file without read permission gives false.
  if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
  QFile f(path);
  return f.open(QIODevice::ReadOnly);
}

// A window of its own over the file dialog, closed and freed by the user.
QDialog* ChildWindow(QWidget* over, const QString& name, const QString& title) {
  auto* w = new QDialog(over);
  w->setObjectName(name);
  // A window still open when the file dialog, its parent, is destroyed goes with it.
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(title);
  return w;
}

// The file loaded through the host (its messages on) and shown at its own size.
void ViewImage(QWidget* over, const QString& path) {
  BitmapInfo bi;
  bi.SetName(path.toUtf8().constData());
  // The silent mode is put back before the null test, so a failed load does not leave it changed
  // for the rest of the program.
  const int silent = BitmapManager::SetSilentMode(0);
  Bitmap* bm = BitmapManager::Load(&bi);
  BitmapManager::SetSilentMode(silent);
  if (!bm) return;
  // The host's pixels are 16-bit r, g, b, a in that order, as Qt's 64-bit format; alpha is not
  // shown, so a cut-out's colour stays visible.
  const QImage image = QImage(reinterpret_cast<const uchar*>(bm->Pixels()), bm->Width(), bm->Height(),
                              static_cast<qsizetype>(bm->Width()) * 8, QImage::Format_RGBA64)
                           .convertToFormat(QImage::Format_RGBX64);
  // The first QImage only borrows the host's pixels, in rows of 8 bytes per pixel (800 for a width
  // of 100). The conversion makes a copy, so the bitmap must not be released before it.
  bm->DeleteThis();
  QDialog* w = ChildWindow(
      over, QStringLiteral("imageView"),
      QStringLiteral("%1 (%2 x %3)").arg(QFileInfo(path).fileName()).arg(image.width()).arg(image.height()));
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("image"));
  label->setPixmap(QPixmap::fromImage(image));
  auto* scroll = new QScrollArea;
  scroll->setWidget(label);
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(scroll);
  const QSize room = image.size() + QSize(4, 4);
  // An image of 640 x 480 asks for 644 x 484; a larger one is held to 1200 x 900 and scrolls.
  w->resize(room.boundedTo(QSize(1200, 900)));
  w->show();
}

// What the file holds: format, size, channels, samples.
void ShowInfo(QWidget* over, const QString& path) {
  BitmapFileInfo info;
  std::string why;
  QDialog* w = ChildWindow(over, QStringLiteral("imageInfo"), QStringLiteral("Image Information"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("File:"), new QLabel(QFileInfo(path).fileName()));
  if (ReadBitmapFileInfo(path.toUtf8().constData(), info, &why)) {
    form->addRow(QStringLiteral("Format:"), new QLabel(QString::fromStdString(info.format)));
    form->addRow(QStringLiteral("Size:"), new QLabel(QStringLiteral("%1 x %2").arg(info.width).arg(info.height)));
    form->addRow(
        QStringLiteral("Channels:"),
        new QLabel(QStringLiteral("%1 (%2)").arg(info.channels).arg(QString::fromStdString(info.channelNames))));
    form->addRow(QStringLiteral("Samples:"), new QLabel(QString::fromStdString(info.sampleType)));
    if (info.parts > 1) form->addRow(QStringLiteral("Parts:"), new QLabel(QString::number(info.parts)));
  } else {
    form->addRow(QStringLiteral("Error:"), new QLabel(QString::fromStdString(why)));
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  // The standard Close button has the reject role, so its click arrives as rejected.
  QObject::connect(buttons, &QDialogButtonBox::rejected, w, &QDialog::close);
  auto* lay = new QVBoxLayout(w);
  lay->addLayout(form);
  lay->addWidget(buttons);
  w->show();
}

QPushButton* ExtraButton(const QString& text, const QString& name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  // Keeps Enter with the file dialog's own default button.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// The string holds nulls inside: each text and each pattern ends in one, and one more at the end
// makes the empty string that closes the list. Extensions jpg and jpeg give the pattern
// "*.jpg;*.jpeg".
std::string JBitmapFileFilter(const std::vector<BitmapFormat>& formats) {
  std::string out;
  auto add = [&out](const std::string& text) {
    out += text;
    out += '\0';
  };
  add(" All Files (*.*)");
  add("*.*");
  for (const BitmapFormat& f : formats) {
    // Skipping formats without extensions also keeps front() below from being called on an empty
    // list.
    if (f.extensions.empty() || !f.canRead) continue;
    std::string patterns = "*." + f.extensions.front();
    for (std::size_t i = 1; i < f.extensions.size(); ++i) patterns += ";*." + f.extensions[i];
    add(f.description + " (" + patterns + ")");
    add(patterns);
  }
  out += '\0';
  return out;
}

int JSelectFileInputEx(BitmapInfo* bi, QWidget* owner, const char* title) {
  if (!bi) return 0;
  const JPathSplit split = SplitStartPath(bi->Name());
  const std::string filter = JBitmapFileFilter(BitmapFormats());
  QFileDialog dlg(owner, QString::fromUtf8(title && *title ? title : "Open"));
  dlg.setObjectName(QStringLiteral("imageFileDialog"));
  dlg.setWindowIcon(JLibraryIcon());  // the library's own icon, as its other dialogs show
  // Qt's own dialog, so the extra buttons sit in it.
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilter(QtFileFilter(filter.c_str()));
  const QString folder = QString::fromUtf8(split.folder.c_str());
  // A folder that does not exist is passed over, and the dialog keeps its own start folder.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) dlg.setDirectory(folder);
  // A name with a wildcard is a pattern, not a file to select.
  if (!split.name.empty() && split.name.find('*') == std::string::npos)
    dlg.selectFile(QString::fromUtf8(split.name.c_str()));

  // Some formats list dozens of extensions; the type list stays narrow and shows them when open.
  if (auto* types = dlg.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
    types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    types->setMinimumContentsLength(40);
    types->view()->setMinimumWidth(types->view()->sizeHintForColumn(0));
  }
  QPushButton* view = ExtraButton(QStringLiteral("View..."), QStringLiteral("viewButton"));
  QPushButton* info = ExtraButton(QStringLiteral("Info..."), QStringLiteral("infoButton"));
  QPushButton* devices = ExtraButton(QStringLiteral("Devices..."), QStringLiteral("devicesButton"));
  devices->setEnabled(false);
  devices->setToolTip(QStringLiteral("This host has no image devices; pick a file."));
  auto* row = new QHBoxLayout;
  row->addWidget(view);
  row->addWidget(info);
  row->addWidget(devices);
  row->addStretch(1);
  // rowCount() is the index just past the last row, so the buttons go under the dialog's own
  // controls, across its whole width.
  if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout()))
    grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());

  // The file under the name: the folder shown joined with the name field, on every change of either.
  auto* name = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto current = [&dlg, name] {
    const QString text = name ? name->text().trimmed() : QString();
    // An absolute path typed by the user keeps its own folder; "../b.png" typed in /pics/a becomes
    // /pics/b.png.
    return text.isEmpty() ? QString() : QDir::cleanPath(dlg.directory().absoluteFilePath(text));
  };
  // The captures by reference hold because exec() below runs while this function's locals are
  // alive.
  auto refresh = [&] {
    const bool ok = CanOpen(current());
    view->setEnabled(ok);
    info->setEnabled(ok);
  };
  if (name) QObject::connect(name, &QLineEdit::textChanged, &dlg, refresh);
  QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, refresh);
  QObject::connect(&dlg, &QFileDialog::directoryEntered, &dlg, refresh);
  QObject::connect(view, &QPushButton::clicked, &dlg, [&] { ViewImage(&dlg, current()); });
  QObject::connect(info, &QPushButton::clicked, &dlg, [&] { ShowInfo(&dlg, current()); });
  // The start file was selected before the signals were connected, so the buttons get their first
  // state here.
  refresh();
  // The name takes what the size, type and date leave; those are never cut short.
  if (auto* list = dlg.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* head = list->header();
    head->setStretchLastSection(false);
    head->setSectionResizeMode(QHeaderView::ResizeToContents);
    // This must follow the call for all columns, which would otherwise reset column 0 as well.
    head->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  // Room for the name, size, type and date columns.
  const QFontMetrics fm = dlg.fontMetrics();
  dlg.resize(dlg.sizeHint().expandedTo(QSize(fm.averageCharWidth() * 110, fm.height() * 30)));

  // Cancelling leaves bi as it came.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return 0;
  bi->SetName(dlg.selectedFiles().first().toUtf8().constData());
  bi->SetDevice("");
  return 1;
}
