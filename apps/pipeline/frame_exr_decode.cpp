// The zip chunk decoder. A chunk holds 16 scanlines (zip) or one (zips, none); inflated, its
// bytes were split into even and odd halves and stored as differences (each byte minus the one
// before, plus 128); undone, it holds each line's channels in name order, each channel's samples
// of the line in a row, little-endian. A chunk that would not shrink is stored as it is.
#include "frame_exr_decode.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "frame_internal.h"
#include "host/image_common.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <Imath/half.h>

namespace cli::frame_detail {

namespace {

int SampleBytes(Imf::PixelType t) { return t == Imf::HALF ? 2 : 4; }

void WidenHalvesOneByOne(const unsigned char* src, float* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t bits;
    std::memcpy(&bits, src + 2 * i, 2);
    Imath::half h;
    h.setBits(bits);
    dst[i] = h;
  }
}

// Halves widened exactly; eight at a time where the processor converts them itself, except
// where a NaN is among them (the processor sets its quiet bit, the half type keeps it as it is,
// and a value passed through unchanged must be written back the same). The values widened up to
// the one returned.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx,f16c"))) std::size_t WidenHalvesVector(const unsigned char* src, float* dst,
                                                                   std::size_t n) {
  std::size_t i = 0;
  const __m128i magnitude = _mm_set1_epi16(0x7fff), infinity = _mm_set1_epi16(0x7c00);
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(_mm_and_si128(h, magnitude), infinity)))
      WidenHalvesOneByOne(src + 2 * i, dst + i, 8);
    else
      _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
  }
  return i;
}
#endif

void WidenHalves(const unsigned char* src, float* dst, std::size_t n) {
  std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool vector = HasHalfInstructions();
  if (vector) i = WidenHalvesVector(src, dst, n);
#endif
  WidenHalvesOneByOne(src + 2 * i, dst + i, n - i);
}

void Widen(Imf::PixelType type, const unsigned char* src, float* dst, std::size_t n) {
  if (type == Imf::HALF) return WidenHalves(src, dst, n);
  if (type == Imf::FLOAT) {
    std::memcpy(dst, src, n * 4);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    dst[i] = static_cast<float>(v);
  }
}

// The differences summed back and the two halves interleaved again. Sums are modulo 256, so
// sixteen bytes at a time (a running sum in four doubling steps, plus the byte before them) give
// the bytes one at a time would.
void Reconstruct(unsigned char* t, std::size_t n, unsigned char* out) {
  std::size_t i = 1;
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), bias);
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(t[i - 1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), x);
  }
#endif
  for (; i < n; ++i) t[i] = static_cast<unsigned char>(t[i - 1] + t[i] - 128);
  const unsigned char* a = t;
  const unsigned char* b = t + (n + 1) / 2;
  std::size_t j = 0;
#if defined(__SSE2__)
  for (; j + 16 <= n / 2; j += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi8(x, y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 16), _mm_unpackhi_epi8(x, y));
  }
#endif
  for (; j < n / 2; ++j) {
    out[2 * j] = a[j];
    out[2 * j + 1] = b[j];
  }
  if (n % 2) out[n - 1] = a[n / 2];
}

// What a thread decodes chunks with, kept for its next chunks and frames: fresh buffers would be
// fresh pages, faulted in again for every chunk.
struct Scratch {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<unsigned char> inflated, pixels;
  ~Scratch() {
    if (d) libdeflate_free_decompressor(d);
  }
};

}  // namespace

bool HasHalfInstructions() {
#if defined(__x86_64__) && defined(__GNUC__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
#else
  return false;
#endif
}

bool ChunkDecodable(const Imf::Header& h) {
  if constexpr (std::endian::native != std::endian::little) return false;
  const Imf::Compression c = h.compression();
  if (c != Imf::ZIP_COMPRESSION && c != Imf::ZIPS_COMPRESSION && c != Imf::NO_COMPRESSION) return false;
  for (auto it = h.channels().begin(); it != h.channels().end(); ++it) {
    const Imf::Channel& ch = it.channel();
    if (ch.xSampling != 1 || ch.ySampling != 1) return false;
    if (ch.type != Imf::HALF && ch.type != Imf::FLOAT && ch.type != Imf::UINT) return false;
  }
  return true;
}

void DecodeChunks(Imf::MultiPartInputFile& file, int part, const std::vector<std::string>& names,
                  std::vector<Plane>& planes) {
  const Imf::Header& h = file.header(part);
  const Imath::Box2i dw = h.dataWindow();
  const std::size_t width = static_cast<std::size_t>(dw.max.x - dw.min.x + 1);
  const int height = dw.max.y - dw.min.y + 1;
  const int lines = h.compression() == Imf::ZIP_COMPRESSION ? 16 : 1;

  // The channels in the order the chunks hold them, each with its plane.
  struct Channel {
    Imf::PixelType type;
    float* plane;
  };
  std::vector<Channel> chans;
  std::size_t lineBytes = 0;
  for (auto it = h.channels().begin(); it != h.channels().end(); ++it) {
    const auto at = std::find(names.begin(), names.end(), it.name());
    if (at == names.end()) throw ReadError{"the file is damaged: a channel list that does not add up"};
    chans.push_back({it.channel().type, planes[at - names.begin()].data()});
    lineBytes += width * SampleBytes(it.channel().type);
  }

  // The chunks as stored, one after the other (the reading is a copy from the page cache).
  const int count = (height + lines - 1) / lines;
  std::vector<std::size_t> at(count + 1, 0);
  thread_local std::vector<unsigned char> kept;  // this thread's, named here only
  std::vector<unsigned char>& stored = kept;
  stored.clear();
  Imf::InputPart in(file, part);
  for (int k = 0; k < count; ++k) {
    const char* data = nullptr;
    int size = 0;
    in.rawPixelData(dw.min.y + k * lines, data, size);
    if (size < 0 || !data) throw ReadError{"the file is damaged: a chunk without its pixels"};
    stored.insert(stored.end(), data, data + size);
    at[k + 1] = stored.size();
  }

  std::atomic<bool> damaged{false};
  ForEachRunOfFile(count, 1, [&](std::size_t begin, std::size_t end) {
    thread_local Scratch z;
    if (!z.d) {
      damaged = true;
      return;
    }
    std::vector<unsigned char>&inflated = z.inflated, &pixels = z.pixels;
    // A chunk holds no more rows than the image: a wide image of a line or two needs no room for
    // sixteen of its lines on every thread.
    const std::size_t chunkBytes = static_cast<std::size_t>(std::min(lines, height)) * lineBytes;
    if (inflated.size() < chunkBytes) inflated.resize(chunkBytes);
    if (pixels.size() < chunkBytes) pixels.resize(chunkBytes);
    for (int k = static_cast<int>(begin); k != static_cast<int>(end) && !damaged; ++k) {
      const int y0 = k * lines, rows = std::min(lines, height - y0);
      const std::size_t bytes = rows * lineBytes, size = at[k + 1] - at[k];
      const unsigned char* px = stored.data() + at[k];
      if (size < bytes && h.compression() != Imf::NO_COMPRESSION) {
        if (libdeflate_zlib_decompress(z.d, px, size, inflated.data(), bytes, nullptr) != LIBDEFLATE_SUCCESS) {
          damaged = true;
          return;
        }
        Reconstruct(inflated.data(), bytes, pixels.data());
        px = pixels.data();
      } else if (size != bytes) {
        damaged = true;
        return;
      }
      for (int row = 0; row < rows; ++row)
        for (const Channel& c : chans) {
          Widen(c.type, px, c.plane + (y0 + row) * width, width);
          px += width * SampleBytes(c.type);
        }
    }
  });
  if (damaged) throw ReadError{"the file is damaged: cannot decode the pixels (a chunk does not inflate to its size)"};
}

}  // namespace cli::frame_detail
