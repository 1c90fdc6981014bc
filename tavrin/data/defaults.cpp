#include "tavrin/data/defaults.h"

#include <mutex>
#include <unordered_map>

#include "host/anim_time.h"
#include "host/hold.h"
#include "tavrin/data/datanode.h"

namespace {

std::recursive_mutex& DefaultsLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Never destroyed: the defaults reference objects of every module, whose descriptors may be gone
// by the time static destructors would run. A null entry marks a default still being built.
std::unordered_map<JClassDescBase*, JDataNode*>& Defaults() {
  static auto* map = new std::unordered_map<JClassDescBase*, JDataNode*>;
  return *map;
}

}  // namespace

void JWithDefaultNode(JDataNode& like, const std::function<void(JDataNode* def)>& use) {
  std::lock_guard<std::recursive_mutex> hold(DefaultsLock());
  JClassDescBase* cd = like.GetCD();
  JDataNode* def = nullptr;
  if (cd) {
    auto [it, fresh] = Defaults().try_emplace(cd, nullptr);
    if (fresh) {
      // Building may ask for this class's default again (a constructor addressing a missing
      // child); it then gets null instead of building without end. The default outlives any
      // undo: it sets no keys and records nothing, whatever the user's animate mode and hold.
      AnimateOffHere plain;
      const bool holding = theHold.Holding();
      if (holding) theHold.Suspend();
      def = like.NewThis(0);
      if (holding) theHold.Resume();
      if (def)
        Defaults()[cd] = def;
      else
        Defaults().erase(cd);
    } else {
      def = it->second;
    }
  }
  use(def);
}
