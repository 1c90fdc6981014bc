// The float colour beside the bitmap under --hdr keep, for a filter that blurs it: a blur moves
// values above 1 to other pixels, which adding its 16-bit change onto the file's floats cannot.
#include <cstddef>

#include "frame_internal.h"

namespace cli {

using namespace frame_detail;

namespace {

float& Lane(BMM_Color_fl& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : c.b; }
int Lane(const BMM_Color_64& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : c.b; }

constexpr std::size_t kGrain = 1 << 14;

}  // namespace

bool TakeFloatColour(FrameFile& f) {
  Bitmap* bm = f.bitmap.get();
  const ChannelSource r = f.source[Idx(Role::R)];
  if (!bm || !f.isExr || !r.ok() || !IsFloat(f.parts[r.part].spec.channelformat(r.channel))) return false;
  const int w = bm->Width(), h = bm->Height();
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (f.before.size() != n) return false;
  BMM_Color_fl* fp = bm->FloatPixels();
  if (!fp) {
    fp = bm->CreateFloatPixels();
    if (!fp) return false;
    const Window win = DisplayWindow(f.parts[r.part].spec);
    for (int k = 0; k < 3; ++k) {
      const ChannelSource s = f.source[k];
      if (!s.ok() || f.parts[s.part].planes[s.channel].empty()) continue;
      const OIIO::ImageSpec& spec = f.parts[s.part].spec;
      const float* v = f.parts[s.part].planes[s.channel].data();
      // Integer channels beside float ones on their 0..1 scale, as the bitmap reads them.
      const float scale = IsIntegral(spec.channelformat(s.channel))
                              ? static_cast<float>(1 / FullScale(spec.channelformat(s.channel)))
                              : 1.0f;
      ForEachPixel(spec, win.ox, win.oy, w, h,
                   [&](std::size_t b, std::size_t p) { Lane(fp[b], k) = scale == 1 ? v[p] : v[p] * scale; });
    }
    f.floatFrom = f.before;
  }
  const BMM_Color_64* px = bm->Pixels();
  ForEachRunOfFile(n, kGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      for (int k = 0; k < 3; ++k)
        if (const int d = Lane(px[i], k) - Lane(f.floatFrom[i], k)) Lane(fp[i], k) += d / 65535.0f;
  });
  MarkFloatColour(f);
  return true;
}

void MarkFloatColour(FrameFile& f) {
  if (!f.bitmap || !f.bitmap->FloatPixels()) return;
  const BMM_Color_64* px = f.bitmap->Pixels();
  f.floatFrom.assign(px, px + f.before.size());
}

}  // namespace cli
