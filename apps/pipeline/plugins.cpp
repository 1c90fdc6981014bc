/*
 * Builds the list of folders to search, then loads from the ones that exist, adding up the counts
 * and keeping one error text for each folder that reports one.
 */
#include "plugins.h"

#include <cstdlib>
#include <filesystem>

#include "host/classdesc.h"

namespace fs = std::filesystem;

std::vector<std::string> PluginFolders(const char* argv0) {
  std::vector<std::string> dirs;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(argv0 ? argv0 : "", ec);
  dirs.push_back((exe.parent_path() / "plugins").string());
  if (const char* env = std::getenv("KELVO_PLUGIN_PATH")) {
    std::string s(env);
    // Empty parts are skipped, so "/a::/b" gives "/a" and "/b". At the last part end is the size,
    // start becomes size + 1 and the loop stops.
    for (std::size_t start = 0; start <= s.size();) {
      std::size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) dirs.push_back(s.substr(start, end - start));
      start = end + 1;
    }
  }
  return dirs;
}

int LoadPlugins(const char* argv0, std::vector<std::string>& errors) {
  int loaded = 0;
  for (const std::string& dir : PluginFolders(argv0)) {
    if (!fs::is_directory(dir)) continue;
    std::string err;
    loaded += PluginLoader::LoadFolder(dir, &err);
    if (!err.empty()) errors.push_back(err);
  }
  return loaded;
}
