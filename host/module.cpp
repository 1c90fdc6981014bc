/*
 * Keeps a process-wide list of module records, each with its texts and byte blocks by id. A handle
 * is the address of its record, and records are never removed. One mutex guards the list and the
 * resource maps, but returned pointers are read after it is released, so an id must not be added
 * again while its earlier text or bytes are in use.
 */
#include "host/module.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ModuleRecord {
  std::string name;
  bool controls = false;
  std::map<int, std::string> strings;  // node-based: texts keep their address
  std::map<int, std::vector<unsigned char>> rcdata;
};

namespace {
std::mutex g_lock;
std::deque<ModuleRecord>& Records() {
  static std::deque<ModuleRecord> records;  // deque: handles stay valid as modules are added
  return records;
}
}  // namespace

HINSTANCE CreateModuleInstance(const char* name) {
  std::lock_guard<std::mutex> lock(g_lock);
  Records().push_back(ModuleRecord{name ? name : "", false, {}, {}});
  return &Records().back();
}

// Needs no lock: the name is set at creation and not changed afterwards.
const char* ModuleName(HINSTANCE h) { return h ? h->name.c_str() : ""; }

void InitCustomControls(HINSTANCE h) {
  if (!h) return;
  std::lock_guard<std::mutex> lock(g_lock);
  h->controls = true;
}

int CustomControlsInitialized(HINSTANCE h) {
  if (!h) return 0;
  std::lock_guard<std::mutex> lock(g_lock);
  return h->controls;
}

void AddModuleString(HINSTANCE h, int id, const char* text) {
  if (!h) return;
  std::lock_guard<std::mutex> lock(g_lock);
  h->strings[id] = text ? text : "";
}

const char* FindModuleString(HINSTANCE h, int id) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = h->strings.find(id);
  return it == h->strings.end() ? nullptr : it->second.c_str();
}

int LoadModuleString(HINSTANCE h, int id, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  buf[0] = 0;
  // FindModuleString takes the lock itself; holding it here would deadlock, as the mutex is not
  // recursive.
  const char* s = FindModuleString(h, id);
  if (!s) return 0;
  int n = static_cast<int>(std::strlen(s));
  // Room is kept for the zero: "Hello" with size 4 copies "Hel" and returns 3.
  if (n > size - 1) n = size - 1;
  std::memcpy(buf, s, n);
  buf[n] = 0;
  return n;
}

void AddModuleRCData(HINSTANCE h, int id, const void* data, std::size_t size) {
  if (!h) return;
  std::lock_guard<std::mutex> lock(g_lock);
  auto p = static_cast<const unsigned char*>(data);
  // Null data stores an empty block, whatever size says.
  h->rcdata[id].assign(p, p + (p ? size : 0));
}

const void* FindModuleRCData(HINSTANCE h, int id, std::size_t* size) {
  if (size) *size = 0;
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = h->rcdata.find(id);
  if (it == h->rcdata.end()) return nullptr;
  if (size) *size = it->second.size();
  return it->second.data();
}
