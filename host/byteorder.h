/*
 * Builds and reads values byte by byte with shifts, so the result does not depend on the machine's
 * byte order and pointers need no alignment.
 */
#pragma once
// Little-endian fields of the settings stream and of the chunks objects write into it.
#include <cstdint>
#include <cstring>

// Only the low 16 bits are kept: 0x12345 is stored as 45 23.
inline void PutU16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint32_t GetU16(const unsigned char* p) { return p[0] | (static_cast<std::uint32_t>(p[1]) << 8); }
inline std::uint32_t GetU32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
inline void PutF32(unsigned char* p, float f) {
  std::uint32_t v;
  // Copies the bit pattern; the number is not converted.
  std::memcpy(&v, &f, 4);
  PutU32(p, v);
}
inline float GetF32(const unsigned char* p) {
  std::uint32_t v = GetU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
