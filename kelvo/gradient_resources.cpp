// Kelvo's default gradients, kept as module byte resources in the default-gradient format:
// a version word (1), one record per flag (tag 1, percent, red, green, blue, then the name and
// its NUL), and a terminating 0; every word 16-bit little-endian. The first two flags are the
// end flags. Gradients that a constructor recolours hold the colours it ends with.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "kelvo/resources.h"

namespace {

struct FlagSpec {
  std::uint16_t percent, r, g, b;
};

struct GradientSpec {
  int id;
  std::initializer_list<FlagSpec> flags;
};

constexpr FlagSpec W0{0, 255, 255, 255}, W1{100, 255, 255, 255};
constexpr FlagSpec K0{0, 0, 0, 0}, K1{100, 0, 0, 0};

const GradientSpec kGradients[] = {
    // Flare: axial fade, glow, ring, rays.
    {142, {W0, W1}},
    {143, {W0, {100, 174, 0, 12}}},
    {144, {W0, K1}},
    {145, {K0, K1}},
    {146, {K0, K1}},
    {147, {W0, W1}},
    {148, {{0, 150, 39, 18}, {100, 150, 39, 18}}},
    {149, {{0, 3, 3, 3}, K1, {24, 80, 80, 80}, {78, 80, 80, 80}}},
    {150, {K0, K1}},
    {151, {K0, K1}},
    {152, {W0, W1}},
    {153, {W0, {100, 255, 155, 74}}},
    {154, {K0, K1, {9, 3, 3, 3}, {25, 30, 30, 30}}},
    {155, {K0, K1}},
    {156, {K0, K1}},
    {157, {W0, W1}},
    // Flare automatic secondaries.
    {158, {W0, {100, 255, 0, 0}}},
    {159, {{0, 158, 158, 158}, K1, {93, 77, 77, 77}}},
    {160, {K0, K1}},
    {161, {K0, K1}},
    {162, {W0, W1}},
    // Flare manual secondaries.
    {168, {{0, 0, 0, 255}, {100, 0, 0, 255}}},
    {169, {{0, 158, 158, 158}, K1, {93, 16, 16, 16}}},
    {170, {K0, K1}},
    {171, {K0, K1}},
    {172, {W0, W1}},
    // Flare star.
    {198, {W0, {100, 255, 216, 0}}},
    {199, {W0, K1}},
    {200, {K0, K1, {25, 255, 90, 0}, {50, 255, 255, 255}, {75, 255, 90, 0}}},
    {201, {K0, K1, {50, 255, 255, 255}}},
    {202, {W0, W1}},
    // Flare streak.
    {203, {W0, {100, 0, 18, 255}}},
    {204, {W0, K1}},
    {205, {K0, K1, {25, 0, 255, 50}, {50, 255, 255, 255}, {75, 0, 255, 50}}},
    {206, {K0, K1, {50, 255, 255, 255}}},
    {207, {W0, W1}},
    // Flare inferno radial density.
    {208, {W0, W1}},
    // Glow.
    {209, {W0, {100, 0, 0, 255}}},
    {210, {W0, K1}},
    {211, {K0, K1}},
    {212, {K0, K1}},
    {213, {W0, W1}},
    {214, {W0, W1}},
    // Hilight.
    {215, {W0, {100, 0, 0, 255}}},
    {216, {W0, K1}},
    {217, {K0, K1}},
    {218, {K0, K1}},
    {219, {W0, W1}},
};

void PutWord(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

std::vector<unsigned char> Encode(const GradientSpec& g) {
  std::vector<unsigned char> out;
  PutWord(out, 1);
  unsigned n = 0;
  for (const FlagSpec& f : g.flags) {
    PutWord(out, 1);
    PutWord(out, f.percent);
    PutWord(out, f.r);
    PutWord(out, f.g);
    PutWord(out, f.b);
    char name[24];
    int len = std::snprintf(name, sizeof name, "Flag #%u", ++n);
    out.insert(out.end(), name, name + len + 1);
  }
  PutWord(out, 0);
  return out;
}

}  // namespace

void AddKelvoGradientResources(HINSTANCE module) {
  for (const GradientSpec& g : kGradients) {
    std::vector<unsigned char> bytes = Encode(g);
    AddModuleRCData(module, g.id, bytes.data(), bytes.size());
  }
}
