// Frames of the command line: reading an image file into a bitmap with its G-buffer while keeping
// every part and channel of the file, and writing the filtered frame back.
//
// Channels are found by their full name only: OpenImageIO reorders the channels of a layer and
// guesses alpha and depth channels that may belong to another layer, so neither the order nor its
// guesses are trusted. A full name is the name as stored, except in a multi-part file where a
// named part's channel without a layer prefix is "<part>.<channel>".
//
// Conversions follow the host's own loader: float colour clamped to 0..1 and stored as
// trunc(v * 65535 + 0.5) with the unclamped colour in REALPIX; integer colour scaled exactly;
// coverage and background trunc(v * 255 + 0.5); ids rounded and clamped to their type; normals
// clamped to -1..1 and packed by CompressNormal. Depth files hold a positive distance, the
// bitmap camera-space z = -distance.
#include "frame_file.h"

#include <OpenImageIO/half.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <type_traits>

#include "host/image_common.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using image_io::OneLine;

// Distances at or beyond this mean "no object": renderers write 1e10 for the background.
constexpr float kNoObjectDistance = 1e9f;
// Written for a pixel without an object when the output has no original depth to keep.
constexpr float kBackgroundDistance = 1e10f;
// Depth values at or below this are BMM_NO_Z, not a real distance.
constexpr float kNoZLimit = -1e29f;

constexpr const char* kRoleNames[kRoleCount] = {"R",
                                                "G",
                                                "B",
                                                "A",
                                                "Z",
                                                "objectId",
                                                "materialId",
                                                "N.x",
                                                "N.y",
                                                "N.z",
                                                "coverage",
                                                "background.R",
                                                "background.G",
                                                "background.B"};

int Idx(Role r) { return static_cast<int>(r); }

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IEndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && IEquals(s.substr(s.size() - end.size()), end);
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// ---- The role table -------------------------------------------------------------------------

// A pattern "*.Combined.R" stands for any non-empty layer prefix before ".Combined.R"; all
// members of one alternative then share the same prefix.
struct Alternative {
  std::vector<const char*> names;  // one per member of the group
  bool world = false;              // normals in world space
};

struct Group {
  std::vector<Role> roles;
  int required;                           // the first `required` members must all be found
  std::vector<Alternative> alternatives;  // best first
};

const std::vector<Group>& Table() {
  static const std::vector<Group> table = {
      {{Role::R, Role::G, Role::B, Role::A},
       3,
       {{{"R", "G", "B", "A"}},
        {{"Y", "Y", "Y", "A"}},
        {{"*.Combined.R", "*.Combined.G", "*.Combined.B", "*.Combined.A"}},
        // Multi-part files commonly name their colour part so.
        {{"rgba.R", "rgba.G", "rgba.B", "rgba.A"}},
        {{"beauty.R", "beauty.G", "beauty.B", "beauty.A"}}}},
      {{Role::Depth}, 1, {{{"Z"}}, {{"depth.Z"}}, {{"depth"}}, {{"*.Depth.Z"}}}},
      {{Role::ObjectId}, 1, {{{"objectId"}}, {{"id"}}, {{"object_id"}}, {{"*.IndexOB.X"}}}},
      {{Role::MaterialId}, 1, {{{"materialId"}}, {{"material_id"}}, {{"*.IndexMA.X"}}}},
      {{Role::NormalX, Role::NormalY, Role::NormalZ},
       3,
       {{{"N.x", "N.y", "N.z"}},
        {{"normal.x", "normal.y", "normal.z"}},
        {{"*.Normal.X", "*.Normal.Y", "*.Normal.Z"}, true}}},
      {{Role::Coverage}, 1, {{{"coverage"}}}},
      {{Role::BackgroundR, Role::BackgroundG, Role::BackgroundB},
       3,
       {{{"background.R", "background.G", "background.B"}}}},
  };
  return table;
}

bool IsWild(const char* pattern) { return pattern && pattern[0] == '*'; }

// The name a pattern stands for under a layer prefix.
std::string Expand(const char* pattern, const std::string& prefix) {
  return IsWild(pattern) ? prefix + (pattern + 1) : std::string(pattern);
}

// ---- The file's channels --------------------------------------------------------------------

struct NamedChannel {
  int part, channel;
  std::string full;
};

std::vector<NamedChannel> FullNames(const std::vector<FrameFile::Part>& parts) {
  std::vector<NamedChannel> out;
  const bool multi = parts.size() > 1;
  for (int p = 0; p < static_cast<int>(parts.size()); ++p) {
    const OIIO::ImageSpec& spec = parts[p].spec;
    const std::string part = multi ? std::string(spec.get_string_attribute("oiio:subimagename")) : std::string();
    for (int c = 0; c < spec.nchannels; ++c) {
      const std::string& name = spec.channelnames[c];
      out.push_back({p, c, !part.empty() && name.find('.') == std::string::npos ? part + "." + name : name});
    }
  }
  return out;
}

ChannelSource Find(const std::vector<NamedChannel>& names, std::string_view full) {
  for (const NamedChannel& n : names)
    if (IEquals(n.full, full)) return {n.part, n.channel};
  return {};
}

// Tries one alternative under one prefix; fills found[] and answers whether it is acceptable.
bool TryAlternative(const std::vector<NamedChannel>& names, const Group& g, const Alternative& alt,
                    const std::string& prefix, const std::array<bool, 4>& overridden,
                    std::array<ChannelSource, 4>& found) {
  bool anyRequired = false, anyFound = false;
  for (size_t m = 0; m < g.roles.size(); ++m) {
    found[m] = {};
    if (overridden[m]) continue;
    found[m] = Find(names, Expand(alt.names[m], prefix));
    anyFound = anyFound || found[m].ok();
    if (static_cast<int>(m) < g.required) {
      anyRequired = true;
      if (!found[m].ok()) return false;
    }
  }
  // With every required member chosen by the user, an alternative still serves the optional ones.
  return anyRequired || anyFound;
}

// The first alternative of the group the file has; for layer patterns the first layer in file
// order. False when none.
bool MatchGroup(const std::vector<NamedChannel>& names, const Group& g, const std::array<bool, 4>& overridden,
                std::array<ChannelSource, 4>& found, bool& world) {
  for (const Alternative& alt : g.alternatives) {
    world = alt.world;
    if (!std::any_of(alt.names.begin(), alt.names.end(), IsWild)) {
      if (TryAlternative(names, g, alt, {}, overridden, found)) return true;
      continue;
    }
    for (const NamedChannel& n : names) {
      for (const char* pattern : alt.names) {
        std::string_view rest = pattern + 1;  // ".Combined.R"
        if (!IsWild(pattern) || n.full.size() <= rest.size() || !IEndsWith(n.full, rest)) continue;
        const std::string prefix = n.full.substr(0, n.full.size() - rest.size());
        if (TryAlternative(names, g, alt, prefix, overridden, found)) return true;
      }
    }
  }
  world = false;
  return false;
}

// ---- Reading --------------------------------------------------------------------------------

struct ReadError {
  std::string reason;
};

bool IsIntegral(OIIO::TypeDesc t) {
  using B = OIIO::TypeDesc::BASETYPE;
  switch (t.basetype) {
    case B::UINT8:
    case B::INT8:
    case B::UINT16:
    case B::INT16:
    case B::UINT32:
    case B::INT32:
    case B::UINT64:
    case B::INT64:
      return true;
    default:
      return false;
  }
}

bool IsFloat(OIIO::TypeDesc t) {
  using B = OIIO::TypeDesc::BASETYPE;
  return t.basetype == B::HALF || t.basetype == B::FLOAT || t.basetype == B::DOUBLE;
}

// Full scale of an integer type, the value that means 1.
double FullScale(OIIO::TypeDesc t) {
  using B = OIIO::TypeDesc::BASETYPE;
  switch (t.basetype) {
    case B::UINT8:
      return 255.0;
    case B::INT8:
      return 127.0;
    case B::UINT16:
      return 65535.0;
    case B::INT16:
      return 32767.0;
    case B::UINT32:
      return 4294967295.0;
    case B::INT32:
      return 2147483647.0;
    case B::UINT64:
      return 18446744073709551615.0;
    case B::INT64:
      return 9223372036854775807.0;
    default:
      return 1.0;
  }
}

template <class T>
void Widen(const std::vector<unsigned char>& raw, std::vector<float>& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    T v;
    std::memcpy(&v, raw.data() + i * sizeof(T), sizeof(T));
    out[i] = static_cast<float>(v);
  }
}

std::string DecodeError(OIIO::ImageInput& in) {
  std::string e = OneLine(in.geterror());
  return "the file is damaged: cannot decode the pixels" + (e.empty() ? std::string() : " (" + e + ")");
}

// Every channel of a part as one float plane over its data window. One float read for all, then
// integer channels again natively, so stored integers (ids up to 2^24) stay exact.
std::vector<std::vector<float>> ReadPlanes(OIIO::ImageInput& in, const OIIO::ImageSpec& spec, int sub) {
  const size_t n = static_cast<size_t>(spec.width) * spec.height;
  const int nch = spec.nchannels;
  std::vector<std::vector<float>> planes(nch, std::vector<float>(n));
  {
    std::vector<float> all(n * nch);
    if (!in.read_image(sub, 0, 0, nch, OIIO::TypeFloat, all.data())) throw ReadError{DecodeError(in)};
    for (int c = 0; c < nch; ++c)
      for (size_t i = 0; i < n; ++i) planes[c][i] = all[i * nch + c];
  }
  for (int c = 0; c < nch; ++c) {
    const OIIO::TypeDesc native = spec.channelformat(c);
    if (!IsIntegral(native)) continue;
    std::vector<unsigned char> raw(n * native.size());
    if (!in.read_image(sub, 0, c, c + 1, native, raw.data())) throw ReadError{DecodeError(in)};
    using B = OIIO::TypeDesc::BASETYPE;
    switch (native.basetype) {
      case B::UINT8:
        Widen<std::uint8_t>(raw, planes[c]);
        break;
      case B::INT8:
        Widen<std::int8_t>(raw, planes[c]);
        break;
      case B::UINT16:
        Widen<std::uint16_t>(raw, planes[c]);
        break;
      case B::INT16:
        Widen<std::int16_t>(raw, planes[c]);
        break;
      case B::UINT32:
        Widen<std::uint32_t>(raw, planes[c]);
        break;
      case B::INT32:
        Widen<std::int32_t>(raw, planes[c]);
        break;
      case B::UINT64:
        Widen<std::uint64_t>(raw, planes[c]);
        break;
      default:
        Widen<std::int64_t>(raw, planes[c]);
        break;
    }
  }
  return planes;
}

void CheckSize(const OIIO::ImageSpec& s) {
  if (s.width <= 0 || s.height <= 0 || static_cast<long long>(s.width) * s.height > image_io::kMaxPixels)
    throw ReadError{"unusable image size " + std::to_string(s.width) + " x " + std::to_string(s.height)};
}

std::unique_ptr<OIIO::ImageInput> Open(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) throw ReadError{"file not found"};
  if (fs::is_directory(st)) throw ReadError{"is a folder, not an image file"};
  if (!fs::is_regular_file(st)) throw ReadError{"is not a regular file"};
  if (std::FILE* fp = std::fopen(path.c_str(), "rb"))
    std::fclose(fp);
  else
    throw ReadError{std::string("cannot be opened: ") + std::strerror(errno)};

  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);  // alpha as stored
  auto in = OIIO::ImageInput::open(path, &config);
  if (in) return in;
  std::string e = OneLine(OIIO::geterror());
  // A reader that knows the file's signature but cannot read its header: a damaged file.
  bool known = false;
  if (auto probe = OIIO::ImageInput::create(path, false)) known = probe->valid_file(path);
  OIIO::geterror();
  if (known) throw ReadError{"the file is damaged: cannot read its header" + (e.empty() ? "" : " (" + e + ")")};
  throw ReadError{"not an image file that can be read" + (e.empty() ? "" : " (" + e + ")")};
}

// Pixels of a part's data window inside the bitmap: fn(bitmap index, plane index). The bitmap's
// pixel (0, 0) is the display origin (ox, oy) of the colour part.
template <class Fn>
void ForEachPixel(const OIIO::ImageSpec& spec, int ox, int oy, int w, int h, Fn fn) {
  const int dx = spec.x - ox, dy = spec.y - oy;
  const int x0 = std::max(0, -dx), x1 = std::min(spec.width, w - dx);
  for (int py = 0; py < spec.height; ++py) {
    const int by = py + dy;
    if (by < 0 || by >= h) continue;
    for (int px = x0; px < x1; ++px)
      fn(static_cast<size_t>(by) * w + (px + dx), static_cast<size_t>(py) * spec.width + px);
  }
}

struct Window {
  int ox = 0, oy = 0, w = 0, h = 0;
};

Window DisplayWindow(const OIIO::ImageSpec& s) {
  if (s.full_width > 0 && s.full_height > 0) return {s.full_x, s.full_y, s.full_width, s.full_height};
  return {s.x, s.y, s.width, s.height};
}

USHORT To16(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 1) return 65535;
  return static_cast<USHORT>(v * 65535.0 + 0.5);
}

unsigned char To8(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<unsigned char>(v * 255.0 + 0.5);
}

template <class T>
T IdValue(float v, bool integral, T maxValue) {
  if (std::isnan(v)) return 0;
  double d = integral ? v : std::nearbyint(static_cast<double>(v));
  if (d <= 0) return 0;
  if (d >= maxValue) return maxValue;
  return static_cast<T>(d);
}

// One role's plane with what its values mean.
struct RoleData {
  const float* v = nullptr;
  const OIIO::ImageSpec* spec = nullptr;
  OIIO::TypeDesc type;
  bool ok() const { return v != nullptr; }
  // The value on the 0..1 scale: integers by their full scale, floats as they are.
  double Unit(size_t p) const { return IsIntegral(type) ? v[p] / FullScale(type) : v[p]; }
};

RoleData Data(const FrameFile& f, Role role) {
  const ChannelSource s = f.source[Idx(role)];
  if (!s.ok()) return {};
  const FrameFile::Part& part = f.parts[s.part];
  return {part.planes[s.channel].data(), &part.spec, part.spec.channelformat(s.channel)};
}

// The file's channels for a message, the first few.
std::string ChannelList(const std::vector<NamedChannel>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 24) return s + ", ...";
    s += (i ? ", " : "") + names[i].full;
  }
  return s.empty() ? "none" : s;
}

// Chooses the channel of each role: the user's names first, then the table.
void ChooseChannels(const std::vector<NamedChannel>& names, const ReadOptions& options, FrameFile& f,
                    bool& worldByName) {
  for (int r = 0; r < kRoleCount; ++r) {
    const std::string& want = options.channel[r];
    if (want.empty()) continue;
    f.source[r] = Find(names, want);
    if (!f.source[r].ok())
      throw ReadError{"no channel \"" + want + "\" for --channel " + kRoleNames[r] + "=" + want + " (the file has " +
                      ChannelList(names) + ")"};
  }
  worldByName = false;
  for (const Group& g : Table()) {
    std::array<bool, 4> overridden{};
    for (size_t m = 0; m < g.roles.size(); ++m) overridden[m] = !options.channel[Idx(g.roles[m])].empty();
    std::array<ChannelSource, 4> found{};
    bool world = false;
    if (!MatchGroup(names, g, overridden, found, world)) continue;
    for (size_t m = 0; m < g.roles.size(); ++m)
      if (!overridden[m]) f.source[Idx(g.roles[m])] = found[m];
    if (g.roles[0] == Role::NormalX) worldByName = world;
  }
  // A user's choice of the world-space normal pass is world space too.
  const ChannelSource nx = f.source[Idx(Role::NormalX)];
  if (nx.ok() && !options.channel[Idx(Role::NormalX)].empty()) {
    const std::string_view rest = ".Normal.X";
    const std::string& full = options.channel[Idx(Role::NormalX)];
    worldByName = full.size() > rest.size() && IEndsWith(full, rest);
  }
}

// "R, G, B; Y; <layer>.Combined.R/G/B; ..."
std::string ColourNamesLookedFor() {
  std::string s;
  for (const Alternative& alt : Table().front().alternatives) {
    if (!s.empty()) s += "; ";
    std::string r = IsWild(alt.names[0]) ? std::string("<layer>") + (alt.names[0] + 1) : alt.names[0];
    if (std::string(alt.names[0]) == alt.names[1])
      s += r;  // grey
    else if (r.size() > 1)
      s += r + "/G/B";
    else
      s += "R, G, B";
  }
  return s;
}

void FillColour(FrameFile& f, Bitmap& bm, const Window& win) {
  RoleData c[3] = {Data(f, Role::R), Data(f, Role::G), Data(f, Role::B)};
  const RoleData a = Data(f, Role::A);
  BMM_Color_64* px = bm.Pixels();
  // Pixels outside every data window stay transparent black.
  for (int k = 0; k < 3; ++k)
    ForEachPixel(*c[k].spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t p) {
      USHORT v = To16(c[k].Unit(p));
      (k == 0 ? px[b].r : k == 1 ? px[b].g : px[b].b) = v;
    });
  if (a.ok())
    ForEachPixel(*a.spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t p) { px[b].a = To16(a.Unit(p)); });
  else
    ForEachPixel(*c[0].spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t) { px[b].a = 65535; });

  if (!IsFloat(c[0].type) && !IsFloat(c[1].type) && !IsFloat(c[2].type)) return;
  bm.CreateChannels(BMM_CHAN_REALPIX);
  auto* rp = static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX));
  if (!rp) return;
  std::vector<float> rgb(static_cast<size_t>(win.w) * win.h * 3, 0.0f);
  for (int k = 0; k < 3; ++k)
    ForEachPixel(*c[k].spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t p) {
      double v = c[k].Unit(p);
      rgb[b * 3 + k] = v > 0 ? static_cast<float>(std::min(v, 1e38)) : 0.0f;  // negative and NaN as 0
    });
  for (size_t i = 0, n = static_cast<size_t>(win.w) * win.h; i < n; ++i)
    rp[i] = MakeRealPixel(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
}

void FillGBuffer(FrameFile& f, Bitmap& bm, const Window& win, const ReadOptions& options, bool worldByName) {
  if (RoleData z = Data(f, Role::Depth); z.ok()) {
    bm.CreateChannels(BMM_CHAN_Z);
    if (auto* d = static_cast<float*>(bm.GetChannel(BMM_CHAN_Z)))
      ForEachPixel(*z.spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t p) {
        const float v = z.v[p];
        d[b] = std::isfinite(v) && v > 0 && v < kNoObjectDistance ? -v : BMM_NO_Z;
      });
  }
  if (RoleData id = Data(f, Role::ObjectId); id.ok()) {
    bm.CreateChannels(BMM_CHAN_NODE_ID);
    const bool integral = IsIntegral(id.type);
    if (auto* d = static_cast<USHORT*>(bm.GetChannel(BMM_CHAN_NODE_ID)))
      ForEachPixel(*id.spec, win.ox, win.oy, win.w, win.h,
                   [&](size_t b, size_t p) { d[b] = IdValue<USHORT>(id.v[p], integral, 65535); });
  }
  if (RoleData id = Data(f, Role::MaterialId); id.ok()) {
    bm.CreateChannels(BMM_CHAN_MTL_ID);
    const bool integral = IsIntegral(id.type);
    if (auto* d = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_MTL_ID)))
      ForEachPixel(*id.spec, win.ox, win.oy, win.w, win.h,
                   [&](size_t b, size_t p) { d[b] = IdValue<unsigned char>(id.v[p], integral, 255); });
  }

  const RoleData n[3] = {Data(f, Role::NormalX), Data(f, Role::NormalY), Data(f, Role::NormalZ)};
  if (n[0].ok() && n[1].ok() && n[2].ok()) {
    const bool world = options.normals == NormalSpace::World || (options.normals == NormalSpace::Auto && worldByName);
    const Matrix3* toCam = world ? options.worldToCam : nullptr;
    if (world && !toCam)
      f.warning = "image file " + Quoted(f.path) +
                  ": the normals are in world space but no camera transform is known; they are used as they are";
    f.worldNormals = toCam != nullptr;
    const size_t count = static_cast<size_t>(win.w) * win.h;
    std::vector<Point3> v(count);
    for (int k = 0; k < 3; ++k)
      ForEachPixel(*n[k].spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t p) {
        const float c = n[k].v[p];
        v[b][k] = std::isfinite(c) ? c : 0.0f;
      });
    bm.CreateChannels(BMM_CHAN_NORMAL);
    if (auto* d = static_cast<std::uint32_t*>(bm.GetChannel(BMM_CHAN_NORMAL))) {
      for (size_t i = 0; i < count; ++i) {
        Point3 p = v[i];
        if (toCam) {
          p = toCam->VectorTransform(p);
          const float len = p.Length();
          if (len > 0 && std::isfinite(len)) p = p * (1.0f / len);
        }
        for (int k = 0; k < 3; ++k) p[k] = std::isfinite(p[k]) ? std::clamp(p[k], -1.0f, 1.0f) : 0.0f;
        d[i] = CompressNormal(p);
      }
    }
  }

  const RoleData cov = Data(f, Role::Coverage);
  const RoleData alpha = Data(f, Role::A);
  if (const RoleData& c = cov.ok() ? cov : alpha; c.ok()) {
    bm.CreateChannels(BMM_CHAN_COVERAGE);
    if (auto* d = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_COVERAGE)))
      ForEachPixel(*c.spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t p) { d[b] = To8(c.Unit(p)); });
  }

  const RoleData bg[3] = {Data(f, Role::BackgroundR), Data(f, Role::BackgroundG), Data(f, Role::BackgroundB)};
  if (bg[0].ok() && bg[1].ok() && bg[2].ok()) {
    bm.CreateChannels(BMM_CHAN_BG);
    if (auto* d = static_cast<BMM_Color_24*>(bm.GetChannel(BMM_CHAN_BG)))
      for (int k = 0; k < 3; ++k)
        ForEachPixel(*bg[k].spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t p) {
          const unsigned char v = To8(bg[k].Unit(p));
          (k == 0 ? d[b].r : k == 1 ? d[b].g : d[b].b) = v;
        });
  }
}

void Read(const std::string& path, const ReadOptions& options, FrameFile& f) {
  auto in = Open(path);
  f.isExr = std::string(in->format_name()) == "openexr";
  for (int s = 0; in->seek_subimage(s, 0); ++s) {
    if (s >= 1000) throw ReadError{"more than 1000 parts"};
    const OIIO::ImageSpec spec = in->spec();
    if (spec.deep) throw ReadError{"deep images are not supported"};
    if (spec.depth > 1) throw ReadError{"volume images are not supported"};
    CheckSize(spec);
    f.parts.push_back({spec, ReadPlanes(*in, spec, s)});
  }
  if (f.parts.empty()) {
    std::string e = OneLine(in->geterror());
    throw ReadError{"the file is damaged: no readable image in it" + (e.empty() ? "" : " (" + e + ")")};
  }
  in->geterror();  // a failed seek past the last part is no error
  in->close();

  const std::vector<NamedChannel> names = FullNames(f.parts);
  bool worldByName = false;
  ChooseChannels(names, options, f, worldByName);
  if (!f.source[Idx(Role::R)].ok() || !f.source[Idx(Role::G)].ok() || !f.source[Idx(Role::B)].ok())
    throw ReadError{"no colour channels: looked for " + ColourNamesLookedFor() + "; the file has " +
                    ChannelList(names)};

  const Window win = DisplayWindow(f.parts[f.source[Idx(Role::R)].part].spec);
  if (win.w <= 0 || win.h <= 0 || static_cast<long long>(win.w) * win.h > image_io::kMaxPixels)
    throw ReadError{"unusable display size " + std::to_string(win.w) + " x " + std::to_string(win.h)};
  float aspect = f.parts[f.source[Idx(Role::R)].part].spec.get_float_attribute("PixelAspectRatio", 1.0f);
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;

  f.bitmap = std::make_unique<Bitmap>(win.w, win.h, aspect);
  FillColour(f, *f.bitmap, win);
  FillGBuffer(f, *f.bitmap, win, options, worldByName);

  const BMM_Color_64* px = f.bitmap->Pixels();
  f.before.assign(px, px + static_cast<size_t>(win.w) * win.h);
  if (auto* z = static_cast<const float*>(f.bitmap->GetChannel(BMM_CHAN_Z)))
    f.depthBefore.assign(z, z + static_cast<size_t>(win.w) * win.h);
}

// ---- Writing --------------------------------------------------------------------------------

struct WriteError {
  std::string reason;
};

std::string TempName(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  // Hidden, next to the target so the rename stays on one file system, and ending in the
  // target's extension so the writer picks the same format.
  std::string leaf = "." + target.filename().string() + ".tmp" + std::to_string(static_cast<long>(getpid())) + "-" +
                     std::to_string(++counter) + target.extension().string();
  return (target.parent_path() / leaf).string();
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  fs::path pa = fs::absolute(a, ec).lexically_normal(), pb = fs::absolute(b, ec).lexically_normal();
  return pa == pb;
}

// One output channel: its values over the part's data window, in the file's type.
struct OutChannel {
  std::string name;
  OIIO::TypeDesc type;
  std::vector<float> values;
};

template <class T>
void StoreAs(unsigned char* dst, double v) {
  T t;
  if constexpr (std::is_integral_v<T>) {
    if (std::isnan(v)) v = 0;
    v = std::nearbyint(std::clamp(v, static_cast<double>(std::numeric_limits<T>::min()),
                                  static_cast<double>(std::numeric_limits<T>::max())));
    t = static_cast<T>(v);
  } else {
    t = static_cast<T>(static_cast<float>(v));
  }
  std::memcpy(dst, &t, sizeof t);
}

void Store(OIIO::TypeDesc type, unsigned char* dst, float v) {
  using B = OIIO::TypeDesc::BASETYPE;
  switch (type.basetype) {
    case B::HALF:
      return StoreAs<Imath::half>(dst, v);
    case B::DOUBLE:
      return StoreAs<double>(dst, v);
    case B::UINT8:
      return StoreAs<std::uint8_t>(dst, v);
    case B::INT8:
      return StoreAs<std::int8_t>(dst, v);
    case B::UINT16:
      return StoreAs<std::uint16_t>(dst, v);
    case B::INT16:
      return StoreAs<std::int16_t>(dst, v);
    case B::UINT32:
      return StoreAs<std::uint32_t>(dst, v);
    case B::INT32:
      return StoreAs<std::int32_t>(dst, v);
    case B::UINT64:
      return StoreAs<std::uint64_t>(dst, v);
    case B::INT64:
      return StoreAs<std::int64_t>(dst, v);
    default:
      return StoreAs<float>(dst, v);
  }
}

// Pixels interleaved in each channel's own type, as the writer takes native data.
std::vector<unsigned char> Interleave(const std::vector<OutChannel>& chans, size_t n) {
  size_t stride = 0;
  for (const OutChannel& c : chans) stride += c.type.size();
  std::vector<unsigned char> out(stride * n);
  size_t offset = 0;
  for (const OutChannel& c : chans) {
    for (size_t i = 0; i < n; ++i) Store(c.type, out.data() + i * stride + offset, c.values[i]);
    offset += c.type.size();
  }
  return out;
}

struct OutPart {
  OIIO::ImageSpec spec;
  std::vector<OutChannel> channels;
};

OIIO::ImageSpec SpecFor(const OIIO::ImageSpec& base, const std::vector<OutChannel>& chans) {
  OIIO::ImageSpec spec = base;
  spec.nchannels = static_cast<int>(chans.size());
  spec.channelnames.clear();
  spec.channelformats.clear();
  for (const OutChannel& c : chans) {
    spec.channelnames.push_back(c.name);
    spec.channelformats.push_back(c.type);
  }
  spec.format = chans.empty() ? OIIO::TypeFloat : chans.front().type;
  return spec;
}

// The reader's bookkeeping would be stale or wrong in a new file; the part name stays, it is what
// names the part. Only the top MIP level was read, so the output has one level.
void DropStaleAttributes(OIIO::ImageSpec& spec) {
  std::vector<std::string> drop;
  for (const OIIO::ParamValue& p : spec.extra_attribs) {
    const std::string name = p.name().string();
    if ((name.rfind("oiio:", 0) == 0 && name != "oiio:subimagename") || name == "openexr:chunkCount" ||
        name == "openexr:levelmode" || name == "openexr:roundingmode")
      drop.push_back(name);
  }
  for (const std::string& name : drop) spec.erase_attribute(name);
  spec.alpha_channel = -1;
  spec.z_channel = -1;
}

bool Changed(const BMM_Color_64& a, const BMM_Color_64& b, int k) {
  switch (k) {
    case 0:
      return a.r != b.r;
    case 1:
      return a.g != b.g;
    case 2:
      return a.b != b.b;
    default:
      return a.a != b.a;
  }
}

USHORT Component(const BMM_Color_64& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a; }

// The 16-bit value in a channel's scale: integers at their full scale, floats 0..1.
float ColourValue(USHORT v, OIIO::TypeDesc type) {
  return IsIntegral(type) ? static_cast<float>(v / 65535.0 * FullScale(type)) : v / 65535.0f;
}

// Every part and channel of the input again; colour and depth where the filters changed them.
std::vector<OutPart> CarriedParts(const FrameFile& f) {
  Bitmap& bm = *f.bitmap;
  const int w = bm.Width(), h = bm.Height();
  const size_t n = static_cast<size_t>(w) * h;
  const BMM_Color_64* px = bm.Pixels();
  const Window win = DisplayWindow(f.parts[f.source[Idx(Role::R)].part].spec);

  std::vector<OutPart> out;
  for (const FrameFile::Part& p : f.parts) {
    OutPart o{p.spec, {}};
    for (int c = 0; c < p.spec.nchannels; ++c)
      o.channels.push_back({p.spec.channelnames[c], p.spec.channelformat(c), p.planes[c]});
    out.push_back(std::move(o));
  }

  bool changed[4] = {};
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) changed[k] = changed[k] || Changed(px[i], f.before[i], k);

  // A colour role without a channel of its own (no alpha, or grey feeding all three) gets one
  // in the colour part when the filters changed it; a grey source then stays as it was.
  const ChannelSource rs = f.source[Idx(Role::R)];
  const OIIO::ImageSpec& colourSpec = f.parts[rs.part].spec;
  const std::string& rName = colourSpec.channelnames[rs.channel];
  const std::string prefix = rName.rfind('.') == std::string::npos ? "" : rName.substr(0, rName.rfind('.') + 1);
  const OIIO::TypeDesc rType = colourSpec.channelformat(rs.channel);
  const OIIO::TypeDesc newType = IsFloat(rType) ? rType : OIIO::TypeHalf;
  auto shared = [&](int k) {
    for (int j = 0; j < 4; ++j)
      if (j != k && f.source[j].ok() && f.source[j].part == f.source[k].part &&
          f.source[j].channel == f.source[k].channel)
        return true;
    return false;
  };
  const bool grey = shared(0) || shared(1) || shared(2);
  struct Target {
    int part = -1, channel = -1;
  } target[4];
  for (int k = 0; k < 4; ++k) {
    const ChannelSource s = f.source[k];
    if (s.ok() && !shared(k)) {
      target[k] = {s.part, s.channel};
      continue;
    }
    const bool needed = k == 3 ? changed[3] : grey && (changed[0] || changed[1] || changed[2]);
    if (!needed) continue;
    const std::string name = prefix + kRoleNames[k];
    OutPart& cp = out[rs.part];
    for (const OutChannel& c : cp.channels)
      if (IEquals(c.name, name))
        throw WriteError{"cannot add the channel \"" + name + "\": the colour part already has one"};
    // Where the filters left it, a new channel holds what was read: opaque, or the grey.
    const size_t size = f.parts[rs.part].planes[rs.channel].size();
    std::vector<float> base(size, k == 3 ? 1.0f : 0.0f);
    if (k < 3 && s.ok() && f.parts[s.part].planes[s.channel].size() == size) base = f.parts[s.part].planes[s.channel];
    cp.channels.push_back(
        {name, k == 3 || !s.ok() ? newType : f.parts[s.part].spec.channelformat(s.channel), std::move(base)});
    target[k] = {rs.part, static_cast<int>(cp.channels.size()) - 1};
  }

  for (int k = 0; k < 4; ++k) {
    if (target[k].part < 0) continue;
    OutChannel& c = out[target[k].part].channels[target[k].channel];
    ForEachPixel(f.parts[target[k].part].spec, win.ox, win.oy, w, h, [&](size_t b, size_t p) {
      if (Changed(px[b], f.before[b], k)) c.values[p] = ColourValue(Component(px[b], k), c.type);
    });
  }

  const ChannelSource zs = f.source[Idx(Role::Depth)];
  const auto* z = static_cast<const float*>(bm.GetChannel(BMM_CHAN_Z));
  if (zs.ok() && z && f.depthBefore.size() == n) {
    OutChannel& c = out[zs.part].channels[zs.channel];
    ForEachPixel(f.parts[zs.part].spec, win.ox, win.oy, w, h, [&](size_t b, size_t p) {
      const float v = z[b];
      // No object, or nothing in front of the camera: the original distance stays.
      if (v != f.depthBefore[b] && v > kNoZLimit && v < 0) c.values[p] = -v;
    });
  }

  for (OutPart& o : out) {
    o.spec = SpecFor(o.spec, o.channels);
    DropStaleAttributes(o.spec);
  }
  return out;
}

// One part from the bitmap alone: colour (or the effect) and, for a full frame, depth.
OutPart BitmapPart(const FrameFile& f, bool exr, bool alpha, bool effectOnly) {
  Bitmap& bm = *f.bitmap;
  const int w = bm.Width(), h = bm.Height();
  const size_t n = static_cast<size_t>(w) * h;
  const BMM_Color_64* px = bm.Pixels();
  const OIIO::TypeDesc colourType = !exr ? OIIO::TypeUInt16 : effectOnly ? OIIO::TypeFloat : OIIO::TypeHalf;
  const char* names[4] = {"R", "G", "B", "A"};
  OutPart o;
  for (int k = 0; k < (alpha ? 4 : 3); ++k) o.channels.push_back({names[k], colourType, std::vector<float>(n)});
  // Float values on the 0..1 scale, integer ones on the 16-bit scale.
  const float scale = exr ? 65535.0f : 1.0f;
  for (size_t i = 0; i < n; ++i) {
    if (effectOnly) {
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = (static_cast<float>(Component(px[i], k)) - Component(f.before[i], k)) / scale;
      const float full = exr ? 1.0f : 65535.0f;
      // Integer formats cannot hold a darkening.
      for (int k = 0; k < 3; ++k) o.channels[k].values[i] = exr ? d[k] : std::clamp(d[k], 0.0f, full);
      if (alpha) o.channels[3].values[i] = std::clamp(std::max({d[0], d[1], d[2]}), 0.0f, full);
    } else {
      for (int k = 0; k < (alpha ? 4 : 3); ++k) o.channels[k].values[i] = Component(px[i], k) / scale;
    }
  }
  const auto* z = static_cast<const float*>(bm.GetChannel(BMM_CHAN_Z));
  if (exr && !effectOnly && z) {
    std::vector<float> d(n);
    for (size_t i = 0; i < n; ++i)
      d[i] = std::isfinite(z[i]) && z[i] < 0 && z[i] > kNoZLimit ? -z[i] : kBackgroundDistance;
    o.channels.push_back({"Z", OIIO::TypeFloat, std::move(d)});
  }
  o.spec = SpecFor(OIIO::ImageSpec(w, h, 1, colourType), o.channels);
  if (alpha) o.spec.alpha_channel = 3;  // else TIFF stores it as an unnamed extra sample
  if (exr && !effectOnly && z) o.spec.z_channel = 4;
  if (bm.Aspect() > 0 && bm.Aspect() != 1) o.spec.attribute("PixelAspectRatio", bm.Aspect());
  if (!exr) o.spec.attribute("oiio:UnassociatedAlpha", 1);  // straight-alpha formats: written as stored
  return o;
}

void WriteParts(OIIO::ImageOutput& out, const std::string& temp, const std::vector<OutPart>& parts) {
  std::vector<OIIO::ImageSpec> specs;
  for (const OutPart& p : parts) {
    specs.push_back(p.spec);
    // Without a date of its own the EXR writer stamps the current time, and the same inputs
    // would no longer give the same bytes; an empty date writes none.
    if (!specs.back().find_attribute("DateTime")) specs.back().attribute("DateTime", "");
  }
  auto fail = [&]() {
    std::string e = OneLine(out.geterror());
    throw WriteError{e.empty() ? "the image writer failed" : e};
  };
  if (parts.size() > 1 && !out.supports("multiimage"))
    throw WriteError{std::string("the ") + out.format_name() + " format cannot hold several parts"};
  const bool opened =
      parts.size() > 1 ? out.open(temp, static_cast<int>(specs.size()), specs.data()) : out.open(temp, specs[0]);
  if (!opened) fail();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && !out.open(temp, specs[i], OIIO::ImageOutput::AppendSubimage)) fail();
    const OIIO::ImageSpec& s = parts[i].spec;
    std::vector<unsigned char> data = Interleave(parts[i].channels, static_cast<size_t>(s.width) * s.height);
    if (!out.write_image(OIIO::TypeUnknown, data.data())) fail();
  }
  if (!out.close()) fail();
}

void Write(const FrameFile& f, const std::string& path, const std::string& temp, bool effectOnly) {
  auto out = OIIO::ImageOutput::create(path);  // by the target's extension
  if (!out) {
    std::string e = OneLine(OIIO::geterror());
    throw WriteError{"no image format for the extension \"" + fs::path(path).extension().string() + "\"" +
                     (e.empty() ? "" : " (" + e + ")")};
  }
  const bool exr = std::string(out->format_name()) == "openexr";
  std::vector<OutPart> parts;
  if (exr && f.isExr && !effectOnly && !f.parts.empty())
    parts = CarriedParts(f);
  else
    parts.push_back(BitmapPart(f, exr, exr || out->supports("alpha"), effectOnly));
  WriteParts(*out, temp, parts);
}

}  // namespace

const char* RoleName(Role role) {
  const int i = Idx(role);
  return i >= 0 && i < kRoleCount ? kRoleNames[i] : "";
}

bool RoleFromName(std::string_view name, Role& role) {
  for (int i = 0; i < kRoleCount; ++i)
    if (IEquals(name, kRoleNames[i])) {
      role = static_cast<Role>(i);
      return true;
    }
  return false;
}

bool ReadFrameFile(const std::string& path, const ReadOptions& options, FrameFile& frame, std::string& why) {
  frame = FrameFile{};
  frame.path = path;
  OIIO::geterror();  // nothing left over from earlier calls on this thread
  std::string reason;
  try {
    if (path.empty()) throw ReadError{"no file name"};
    Read(path, options, frame);
  } catch (const ReadError& e) {
    reason = e.reason;
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const std::exception& e) {
    reason = std::string("cannot read the file: ") + e.what();
  } catch (...) {
    reason = "cannot read the file";
  }
  OIIO::geterror();
  if (reason.empty()) {
    why.clear();
    return true;
  }
  frame = FrameFile{};
  frame.path = path;
  why = "image file " + Quoted(path) + ": " + reason;
  return false;
}

bool WriteFrameFile(const FrameFile& frame, const std::string& path, bool effectOnly, std::string& why) {
  std::string reason;
  std::string temp;
  bool tempMade = false;
  OIIO::geterror();
  try {
    if (path.empty()) throw WriteError{"no file name"};
    if (!frame.bitmap || frame.bitmap->Width() <= 0 || frame.bitmap->Height() <= 0)
      throw WriteError{"no image to write"};
    const size_t n = static_cast<size_t>(frame.bitmap->Width()) * frame.bitmap->Height();
    if (frame.before.size() != n) throw WriteError{"the frame has no record of its pixels as read"};
    if (!frame.path.empty() && SameFile(frame.path, path))
      throw WriteError{"is the input file; it is not written over"};
    const fs::path target(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw WriteError{"the folder " + Quoted(folder.string()) + " does not exist"};
    temp = TempName(target);
    tempMade = true;
    Write(frame, path, temp, effectOnly);
    fs::rename(temp, target, ec);
    if (ec) throw WriteError{"cannot replace the file: " + ec.message()};
    tempMade = false;
  } catch (const WriteError& e) {
    reason = e.reason;
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const std::exception& e) {
    reason = std::string("cannot write the file: ") + e.what();
  } catch (...) {
    reason = "cannot write the file";
  }
  if (tempMade) {
    std::error_code ec;
    fs::remove(temp, ec);
  }
  OIIO::geterror();
  if (reason.empty()) {
    why.clear();
    return true;
  }
  why = "image file " + Quoted(path) + ": " + reason;
  return false;
}

}  // namespace cli
