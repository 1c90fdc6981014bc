/*
 * Holds the table of class descriptors that objects are created from, and fills it from the host's
 * own controllers and from plug-in modules opened with dlopen. Load opens one module, checks its
 * entry points and interface version, then registers its classes; LoadFolder does this for a
 * directory. CreateInstance looks a descriptor up by superclass and class id and lets it build the
 * object. The class table has a reader-writer lock, and module loading a mutex of its own.
 */
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "host/classdesc.h"
#include "host/control.h"

ClassDesc::~ClassDesc() = default;

ClassRegistry::ClassRegistry() = default;

ClassRegistry& ClassRegistry::Instance() {
  static ClassRegistry* reg = [] {
    auto* r = new ClassRegistry;  // never destroyed: modules may unregister during static teardown
    // The registry is passed in because a call to Instance() from here would re-enter the
    // initialisation of the static.
    RegisterHostControllers(*r);
    return r;
  }();
  return *reg;
}

bool ClassRegistry::Register(ClassDesc* cd, const char* module, int index) {
  if (!cd) return false;
  std::unique_lock<std::shared_mutex> hold(lock_);
  // Uses the lookup that takes no lock, since shared_mutex is not recursive. The first descriptor
  // with a given pair of ids wins.
  if (FindLocked(cd->SuperClassID(), cd->ClassID())) return false;
  classes_.push_back(RegisteredClass{cd, module ? module : "", index});
  return true;
}

void ClassRegistry::Unregister(ClassDesc* cd) {
  std::unique_lock<std::shared_mutex> hold(lock_);
  std::erase_if(classes_, [cd](const RegisteredClass& c) { return c.desc == cd; });
}

ClassDesc* ClassRegistry::Find(SClass_ID sclass, Class_ID cid) const {
  std::shared_lock<std::shared_mutex> hold(lock_);
  return FindLocked(sclass, cid);
}

std::vector<RegisteredClass> ClassRegistry::Classes() const {
  std::shared_lock<std::shared_mutex> hold(lock_);
  return classes_;
}

ClassDesc* ClassRegistry::FindLocked(SClass_ID sclass, Class_ID cid) const {
  for (const RegisteredClass& c : classes_)
    if (c.desc->SuperClassID() == sclass && c.desc->ClassID() == cid) return c.desc;
  return nullptr;
}

HostObject* CreateInstance(SClass_ID sclass, Class_ID cid) {
  ClassDesc* cd = ClassRegistry::Instance().Find(sclass, cid);
  // Find has released the lock by now, so Create may use the registry itself.
  return cd ? cd->Create(0) : nullptr;
}

int RegisterPluginClasses(const char* module, LibNumberClassesFn count, LibClassDescFn at) {
  if (!count || !at) return 0;
  int added = 0;
  // A null descriptor or a pair of ids already taken is refused by Register and not counted.
  for (int i = 0, n = count(); i < n; ++i)
    if (ClassRegistry::Instance().Register(at(i), module, i)) ++added;
  return added;
}

namespace {
std::deque<PluginModule>& ModuleList() {
  // A deque, since push_back leaves its elements in place and Load hands out pointers to them.
  static std::deque<PluginModule> modules;
  return modules;
}
std::mutex g_loadLock;
}  // namespace

const PluginModule* PluginLoader::Load(const std::string& path, std::string* error) {
  // Held through dlopen, so a module's static initialisers must not call Load on this thread: the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(g_loadLock);
  std::error_code ec;
  // Resolves links and dots, so that two spellings of one file find the same module entry.
  std::string canon = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) canon = path;
  for (const PluginModule& m : ModuleList())
    if (m.path == canon) return &m;
  auto fail = [&](std::string why) -> const PluginModule* {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps the
  // entry points, named alike in the modules, out of the global symbol lookup.
  void* h = dlopen(canon.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    return fail(e ? e : "cannot open module");
  }
  auto version = reinterpret_cast<LibVersionFn>(dlsym(h, "LibVersion"));
  auto count = reinterpret_cast<LibNumberClassesFn>(dlsym(h, "LibNumberClasses"));
  auto at = reinterpret_cast<LibClassDescFn>(dlsym(h, "LibClassDesc"));
  auto describe = reinterpret_cast<LibDescriptionFn>(dlsym(h, "LibDescription"));
  if (!version || !count || !at || !describe) {
    dlclose(h);
    return fail("not a plug-in module (entry points missing)");
  }
  // Checked before the other entry points are called, as their types hold only for the same
  // interface version.
  if (version() != HOST_INTERFACE_VERSION) {
    dlclose(h);
    return fail("plug-in built for another host interface version");
  }
  PluginModule m;
  m.path = canon;
  m.description = describe() ? describe() : "";
  m.numClasses = count();
  m.handle = h;
  // A file libnoise.so registers its classes under the module name noise.
  std::string name = std::filesystem::path(canon).stem().string();
  if (name.rfind("lib", 0) == 0) name = name.substr(3);
  RegisterPluginClasses(name.c_str(), count, at);
  ModuleList().push_back(std::move(m));
  return &ModuleList().back();
}

int PluginLoader::LoadFolder(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string f = e.path().filename().string();
    if (f.rfind("lib", 0) == 0 && e.path().extension() == ".so") files.push_back(e.path().string());
  }
  if (ec) {
    if (error) *error = dir + ": " + ec.message();
    return 0;
  }
  // directory_iterator gives no fixed order; sorting settles which module gets a pair of ids that
  // two of them claim.
  std::sort(files.begin(), files.end());
  int loaded = 0;
  // A failed module does not stop the rest. error keeps the last failure, and a module that was
  // already loaded is counted too.
  for (const std::string& f : files)
    if (Load(f, error)) ++loaded;
  return loaded;
}

const std::deque<PluginModule>& PluginLoader::Modules() { return ModuleList(); }
