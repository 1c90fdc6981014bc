// Image files through OpenImageIO: BitmapManager::Write.
//
// Writing
// -------
// The extension picks the format. .exr: half float R, G, B, A (v / 65535) and, with a depth
// channel, a float channel "Z" holding the distance -z; pixels without an object (z <= -1e30 or
// not finite) are written as 1e30, which Load reads back as BMM_NO_Z. .png, .tif, .tiff: 16-bit
// RGBA. Other formats: 16-bit RGBA requested, the writer narrowing what it must (RGB where it
// has no alpha). Pixels are written as stored (no alpha conversion), with PixelAspectRatio when
// the aspect is not 1. The file is written as "<stem>.tmp<pid>-<n><ext>" in the same folder and
// renamed onto the path; on failure the temporary file is removed.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "host/bitmap.h"
#include "host/image_common.h"

using namespace image_io;

namespace {

std::string TempName(const std::filesystem::path& p) {
  static std::atomic<unsigned> counter{0};
  std::string leaf = p.stem().string() + ".tmp" + std::to_string(static_cast<long>(getpid())) + "-" +
                     std::to_string(++counter) + p.extension().string();
  return (p.parent_path() / leaf).string();
}

bool WriteFile(Bitmap* bm, const std::string& target, const std::string& temp, std::string& reason) {
  auto out = OIIO::ImageOutput::create(target);  // by the target's extension
  if (!out) {
    reason = "no image writer for this extension: " + OneLine(OIIO::geterror());
    return false;
  }
  const int w = bm->Width(), h = bm->Height();
  const size_t n = static_cast<size_t>(w) * h;
  const BMM_Color_64* px = bm->Pixels();
  std::string fmt = out->format_name();
  const bool exr = fmt == "openexr";
  const float* z =
      exr && (bm->ChannelsPresent() & BMM_CHAN_Z) ? static_cast<const float*>(bm->GetChannel(BMM_CHAN_Z)) : nullptr;
  const int colourChannels = exr || out->supports("alpha") ? 4 : 3;
  const int nch = colourChannels + (z ? 1 : 0);

  OIIO::ImageSpec spec(w, h, nch, exr ? OIIO::TypeHalf : OIIO::TypeUInt16);
  spec.channelnames = {"R", "G", "B"};
  if (colourChannels == 4) spec.channelnames.push_back("A");
  if (colourChannels == 4) spec.alpha_channel = 3;
  if (z) {
    spec.channelnames.push_back("Z");
    spec.z_channel = colourChannels;
    spec.channelformats.assign(colourChannels, OIIO::TypeHalf);
    spec.channelformats.push_back(OIIO::TypeFloat);
  }
  if (bm->Aspect() > 0 && bm->Aspect() != 1) spec.attribute("PixelAspectRatio", bm->Aspect());
  if (!exr) spec.attribute("oiio:UnassociatedAlpha", 1);  // straight-alpha formats: written as stored

  bool ok;
  if (exr) {
    std::vector<float> data(n * nch);
    for (size_t i = 0; i < n; ++i) {
      float* d = &data[i * nch];
      d[0] = px[i].r / 65535.0f, d[1] = px[i].g / 65535.0f, d[2] = px[i].b / 65535.0f, d[3] = px[i].a / 65535.0f;
      if (z) d[4] = std::isfinite(z[i]) && z[i] > BMM_NO_Z ? -z[i] : kFarDistance;
    }
    ok = out->open(temp, spec) && out->write_image(OIIO::TypeFloat, data.data());
  } else {
    std::vector<USHORT> data(n * nch);
    for (size_t i = 0; i < n; ++i) {
      USHORT* d = &data[i * nch];
      d[0] = px[i].r, d[1] = px[i].g, d[2] = px[i].b;
      if (nch == 4) d[3] = px[i].a;
    }
    ok = out->open(temp, spec) && out->write_image(OIIO::TypeUInt16, data.data());
  }
  ok = out->close() && ok;
  if (!ok) reason = OneLine(out->geterror());
  if (!ok && reason.empty()) reason = "the image writer failed";
  return ok;
}

}  // namespace

int BitmapManager::Write(Bitmap* bm, const char* path, std::string* why) {
  namespace fs = std::filesystem;
  std::string reason;
  const std::string target = path ? path : "";
  if (!bm || bm->Width() <= 0 || bm->Height() <= 0)
    reason = "no image to write";
  else if (target.empty())
    reason = "no file name";
  if (!reason.empty()) {
    if (why) *why = target.empty() ? reason : "image file \"" + target + "\": " + reason;
    return 0;
  }
  OIIO::geterror();
  const std::string temp = TempName(fs::path(target));
  bool ok = false;
  try {
    ok = WriteFile(bm, target, temp, reason);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "the image writer failed";
  }
  std::error_code ec;
  if (ok) {
    fs::rename(temp, target, ec);
    if (ec) {
      ok = false;
      reason = "cannot replace the file: " + ec.message();
    }
  }
  if (!ok) fs::remove(temp, ec);
  OIIO::geterror();
  if (!ok && why) *why = "image file \"" + target + "\": " + reason;
  if (ok && why) why->clear();
  return ok ? 1 : 0;
}
