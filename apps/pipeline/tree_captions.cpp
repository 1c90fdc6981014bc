// The dialogs' captions of a tree's settings, found through the loaded modules' entry points.
#include <dlfcn.h>

#include "host/classdesc.h"
#include "tree_internal.h"
#include "tree_text.h"

namespace cli {

const KVCaptionTable* CaptionsOf(JData* root) {
  if (!root) return nullptr;
  const std::string cls = tree_detail::ClassOf(root);
  auto ask = [&](void* handle) -> const KVCaptionTable* {
    auto fn = reinterpret_cast<KVCaptionsForFn>(dlsym(handle, "KVCaptionsFor"));
    return fn ? fn(cls.c_str()) : nullptr;
  };
  for (const PluginModule& m : PluginLoader::Modules())
    if (m.handle)
      if (const KVCaptionTable* t = ask(m.handle)) return t;
  // A program that links the module itself (the tests) finds it among its own symbols.
  return ask(RTLD_DEFAULT);
}

std::string CaptionRange(const KVCaption& c) {
  if (c.choices) {
    std::string list;
    for (int i = 0; i <= static_cast<int>(c.max); ++i)
      list += (i ? ", " : "") + std::to_string(i) + " " + std::string(kvcaptions::ChoiceName(c, i));
    return list;
  }
  return tree_detail::FloatText(c.min) + ".." + tree_detail::FloatText(c.max);
}

}  // namespace cli
