#pragma once
// What the save and load buttons of a filter's settings offer: the single-object settings file
// of the filter's whole tree.
struct SettingsFileType {
  const char* fileType;  // the file-type text of the file dialogs
  const char* extension;
  const char* saveTitle;
  const char* loadTitle;
  const char* folder;  // where the dialogs open first; "\*." and the extension follow
};
