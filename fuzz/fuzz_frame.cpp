// Arbitrary bytes as a frame file: the reader must refuse what it cannot read with a reason, and
// must not read past the file, hang, crash or take memory the file does not account for. A frame
// it reads is written back (EXR from EXR carries every part on, PNG goes through the colour
// encoding), and what it wrote must read again.
#include <tbb/global_control.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "frame_file.h"

namespace {

namespace fs = std::filesystem;

// This process's own folder, removed at exit: several fuzzers may run side by side. Plain
// characters, so the exit handler never sees a string already destroyed.
char folder[64] = "/tmp/fuzz_frame.XXXXXX";

std::string Folder() { return folder; }

// The reader picks its format by the extension first, so each signature gets its own.
const char* Extension(const std::uint8_t* d, std::size_t n) {
  if (n >= 4 && !std::memcmp(d, "\x76\x2f\x31\x01", 4)) return ".exr";
  if (n >= 4 && !std::memcmp(d, "\x89PNG", 4)) return ".png";
  if (n >= 4 && (!std::memcmp(d, "II*\0", 4) || !std::memcmp(d, "MM\0*", 4))) return ".tif";
  return ".exr";
}

bool Setup() {
  if (!mkdtemp(folder)) std::abort();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(folder, ec);
  });
  // One core, and the same work for the same bytes: the frame's runs and the image library's
  // pools on the calling thread.
  static tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  OIIO::attribute("threads", 1);
  OIIO::attribute("exr_threads", 1);
  return true;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  return std::fclose(fp) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  const std::string in = Folder() + "/in" + Extension(data, size);
  const std::string exr = Folder() + "/out.exr", png = Folder() + "/out.png";
  if (!Write(in, std::string(reinterpret_cast<const char*>(data), size))) std::abort();

  // A run's budget, well inside the fuzzer's memory limit with two frames held at once (the one
  // read and the one written from it) and the sanitizer's own: a frame too large for it is refused
  // from its headers, as a run refuses it.
  cli::ReadOptions options;
  options.memory.bytes = 256LL << 20;
  options.memory.source = "--max-memory";
  cli::FrameFile frame;
  std::string why;
  if (cli::ReadFrameFile(in, options, frame, why)) {
    if (!why.empty()) std::abort();
    // The frame as read is whole: a write may still refuse it (a format that cannot hold it),
    // but what was written must read again.
    if (cli::WriteFrameFile(frame, exr, false, why)) {
      cli::FrameFile again;
      if (!cli::ReadFrameFile(exr, options, again, why)) {
        std::fprintf(stderr, "a frame written from a frame read does not read: %s\n", why.c_str());
        std::abort();
      }
    }
    (void)cli::WriteFrameFile(frame, png, false, why);
  } else if (why.empty() || frame.bitmap) {
    std::abort();  // a refusal names its reason and leaves nothing behind
  }
  std::error_code ec;
  fs::remove(in, ec);
  fs::remove(exr, ec);
  fs::remove(png, ec);
  return 0;
}
