#pragma once
// Class descriptors, the class registry keyed by (superclass, Class_ID), and plug-in loading.
#include <deque>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host/module.h"
#include "host/ref.h"

// Superclass ids.
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x200;      // parameter items
constexpr SClass_ID FLT_CLASS_ID = 0xE00;             // image filters
constexpr SClass_ID TEXMAP_CLASS_ID = 0xC10;          // texture maps
constexpr SClass_ID CTRL_USERTYPE_CLASS_ID = 0x9008;  // controller-shaped holders
constexpr SClass_ID CTRL_FLOAT_CLASS_ID = 0x9101;     // float and bool controllers
constexpr SClass_ID CTRL_POINT3_CLASS_ID = 0x9102;    // Point3 and colour controllers

// The host interface version a plug-in module must answer in LibVersion.
constexpr unsigned long HOST_INTERFACE_VERSION = 0x07120300;  // 118620928

class HOST_API ClassDesc {
 public:
  virtual ~ClassDesc();
  virtual int IsPublic() = 0;
  // A new object; a non-zero loading flag means a stream or a clone will fill it.
  virtual HostObject* Create(BOOL loading = 0) = 0;
  virtual int BeginCreate() { return 0; }
  virtual int EndCreate() { return 0; }
  virtual const char* ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const char* Category() = 0;
  virtual BOOL OkToCreate() { return 1; }
  virtual BOOL HasClassParams() { return 0; }
  virtual void EditClassParams() {}
  virtual void ResetClassParams() {}
  virtual int NumActionTables() { return 0; }
  virtual int NumManipulators() { return 0; }
  virtual int IsManipulator() { return 0; }
  virtual HINSTANCE HInstance() = 0;
};

struct RegisteredClass {
  ClassDesc* desc;
  std::string module;  // module name
  int index;           // index in the module's list
};

// Safe from any thread: registering takes the lock alone, finding and listing share it, so a
// module may register while renders on other threads create instances.
class HOST_API ClassRegistry {
 public:
  static ClassRegistry& Instance();
  // Adds a descriptor; a second class under the same (superclass, Class_ID) is refused.
  bool Register(ClassDesc* cd, const char* module, int index);
  void Unregister(ClassDesc* cd);
  ClassDesc* Find(SClass_ID sclass, Class_ID cid) const;
  // A copy: the list may change once the lock is let go.
  std::vector<RegisteredClass> Classes() const;

 private:
  ClassRegistry();
  ClassDesc* FindLocked(SClass_ID sclass, Class_ID cid) const;
  mutable std::shared_mutex lock_;
  std::vector<RegisteredClass> classes_;
};

// Builds a registered class, or null.
HOST_API HostObject* CreateInstance(SClass_ID sclass, Class_ID cid);

// Plug-in entry points every module exports unmangled.
using LibDescriptionFn = const char* (*)();
using LibNumberClassesFn = int (*)();
using LibClassDescFn = ClassDesc* (*)(int);
using LibVersionFn = unsigned long (*)();

struct PluginModule {
  std::string path;
  std::string description;
  int numClasses = 0;
  void* handle = nullptr;
};

// Registers every descriptor a module's entry points hand out; returns how many were added.
HOST_API int RegisterPluginClasses(const char* module, LibNumberClassesFn count, LibClassDescFn at);

class HOST_API PluginLoader {
 public:
  // Opens a shared module, checks its LibVersion and registers its descriptors. Loading the
  // same file twice answers the first record. Null with a reason in *error on failure.
  static const PluginModule* Load(const std::string& path, std::string* error);
  // Loads every "lib*.so" of a folder in name order; returns how many loaded.
  static int LoadFolder(const std::string& dir, std::string* error);
  static const std::deque<PluginModule>& Modules();
};
