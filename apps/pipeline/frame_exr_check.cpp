// The layout check. The file: magic and version, the headers (attributes: name, type name, a
// 32-bit size and the value; a header ends with an empty name, and a multi-part file ends its
// headers with an empty one), each part's table of chunk offsets, then the chunks, each its part
// (multi-part), its first line (or tile and level) and its size before its bytes. Only what the
// file's own bytes prove impossible is a fault; anything else is left for the library to judge.
#include "frame_exr_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frame_memory.h"

namespace cli::frame_detail {

namespace {

constexpr unsigned char kMagic[4] = {0x76, 0x2f, 0x31, 0x01};
constexpr std::uint32_t kTiled = 0x200, kLongNames = 0x400, kNonImage = 0x800, kMultiPart = 0x1000;
// Longest name with long names on, and its null.
constexpr std::size_t kNameBytes = 256;
// Counts past this are only ever compared with a file's size.
constexpr std::int64_t kCountCap = std::int64_t{1} << 60;

std::int64_t Times(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_mul_overflow(a, b, &r) || r > kCountCap ? kCountCap : r;
}
std::int64_t Plus(std::int64_t a, std::int64_t b) { return std::min(kCountCap, a + b); }  // both at most the cap

// The file read by position through a small window: headers are read a few bytes at a time, and
// each chunk is visited for its few leading bytes only.
class Bytes {
 public:
  Bytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Left(std::uint64_t at) const { return at < size_ ? size_ - at : 0; }
  bool Read(std::uint64_t at, void* out, std::size_t n) {
    if (n > Left(at)) return false;
    if (n == 0) return true;
    if (at < windowAt_ || at - windowAt_ + n > window_.size()) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(n, 4096), Left(at)));
      window_.resize(want);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t r = pread(fd_, window_.data() + got, want - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      window_.resize(got);
      windowAt_ = at;
      if (got < n) return false;
    }
    std::memcpy(out, window_.data() + (at - windowAt_), n);
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::vector<unsigned char> window_;
  std::uint64_t windowAt_ = 0;
};

struct Cursor {
  Bytes& f;
  std::uint64_t at = 0;
  bool Name(std::string& s) {
    s.clear();
    for (std::size_t i = 0; i < kNameBytes; ++i) {
      char c = 0;
      if (!f.Read(at, &c, 1)) return false;
      ++at;
      if (!c) return true;
      s += c;
    }
    return false;
  }
  template <class T>
  bool Get(T& v) {
    if (!f.Read(at, &v, sizeof v)) return false;
    at += sizeof v;
    return true;
  }
};

struct Layout {
  bool window = false;
  std::int32_t box[4] = {};  // data window: min x, min y, max x, max y
  int compression = -1;
  bool tiles = false;  // a tile description was read
  std::uint32_t tileW = 0, tileH = 0;
  int levelMode = 0, rounding = 0;
  std::int64_t chunkCount = -1;
  std::string type;
  int channels = 0;
  std::int64_t pixelBytes = 0;  // all channels of one pixel; -1 for a type of unknown size
  bool sampled = false;
};

std::int64_t Width(const Layout& p) { return std::int64_t{p.box[2]} - p.box[0] + 1; }
std::int64_t Height(const Layout& p) { return std::int64_t{p.box[3]} - p.box[1] + 1; }

std::string Damaged(const std::string& what) { return "the file is damaged: " + what; }

std::string Printable(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// False when the list's contents do not end where its declared size does: the EXR library reads
// the list by its contents, so this check would read the attributes after it elsewhere than the
// library does (and miss a size it then allocates).
bool ReadChannels(const std::vector<unsigned char>& list, Layout& p) {
  std::size_t at = 0;
  while (at < list.size() && list[at] != 0) {
    const auto zero = std::find(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), 0);
    at = static_cast<std::size_t>(zero - list.begin()) + 1;
    std::int32_t field[4];  // type, linear and reserved, x sampling, y sampling
    if (list.size() - std::min(at, list.size()) < sizeof field) {
      p.pixelBytes = -1;
      return false;
    }
    std::memcpy(field, list.data() + at, sizeof field);
    at += sizeof field;
    ++p.channels;
    p.sampled = p.sampled || field[2] != 1 || field[3] != 1;
    const int bytes = field[0] == 1 ? 2 : field[0] == 0 || field[0] == 2 ? 4 : -1;  // half; uint, float
    p.pixelBytes = bytes < 0 || p.pixelBytes < 0 ? -1 : p.pixelBytes + bytes;
  }
  return at + 1 == list.size();  // the empty name that ends the list is its last byte
}

// The attribute values the chunks depend on; others are skipped. False for a channel list whose
// contents and size disagree.
bool ReadValue(Bytes& f, std::uint64_t at, const std::string& name, const std::string& type, std::int32_t size,
               Layout& p) {
  unsigned char v[16];
  if (name == "dataWindow" && type == "box2i" && size == 16 && f.Read(at, v, 16)) {
    std::memcpy(p.box, v, 16);
    p.window = true;
  } else if (name == "compression" && size == 1 && f.Read(at, v, 1)) {
    p.compression = v[0];
  } else if (name == "tiles" && type == "tiledesc" && size == 9 && f.Read(at, v, 9)) {
    std::memcpy(&p.tileW, v, 4);
    std::memcpy(&p.tileH, v + 4, 4);
    p.levelMode = v[8] & 0xf;
    p.rounding = v[8] >> 4;
    p.tiles = true;
  } else if (name == "type" && type == "string" && size <= 16 && f.Read(at, v, static_cast<std::size_t>(size))) {
    p.type.assign(reinterpret_cast<const char*>(v), static_cast<std::size_t>(size));
  } else if (name == "chunkCount" && type == "int" && size == 4 && f.Read(at, v, 4)) {
    std::int32_t n;
    std::memcpy(&n, v, 4);
    p.chunkCount = n;
  } else if (name == "channels" && type == "chlist") {
    std::vector<unsigned char> list(static_cast<std::size_t>(size));
    if (f.Read(at, list.data(), list.size())) return ReadChannels(list, p);
  }
  return true;
}

// Lines in one chunk of a scanline part; 0 for a compression the library does not know yet.
int LinesPerChunk(int compression) {
  static const int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};  // none rle zips zip piz pxr24 b44 b44a dwaa dwab
  return compression >= 0 && compression < 10 ? kLines[compression] : 0;
}

int Log2(std::int64_t x, bool up) {
  int k = 0;
  while ((std::int64_t{1} << (k + 1)) <= x) ++k;
  return up && (std::int64_t{1} << k) < x ? k + 1 : k;
}

std::int64_t LevelSize(std::int64_t size, int level, bool up) {
  std::int64_t s = size >> level;
  if (up && (s << level) < size) ++s;
  return std::max<std::int64_t>(s, 1);
}

std::int64_t Tiles(std::int64_t size, std::uint32_t tile) { return (size + tile - 1) / tile; }

// The chunks of a part as its header describes them (a part of a multi-part file gives its own
// count, which the library reads its table by); -1 when the header does not say enough.
std::int64_t ChunkCount(const Layout& p, bool tiled, bool multi) {
  if (multi && p.chunkCount >= 0) return p.chunkCount;
  const std::int64_t w = Width(p), h = Height(p);
  if (!p.window || w < 1 || h < 1) return -1;
  if (!tiled) {
    const int lines = LinesPerChunk(p.compression);
    return lines ? (h + lines - 1) / lines : -1;
  }
  if (!p.tiles || p.tileW == 0 || p.tileH == 0 || p.rounding > 1) return -1;
  const bool up = p.rounding == 1;
  std::int64_t n = 0;
  switch (p.levelMode) {
    case 0:  // one level
      return Times(Tiles(w, p.tileW), Tiles(h, p.tileH));
    case 1:  // mipmap: both sides halved together
      for (int l = 0, levels = Log2(std::max(w, h), up) + 1; l < levels; ++l)
        n = Plus(n, Times(Tiles(LevelSize(w, l, up), p.tileW), Tiles(LevelSize(h, l, up), p.tileH)));
      return n;
    case 2:  // ripmap: every pair of levels
      for (int ly = 0, ny = Log2(h, up) + 1; ly < ny; ++ly)
        for (int lx = 0, nx = Log2(w, up) + 1; lx < nx; ++lx)
          n = Plus(n, Times(Tiles(LevelSize(w, lx, up), p.tileW), Tiles(LevelSize(h, ly, up), p.tileH)));
      return n;
    default:
      return -1;
  }
}

// The most raw bytes one stored byte can come to, for the compressions whose decoders bound it:
// none stores the bytes as they are, run-length coding turns two bytes into at most 128, and
// deflate (zips, zip) at most 258 bytes out of two bits. 0 for the others, which are not judged.
int MostRatio(int compression) {
  switch (compression) {
    case 0:
      return 1;
    case 1:
      return 64;
    case 2:
    case 3:
      return 1032;
    default:
      return 0;
  }
}

const char* CompressionName(int compression) {
  static const char* const kNames[] = {"no", "rle", "zips", "zip"};
  return compression >= 0 && compression < 4 ? kNames[compression] : "its";
}

std::string Check(Bytes& f) {
  Cursor c{f};
  unsigned char magic[4];
  std::uint32_t version = 0;
  if (!c.Get(magic) || std::memcmp(magic, kMagic, 4) != 0 || !c.Get(version)) return "";
  if ((version & 0xff) != 2 || (version & ~(0xffu | kTiled | kLongNames | kNonImage | kMultiPart)) != 0) return "";
  const bool multi = version & kMultiPart;

  std::vector<Layout> parts;
  for (;;) {
    if (multi) {
      unsigned char first = 0;
      if (!f.Read(c.at, &first, 1)) return "";
      if (first == 0) {
        ++c.at;
        break;
      }
    }
    Layout p;
    for (;;) {
      std::string name, type;
      std::int32_t size = 0;
      if (!c.Name(name)) return "";
      if (name.empty()) break;
      if (!c.Name(type) || !c.Get(size)) return "";
      if (size < 0) return Damaged("its header attribute \"" + Printable(name) + "\" has a negative size");
      if (static_cast<std::uint64_t>(size) > f.Left(c.at))
        return Damaged("its header attribute \"" + Printable(name) + "\" claims " + MemoryText(size) +
                       ", more than the " + MemoryText(static_cast<long long>(f.Left(c.at))) + " left in the file");
      if (!ReadValue(f, c.at, name, type, size, p))
        return Damaged("its channel list holds " + std::string("other than the ") + std::to_string(size) +
                       " bytes its header declares");
      c.at += static_cast<std::uint64_t>(size);
    }
    parts.push_back(std::move(p));
    if (!multi) break;
  }

  // Each part's kind: a deep part's chunks are laid out otherwise (and refused later anyway).
  std::vector<bool> tiled;
  for (const Layout& p : parts) {
    if (!multi) {
      if (version & kNonImage) return "";
      tiled.push_back(version & kTiled);
    } else if (p.type == "scanlineimage" || p.type == "tiledimage") {
      tiled.push_back(p.type == "tiledimage");
    } else {
      return "";
    }
  }

  const std::uint64_t tableAt = c.at, left = f.Left(tableAt);
  std::vector<std::int64_t> counts;
  std::int64_t total = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    counts.push_back(ChunkCount(parts[k], tiled[k], multi));
    if (counts.back() < 0) return "";
    total = Plus(total, counts.back());
  }
  if (static_cast<std::uint64_t>(total) > left / 8)
    return Damaged(std::string(multi ? "its offset tables list " : "its offset table lists ") + std::to_string(total) +
                   " chunks (" + MemoryText(Times(total, 8)) + "), more than the " +
                   MemoryText(static_cast<long long>(left)) + " left in the file");
  std::vector<std::uint64_t> table(static_cast<std::size_t>(total));
  if (!f.Read(tableAt, table.data(), table.size() * 8)) return "";
  const std::uint64_t chunksAt = tableAt + table.size() * 8;

  // Every chunk the table places inside the file, by its declared size. A table entry outside it
  // is the library's to handle (it rebuilds a table an interrupted writer left unfinished).
  std::size_t entry = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const Layout& p = parts[k];
    const std::uint64_t prefix = (multi ? 4 : 0) + (tiled[k] ? 16 : 4);
    bool whole = true;
    std::int64_t stored = 0;
    for (std::int64_t i = 0; i < counts[k]; ++i) {
      const std::uint64_t at = table[entry++];
      std::int32_t size = 0;
      if (at < chunksAt || f.Left(at) < prefix + 4 || !f.Read(at + prefix, &size, 4) || size < 0) {
        whole = false;
        continue;
      }
      const std::uint64_t room = f.Left(at + prefix + 4);
      if (static_cast<std::uint64_t>(size) > room)
        return Damaged("chunk " + std::to_string(i) + (multi ? " of part " + std::to_string(k) : "") + " claims " +
                       MemoryText(size) + ", more than the " + MemoryText(static_cast<long long>(room)) +
                       " left in the file");
      stored = Plus(stored, size);
    }
    // The pixels the chunks must come to, held against what their compression can make of them.
    const int ratio = MostRatio(p.compression);
    if (!whole || tiled[k] || !ratio || p.sampled || p.pixelBytes <= 0 || !p.window || Width(p) < 1 || Height(p) < 1)
      continue;
    const std::int64_t raw = Times(Times(Width(p), Height(p)), p.pixelBytes), least = raw / ratio;
    if (stored < least)
      return Damaged("its " + MemoryText(stored) + " of pixel data cannot hold " + std::to_string(Width(p)) + " x " +
                     std::to_string(Height(p)) + " pixels of " + std::to_string(p.channels) + " channels (" +
                     CompressionName(p.compression) + " compression needs " + MemoryText(least) + " at the least)");
  }
  return "";
}

}  // namespace

std::string ExrLayoutFault(const std::string& path) {
  if constexpr (std::endian::native != std::endian::little) return "";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string fault;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    Bytes f(fd, static_cast<std::uint64_t>(st.st_size));
    try {
      fault = Check(f);
    } catch (const std::bad_alloc&) {
      fault.clear();  // the library reads it, as without this check
    }
  }
  close(fd);
  return fault;
}

}  // namespace cli::frame_detail
