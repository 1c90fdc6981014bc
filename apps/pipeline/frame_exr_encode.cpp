// The chunk encoder. The file: magic and version, the headers (a multi-part file ends them with
// an empty one), a table of each chunk's absolute offset, then the chunks, each its first line
// (a multi-part file's with its part before it), its size and its bytes. A chunk holds 16 lines
// (zip) or one (zips, none), each line its channels in the header's order, each channel's
// samples of the line in a row, little-endian; zip and zips split those bytes into even and odd
// halves, store each as the difference to the one before plus 128 and deflate them. A chunk
// that would not shrink is stored as it is.
#include "frame_exr_encode.h"

#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfLineOrder.h>
#include <OpenEXR/ImfPixelType.h>
#include <OpenImageIO/filesystem.h>
#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "frame_internal.h"

namespace cli::frame_detail {

namespace {

constexpr unsigned char kMagic[4] = {0x76, 0x2f, 0x31, 0x01};
constexpr std::uint32_t kVersion = 2, kLongNames = 0x400, kMultiPart = 0x1000;
// Longest attribute, type or channel name a header may hold (with long names), and its null.
constexpr std::size_t kNameBytes = 256;

// The header's attributes the chunks depend on, as stored.
struct HeaderLayout {
  int compression = -1, lineOrder = -1;
  bool hasWindow = false, tiled = false;
  std::int32_t window[4] = {};  // min x, min y, max x, max y
  std::string type;             // "scanlineimage" in a multi-part file
  std::int64_t chunkCount = -1;
  struct Channel {
    std::string name;
    std::int32_t type;
  };
  std::vector<Channel> channels;
  bool sampled = false;  // a channel with x or y sampling other than 1
};

// Reads the header bytes in order; every read fails past the end and leaves ok false.
struct Reader {
  const std::vector<unsigned char>& b;
  std::size_t at = 0;
  bool ok = true;

  bool Name(std::string& s) {
    const std::size_t end = std::min(b.size(), at + kNameBytes);
    const auto zero = std::find(b.begin() + static_cast<std::ptrdiff_t>(std::min(at, end)),
                                b.begin() + static_cast<std::ptrdiff_t>(end), 0);
    if (zero == b.begin() + static_cast<std::ptrdiff_t>(end)) return ok = false;
    s.assign(b.begin() + static_cast<std::ptrdiff_t>(at), zero);
    at = static_cast<std::size_t>(zero - b.begin()) + 1;
    return true;
  }
  template <class T>
  bool Get(T& v) {
    if (b.size() - at < sizeof v) return ok = false;
    std::memcpy(&v, b.data() + at, sizeof v);
    at += sizeof v;
    return true;
  }
};

bool ParseChannels(const std::vector<unsigned char>& bytes, std::size_t begin, std::size_t end,
                   std::vector<HeaderLayout::Channel>& out, bool& sampled) {
  const std::vector<unsigned char> list(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
  Reader r{list};
  for (std::string name; r.Name(name) && !name.empty();) {
    std::int32_t type = 0, xs = 0, ys = 0;
    std::uint32_t linear = 0;  // pLinear and three reserved bytes
    if (!r.Get(type) || !r.Get(linear) || !r.Get(xs) || !r.Get(ys)) return false;
    sampled = sampled || xs != 1 || ys != 1;
    out.push_back({name, type});
  }
  return r.ok && r.at == list.size();
}

// One header from r's position up to and past its closing null byte.
bool ParseHeader(Reader& r, HeaderLayout& h) {
  for (;;) {
    std::string name, type;
    std::int32_t size = 0;
    if (!r.Name(name)) return false;
    if (name.empty()) return true;
    if (!r.Name(type) || !r.Get(size) || size < 0 || static_cast<std::size_t>(size) > r.b.size() - r.at)
      return false;
    const std::size_t at = r.at;
    const unsigned char* v = r.b.data() + at;
    r.at += static_cast<std::size_t>(size);
    if (name == "channels") {
      if (type != "chlist" || !ParseChannels(r.b, at, r.at, h.channels, h.sampled)) return false;
    } else if (name == "compression") {
      if (type != "compression" || size != 1) return false;
      h.compression = v[0];
    } else if (name == "lineOrder") {
      if (type != "lineOrder" || size != 1) return false;
      h.lineOrder = v[0];
    } else if (name == "dataWindow") {
      if (type != "box2i" || size != 16) return false;
      std::memcpy(h.window, v, 16);
      h.hasWindow = true;
    } else if (name == "tiles") {
      h.tiled = true;
    } else if (name == "type") {
      h.type.assign(v, v + size);
    } else if (name == "chunkCount") {
      std::int32_t n = 0;
      if (type != "int" || size != 4) return false;
      std::memcpy(&n, v, 4);
      h.chunkCount = n;
    }
  }
}

// The headers of the file the image library began; at the end of them on return.
bool ParseHeaders(Reader& r, std::size_t parts, std::vector<HeaderLayout>& out) {
  unsigned char magic[4];
  std::uint32_t version = 0;
  for (unsigned char& m : magic) r.Get(m);
  if (!r.Get(version) || std::memcmp(magic, kMagic, 4) != 0) return false;
  if ((version & 0xff) != kVersion || (version & ~(0xffu | kLongNames | kMultiPart)) != 0) return false;
  const bool multi = version & kMultiPart;
  if (multi != (parts > 1)) return false;
  while (out.size() < parts) {
    out.emplace_back();
    if (!ParseHeader(r, out.back())) return false;
  }
  std::uint8_t end = 0;
  return !multi || (r.Get(end) && end == 0);
}

int SampleBytes(std::int32_t type) { return type == Imf::HALF ? 2 : 4; }

// What each of the image library's pixel types is written from.
bool StoredAs(std::int32_t type, OIIO::TypeDesc t) {
  switch (type) {
    case Imf::HALF:
      return t == OIIO::TypeHalf;
    case Imf::FLOAT:
      return t == OIIO::TypeFloat;
    case Imf::UINT:
      return t == OIIO::TypeUInt32;
    default:
      return false;
  }
}

// The zip level a spec's compression asks for ("zip:9"); 0 for a name the header's compression
// does not have, or a level the image library would not pass on as it is.
int ZipLevel(const OIIO::ImageSpec& spec, int compression) {
  const char* base = compression == Imf::ZIP_COMPRESSION    ? "zip"
                     : compression == Imf::ZIPS_COMPRESSION ? "zips"
                                                            : "none";
  const OIIO::ParamValue* p = spec.find_attribute("compression", OIIO::TypeString);
  if (!p) return compression == Imf::ZIP_COMPRESSION ? kDefaultZipLevel : 0;  // the writer's default
  const std::string name = p->get_string();
  const std::size_t colon = name.find(':');
  if (!IEquals(name.substr(0, colon), base)) return 0;
  if (colon == std::string::npos) return kDefaultZipLevel;
  char* end = nullptr;
  const long level = std::strtol(name.c_str() + colon + 1, &end, 10);
  return end && !*end && level >= 1 && level <= 9 ? static_cast<int>(level) : 0;
}

// One part as its chunks are built.
struct Part {
  std::size_t width = 0;
  int height = 0, firstLine = 0, lines = 1, chunks = 0;
  int compression = Imf::NO_COMPRESSION, level = 0;
  std::size_t lineBytes = 0;
  std::vector<ChunkChannel> channels;  // in the header's order
};

bool Plan(const HeaderLayout& h, const OIIO::ImageSpec& spec, const std::vector<ChunkChannel>& given, Part& p) {
  if (h.compression != Imf::NO_COMPRESSION && h.compression != Imf::ZIP_COMPRESSION &&
      h.compression != Imf::ZIPS_COMPRESSION)
    return false;
  if (h.lineOrder != Imf::INCREASING_Y || !h.hasWindow || h.tiled || h.sampled) return false;
  if (!h.type.empty() && h.type != "scanlineimage") return false;
  const std::int64_t w = std::int64_t{h.window[2]} - h.window[0] + 1, ht = std::int64_t{h.window[3]} - h.window[1] + 1;
  if (w < 1 || ht < 1 || w != spec.width || ht != spec.height || h.channels.empty() ||
      h.channels.size() != given.size())
    return false;
  p.width = static_cast<std::size_t>(w);
  p.height = static_cast<int>(ht);
  p.firstLine = h.window[1];
  p.compression = h.compression;
  p.lines = h.compression == Imf::ZIP_COMPRESSION ? 16 : 1;
  p.chunks = static_cast<int>((ht + p.lines - 1) / p.lines);
  if (h.chunkCount >= 0 && h.chunkCount != p.chunks) return false;
  if (h.compression != Imf::NO_COMPRESSION && (p.level = ZipLevel(spec, h.compression)) == 0) return false;
  for (const HeaderLayout::Channel& c : h.channels) {
    const auto at = std::find_if(given.begin(), given.end(), [&](const ChunkChannel& g) { return *g.name == c.name; });
    if (at == given.end() || !StoredAs(c.type, at->type) || at->count != p.width * p.height) return false;
    p.channels.push_back(*at);
    p.lineBytes += p.width * SampleBytes(c.type);
  }
  // A chunk's size is stored in 32 bits.
  return p.lineBytes * p.lines <= static_cast<std::size_t>(INT32_MAX);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The bytes the image library writes when it opens the file: magic, version, headers and the
// zeroed offset table. Opened on memory and closed there unfinished (it then only fills in the
// table with zeros), so nothing reaches a file; but a multi-part file it opens at the path
// itself, whatever the proxy, and that temporary file is read back (the chunks replace it).
bool LibraryHeader(const std::string& path, const std::vector<OIIO::ImageSpec>& specs,
                   std::vector<unsigned char>& bytes) {
  OIIO::Filesystem::IOVecOutput memory;
  auto out = OIIO::ImageOutput::create("openexr");
  bool ok = out && out->supports("ioproxy") && out->set_ioproxy(&memory);
  ok = ok && (specs.size() > 1 ? out->open(path, static_cast<int>(specs.size()), specs.data())
                               : out->open(path, specs[0]));
  if (out) {
    out->close();
    out->geterror();
    out.reset();
  }
  OIIO::geterror();
  if (!ok) return false;
  bytes = memory.buffer();
  if (!bytes.empty()) return true;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  unsigned char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;) bytes.insert(bytes.end(), block, block + n);
  return !bytes.empty() && !std::ferror(file.get());
}

// The bytes split into even and odd halves, each stored as the difference to the byte before
// plus 128 (the first as it is).
void SplitAndPredict(const unsigned char* raw, std::size_t n, unsigned char* out) {
  unsigned char* even = out;
  unsigned char* odd = out + (n + 1) / 2;
  std::size_t j = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(0x00ff);
  for (; j + 16 <= n / 2; j += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * j + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + j),
                     _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + j), _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
#endif
  for (; j < n / 2; ++j) {
    even[j] = raw[2 * j];
    odd[j] = raw[2 * j + 1];
  }
  if (n % 2) even[n / 2] = raw[n - 1];
  // From the end back, so each difference still finds the byte before it unchanged.
  std::size_t i = n;
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  for (; i >= 17; i -= 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i - 16));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i - 17));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i - 16), _mm_add_epi8(_mm_sub_epi8(cur, prev), bias));
  }
#endif
  for (; i > 1; --i) out[i - 1] = static_cast<unsigned char>(out[i - 1] - out[i - 2] + 128);
}

// What a thread builds chunks with, kept for its next chunks and frames.
struct Scratch {
  libdeflate_compressor* c = nullptr;
  int level = 0;
  std::vector<unsigned char> raw, split, packed;
  ~Scratch() {
    if (c) libdeflate_free_compressor(c);
  }
  libdeflate_compressor* At(int l) {
    if (c && level != l) libdeflate_free_compressor(std::exchange(c, nullptr));
    if (!c && !(c = libdeflate_alloc_compressor(l))) throw std::bad_alloc();
    level = l;
    return c;
  }
};

void Grow(std::vector<unsigned char>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// A chunk's bytes as stored, allocated without clearing (every byte is written first).
struct Chunk {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  unsigned char* Allocate(std::size_t n) {
    bytes.reset(new unsigned char[n]);
    size = n;
    return bytes.get();
  }
};

// Chunk k of the part: its lines in the file's types, compressed when that makes it smaller.
void EncodeChunk(const Part& p, int k, Scratch& s, Chunk& out) {
  const int y0 = k * p.lines, rows = std::min(p.lines, p.height - y0);
  const std::size_t n = static_cast<std::size_t>(rows) * p.lineBytes;
  const bool raw = p.compression == Imf::NO_COMPRESSION;
  unsigned char* lines = nullptr;
  if (raw) {
    lines = out.Allocate(n);
  } else {
    Grow(s.raw, n);
    lines = s.raw.data();
  }
  unsigned char* dst = lines;
  for (int row = 0; row < rows; ++row)
    for (const ChunkChannel& c : p.channels) {
      const std::size_t bytes = c.type.size();
      StoreChannel(c.type, dst, bytes, c.values + static_cast<std::size_t>(y0 + row) * p.width, p.width);
      dst += p.width * bytes;
    }
  if (raw) return;
  Grow(s.split, n);
  Grow(s.packed, n);
  SplitAndPredict(lines, n, s.split.data());
  // Room for one byte less than the lines themselves: a chunk that does not fit is stored raw.
  const std::size_t size = libdeflate_zlib_compress(s.At(p.level), s.split.data(), n, s.packed.data(), n - 1);
  const unsigned char* keep = size ? s.packed.data() : lines;
  std::memcpy(out.Allocate(size ? size : n), keep, size ? size : n);
}

std::string Reason() { return std::string("cannot write the file: ") + std::strerror(errno); }

}  // namespace

ChunkWrite WriteExrChunks(const std::string& path, const std::vector<OIIO::ImageSpec>& specs,
                          const std::vector<std::vector<ChunkChannel>>& channels, std::string& why) {
  if constexpr (std::endian::native != std::endian::little) return ChunkWrite::NotTaken;
  if (specs.empty() || specs.size() != channels.size()) return ChunkWrite::NotTaken;
  std::vector<unsigned char> head;
  if (!LibraryHeader(path, specs, head)) return ChunkWrite::NotTaken;

  Reader r{head};
  std::vector<HeaderLayout> headers;
  if (!ParseHeaders(r, specs.size(), headers)) return ChunkWrite::NotTaken;
  std::vector<Part> parts(specs.size());
  std::vector<int> first;  // each part's first chunk among all of the file's
  int total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!Plan(headers[i], specs[i], channels[i], parts[i])) return ChunkWrite::NotTaken;
    first.push_back(total);
    total += parts[i].chunks;
  }
  // After the headers, exactly the offset table, still zero.
  const std::size_t tableAt = r.at;
  if (head.size() - tableAt != static_cast<std::size_t>(total) * 8 ||
      std::any_of(head.begin() + static_cast<std::ptrdiff_t>(tableAt), head.end(), [](unsigned char b) { return b; }))
    return ChunkWrite::NotTaken;

  std::vector<Chunk> chunks(static_cast<std::size_t>(total));
  ForEachRunOfFile(chunks.size(), 1, [&](std::size_t begin, std::size_t end) {
    thread_local Scratch scratch;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t part = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), static_cast<int>(i)) -
                                                        first.begin()) - 1;
      EncodeChunk(parts[part], static_cast<int>(i) - first[part], scratch, chunks[i]);
    }
  });

  // The offsets, then every chunk after its line (and part) and size.
  const bool multi = parts.size() > 1;
  std::uint64_t at = head.size();
  std::vector<std::uint64_t> offsets;
  offsets.reserve(chunks.size());
  for (const Chunk& c : chunks) {
    offsets.push_back(at);
    at += (multi ? 12 : 8) + c.size;
  }
  std::memcpy(head.data() + tableAt, offsets.data(), offsets.size() * 8);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    why = Reason();
    return ChunkWrite::Failed;
  }
  bool ok = std::fwrite(head.data(), 1, head.size(), file.get()) == head.size();
  for (std::size_t p = 0; p < parts.size() && ok; ++p)
    for (int k = 0; k < parts[p].chunks && ok; ++k) {
      const Chunk& c = chunks[static_cast<std::size_t>(first[p] + k)];
      const std::int32_t prefix[3] = {static_cast<std::int32_t>(p), parts[p].firstLine + k * parts[p].lines,
                                      static_cast<std::int32_t>(c.size)};
      const std::size_t skip = multi ? 0 : 1;
      ok = std::fwrite(prefix + skip, 4, 3 - skip, file.get()) == 3 - skip &&
           std::fwrite(c.bytes.get(), 1, c.size, file.get()) == c.size;
    }
  if (!ok) why = Reason();
  if (std::fclose(file.release()) != 0 && ok) {
    ok = false;
    why = Reason();
  }
  return ok ? ChunkWrite::Written : ChunkWrite::Failed;
}

}  // namespace cli::frame_detail
