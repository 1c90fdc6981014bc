#pragma once
// Pixels of frames and effect buffers, and the G-buffer channels that travel with a frame.
#include <cstdint>

#include "host/types.h"

// 16 bits per channel, full scale 65535.
struct BMM_Color_64 {
  USHORT r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const BMM_Color_64&) const = default;
};
struct BMM_Color_48 {
  USHORT r = 0, g = 0, b = 0;
};
struct BMM_Color_24 {
  unsigned char r = 0, g = 0, b = 0;
  constexpr bool operator==(const BMM_Color_24&) const = default;
};
struct BMM_Color_32 {
  unsigned char r = 0, g = 0, b = 0, a = 0;
};
// Float colour: 1 is the 16-bit full scale, and nothing is clamped.
struct BMM_Color_fl {
  float r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const BMM_Color_fl&) const = default;
};

// G-buffer channels by bit; each is a whole-frame array of one element per pixel.
constexpr ULONG BMM_CHAN_NONE = 0;
constexpr ULONG BMM_CHAN_Z = 1;                 // float: camera-space z, negative in front; -1e30 where no object
constexpr ULONG BMM_CHAN_MTL_ID = 2;            // unsigned char
constexpr ULONG BMM_CHAN_NODE_ID = 4;           // USHORT: object id
constexpr ULONG BMM_CHAN_UV = 8;                // Point2 (two floats)
constexpr ULONG BMM_CHAN_NORMAL = 16;           // std::uint32_t: CompressNormal
constexpr ULONG BMM_CHAN_REALPIX = 32;          // RealPixel: unclamped colour
constexpr ULONG BMM_CHAN_COVERAGE = 64;         // unsigned char: 255 = pixel fully covered
constexpr ULONG BMM_CHAN_BG = 128;              // BMM_Color_24: background behind the pixel
constexpr ULONG BMM_CHAN_NODE_RENDER_ID = 256;  // USHORT
constexpr ULONG BMM_CHAN_ALL = 511;
constexpr int BMM_NUM_CHANNELS = 9;

// The depth value of a pixel without an object.
constexpr float BMM_NO_Z = -1.0e30f;

// Element size in bytes of one channel bit; 0 for anything but a single known bit.
HOST_API int GBufferChannelSize(ULONG bit);

// Unclamped colour: a shared-exponent encoding. A channel is (m + 0.5) * 2^(e - 136) for a
// mantissa m > 0 (the middle of its step), 0 for m = 0; e = 0 is black. Negative and NaN values
// are stored as 0; the error is below 1/256 of the largest channel.
struct RealPixel {
  unsigned char r = 0, g = 0, b = 0, e = 0;
};
HOST_API RealPixel MakeRealPixel(float r, float g, float b);
HOST_API void ExpandRealPixel(const RealPixel& rp, float& r, float& g, float& b);

// Normals in 32 bits: x, y, z each in 10 bits (x in bits 20-29, y in 10-19, z in 0-9), stored
// as q = round(c * 511) + 511 (0..1022) and read as (q - 511) / 511, so -1, 0 and 1 come back
// exactly. The normal is not renormalised on the way back, which keeps an exact -1 exact.
HOST_API std::uint32_t CompressNormal(Point3 n);
HOST_API Point3 DeCompressNormal(std::uint32_t n);
