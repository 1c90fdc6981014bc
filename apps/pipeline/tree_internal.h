#pragma once
// What the tree_*.cpp files share: reading names, classes, values and blobs from a tree without
// changing it, property keys, the class defaults that JSON leaves out, and the JSON reader, whose
// member functions live in tree_json_read.cpp (nodes, shared items, properties) and
// tree_json_read_leaves.cpp (leaves with their controllers, and blobs).
#include <cstddef>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host/classdesc.h"
#include "host/control.h"
#include "host/hold.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/leaf.h"
#include "tree_text.h"

namespace cli::tree_detail {

using json = nlohmann::json;

// ---- reading a tree without changing it

// A node's own table of child names. JDataNode::GetName(i) writes the name it settles on back
// into the child, which for a gradient flag rewrites the flag's name text; reading the table
// directly leaves the tree as it was.
struct NodeNames : JDataNode {
  static JSZTab& Of(JDataNode& node) { return node.*(&NodeNames::names_); }
};

std::string ChildName(JDataNode& node, int i);
std::string ClassOf(JData* item);
std::string ClassOf(Animatable* a);
std::string JoinPath(const std::string& path, int i);

struct RefDeleter {
  void operator()(ReferenceMaker* r) const {
    if (r) r->DeleteMe();
  }
};

// Undo records for objects that are being read or built are of no use to anyone.
struct HoldOff {
  HoldOff() { theHold.Suspend(); }
  ~HoldOff() { theHold.Resume(); }
  HoldOff(const HoldOff&) = delete;
  HoldOff& operator=(const HoldOff&) = delete;
};

// ---- values

Point3 ControllerValue(Control* c, int dim, TimeValue t);
Point3 KeyValue(Control* c, int dim, int i);

// The shortest text that reads back as the same float.
std::string FloatText(float v);

// Doubles from here up round to infinity as floats.
constexpr double kFloatLimit = 0x1.ffffffp+127;

// ---- blobs

// A blob is a text when it is one: UTF-8 ended by its only zero byte, as SetText stores it.
bool BlobText(const JMemBlock& b, std::string& text);
// A blob is a names list when it is one as the flare's sources are stored: one or more UTF-8
// names, each ended by its zero, and one zero more.
bool BlobNames(const JMemBlock& b, std::vector<std::string>& names);

// ---- properties

// Known keys by name, others as "0xAAAAAAAA:0xBBBBBBBB".
std::string PropKeyText(const Class_ID& key);
bool PropKeyFrom(const std::string& text, Class_ID& key);

// What a fresh object of a class holds, so that members at their default can be left out.
struct ClassDefaults {
  JPropertyList props;
  bool hasController = false;
  std::string controller;
};

class DefaultsCache {
 public:
  const ClassDefaults& Of(ClassDesc* cd) {
    auto [it, fresh] = map_.try_emplace(cd);
    if (fresh && cd) Fill(cd, it->second);
    return it->second;
  }

 private:
  static void Fill(ClassDesc* cd, ClassDefaults& out);
  std::map<ClassDesc*, ClassDefaults> map_;
};

// The properties an item has when its class built it and a node added it: an unnamed child is
// hidden by JDataNode::Add, and a node counts its children in NumRefs.
JPropertyList ExpectedProps(const ClassDefaults& def, bool unnamedChild, int children);

// ---- JSON in

std::string KindOf(const json& j);
ClassDesc* FindClass(const std::string& name, bool control);

inline const json* Member(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Holds everything built until the tree is whole, so that a failure anywhere (or an exception)
// deletes every object made and nothing else.
class Holder final : public ReferenceMaker {
 public:
  int NumRefs() override { return static_cast<int>(slots_.size()); }
  RefTargetHandle GetReference(int i) override { return InRange(i) ? slots_[i] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (InRange(i)) slots_[i] = t;
  }
  bool Hold(ReferenceTarget* t) {
    slots_.push_back(nullptr);
    return ReplaceReference(static_cast<int>(slots_.size()) - 1, t, 0) == REF_SUCCEED;
  }
  // Lets go of an object without deleting it: it belongs to the caller now.
  void Release(ReferenceTarget* t) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i] == t) ReplaceReference(static_cast<int>(i), nullptr, 0);
  }

 private:
  bool InRange(int i) const { return i >= 0 && static_cast<std::size_t>(i) < slots_.size(); }
  std::vector<ReferenceTarget*> slots_;
};

class Importer {
 public:
  JData* Run(const json& j, std::string& why);

 private:
  // Answers null or false, whichever the caller returns.
  struct Failed {
    operator JData*() const { return nullptr; }
    operator bool() const { return false; }
  };
  Failed Fail(const std::string& path, const std::string& name, const std::string& msg);

  // The limits of the settings-stream loader, so that every tree read here saves to a file that
  // loads; each answers false with why_ set.
  Failed TooDeep();
  bool RoomForObject();
  // stored: the blob's bytes; shown: the size the message gives (a text's, without its zero).
  bool RoomForBytes(std::size_t stored, std::size_t shown, const char* what, const std::string& path,
                    const std::string& name);
  // Objects on the longest path of references from m down, m included, as the loader counts them.
  int Height(ReferenceMaker* m);

  bool Name(const json& j, const std::string& path, std::string& name);
  bool OnlyMembers(const json& j, std::initializer_list<const char*> allowed, const std::string& path,
                   const std::string& name, const std::string& cls);
  ReferenceMaker* Create(ClassDesc* cd, int loading);
  // level: the item's objects from the root down, itself included (the root's is 1).
  JData* Item(const json& j, const std::string& path, const std::string& name, bool unnamedChild, int level);
  bool Node(JDataNode& node, const json& j, const std::string& path, int level);
  JData* Shared(const json& j, const std::string& path, const std::string& name);
  bool Leaf(JDataLeafBase& leaf, const json& j, const ClassDefaults& def, const std::string& path,
            const std::string& name);
  bool Blob(JBinaryData& blob, const json& j, const std::string& path, const std::string& name);
  static bool SetBlob(JBinaryData& blob, const std::string& bytes);
  bool Props(const json& p, JPropertyList& out, const std::string& path, const std::string& name);

  Holder holder_;  // first member, so it is destroyed last
  DefaultsCache defaults_;
  std::map<std::string, JData*> built_;  // index path -> item, for "sameAs"
  std::vector<std::pair<JBinaryData*, std::string>> blobs_;
  std::map<ReferenceMaker*, int> heights_;
  unsigned long long objects_ = 0, slots_ = 0, blobBytes_ = 0;  // what the loader will claim
  std::string why_;
};

}  // namespace cli::tree_detail
