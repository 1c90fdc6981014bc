#pragma once
// Settings files from a dialog: the remembered path (shared through a delegate), the file dialogs,
// and the save and load buttons of a filter's tree.
#include <string>
#include <string_view>

#include "tavrin/filter/filter.h"
#include "tavrin/view/view_kinds.h"

class QWidget;

class TAVRIN_UI_API JPathHolder {
 public:
  // filter: pairs of zero-terminated text and pattern, ended by an empty string (not owned).
  JPathHolder(const char* fileFilter, const char* defExt) : filter_(fileFilter), ext_(defExt) {}
  explicit JPathHolder(JPathHolder* delegate) : delegate_(delegate) {}
  char* PathName() { return delegate_ ? delegate_->PathName() : path_; }
  const char* FileFilter() const { return delegate_ ? delegate_->FileFilter() : filter_; }
  const char* DefExt() const { return delegate_ ? delegate_->DefExt() : ext_; }
  static constexpr int kPathSize = 260;

 private:
  char path_[kPathSize] = {};
  const char* filter_ = nullptr;
  const char* ext_ = nullptr;
  JPathHolder* delegate_ = nullptr;
};

// A start value split as the file dialogs take it: after the last separator ('\' or '/', else the
// last ':'), a part with a '.' is the name and the rest the folder (separator or ':' included); a
// last part without '.' makes the whole value the folder; no separator: all name.
struct JPathSplit {
  std::string folder, name;
};
TAVRIN_UI_API JPathSplit SplitStartPath(std::string_view start);
// The filter block as the Qt file dialog takes it ("A (*.x);;All files (*.*)").
TAVRIN_UI_API QString QtFileFilter(const char* fileFilter);

// The open (open = 1) or save dialog. path (260 characters) holds the start value and receives the
// full chosen path, fileTitle (or null) the chosen name. 1 when a file was chosen.
TAVRIN_UI_API int GetOFN(const char* title, QWidget* owner, char* path, char* fileTitle, const char* fileFilter,
                         const char* defExt, int open);

// Answers the file dialogs in place of the user (tests, scripted runs): given the title, the start
// path (to be replaced by the choice) and the open flag, 1 when a file was chosen. Null: the dialogs.
using JFileChoiceHook = int (*)(const char* title, char* path, int open);
TAVRIN_UI_API void JSetFileChoiceHook(JFileChoiceHook hook);

// The folder settings files start in: the application's data folder (created on first save),
// followed by "/*." and the extension.
TAVRIN_UI_API std::string DefaultSettingsPath(const char* ext);
// Creates the folder of the path when it is the application's data folder and is missing.
TAVRIN_UI_API void PrepareSettingsFolder(const char* path);

class TAVRIN_UI_API JFilterSaveButton : public JButton {
 public:
  // A null title means " Save Filter Settings".
  static JFilterSaveButton* Create(JData* root, int id, const char* fileFilter, const char* defExt, const char* title);
  static JFilterSaveButton* Create(JData* root, int id, JPathHolder* delegate, const char* title);
  JPathHolder* Holder() { return &holder_; }
  // The click: the save dialog, then the tree written there.
  void Save();

 private:
  JFilterSaveButton(JData* root, int id, JPathHolder holder, const char* title);
  JPathHolder holder_;
  std::string title_;
};

class TAVRIN_UI_API JFilterLoadButton : public JButton {
 public:
  // A null title means " Load Filter Settings".
  static JFilterLoadButton* Create(JData* root, JFilterBase* filter, int id, const char* fileFilter,
                                   const char* defExt, const char* title);
  static JFilterLoadButton* Create(JData* root, JFilterBase* filter, int id, JPathHolder* delegate,
                                   const char* title);
  JPathHolder* Holder() { return &holder_; }
  void Retarget(JFilterBase* filter) { filter_ = filter; }
  // The click: the open dialog; a tree of the filter's class replaces the filter's tree and the
  // dialog rebinds its views; anything else changes nothing.
  void Load();

 private:
  JFilterLoadButton(JData* root, JFilterBase* filter, int id, JPathHolder holder, const char* title);
  JFilterBase* filter_;
  JPathHolder holder_;
  std::string title_;
};

// Shared by the load button and the toolbar: the file's tree installed in the filter when it is
// of the filter's class, as one undo step (the dialog rebinds; undo puts the earlier tree back);
// 1 when it was, else 0 with why (the system's reason, or what the file holds instead).
TAVRIN_UI_API int LoadFilterSettings(JFilterBase* filter, const char* path, JViewDlgBase* dlg,
                                     std::string* why = nullptr);
// The tree written to the path; 1 on success, else 0 with the system's reason.
TAVRIN_UI_API int SaveFilterSettings(JData* root, const char* path, std::string* why = nullptr);
// Through the save dialog, starting at the holder's path (remembered for the next time). These,
// and the toolbar's save, tell a failure in a message box that names the file and the reason.
TAVRIN_UI_API int SaveFilterSettingsAs(JData* root, JPathHolder* holder, const char* title, QWidget* owner);
TAVRIN_UI_API int LoadFilterSettingsFrom(JFilterBase* filter, JPathHolder* holder, const char* title,
                                         JViewDlgBase* dlg);
// The message box of a failed save (save = 1) or load of the file.
TAVRIN_UI_API void JReportSettingsFileError(QWidget* owner, int save, const char* path, const std::string& why);
