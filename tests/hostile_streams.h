#pragma once
// Settings streams as a damaged or hostile file may hold them, written byte by byte: the tests
// assert that each loads or is refused, the benchmark times them and measures their memory, and
// the fuzzer starts from small ones.
#include <cstdint>
#include <string>
#include <vector>

#include "host/ref.h"

namespace hostile {

using Bytes = std::vector<unsigned char>;

inline constexpr Class_ID kFlareRoot{0x7F3540F5, 0x149B2862};
inline constexpr Class_ID kFocusRoot{0x643D793D, 0x79A103BB};
inline constexpr Class_ID kFlagSet{0x15CA4601, 0x62E43DD1};
inline constexpr Class_ID kFloatLeaf{0x55756B07, 0x16AD0D15};
inline constexpr Class_ID kGradient{0x26450C71, 0x6C00010D};
inline constexpr Class_ID kNumRefs{0x00283FC9, 0x6D151219};
inline constexpr std::uint32_t kItemClass = 0x200;

inline void PutU16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// A chunk: type 0 when empty, 1 for a container of chunks, 2 for data.
inline Bytes Chunk(std::uint16_t id, int type, const Bytes& payload = {}) {
  Bytes b;
  PutU16(b, static_cast<std::uint16_t>(type));
  PutU16(b, id);
  PutU32(b, static_cast<std::uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A tree item's own chunks: the property list with a stored child count (count + 1), or none.
inline Bytes ItemChunks(long children = -1) {
  Bytes props;
  if (children >= 0) {
    Bytes rec;
    PutU32(rec, kNumRefs.PartA());
    PutU32(rec, kNumRefs.PartB());
    PutU32(rec, static_cast<std::uint32_t>(children + 1));
    props = Chunk(1, 2, rec);
  }
  return Chunk(1, props.empty() ? 0 : 1, props);
}

// One object entry: class, superclass, the reference ids and the object's own chunks.
inline Bytes Entry(Class_ID cid, const std::vector<std::uint32_t>& refs, const Bytes& own) {
  Bytes head;
  PutU32(head, cid.PartA());
  PutU32(head, cid.PartB());
  PutU32(head, kItemClass);
  PutU32(head, static_cast<std::uint32_t>(refs.size()));
  Bytes ids;
  for (std::uint32_t r : refs) PutU32(ids, r);
  return Chunk(1, 1, Cat({Chunk(1, 2, head), Chunk(2, ids.empty() ? 0 : 2, ids), Chunk(3, own.empty() ? 0 : 1, own)}));
}
inline Bytes EmptyEntry() { return Chunk(1, 0); }

// The whole stream around the entries.
inline Bytes Stream(const Bytes& entries) { return Chunk(0, 1, Cat({Chunk(1, 0), Chunk(2, 1, entries)})); }

inline Bytes Repeat(const Bytes& entry, std::size_t times) {
  Bytes b;
  b.reserve(entry.size() * times);
  for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), entry.begin(), entry.end());
  return b;
}

// Many flare roots: each would once have built the whole default flare tree.
inline Bytes FlareRoots(std::size_t n) { return Stream(Repeat(Entry(kFlareRoot, {}, ItemChunks()), n)); }

// Gradient flag sets each claiming `children` child slots and holding none.
inline Bytes ClaimingFlagSets(std::size_t n, long children = 4096) {
  return Stream(Repeat(Entry(kFlagSet, {}, ItemChunks(children)), n));
}

// A float leaf as root, then n empty entries.
inline Bytes TinyEntries(std::size_t n) {
  return Stream(Cat({Entry(kFloatLeaf, {}, ItemChunks()), Repeat(EmptyEntry(), n)}));
}

// Flag sets whose claims add up to exactly `slots` child slots.
inline Bytes SlotsAddingUpTo(unsigned long long slots) {
  Bytes entries;
  for (unsigned long long left = slots; left > 0;) {
    const long n = static_cast<long>(left < 4096 ? left : 4096);
    const Bytes e = Entry(kFlagSet, {}, ItemChunks(n));
    entries.insert(entries.end(), e.begin(), e.end());
    left -= static_cast<unsigned long long>(n);
  }
  return Stream(entries);
}

// A chain of `levels` flag sets, each holding the next as its only child.
inline Bytes Chain(std::size_t levels) {
  Bytes entries;
  for (std::size_t k = 0; k < levels; ++k) {
    std::vector<std::uint32_t> refs;
    if (k + 1 < levels) refs.push_back(static_cast<std::uint32_t>(k + 1));
    const Bytes e = Entry(kFlagSet, refs, ItemChunks(static_cast<long>(refs.size())));
    entries.insert(entries.end(), e.begin(), e.end());
  }
  return Stream(entries);
}

// `levels` flag sets, each with `slots` children that are all the next set: every reference is
// to a target with a deep graph below it. Orphaned: behind a leaf root, so that all of it is let
// go again at the end of the load.
inline Bytes SharedTargets(std::size_t levels, std::size_t slots, bool orphaned = false) {
  Bytes entries = orphaned ? Entry(kFloatLeaf, {}, ItemChunks()) : Bytes();
  const std::uint32_t first = orphaned ? 1 : 0;
  for (std::size_t k = 0; k < levels; ++k) {
    std::vector<std::uint32_t> refs;
    if (k + 1 < levels) refs.assign(slots, static_cast<std::uint32_t>(first + k + 1));
    const Bytes e = Entry(kFlagSet, refs, ItemChunks(static_cast<long>(refs.size())));
    entries.insert(entries.end(), e.begin(), e.end());
  }
  return Stream(entries);
}

struct Case {
  std::string name;
  Bytes bytes;
  bool loads;
};

// The table the tests and the benchmark share.
inline std::vector<Case> Cases(unsigned long long maxSlots) {
  return {
      {"3,000 flare roots", FlareRoots(3000), true},
      {"12,000 flag sets claiming 4,096 children", ClaimingFlagSets(12000), false},
      {"a million tiny entries", TinyEntries(1000000), false},
      {"child slots at the limit", SlotsAddingUpTo(maxSlots), true},
      {"child slots one past the limit", SlotsAddingUpTo(maxSlots + 1), false},
      {"a chain 512 levels deep", Chain(512), true},
      {"a chain 513 levels deep", Chain(513), false},
      {"120 levels of 4,096 references to the next", SharedTargets(120, 4096), true},
      {"the same, orphaned", SharedTargets(120, 4096, true), true},
  };
}

}  // namespace hostile
