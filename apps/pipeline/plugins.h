#pragma once
// Finding and loading the plug-in modules.
#include <string>
#include <vector>

// The plug-in folder next to the executable, then the folders of KELVO_PLUGIN_PATH (':'-separated).
std::vector<std::string> PluginFolders(const char* argv0);
// Loads every module of those folders; answers the number loaded and collects failures.
int LoadPlugins(const char* argv0, std::vector<std::string>& errors);
