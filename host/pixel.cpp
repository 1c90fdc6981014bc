/*
 * Gives channel element sizes, and packs colours and normals into 32 bits and back. A colour's
 * largest channel sets the exponent shared by all three, while each component of a normal is
 * quantised on its own. Both encoders clamp their input before packing it.
 */
#include "host/pixel.h"

#include <cmath>

int GBufferChannelSize(ULONG bit) {
  switch (bit) {
    case BMM_CHAN_Z:
      return 4;
    case BMM_CHAN_MTL_ID:
      return 1;
    case BMM_CHAN_NODE_ID:
      return 2;
    case BMM_CHAN_UV:
      return 8;
    case BMM_CHAN_NORMAL:
      return 4;
    case BMM_CHAN_REALPIX:
      return 4;
    case BMM_CHAN_COVERAGE:
      return 1;
    case BMM_CHAN_BG:
      return 3;
    case BMM_CHAN_NODE_RENDER_ID:
      return 2;
    default:
      return 0;
  }
}

RealPixel MakeRealPixel(float r, float g, float b) {
  auto pos = [](float v) { return v > 0 && std::isfinite(v) ? v : (v > 0 ? 3.0e38f : 0.0f); };
  r = pos(r);
  g = pos(g);
  b = pos(b);
  const float m = std::max(r, std::max(g, b));
  RealPixel rp;
  // Near black keeps e = 0, which ExpandRealPixel reads as black. Above this limit e + 128 is at
  // least 22, so it never collides with that value.
  if (m < 1e-32f) return rp;
  int e;
  // m = f * 2^e with f in [0.5, 1): mantissas are channel * 256 / 2^e, below 256.
  std::frexp(m, &e);
  e = std::min(e, 127);  // the largest float saturates the mantissa instead of wrapping the exponent
  // For (1, 0.5, 0), e is 1 and scale 128, giving mantissas 128, 64, 0 and a stored exponent of
  // 129; they expand to about 1.004, 0.504 and 0.
  const float scale = std::ldexp(256.0f, -e);
  auto q = [scale](float v) {
    const float s = v * scale;
    return static_cast<unsigned char>(s >= 255.0f ? 255 : static_cast<int>(s));
  };
  rp.r = q(r);
  rp.g = q(g);
  rp.b = q(b);
  rp.e = static_cast<unsigned char>(e + 128);
  return rp;
}

void ExpandRealPixel(const RealPixel& rp, float& r, float& g, float& b) {
  if (rp.e == 0) {
    r = g = b = 0;
    return;
  }
  // Mid-point of the truncated mantissa step, as for any shared-exponent colour.
  const float f = std::ldexp(1.0f, static_cast<int>(rp.e) - 136);
  r = rp.r ? (rp.r + 0.5f) * f : 0;
  g = rp.g ? (rp.g + 0.5f) * f : 0;
  b = rp.b ? (rp.b + 0.5f) * f : 0;
}

std::uint32_t CompressNormal(Point3 n) {
  auto q = [](float c) -> std::uint32_t {
    if (!(c >= -1)) c = -1;  // NaN too
    if (c > 1) c = 1;
    // A component of 0.5 gives 255.5, rounded to 256, so 767 is stored and reads back as about
    // 0.501.
    return static_cast<std::uint32_t>(std::lround(c * 511.0f) + 511);
  };
  return (q(n.x) << 20) | (q(n.y) << 10) | q(n.z);
}

Point3 DeCompressNormal(std::uint32_t n) {
  // Ten bits can hold 1023, which CompressNormal never writes; the cap keeps the result at most 1.
  auto c = [](std::uint32_t q) { return (static_cast<float>(std::min<std::uint32_t>(q, 1022)) - 511.0f) / 511.0f; };
  return {c((n >> 20) & 1023), c((n >> 10) & 1023), c(n & 1023)};
}
