#include "tavrin/view/preview_background.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tavrin/filter/bitmap_util.h"

namespace {

std::mutex gLock;
std::string gFolder;
// Read once per file, then only read (by any number of preview threads at a time).
std::map<std::string, std::shared_ptr<Bitmap>> gLoaded;

std::string ModuleFolder(JFilterBase* filter) {
  // The filter's class lives in the plug-in module: its table of virtual functions does too.
  Dl_info info{};
  if (!filter || !dladdr(*reinterpret_cast<void**>(filter), &info) || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

std::shared_ptr<Bitmap> Background(const std::string& path) {
  std::lock_guard lock(gLock);
  auto it = gLoaded.find(path);
  if (it != gLoaded.end()) return it->second;
  BitmapInfo bi;
  bi.SetName(path.c_str());
  // A missing or damaged file is the black frame, never a message.
  const int old = BitmapManager::SetSilentMode(1);
  Bitmap* bm = BitmapManager::Load(&bi);
  BitmapManager::SetSilentMode(old);
  if (!bm) return nullptr;
  auto kept = std::shared_ptr<Bitmap>(bm, [](Bitmap* b) { b->DeleteThis(); });
  gLoaded[path] = kept;
  return kept;
}

}  // namespace

void JSetPreviewBackFolder(const char* folder) {
  std::lock_guard lock(gLock);
  gFolder = folder ? folder : "";
}

std::string JPreviewBackFile(JFilterBase* filter) {
  std::string folder;
  {
    std::lock_guard lock(gLock);
    folder = gFolder;
  }
  if (folder.empty()) folder = ModuleFolder(filter);
  if (folder.empty()) return {};
  std::error_code ec;
  for (const char* name : {"Kelvo.exr", "Kelvo.rla"}) {
    const std::filesystem::path p = std::filesystem::path(folder) / name;
    if (std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

int JKelvoDefaultBack(Bitmap* bm, JFilterBase* filter, TimeValue) {
  if (!bm) return 1;
  const std::string path = JPreviewBackFile(filter);
  std::shared_ptr<Bitmap> back = path.empty() ? nullptr : Background(path);
  if (!back) {
    bm->Fill(0, 0, 0, 0);
    return 1;
  }
  const unsigned long channels = back->ChannelsPresent();
  bm->CreateChannels(channels);
  if (!JCopyFit(bm, back.get(), channels)) bm->Fill(0, 0, 0, 0);
  return 1;
}
