/*
 * Moves a filter's parameter tree to and from settings files. A click runs the holder's path
 * through GetOFN, which asks the installed hook or else a Qt dialog; on acceptance the path is
 * stored back in the holder, and the tree is saved there or loaded and swapped into the filter.
 * Paths travel in fixed buffers of kPathSize bytes, so a caller of GetOFN must supply one that
 * large. The hook is a single static pointer, so setting it affects every later GetOFN call.
 */
#include "tavrin/view/file_buttons.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>

#include "host/report.h"
#include "tavrin/data/stream.h"
#include "tavrin/view/view_dialog.h"

namespace {

// Text longer than 259 bytes is cut. strncpy writes no terminator when the source fills the count,
// hence the explicit zero.
void CopyPath(char* out, const std::string& text) {
  std::strncpy(out, text.c_str(), JPathHolder::kPathSize - 1);
  out[JPathHolder::kPathSize - 1] = 0;
}

JFileChoiceHook gHook = nullptr;

QString DataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

}  // namespace

// For example, "C:/maps/a.dgr" gives "C:/maps/" and "a.dgr", "C:/maps" is all folder, and
// "C:a.dgr" gives "C:" and "a.dgr".
JPathSplit SplitStartPath(std::string_view start) {
  std::size_t cut = start.find_last_of("\\/");
  if (cut == std::string_view::npos) cut = start.rfind(':');
  if (cut == std::string_view::npos) return {"", std::string(start)};
  const std::string_view last = start.substr(cut + 1);
  if (last.find('.') == std::string_view::npos) return {std::string(start), ""};
  return {std::string(start.substr(0, cut + 1)), std::string(last)};
}

QString QtFileFilter(const char* fileFilter) {
  QStringList parts;
  for (const char* p = fileFilter; p && *p;) {
    const char* text = p;
    p += std::strlen(p) + 1;
    // A text with no pattern after it leaves p on the closing zero, so the loop ends without
    // stepping past the block. That text is kept as an entry without parentheses.
    const char* pattern = *p ? p : "";
    if (*p) p += std::strlen(p) + 1;
    // Qt reads the patterns from the text's parentheses, separated by spaces, not ';'.
    QString entry = QString::fromUtf8(text);
    if (*pattern) {
      // A pattern already shown in the text is dropped so it does not appear twice: "Maps
      // (*.a;*.b)" with the pattern "*.a;*.b" becomes "Maps (*.a *.b)".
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
  // The hook gets the caller's buffer itself and may change it even when it returns 0.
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
  // A folder that does not exist is ignored and the dialog keeps its own starting place, which is
  // why saving calls PrepareSettingsFolder first.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) dlg.setDirectory(folder);
  // A wildcard name such as "*.dgr" from DefaultSettingsPath only marks the folder and is not
  // preselected as a file.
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
  // cleanPath drops the trailing separator that SplitStartPath keeps; without it the two folders
  // would not compare equal. Other folders are not created.
  if (QDir::cleanPath(folder) == QDir::cleanPath(DataFolder())) QDir().mkpath(folder);
}

int SaveFilterSettings(JData* root, const char* path) { return root && path && SaveRefMaker(root, path) ? 1 : 0; }

int SaveFilterSettingsAs(JData* root, JPathHolder* holder, const char* title, QWidget* owner) {
  char* path = holder->PathName();
  if (!*path) CopyPath(path, DefaultSettingsPath(holder->DefExt()));
  PrepareSettingsFolder(path);
  // The dialog works on a copy, so a cancelled choice does not alter the holder's path, apart from
  // the default filled in above.
  char chosen[JPathHolder::kPathSize];
  std::strcpy(chosen, path);
  if (!GetOFN(title, owner, chosen, nullptr, holder->FileFilter(), holder->DefExt(), 0)) return 0;
  // The choice is remembered before writing, so it stays in the holder even if the save fails.
  std::strcpy(path, chosen);
  return SaveFilterSettings(root, path);
}

int LoadFilterSettings(JFilterBase* filter, const char* path, JViewDlgBase* dlg) {
  ReferenceMaker* loaded = LoadRefMakerFromFile(path);
  auto* tree = dynamic_cast<JData*>(loaded);
  JClassDescBase* want = filter ? filter->GetDataCD() : nullptr;
  // The file must hold a JData whose class ID equals that of the filter's own tree. Otherwise the
  // loaded object is deleted and the filter is untouched.
  if (!tree || !want || !tree->GetCD() || tree->GetCD()->ClassID() != want->ClassID()) {
    if (loaded) loaded->DeleteMe();
    return 0;
  }
  // SetData hands back the previous tree, which this function must delete. The views are rebound
  // first, so they are off the old tree before it goes.
  JData* old = filter->SetData(tree, 0);
  if (dlg) dlg->BindViews();
  if (old) old->DeleteMe();
  return 1;
}

int LoadFilterSettingsFrom(JFilterBase* filter, JPathHolder* holder, const char* title, JViewDlgBase* dlg) {
  char* path = holder->PathName();
  if (!*path) CopyPath(path, DefaultSettingsPath(holder->DefExt()));
  char chosen[JPathHolder::kPathSize];
  std::strcpy(chosen, path);
  if (!GetOFN(title, dlg, chosen, nullptr, holder->FileFilter(), holder->DefExt(), 1)) return 0;
  // As with saving, the path is kept even when the file is then refused.
  std::strcpy(path, chosen);
  return LoadFilterSettings(filter, path, dlg);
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
  // The holder keeps both string pointers without copying, so the filter block and extension must
  // outlive the button.
  return new JFilterSaveButton(root, id, JPathHolder(fileFilter, defExt), title);
}

JFilterSaveButton* JFilterSaveButton::Create(JData* root, int id, JPathHolder* delegate, const char* title) {
  if (!root || !delegate) {
    HostAssert("JFILTER", __LINE__);
    return nullptr;
  }
  // The button's own holder only forwards to the delegate, so buttons given the same delegate
  // share one remembered path. The delegate must outlive them.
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

// The target is filter_, which Retarget can change, not the tree bound to the button. The parent
// dialog serves both as the file dialog's owner and as the one whose views are rebound.
void JFilterLoadButton::Load() { LoadFilterSettingsFrom(filter_, &holder_, title_.c_str(), Parent()); }
