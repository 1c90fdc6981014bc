// The settings files of the four filters, handed to the setup dialogs when the module attaches.
#include <string>

#include "kelvo/flare/flare_data.h"
#include "kelvo/focus/focus_data.h"
#include "kelvo/glow/glow_data.h"
#include "kelvo/hilight/hilight_data.h"
#include "kelvo/plugin.h"
#include "tavrin/filter/file_texts.h"

namespace {

// The dialogs' file-type block: the filter's own files, then all files.
std::string FilterBlock(const SettingsFileType& type) {
  std::string block = type.fileType;
  block += '\0';
  block += std::string("*.") + type.extension;
  block += '\0';
  block += "All files (*.*)";
  block += '\0';
  block += "*.*";
  block += '\0';
  return block;  // c_str() adds the empty string that ends it
}

}  // namespace

void RegisterKelvoFileTexts() {
  // The blocks live as long as the module; the registry keeps pointers into them.
  static const std::string flare = FilterBlock(kFlareSettingsFile), focus = FilterBlock(kFocusSettingsFile),
                           glow = FilterBlock(kGlowSettingsFile), hilight = FilterBlock(kHilightSettingsFile);
  auto add = [](JClassDescBase* cd, const std::string& block, const SettingsFileType& type, int saveId, int loadId) {
    JRegisterFilterFileTexts(cd->ClassID(),
                             {saveId, loadId, block.c_str(), type.extension, type.saveTitle, type.loadTitle});
  };
  add(KVFlare_Data::Desc(), flare, kFlareSettingsFile, 7, 5);
  add(KVFocus_Data::Desc(), focus, kFocusSettingsFile, 1307, 1306);
  add(KVGlow_Data::Desc(), glow, kGlowSettingsFile, 1190, 1189);
  add(KVHilight_Data::Desc(), hilight, kHilightSettingsFile, 1292, 1291);
}
