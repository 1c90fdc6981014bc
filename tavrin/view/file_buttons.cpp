/*
 * Moves a filter's settings tree between the filter and a file chosen in a dialog. A button click
 * calls Save or Load, which pass the button's holder to SaveFilterSettingsAs or
 * LoadFilterSettingsFrom. These start the dialog from the holder's path, write the choice back to
 * it, and leave the file work to SaveFilterSettings or LoadFilterSettings. A cancelled dialog just
 * returns 0, while a failed save or load also shows a message box with the reason. A hook in a
 * file-wide variable can answer in place of the dialog.
 */
#include "tavrin/view/file_buttons.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "host/report.h"
#include "tavrin/data/stream.h"
#include "tavrin/view/tree_swap.h"
#include "tavrin/view/view_dialog.h"

namespace {

// out must have room for kPathSize bytes. strncpy writes no terminator when the text fills its
// limit, so the last byte is set by hand; a longer text is cut to 259 bytes.
void CopyPath(char* out, const std::string& text) {
  std::strncpy(out, text.c_str(), JPathHolder::kPathSize - 1);
  out[JPathHolder::kPathSize - 1] = 0;
}

JFileChoiceHook gHook = nullptr;

QString DataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

}  // namespace

// For example, "C:\maps\*.abc" is cut after the last backslash into "C:\maps\" and "*.abc", while
// "C:\maps" has no dot in its last part and comes back whole as the folder.
JPathSplit SplitStartPath(std::string_view start) {
  std::size_t cut = start.find_last_of("\\/");
  if (cut == std::string_view::npos) cut = start.rfind(':');
  if (cut == std::string_view::npos) return {"", std::string(start)};
  const std::string_view last = start.substr(cut + 1);
  if (last.find('.') == std::string_view::npos) return {std::string(start), ""};
  return {std::string(start.substr(0, cut + 1)), std::string(last)};
}

// With the pair "Maps (*.a;*.b)" and "*.a;*.b", the text loses its own parentheses and becomes
// "Maps ", then gains the pattern as "(*.a *.b)". A null block gives an empty string.
QString QtFileFilter(const char* fileFilter) {
  QStringList parts;
  for (const char* p = fileFilter; p && *p;) {
    const char* text = p;
    p += std::strlen(p) + 1;
    // A text with nothing after it gets an empty pattern, and p stays on the closing empty string,
    // so the loop ends there instead of reading past the block.
    const char* pattern = *p ? p : "";
    if (*p) p += std::strlen(p) + 1;
    // Qt reads the patterns from the text's parentheses, separated by spaces, not ';'.
    QString entry = QString::fromUtf8(text);
    if (*pattern) {
      if (entry.endsWith(')') && entry.contains('(')) entry.truncate(entry.lastIndexOf('('));
      if (!entry.isEmpty() && !entry.endsWith(' ')) entry += ' ';
      entry += QStringLiteral("(%1)").arg(QString::fromUtf8(pattern).replace(';', ' '));
    }
    parts << entry;
  }
  return parts.join(QStringLiteral(";;"));
}

int GetOFN(const char* title, QWidget* owner, char* path, char* fileTitle, const char* fileFilter,
           const char* defExt, int open) {
  if (!path) return 0;
  if (gHook) {
    const int chosen = gHook(title, path, open);
    if (chosen && fileTitle) std::strcpy(fileTitle, SplitStartPath(path).name.c_str());
    return chosen;
  }
  const JPathSplit split = SplitStartPath(path);
  QFileDialog dlg(owner, QString::fromUtf8(title ? title : ""));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dlg.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (fileFilter) dlg.setNameFilter(QtFileFilter(fileFilter));
  if (defExt) dlg.setDefaultSuffix(QString::fromUtf8(defExt));
  const QString folder = QString::fromUtf8(split.folder.c_str());
  // A folder that does not exist is not passed on, which leaves the dialog in its own default
  // directory.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) dlg.setDirectory(folder);
  if (!split.name.empty() && split.name.find('*') == std::string::npos)
    dlg.selectFile(QString::fromUtf8(split.name.c_str()));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return 0;
  const QString chosen = dlg.selectedFiles().first();
  CopyPath(path, chosen.toStdString());
  if (fileTitle) std::strcpy(fileTitle, QFileInfo(chosen).fileName().left(JPathHolder::kPathSize - 1).toUtf8().constData());
  return 1;
}

void JSetFileChoiceHook(JFileChoiceHook hook) { gHook = hook; }

std::string DefaultSettingsPath(const char* ext) {
  return (DataFolder() + QStringLiteral("/*.") + QString::fromUtf8(ext ? ext : "*")).toStdString();
}

void PrepareSettingsFolder(const char* path) {
  const QString folder = QString::fromUtf8(SplitStartPath(path ? path : "").folder.c_str());
  // SplitStartPath leaves the trailing separator on the folder, so both sides go through cleanPath
  // before they are compared. Another folder is left alone, even when it is missing.
  if (QDir::cleanPath(folder) == QDir::cleanPath(DataFolder())) QDir().mkpath(folder);
}

int SaveFilterSettings(JData* root, const char* path, std::string* why) {
  if (!root || !path || !*path) {
    if (why) *why = "no file name was given";
    return 0;
  }
  // Cleared first because a successful call need not reset errno; an old value would otherwise be
  // reported as the reason for this failure.
  errno = 0;
  if (SaveRefMaker(root, path)) return 1;
  if (why) *why = errno ? std::strerror(errno) : "the settings could not be written";
  return 0;
}

void JReportSettingsFileError(QWidget* owner, int save, const char* path, const std::string& why) {
  const QString file = QString::fromUtf8(path ? path : "");
  QMessageBox box(QMessageBox::Warning, save ? QStringLiteral("Save Settings") : QStringLiteral("Load Settings"),
                  (save ? QStringLiteral("The settings could not be saved to \"%1\".")
                        : QStringLiteral("The settings could not be loaded from \"%1\"."))
                      .arg(QDir::toNativeSeparators(file)),
                  QMessageBox::Ok, owner ? owner->window() : nullptr);
  box.setObjectName(QStringLiteral("settingsFileError"));
  box.setInformativeText(QString::fromStdString(why));
  box.exec();
}

int SaveFilterSettingsAs(JData* root, JPathHolder* holder, const char* title, QWidget* owner) {
  char* path = holder->PathName();
  if (!*path) CopyPath(path, DefaultSettingsPath(holder->DefExt()));
  // Has to come before the dialog, since GetOFN ignores a start folder that does not exist yet.
  PrepareSettingsFolder(path);
  // The dialog works on a copy, so the holder, whose path may be shared through a delegate, gets
  // the new path only after a choice was made.
  char chosen[JPathHolder::kPathSize];
  std::strcpy(chosen, path);
  if (!GetOFN(title, owner, chosen, nullptr, holder->FileFilter(), holder->DefExt(), 0)) return 0;
  std::strcpy(path, chosen);
  std::string why;
  if (SaveFilterSettings(root, path, &why)) return 1;
  JReportSettingsFileError(owner, 1, path, why);
  return 0;
}

// The file is read into a separate tree and checked before the filter is touched. Until
// JInstallTree succeeds this function owns that tree, and a failure after loading has to release
// it with DeleteMe.
int LoadFilterSettings(JFilterBase* filter, const char* path, JViewDlgBase* dlg, std::string* why) {
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return 0;
  };
  JClassDescBase* want = filter ? filter->GetDataCD() : nullptr;
  if (!want || !path) return fail("there is no filter to load into");
  // The system's reason when the file cannot be read at all.
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString().toStdString());
  file.close();
  ReferenceMaker* loaded = LoadRefMakerFromFile(path);
  auto* tree = dynamic_cast<JData*>(loaded);
  if (!tree || !tree->GetCD()) {
    if (loaded) loaded->DeleteMe();
    return fail("it is not a settings file, or it is damaged");
  }
  if (tree->GetCD()->ClassID() != want->ClassID()) {
    loaded->DeleteMe();
    return fail(std::string("it holds the settings of another kind of filter, not of ") +
                filter->GetFilterDescription());
  }
  if (!JInstallTree(filter, tree, dlg)) {
    tree->DeleteMe();
    return fail("the filter did not take the settings");
  }
  return 1;
}

int LoadFilterSettingsFrom(JFilterBase* filter, JPathHolder* holder, const char* title, JViewDlgBase* dlg) {
  char* path = holder->PathName();
  if (!*path) CopyPath(path, DefaultSettingsPath(holder->DefExt()));
  char chosen[JPathHolder::kPathSize];
  std::strcpy(chosen, path);
  if (!GetOFN(title, dlg, chosen, nullptr, holder->FileFilter(), holder->DefExt(), 1)) return 0;
  std::strcpy(path, chosen);
  std::string why;
  if (LoadFilterSettings(filter, path, dlg, &why)) return 1;
  JReportSettingsFileError(dlg, 0, path, why);
  return 0;
}

JFilterSaveButton::JFilterSaveButton(JData* root, int id, JPathHolder holder, const char* title)
    : JButton(root, id, {}, nullptr), holder_(holder), title_(title ? title : " Save Filter Settings") {
  callback_ = [this](JButton*, void*, UINT msg) {
    if (msg == WM_COMMAND) Save();
  };
}

JFilterSaveButton* JFilterSaveButton::Create(JData* root, int id, const char* fileFilter, const char* defExt,
                                             const char* title) {
  if (!root) {
    HostAssert("JFILTER", __LINE__);
    return nullptr;
  }
  return new JFilterSaveButton(root, id, JPathHolder(fileFilter, defExt), title);
}

JFilterSaveButton* JFilterSaveButton::Create(JData* root, int id, JPathHolder* delegate, const char* title) {
  if (!root || !delegate) {
    HostAssert("JFILTER", __LINE__);
    return nullptr;
  }
  // The button's holder keeps only the pointer to delegate and forwards to it, so the delegate
  // must outlive the button.
  return new JFilterSaveButton(root, id, JPathHolder(delegate), title);
}

void JFilterSaveButton::Save() { SaveFilterSettingsAs(Data(), &holder_, title_.c_str(), hwndParent()); }

JFilterLoadButton::JFilterLoadButton(JData* root, JFilterBase* filter, int id, JPathHolder holder, const char* title)
    : JButton(root, id, {}, nullptr),
      filter_(filter),
      holder_(holder),
      title_(title ? title : " Load Filter Settings") {
  callback_ = [this](JButton*, void*, UINT msg) {
    if (msg == WM_COMMAND) Load();
  };
}

JFilterLoadButton* JFilterLoadButton::Create(JData* root, JFilterBase* filter, int id, const char* fileFilter,
                                             const char* defExt, const char* title) {
  if (!root || !filter) {
    HostAssert("JFILTER", __LINE__);
    return nullptr;
  }
  return new JFilterLoadButton(root, filter, id, JPathHolder(fileFilter, defExt), title);
}

JFilterLoadButton* JFilterLoadButton::Create(JData* root, JFilterBase* filter, int id, JPathHolder* delegate,
                                             const char* title) {
  if (!root || !filter || !delegate) {
    HostAssert("JFILTER", __LINE__);
    return nullptr;
  }
  return new JFilterLoadButton(root, filter, id, JPathHolder(delegate), title);
}

// Works on filter_ rather than on the button's own data, so after Retarget the next click loads
// into the new filter.
void JFilterLoadButton::Load() { LoadFilterSettingsFrom(filter_, &holder_, title_.c_str(), Parent()); }
