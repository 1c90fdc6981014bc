#pragma once
// What the setup and controls tests share: the plug-ins loaded as the editor loads them (its
// filter dialogs and captions installed) and a fresh filter of a class by name.
#include <QStandardPaths>
#include <string>
#include <vector>

#include "filter_queue.h"
#include "host/classdesc.h"
#include "setting_captions.h"
#include "tavrin/view/setup_dialog.h"

struct UiFilters {
  std::vector<cli::FilterClass> classes;

  // False when no filter class was found.
  bool Load() {
    QStandardPaths::setTestModeEnabled(true);
    std::string err;
    PluginLoader::LoadFolder(KELVO_PLUGIN_DIR, &err);
    classes = cli::FilterClasses();
    JInstallFilterDialogs();
    edit::InstallSettingCaptions();
    return !classes.empty();
  }

  cli::QueuedFilter Make(const char* name) const {
    std::string why;
    const cli::FilterClass* cls = cli::FindFilterClass(classes, name, why);
    cli::QueuedFilter f;
    if (cls) cli::CreateFilter(*cls, f, why);
    return f;
  }
};
