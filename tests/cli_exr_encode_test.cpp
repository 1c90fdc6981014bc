// EXR frames written by the chunk encoder against the same frames written by the image library
// alone: the same file without compression, the same header and the same samples bit for bit
// (read by the image library and by our own decoder) with zip and zips at any level, chunks
// that do not shrink stored raw, and every other kind of file still written the old way.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frame_file.h"

namespace fs = std::filesystem;

namespace {

// A channel as stored: its samples' bits (halves in the low 16).
struct Chan {
  std::string name;
  OIIO::TypeDesc type;
  std::vector<std::uint32_t> bits;
};

struct PartIn {
  std::string name;  // multi-part files only
  int w, h, y = 0;   // data window from (0, y), in the first part's display window from 0, 0
  std::vector<Chan> chans;
};

// Special samples of each type: zeros of both signs, denormals, infinities, NaNs with payloads
// (quiet, signalling, negative), ordinary values.
const std::uint32_t kHalfSpecials[] = {0x0000, 0x8000, 0x0001, 0x83ff, 0x7c00, 0xfc00, 0x7e01, 0x7c01, 0xfd55, 0x3c00};
const std::uint32_t kFloatSpecials[] = {0x00000000, 0x80000000, 0x00000001, 0x807fffff, 0x7f800000,
                                        0xff800000, 0x7fc00001, 0x7f800001, 0xffc12345, 0x3f800000};

// Smooth ramps (which deflate well) with a special value every few samples.
Chan Ramp(const std::string& name, OIIO::TypeDesc type, int n) {
  Chan c{name, type, std::vector<std::uint32_t>(n)};
  for (int i = 0; i < n; ++i) {
    const float v = 0.001f * i;
    std::uint32_t f;
    std::memcpy(&f, &v, 4);
    if (type == OIIO::TypeHalf)
      c.bits[i] = i % 7 == 3 ? kHalfSpecials[i / 7 % 10] : 0x3000 + i % 1024;
    else if (type == OIIO::TypeFloat)
      c.bits[i] = i % 7 == 3 ? kFloatSpecials[i / 7 % 10] : f;
    else
      c.bits[i] = i % 7 == 3 ? 0xffffffffu : static_cast<std::uint32_t>(i * 3);
  }
  return c;
}

// Random bits below the given line, ramps above it.
Chan Noise(const std::string& name, OIIO::TypeDesc type, int w, int h, int fromLine) {
  Chan c = Ramp(name, type, w * h);
  std::mt19937 random(name[0]);  // each channel its own noise
  for (int i = fromLine * w; i < w * h; ++i) c.bits[i] = random() & (type == OIIO::TypeHalf ? 0xffffu : ~0u);
  return c;
}

PartIn Colour(int w, int h, int y = 0) {
  const int n = w * h;
  return {"", w, h, y,
          {Ramp("R", OIIO::TypeFloat, n), Ramp("G", OIIO::TypeHalf, n), Ramp("B", OIIO::TypeHalf, n),
           Ramp("A", OIIO::TypeHalf, n), Ramp("Z", OIIO::TypeFloat, n), Ramp("objectId", OIIO::TypeUInt32, n)}};
}

std::string Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Equal bytes; else where they first differ (a whole file would be too long to show).
::testing::AssertionResult Same(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return ::testing::AssertionFailure() << a.size() << " and " << b.size() << " bytes, first different at " << at;
}

template <class T>
T At(const std::string& bytes, std::size_t at) {
  T v{};
  if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Where the offset table of a file with this many chunks starts: the first chunk follows it.
std::size_t TableAt(const std::string& bytes, std::size_t chunks) {
  for (std::size_t t = 8; t + 8 <= bytes.size(); ++t)
    if (At<std::uint64_t>(bytes, t) == t + 8 * chunks) return t;
  return 0;
}

class ExrEncode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kelvo_exr_encode_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string P(const std::string& name) { return (dir_ / name).string(); }

  // The input, uncompressed, in tiles of that size or in scanlines (0).
  static void WriteInput(const std::string& path, const std::vector<PartIn>& parts, int tile = 0) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    std::vector<OIIO::ImageSpec> specs;
    for (const PartIn& p : parts) {
      OIIO::ImageSpec s(p.w, p.h, static_cast<int>(p.chans.size()), p.chans[0].type);
      s.y = p.y;
      s.full_width = parts[0].w, s.full_height = parts[0].y + parts[0].h;
      s.channelnames.clear();
      for (const Chan& c : p.chans) s.channelnames.push_back(c.name), s.channelformats.push_back(c.type);
      if (!p.name.empty()) s.attribute("oiio:subimagename", p.name);
      s.attribute("compression", "none");
      s.tile_width = s.tile_height = tile;
      specs.push_back(s);
    }
    ASSERT_TRUE(out->open(path, static_cast<int>(specs.size()), specs.data())) << out->geterror();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage)) << out->geterror();
      }
      std::vector<unsigned char> data;
      for (int px = 0; px < parts[i].w * parts[i].h; ++px)
        for (const Chan& c : parts[i].chans) {
          const auto* b = reinterpret_cast<const unsigned char*>(&c.bits[px]);
          data.insert(data.end(), b, b + c.type.size());
        }
      ASSERT_TRUE(out->write_image(OIIO::TypeUnknown, data.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close()) << out->geterror();
  }

  // The input read and written back unfiltered, by the chunk encoder or the image library.
  static std::string Render(const std::string& in, const std::string& name, const std::string& compression,
                            bool chunks) {
    cli::FrameFile f;
    std::string why;
    EXPECT_TRUE(cli::ReadFrameFile(in, cli::ReadOptions{}, f, why)) << why;
    cli::WriteOptions options;
    options.compression = compression;
    options.exrChunks = chunks;
    cli::StagedFile staged;
    const std::string out = P(name);
    EXPECT_TRUE(cli::WriteFrameFileStaged(f, out, options, staged, why)) << why;
    EXPECT_TRUE(staged.Commit(why)) << why;
    return out;
  }

  // Every part's every channel as the image library reads it in the file's own type.
  static std::string LibrarySamples(const std::string& path) {
    std::string all;
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return all;
    for (int s = 0; in->seek_subimage(s, 0); ++s) {
      const OIIO::ImageSpec& spec = in->spec();
      for (int c = 0; c < spec.nchannels; ++c) {
        std::string v(spec.image_pixels() * spec.channelformat(c).size(), '\0');
        EXPECT_TRUE(in->read_image(s, 0, c, c + 1, spec.channelformat(c), v.data())) << in->geterror();
        all += spec.channelnames[c] + ":" + v;
      }
    }
    return all;
  }

  // Every plane as our own reader decodes it.
  static std::string OurSamples(const std::string& path) {
    cli::FrameFile f;
    std::string why;
    EXPECT_TRUE(cli::ReadFrameFile(path, cli::ReadOptions{}, f, why)) << why;
    std::string all;
    for (const cli::FrameFile::Part& p : f.parts)
      for (const cli::Plane& plane : p.planes)
        all += std::to_string(plane.size()) + ":" +
               std::string(reinterpret_cast<const char*>(plane.data()), plane.size() * sizeof(float));
    return all;
  }

  static fs::path dir_;
};
fs::path ExrEncode::dir_;

struct Case {
  const char* name;
  std::vector<PartIn> parts;
  std::size_t zipChunks;  // with 16 lines a chunk, over all parts
};

std::vector<Case> Cases() {
  PartIn depth{"depth", 9, 5, 2, {Ramp("Z", OIIO::TypeFloat, 45), Ramp("coverage", OIIO::TypeHalf, 45)}};
  PartIn colour = Colour(13, 21);
  colour.name = "rgba";
  return {
      {"37 lines", {Colour(19, 37)}, 3},
      {"two parts", {colour, depth}, 3},
      {"one row", {Colour(40, 1)}, 1},
      {"one column", {Colour(1, 40, 3)}, 3},
  };
}

TEST_F(ExrEncode, UncompressedFilesAreTheImageLibrarysByteForByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string in = P("in.exr");
    WriteInput(in, c.parts);
    EXPECT_TRUE(Same(Bytes(Render(in, "new.exr", "none", true)), Bytes(Render(in, "old.exr", "none", false))));
  }
}

TEST_F(ExrEncode, ZipFilesKeepTheHeaderAndEverySample) {
  for (const Case& c : Cases())
    for (const char* compression : {"zip", "zips", "zip:1", "zip:9", "zips:9"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + compression);
      const std::string in = P("in.exr");
      WriteInput(in, c.parts);
      const std::string fresh = Render(in, "new.exr", compression, true), old = Render(in, "old.exr", compression, false);
      const std::string a = Bytes(fresh), b = Bytes(old);
      std::size_t lines = 0;
      for (const PartIn& p : c.parts) lines += p.h;
      const std::size_t table = TableAt(b, std::string(compression).rfind("zips", 0) == 0 ? lines : c.zipChunks);
      ASSERT_GT(table, 0u);
      EXPECT_TRUE(Same(a.substr(0, table), b.substr(0, table)));
      EXPECT_TRUE(Same(LibrarySamples(fresh), LibrarySamples(old)));
      EXPECT_TRUE(Same(OurSamples(fresh), OurSamples(old)));
    }
}

// The level reaches the compressor: zip alone is zip:4 (the image library's default), and the
// other levels give other bytes.
TEST_F(ExrEncode, TheZipLevelIsPassedOn) {
  const std::string in = P("in.exr");
  WriteInput(in, {Colour(64, 48)});
  const std::string plain = Bytes(Render(in, "a.exr", "zip", true));
  EXPECT_TRUE(Same(plain, Bytes(Render(in, "b.exr", "zip:4", true))));
  EXPECT_NE(plain, Bytes(Render(in, "c.exr", "zip:1", true)));
  EXPECT_NE(plain, Bytes(Render(in, "d.exr", "zip", false)));  // not zlib's bytes: ours
}

// Random samples below the first chunk do not deflate: those chunks hold their lines as they are.
TEST_F(ExrEncode, ChunksThatDoNotShrinkAreStoredRaw) {
  const int w = 32, h = 48;
  WriteInput(P("in.exr"), {{"", w, h, 0,
                            {Noise("R", OIIO::TypeFloat, w, h, 16), Noise("G", OIIO::TypeHalf, w, h, 16),
                             Noise("B", OIIO::TypeHalf, w, h, 16)}}});
  const std::string fresh = Render(P("in.exr"), "new.exr", "zip", true);
  const std::string a = Bytes(fresh);
  const std::size_t table = TableAt(a, 3), lineBytes = w * (4 + 2 + 2);
  ASSERT_GT(table, 0u);
  EXPECT_LT(At<std::int32_t>(a, At<std::uint64_t>(a, table) + 4), static_cast<std::int32_t>(16 * lineBytes));
  for (int k = 1; k < 3; ++k) {
    const std::uint64_t at = At<std::uint64_t>(a, table + 8 * k);
    EXPECT_EQ(At<std::int32_t>(a, at), 16 * k);
    EXPECT_EQ(At<std::int32_t>(a, at + 4), static_cast<std::int32_t>(16 * lineBytes));
  }
  const std::string old = Render(P("in.exr"), "old.exr", "zip", false);
  EXPECT_TRUE(Same(LibrarySamples(fresh), LibrarySamples(old)));
  EXPECT_TRUE(Same(OurSamples(fresh), OurSamples(old)));
}

// A file that cannot be written whole (here: past the size the process may write) fails with
// the system's reason, and leaves nothing behind.
TEST_F(ExrEncode, AWriteThatFailsSaysWhyAndLeavesNothing) {
  const std::string in = P("in.exr");
  WriteInput(in, {Colour(64, 48)});
  cli::FrameFile f;
  std::string why;
  ASSERT_TRUE(cli::ReadFrameFile(in, cli::ReadOptions{}, f, why)) << why;
  const fs::path folder = dir_ / "small";
  fs::create_directories(folder);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  rlimit small = was;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  cli::WriteOptions options;
  options.compression = "none";
  cli::StagedFile staged;
  const bool written = cli::WriteFrameFileStaged(f, (folder / "out.exr").string(), options, staged, why);
  setrlimit(RLIMIT_FSIZE, &was);
  EXPECT_FALSE(written);
  EXPECT_NE(why.find(std::strerror(EFBIG)), std::string::npos) << why;
  EXPECT_TRUE(fs::is_empty(folder));
}

// Other compressions and tiles are the image library's own files.
TEST_F(ExrEncode, OtherFilesAreWrittenByTheImageLibrary) {
  struct Kind {
    int tile;
    const char* compression;
  };
  const Kind kinds[] = {{0, "piz"}, {0, "rle"}, {0, "dwaa:45"}, {0, "b44"}, {16, "zip"}, {16, "none"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(std::string(k.compression) + (k.tile ? " in tiles" : ""));
    WriteInput(P("in.exr"), {Colour(19, 37)}, k.tile);
    const std::string fresh = Render(P("in.exr"), "new.exr", k.compression, true);
    EXPECT_TRUE(Same(Bytes(fresh), Bytes(Render(P("in.exr"), "old.exr", k.compression, false))));
    auto in = OIIO::ImageInput::open(fresh);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().tile_width, k.tile);
  }
}

}  // namespace
