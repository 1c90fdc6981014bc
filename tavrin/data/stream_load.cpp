#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/byteorder.h"
#include "host/classdesc.h"
#include "host/interface.h"
#include "host/report.h"
#include "tavrin/data/classdesc.h"
#include "tavrin/data/datanode.h"
#include "tavrin/data/defaults.h"
#include "tavrin/data/leaf.h"
#include "tavrin/data/stream.h"

namespace {

constexpr std::size_t kHeader = 8;
constexpr int kEmpty = 0, kContainer = 1, kData = 2;

struct Chunk {
  std::size_t at = 0;     // header offset
  std::size_t end = 0;    // header + 8 + length; never past the bytes given
  std::size_t limit = 0;  // where reading stops: the end, cut to the enclosing chunk's limit
  int type = 0;
  USHORT id = 0;
  std::uint32_t length = 0;
};

// Keeps every loaded target alive by a reference of its own until the load is settled, so that
// replacing a reference never deletes an object the table still names. Slot k is entry k; while
// the table is linked, a slot's change (a replacement, a deletion) is mirrored into the entry.
class Holder final : public ReferenceMaker {
 public:
  int NumRefs() override { return static_cast<int>(slots.size()); }
  RefTargetHandle GetReference(int i) override { return InRange(i) ? slots[i] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (!InRange(i)) return;
    slots[i] = t;
    if (table && static_cast<std::size_t>(i) < table->size()) (*table)[i] = t;
  }

  std::vector<ReferenceTarget*> slots;
  std::vector<ReferenceMaker*>* table = nullptr;

 private:
  bool InRange(int i) const { return i >= 0 && static_cast<std::size_t>(i) < slots.size(); }
};

// Restores the stored references of one entry; the objects are looked up when it runs, so
// replacements made meanwhile are honoured.
class RestoreRefs final : public PostLoadCallback {
 public:
  explicit RestoreRefs(int entry) : entry_(entry) {}
  void proc(ILoad* iload) override {
    auto* obj = static_cast<ReferenceMaker*>(iload->GetAddr(entry_));
    if (!obj) return;
    const std::size_t slots = static_cast<std::size_t>(std::max(obj->NumRefs(), 0));
    // An id past the object's slots that names an object means a damaged child count: what it
    // names would be dropped without a word, so the load is refused.
    for (std::size_t j = slots; j < ids.size(); ++j)
      if (ids[j] < entries && iload->GetAddr(static_cast<int>(ids[j]))) {
        JLoadRefuse(iload,
                    "An object of the settings stream holds more references than it has room for; it is damaged "
                    "or not a settings file. Nothing was loaded.");
        return;
      }
    for (std::size_t j = 0; j < ids.size() && j < slots; ++j) {
      // An id naming no entry reads as null, and the slot keeps what it had, as for a refused
      // target.
      if (ids[j] >= entries) continue;
      auto* m = static_cast<ReferenceMaker*>(iload->GetAddr(static_cast<int>(ids[j])));
      auto* t = m ? dynamic_cast<ReferenceTarget*>(m) : nullptr;
      if (m && !t) continue;
      // A slot that refuses the target keeps what it had; the target then goes with the orphans.
      obj->ReplaceReference(static_cast<int>(j), t, 1);
    }
  }
  int Entry() const { return entry_; }
  std::vector<std::uint32_t> ids;
  std::size_t entries = 0;  // the table's size once read

 private:
  int entry_;
};

class Backpatch final : public PostLoadCallback {
 public:
  Backpatch(int entry, void** patch) : entry_(entry), patch_(patch) {}
  void proc(ILoad* iload) override { *patch_ = iload->GetAddr(entry_); }

 private:
  int entry_;
  void** patch_;
};

}  // namespace

struct JLoad::Impl {
  const unsigned char* base = nullptr;
  std::size_t size = 0;

  Chunk cur;
  std::vector<Chunk> stack;
  std::size_t cursor = 0;
  int depth = 0;
  int floor = 0;  // an object's Load may not close chunks at or below this depth

  bool loading = true;  // until the load is settled
  std::vector<ReferenceMaker*> table;
  Holder holder;
  int rootEntry = -1;
  ReferenceMaker* root = nullptr;  // after a successful load, until taken

  std::deque<PostLoadCallback*> pending;
  std::unordered_set<PostLoadCallback*> queued, ran;
  std::vector<std::unique_ptr<PostLoadCallback>> own;
  std::vector<RestoreRefs*> restores;

  std::vector<char16_t> text;  // the single string buffer
  std::size_t unresolved = 0;  // stored references naming no entry

  static bool ReadHeader(const Impl& I, std::size_t at, Chunk& c) {
    if (at > I.size || I.size - at < kHeader) return false;
    const unsigned char* p = I.base + at;
    c.at = at;
    c.type = static_cast<int>(GetU16(p));
    c.id = static_cast<USHORT>(GetU16(p + 2));
    c.length = GetU32(p + 4);
    if (c.length > I.size - at - kHeader) return false;  // claims more bytes than there are
    c.end = at + kHeader + c.length;
    c.limit = c.end;
    return true;
  }

  ReferenceMaker* RootObject() const {
    if (!loading) return root;
    return rootEntry >= 0 && static_cast<std::size_t>(rootEntry) < table.size() ? table[rootEntry] : nullptr;
  }

  static ReferenceMaker* Create(SClass_ID sc, Class_ID cid) {
    HostObject* o = nullptr;
    JLoading(1);
    try {
      o = CreateInstance(sc, cid);
    } catch (...) {
      o = nullptr;
      JLoading(0);
      return nullptr;
    }
    JLoading(0);
    if (!o) {
      HostMessage("Load Error", "Cannot create an object.\nProbably a corresponding plug-in is absent.");
      return nullptr;
    }
    auto* rm = dynamic_cast<ReferenceMaker*>(o);
    if (!rm) o->DeleteThis();
    return rm;
  }

  bool ReadEntry(JLoad& L) {
    const int k = static_cast<int>(table.size());
    if (!L.Claim(JLoadBudget::Objects, 1)) return false;
    if (cur.type == kEmpty) {
      table.push_back(nullptr);
      holder.slots.push_back(nullptr);
      return true;
    }
    if (cur.type != kContainer) return false;

    if (L.OpenChunk() != IO_OK || cur.id != 1) return false;
    unsigned char head[16];
    ULONG got = 0;
    if (L.Read(head, sizeof head, &got) != IO_OK || got != sizeof head) return false;
    if (L.CloseChunk() != IO_OK) return false;
    const Class_ID cid(GetU32(head), GetU32(head + 4));
    const SClass_ID sc = GetU32(head + 8);
    const std::uint32_t n = GetU32(head + 12);

    // The entry exists before its object, so the object is never out of the loader's sight.
    table.push_back(nullptr);
    holder.slots.push_back(nullptr);
    ReferenceMaker* obj = Create(sc, cid);
    if (!obj) return false;
    auto* target = dynamic_cast<ReferenceTarget*>(obj);
    // A maker that is no target cannot be held; the table alone keeps it.
    if (target && holder.ReplaceReference(k, target, 0) != REF_SUCCEED) {
      target->DeleteMe();
      return false;
    }
    table[k] = obj;
    if (rootEntry < 0) rootEntry = k;

    if (L.OpenChunk() != IO_OK || cur.id != 2) return false;
    if (n > 0) {
      const std::size_t avail = cur.limit > cursor ? cur.limit - cursor : 0;
      if (static_cast<std::uint64_t>(n) * 4 > avail) return false;
      auto cb = std::make_unique<RestoreRefs>(k);
      std::vector<unsigned char> raw(static_cast<std::size_t>(n) * 4);
      if (L.Read(raw.data(), static_cast<ULONG>(raw.size()), &got) != IO_OK || got != raw.size()) return false;
      cb->ids.resize(n);
      for (std::uint32_t j = 0; j < n; ++j) cb->ids[j] = GetU32(raw.data() + 4 * static_cast<std::size_t>(j));
      restores.push_back(cb.get());
      // Queued in front: references are restored from the last object to the first, before
      // anything the objects registered themselves.
      pending.push_front(cb.get());
      queued.insert(cb.get());
      own.push_back(std::move(cb));
    }
    if (L.CloseChunk() != IO_OK) return false;

    if (L.OpenChunk() != IO_OK) return false;
    const int d = depth;
    floor = d;
    obj->Load(&L);  // may replace (and delete) itself: obj is not touched afterwards
    floor = 0;
    if (L.status_ != IO_OK) return false;
    while (depth > d)
      if (L.CloseChunk() != IO_OK) return false;
    return L.CloseChunk() == IO_OK;
  }

  // Refuses stored references to an object that cannot be referenced, to the root, or that form
  // a loop; nothing has been restored yet. References naming no entry are counted: they read as
  // null.
  bool CheckReferences(JLoad& L) {
    const std::size_t n = table.size();
    std::vector<const std::vector<std::uint32_t>*> edges(n, nullptr);
    for (RestoreRefs* r : restores) {
      r->entries = n;
      if (static_cast<std::size_t>(r->Entry()) < n) edges[r->Entry()] = &r->ids;
      for (std::uint32_t id : r->ids) {
        if (id >= n) {
          ++unresolved;
          continue;
        }
        if (static_cast<int>(id) == rootEntry) return false;
        if (ReferenceMaker* m = table[id]; m && !dynamic_cast<ReferenceTarget*>(m)) return false;
      }
    }
    // Depth-first over entry -> id edges; meeting an entry still on the path is a loop. A graph
    // deeper than any real tree is refused too: deleting it later recurses once per level.
    std::vector<unsigned char> state(n, 0);  // 0 unseen, 1 on the path, 2 done
    std::vector<int> levels(n, 0);           // objects on the longest path down; null entries count none
    for (std::size_t k = 0; k < n; ++k) levels[k] = table[k] ? 1 : 0;
    std::vector<std::pair<std::size_t, std::size_t>> path;
    for (std::size_t s = 0; s < n; ++s) {
      if (state[s] || !edges[s]) continue;
      state[s] = 1;
      path.emplace_back(s, 0);
      while (!path.empty()) {
        auto& [node, next] = path.back();
        const auto* out = edges[node];
        if (!out || next >= out->size()) {
          if (out)
            for (std::uint32_t to : *out)
              if (to < n) levels[node] = std::max(levels[node], levels[to] + 1);
          if (levels[node] > kJLoadMaxDepth) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "The settings stream is nested deeper than %d levels; it is damaged or not a settings "
                          "file. Nothing was loaded.",
                          kJLoadMaxDepth);
            L.Refuse(text);
            return false;
          }
          state[node] = 2;
          path.pop_back();
          continue;
        }
        const std::size_t to = (*out)[next++];
        if (to >= n) continue;
        if (state[to] == 1) return false;
        if (state[to] == 0) {
          state[to] = 1;
          path.emplace_back(to, 0);
        }
      }
    }
    return true;
  }

  void RunCallbacks(JLoad& L) {
    while (!pending.empty()) {
      PostLoadCallback* cb = pending.front();
      pending.pop_front();
      queued.erase(cb);
      ran.insert(cb);
      cb->proc(&L);
    }
  }

  bool Run(JLoad& L) {
    if (!base || size < kHeader) return false;
    if (!ReadHeader(*this, 0, cur) || cur.type != kContainer) return false;
    cursor = kHeader;
    if (L.OpenChunk() != IO_OK || L.CloseChunk() != IO_OK) return false;  // the reserved chunk 1
    if (L.OpenChunk() != IO_OK) return false;                             // the object table
    for (;;) {
      IOResult r = L.OpenChunk();
      if (r == IO_END) break;
      if (r != IO_OK || !ReadEntry(L) || L.CloseChunk() != IO_OK) return false;
    }
    if (L.CloseChunk() != IO_OK) return false;
    if (rootEntry < 0 || !CheckReferences(L)) return false;
    {
      // The stored references were checked for loops above; references the objects made
      // themselves are covered by one walk of the whole graph below.
      RefLoopCheckOff once;
      RunCallbacks(L);
    }
    if (L.status_ != IO_OK || !Acyclic()) return false;
    // The root belongs to the caller alone: nothing that is let go below may take it along.
    ReferenceMaker* r = RootObject();
    if (!r) return false;
    const std::size_t repaired = RepairLeaves(Reach(r));
    if (auto* t = dynamic_cast<ReferenceTarget*>(r))
      for (int i = 0; i < t->NumDependents(); ++i)
        if (t->Dependent(i) != &holder) return false;
    char text[192];
    if (unresolved) {
      std::snprintf(text, sizeof text,
                    "%zu references of the settings stream name no object in it; those settings keep their defaults.",
                    unresolved);
      HostMessage("Load Warning", text);
    }
    if (repaired) {
      std::snprintf(text, sizeof text,
                    "%zu settings of the stream had no controller; they were given one holding their default.",
                    repaired);
      HostMessage("Load Warning", text);
    }
    return true;
  }

  // A leaf of the loaded tree that came without a controller (none stored, or one of another
  // kind refused) gets a default one: a copy of the controller its parent's class holds there by
  // default, else a new controller of the leaf's kind. Answers how many were repaired.
  std::size_t RepairLeaves(const std::unordered_set<ReferenceMaker*>& kept) {
    std::size_t repaired = 0;
    for (ReferenceMaker* m : table) {
      auto* leaf = dynamic_cast<JDataLeafBase*>(m);
      if (!leaf || leaf->GetController() || !kept.count(m)) continue;
      Control* c = DefaultControllerFor(*leaf);
      if (!c) continue;
      if (leaf->ReplaceReference(0, c, 1) == REF_SUCCEED && leaf->GetController() == c)
        ++repaired;
      else if (c->NumDependents() == 0)
        c->DeleteMe();
    }
    return repaired;
  }

  static Control* DefaultControllerFor(JDataLeafBase& leaf) {
    Control* c = nullptr;
    for (int d = 0; d < leaf.NumDependents() && !c; ++d) {
      auto* parent = dynamic_cast<JDataNode*>(leaf.Dependent(d));
      if (!parent) continue;
      for (int i = 0; i < parent->Count() && !c; ++i) {
        if (parent->Child(i) != &leaf) continue;
        JWithDefaultNode(*parent, [&](JDataNode* def) {
          auto* like = def ? dynamic_cast<JDataLeafBase*>(def->Child(i)) : nullptr;
          if (like && like->GetCD() == leaf.GetCD() && like->GetController())
            c = dynamic_cast<Control*>(like->GetController()->Clone(NoRemap()));
        });
      }
    }
    return c ? c : leaf.NewDefaultController();
  }

  // Whether the loaded objects' references, as restored, form no loop: one depth-first walk.
  bool Acyclic() const {
    std::unordered_map<ReferenceMaker*, unsigned char> state;  // 1 on the path, 2 done
    std::vector<std::pair<ReferenceMaker*, int>> path;
    for (ReferenceMaker* start : table) {
      if (!start || state.count(start)) continue;
      state[start] = 1;
      path.emplace_back(start, 0);
      while (!path.empty()) {
        auto& [m, next] = path.back();
        if (next >= m->NumRefs()) {
          state[m] = 2;
          path.pop_back();
          continue;
        }
        ReferenceMaker* to = m->GetReference(next++);
        if (!to) continue;
        auto [it, fresh] = state.try_emplace(to, 1);
        if (fresh)
          path.emplace_back(to, 0);
        else if (it->second == 1)
          return false;
      }
    }
    return true;
  }

  // What `from` reaches through references, itself included.
  static std::unordered_set<ReferenceMaker*> Reach(ReferenceMaker* from) {
    std::unordered_set<ReferenceMaker*> seen;
    if (!from) return seen;
    std::vector<ReferenceMaker*> todo{from};
    seen.insert(from);
    while (!todo.empty()) {
      ReferenceMaker* m = todo.back();
      todo.pop_back();
      for (int i = 0, n = m->NumRefs(); i < n; ++i)
        if (ReferenceMaker* r = m->GetReference(i); r && seen.insert(r).second) todo.push_back(r);
    }
    return seen;
  }

  // Keeps `keep` and what it reaches; every other loaded object is deleted, newest first. The
  // older ones are still held meanwhile, so a deletion never cascades along the table (no deep
  // recursion on long chains, nothing freed twice).
  void Release(ReferenceMaker* keep) {
    root = keep;  // first, so that the destructor still frees it if anything below throws
    loading = false;
    // The table stays linked to the holder, so an object some deletion takes along leaves no
    // stale entry behind.
    const std::unordered_set<ReferenceMaker*> kept = Reach(keep);
    for (std::size_t k = table.size(); k-- > 0;) {
      ReferenceTarget* held = holder.slots[k];
      ReferenceMaker* m = held ? held : table[k];
      if (!m) continue;
      // An object that an older entry names too is still held there, so it is not deleted by
      // cascade; its deletion here clears that entry.
      if (held) holder.ReplaceReference(static_cast<int>(k), nullptr, 0);
      if (m->BeingDeleted()) continue;
      if (kept.count(m)) {
        // Reached, so owned by the graph; unless nothing registered a reference to it.
        if (held && m != keep && held->NumDependents() == 0) m->DeleteMe();
        continue;
      }
      m->DeleteMe();
    }
    holder.table = nullptr;
    holder.DeleteAllRefsFromMe();
    table.clear();
    rootEntry = -1;
  }
};

JLoad::JLoad(const void* bytes, std::size_t size) : impl_(nullptr) {
  bool ok = false;
  try {
    impl_ = new Impl;
    impl_->base = static_cast<const unsigned char*>(bytes);
    impl_->size = bytes ? size : 0;
    impl_->holder.table = &impl_->table;
    ok = impl_->Run(*this);
  } catch (...) {
    ok = false;
  }
  JLoading(0);
  if (!ok) status_ = IO_ERROR;
  if (!impl_) return;
  try {
    impl_->Release(ok ? impl_->RootObject() : nullptr);
  } catch (...) {
    status_ = IO_ERROR;
  }
  impl_->floor = 0;
}

JLoad::~JLoad() {
  if (!impl_) return;
  if (impl_->root) impl_->root->DeleteMe();
  delete impl_;
}

ReferenceMaker* JLoad::TakeRoot() {
  if (!impl_ || impl_->loading || status_ != IO_OK) return nullptr;
  ReferenceMaker* r = impl_->root;
  impl_->root = nullptr;
  return r;
}

void JLoad::ReplaceRoot(ReferenceMaker* newRoot) {
  if (!impl_ || !impl_->loading || impl_->rootEntry < 0 || !newRoot) {
    HostAssert("JLOAD", __LINE__, "no root to replace");
    return;
  }
  Impl& I = *impl_;
  const int k = I.rootEntry;
  ReferenceMaker* old = I.table[k];
  if (old == newRoot) return;
  try {
    if (auto* t = dynamic_cast<ReferenceTarget*>(newRoot)) {
      // The new root is held before the old one is let go, so whatever it shares survives.
      if (I.holder.ReplaceReference(k, t, 0) != REF_SUCCEED) {
        HostAssert("JLOAD", __LINE__, "new root refused");
        return;
      }
    } else if (I.holder.slots[k]) {
      I.holder.ReplaceReference(k, nullptr, 0);
    }
    // The old root is the caller's now.
    I.table[k] = newRoot;
  } catch (...) {
    status_ = IO_ERROR;
  }
}

bool JLoad::Claim(JLoadBudget what, unsigned long long amount) {
  static constexpr unsigned long long kLimit[] = {kJLoadMaxObjects, kJLoadMaxChildSlots, kJLoadMaxBlobBytes};
  static constexpr const char* kWhat[] = {"objects", "child slots", "blob bytes"};
  const auto i = static_cast<std::size_t>(what);
  if (status_ != IO_OK) return false;
  if (amount > kLimit[i] - used_[i]) {
    char text[192];
    std::snprintf(text, sizeof text,
                  "The settings stream asks for more than %llu %s; it is damaged or not a settings file. Nothing "
                  "was loaded.",
                  kLimit[i], kWhat[i]);
    Refuse(text);
    return false;
  }
  used_[i] += amount;
  return true;
}

void JLoad::Refuse(const char* why) {
  status_ = IO_ERROR;
  if (refused_) return;
  refused_ = true;
  HostMessage("Load Error", why);
}

bool JLoadClaim(ILoad* iload, JLoadBudget what, unsigned long long amount) {
  auto* load = dynamic_cast<JLoad*>(iload);
  return !load || load->Claim(what, amount);
}

void JLoadRefuse(ILoad* iload, const char* why) {
  if (auto* load = dynamic_cast<JLoad*>(iload)) load->Refuse(why);
}

void* JLoad::GetAddr(int imaker) {
  if (!impl_ || imaker < 0 || static_cast<std::size_t>(imaker) >= impl_->table.size()) return nullptr;
  return impl_->table[imaker];
}

IOResult JLoad::RecordBackpatch(int imaker, void** patchThis) {
  if (!impl_ || !patchThis) return IO_ERROR;
  if (void* a = GetAddr(imaker)) {
    *patchThis = a;
    return IO_OK;
  }
  if (!impl_->loading) return IO_ERROR;
  try {
    auto cb = std::make_unique<Backpatch>(imaker, patchThis);
    impl_->pending.push_back(cb.get());
    impl_->queued.insert(cb.get());
    impl_->own.push_back(std::move(cb));
  } catch (...) {
    status_ = IO_ERROR;
    return IO_ERROR;
  }
  return IO_OK;
}

void JLoad::SetRootAddr(void* addr) {
  if (!impl_ || !impl_->loading) return;
  for (std::size_t i = 0; i < impl_->table.size(); ++i)
    if (addr && static_cast<void*>(impl_->table[i]) == addr) {
      impl_->rootEntry = static_cast<int>(i);
      return;
    }
  HostAssert("JLOAD", __LINE__, "root address is not a loaded object");
}

void* JLoad::GetRootAddr() { return impl_ ? impl_->RootObject() : nullptr; }

IOResult JLoad::OpenChunk() {
  if (status_ != IO_OK || !impl_) return IO_ERROR;
  Impl& I = *impl_;
  const Chunk& c = I.cur;
  if (c.type != kContainer) return status_ = IO_ERROR;
  const std::size_t start = c.at + kHeader;
  if (I.cursor < start) return status_ = IO_ERROR;
  const std::size_t consumed = I.cursor - start;
  if (consumed == c.length) return IO_END;
  // Past the end: the child just closed was longer than the room left for it.
  if (consumed > c.length || c.length - consumed < kHeader) return status_ = IO_ERROR;
  // A container that overran its own parent is read only as far as the parent reaches.
  if (I.cursor > c.limit || c.limit - I.cursor < kHeader) return status_ = IO_ERROR;
  Chunk child;
  if (!Impl::ReadHeader(I, I.cursor, child)) return status_ = IO_ERROR;
  child.limit = std::min(child.end, c.limit);
  try {
    I.stack.push_back(c);
  } catch (...) {
    return status_ = IO_ERROR;
  }
  I.cur = child;
  I.cursor += kHeader;
  ++I.depth;
  return IO_OK;
}

USHORT JLoad::CurChunkID() { return impl_ ? impl_->cur.id : 0; }
int JLoad::CurChunkType() { return impl_ ? impl_->cur.type : 0; }
ULONG JLoad::CurChunkLength() { return impl_ ? impl_->cur.length : 0; }
int JLoad::CurChunkDepth() { return impl_ ? impl_->depth : 0; }

IOResult JLoad::CloseChunk() {
  if (status_ != IO_OK || !impl_) return IO_ERROR;
  Impl& I = *impl_;
  if (I.depth <= 0 || I.stack.empty() || I.depth <= I.floor) return status_ = IO_ERROR;
  I.cursor = I.cur.end;
  I.cur = I.stack.back();
  I.stack.pop_back();
  --I.depth;
  return IO_OK;
}

USHORT JLoad::PeekNextChunkID() {
  if (status_ != IO_OK || !impl_) return 0;
  const Impl& I = *impl_;
  const Chunk& c = I.cur;
  if (c.type != kContainer || I.cursor < c.at + kHeader) return 0;
  const std::size_t end = std::min(c.end, c.limit);
  if (I.cursor > end || end - I.cursor < kHeader) return 0;
  return static_cast<USHORT>(GetU16(I.base + I.cursor + 2));
}

IOResult JLoad::Read(void* buf, ULONG nbytes, ULONG* nread) {
  if (nread) *nread = 0;
  if (status_ != IO_OK || !impl_) return IO_ERROR;
  if (nbytes == 0) return IO_OK;
  Impl& I = *impl_;
  if (I.cur.type != kData || !buf) return status_ = IO_ERROR;
  const std::size_t avail = I.cur.limit > I.cursor ? I.cur.limit - I.cursor : 0;
  const std::size_t n = std::min<std::size_t>(nbytes, avail);
  if (n) std::memcpy(buf, I.base + I.cursor, n);
  I.cursor += n;
  if (nread) *nread = static_cast<ULONG>(n);
  return IO_OK;
}

namespace {

// Keeps one byte string (and enough zero bytes after it to end a 16-bit view too).
IOResult ReadByteString(const unsigned char* base, std::size_t& cursor, std::size_t limit,
                        std::vector<char16_t>& text) {
  const std::size_t avail = limit > cursor ? limit - cursor : 0;
  const void* z = avail ? std::memchr(base + cursor, 0, avail) : nullptr;
  if (!z) return IO_ERROR;
  const std::size_t len = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - (base + cursor)) + 1;
  try {
    text.assign(len / 2 + 2, u'\0');
  } catch (...) {
    return IO_ERROR;
  }
  std::memcpy(text.data(), base + cursor, len);
  cursor += len;
  return IO_OK;
}

}  // namespace

IOResult JLoad::ReadCStringChunk(char** buf) {
  if (buf) *buf = nullptr;
  if (status_ != IO_OK || !impl_) return IO_ERROR;
  Impl& I = *impl_;
  if (I.cur.type != kData || ReadByteString(I.base, I.cursor, I.cur.limit, I.text) != IO_OK) return status_ = IO_ERROR;
  if (buf) *buf = reinterpret_cast<char*>(I.text.data());
  return IO_OK;
}

IOResult JLoad::ReadCStringChunk(char16_t** buf) {
  char* p = nullptr;
  IOResult r = ReadCStringChunk(&p);
  if (buf) *buf = r == IO_OK ? impl_->text.data() : nullptr;
  return r;
}

IOResult JLoad::ReadWStringChunk(char** buf) { return ReadCStringChunk(buf); }
IOResult JLoad::ReadWStringChunk(char16_t** buf) { return ReadCStringChunk(buf); }

void JLoad::RegisterPostLoadCallback(PostLoadCallback* cb) {
  if (!impl_ || !cb || !impl_->loading) return;
  Impl& I = *impl_;
  // Each callback runs once, however often it is registered.
  if (I.ran.count(cb) || I.queued.count(cb)) return;
  try {
    I.pending.push_back(cb);
    I.queued.insert(cb);
  } catch (...) {
    status_ = IO_ERROR;
  }
}

const char* JLoad::GetDir(int) { return ""; }

INode* JLoad::RootNode() {
  Interface* ip = GetCOREInterface();
  return ip ? ip->GetRootNode() : nullptr;
}

ReferenceMaker* LoadRefMaker(const char* bytes, std::size_t size) {
  if (!bytes) return nullptr;
  try {
    JLoad load(bytes, size);
    return load.TakeRoot();
  } catch (...) {
    return nullptr;
  }
}

ReferenceMaker* LoadRefMaker(JMemBlock* block) {
  if (!block) return nullptr;
  return LoadRefMaker(block->Data(), block->Size());
}

ReferenceMaker* LoadRefMakerFromFile(const char* path) {
  if (!path) return nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  // A stream is at most a root header and 4 GiB of payload.
  constexpr std::uint64_t kMax = 0xFFFFFFFFull + kHeader;
  ReferenceMaker* r = nullptr;
  try {
    std::vector<char> bytes;
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMax)
      bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    bool ok = true;
    for (;;) {
      std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
      if (got) {
        if (bytes.size() + got > kMax) {
          ok = false;
          break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
      }
      if (got < sizeof chunk) {
        ok = !std::ferror(f);
        break;
      }
    }
    std::fclose(f);
    f = nullptr;
    if (ok && !bytes.empty()) r = LoadRefMaker(bytes.data(), bytes.size());
  } catch (...) {
    if (f) std::fclose(f);
    r = nullptr;
  }
  return r;
}

int JReplaceReference(ReferenceTarget* oldTarget, ReferenceTarget* newTarget, int deleteOld) {
  if (!oldTarget || oldTarget == newTarget) return 0;
  try {
    int count = 0;
    std::vector<ReferenceMaker*> deps;
    for (int i = 0; i < oldTarget->NumDependents(); ++i) {
      ReferenceMaker* d = oldTarget->Dependent(i);
      if (std::find(deps.begin(), deps.end(), d) == deps.end()) deps.push_back(d);
    }
    for (ReferenceMaker* d : deps) {
      // An earlier replacement may have dropped this dependent meanwhile.
      bool still = false;
      for (int i = 0; i < oldTarget->NumDependents() && !still; ++i) still = oldTarget->Dependent(i) == d;
      if (!still || d->BeingDeleted()) continue;
      const bool internal = dynamic_cast<Holder*>(d) != nullptr;
      for (int j = 0, n = d->NumRefs(); j < n; ++j)
        if (d->GetReference(j) == oldTarget && d->ReplaceReference(j, newTarget, 0) == REF_SUCCEED && !internal)
          ++count;
    }
    if (deleteOld && oldTarget->NumDependents() == 0 && !oldTarget->BeingDeleted()) oldTarget->DeleteMe();
    return count;
  } catch (...) {
    return 0;
  }
}

int JReplaceReference(ILoad* iload, ReferenceTarget* oldTarget, ReferenceTarget* newTarget, int deleteOld) {
  if (!oldTarget) return 0;
  try {
    auto* load = dynamic_cast<JLoad*>(iload);
    if (load && newTarget && load->GetRootAddr() == static_cast<void*>(static_cast<ReferenceMaker*>(oldTarget))) {
      load->ReplaceRoot(newTarget);
      if (load->GetRootAddr() != static_cast<void*>(static_cast<ReferenceMaker*>(newTarget))) return 0;
      if (deleteOld && !oldTarget->BeingDeleted()) oldTarget->DeleteMe();
      return 1;
    }
    return JReplaceReference(oldTarget, newTarget, deleteOld);
  } catch (...) {
    return 0;
  }
}
