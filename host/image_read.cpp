// Image files through OpenImageIO: BitmapManager::Load.
//
// Loading
// -------
// Every subimage (part) of the file is looked at. Channel names are compared case-insensitively,
// each by two spellings: the name as stored ("depth.Z") and, in a named part whose channel has no
// layer prefix, the part's name joined to it (part "depth", channel "Z" -> "depth.Z").
//
// G-buffer layers (kGBufferLayers below) are matched first, in the table's order: for each
// channel kind the alternatives in their order, each first by the joined names over all parts,
// then by the names as stored; a file channel feeds at most one G-buffer channel, and the first
// alternative found wins. The joined pass first keeps, say, the "Z" of a part named "N" (a
// normal) out of the depth.
//
// The colour is then taken from the first part that has, among channels not used for the
// G-buffer, in this order of preference (over all parts):
//   1. R, G, B without a layer prefix (alpha: A, or the part's alpha channel);
//   2. <layer>.R, .G, .B (alpha <layer>.A) for a layer whose last name component is rgba, beauty,
//      color, colour or combined;
//   3. the same for any other layer;
//   4. Y (alpha A): grey, r = g = b;
//   5. else the first unused channel of the first part as grey.
// A file with only G-buffer layers loads black and opaque.
//
// Conversion: integer colour is scaled exactly (8-bit v -> v * 257; 16-bit unchanged); float
// colour is clamped to 0..1 and stored as trunc(v * 65535 + 0.5); no alpha means alpha 65535.
// Alpha is taken as the file stores it: no premultiplication or its reverse, for any format.
// When any colour channel is floating-point the REALPIX channel keeps MakeRealPixel of the
// unclamped r, g, b (not finite or negative values as 0). The bitmap has the size of the colour
// part's display window; pixels of the data window are placed into it and the rest stays
// transparent black (depth BMM_NO_Z). The pixel aspect is the file's PixelAspectRatio, else 1.
//
// Depth: the file's Z is a positive distance from the camera; the channel stores camera-space
// z = -Z, and BMM_NO_Z where Z is not finite, <= 0 or >= 1e30.
// Ids: float values are rounded, integer ones taken as stored; both clamped to the type's range.
// Normals: components clamped to -1..1 (not renormalised) and packed by CompressNormal.
// Coverage and background: 0..1 to a byte, trunc(v * 255 + 0.5).
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string_view>
#include <system_error>

#include "host/bitmap.h"
#include "host/image_common.h"
#include "host/interface.h"
#include "host/report.h"

using namespace image_io;

namespace {

// ---- The G-buffer layer table --------------------------------------------------------------

enum class Kind { Depth, MaterialId, ObjectId, RenderId, Normal, UV, Coverage, Background };

struct LayerNames {
  const char* c[3];  // component channel names; unused components null. "layer.*": any channel of it
};

struct GBufferLayer {
  ULONG bit;
  Kind kind;
  int components;
  std::vector<LayerNames> names;  // alternatives, best first
};

// Multi-component layers come first so that their channels are claimed before a bare "Z" or "id".
const std::vector<GBufferLayer> kGBufferLayers = {
    {BMM_CHAN_NORMAL,
     Kind::Normal,
     3,
     {{{"N.X", "N.Y", "N.Z"}},
      {{"N.R", "N.G", "N.B"}},
      {{"normal.X", "normal.Y", "normal.Z"}},
      {{"normal.R", "normal.G", "normal.B"}},
      {{"normals.X", "normals.Y", "normals.Z"}},
      {{"normals.R", "normals.G", "normals.B"}}}},
    {BMM_CHAN_UV, Kind::UV, 2, {{{"uv.U", "uv.V"}}, {{"uv.X", "uv.Y"}}, {{"uv.R", "uv.G"}}, {{"u", "v"}}}},
    {BMM_CHAN_BG,
     Kind::Background,
     3,
     {{{"background.R", "background.G", "background.B"}}, {{"bg.R", "bg.G", "bg.B"}}}},
    {BMM_CHAN_Z,
     Kind::Depth,
     1,
     {{{"Z"}}, {{"depth.Z"}}, {{"depth.V"}}, {{"depth"}}, {{"Z.Z"}}, {{"depth.R"}}, {{"depth.Y"}}}},
    {BMM_CHAN_MTL_ID,
     Kind::MaterialId,
     1,
     {{{"materialId"}}, {{"material_id"}}, {{"matId"}}, {{"mtlId"}}, {{"MaterialID.*"}}}},
    {BMM_CHAN_NODE_ID, Kind::ObjectId, 1, {{{"objectId"}}, {{"object_id"}}, {{"objId"}}, {{"id"}}, {{"ObjectID.*"}}}},
    {BMM_CHAN_NODE_RENDER_ID, Kind::RenderId, 1, {{{"renderId"}}, {{"render_id"}}, {{"nodeRenderId"}}}},
    {BMM_CHAN_COVERAGE, Kind::Coverage, 1, {{{"coverage"}}, {{"coverage.A"}}, {{"coverage.V"}}}},
};

// Layers whose last name component marks the main colour (rule 2 of the colour choice).
constexpr const char* kColourLayers[] = {"rgba", "beauty", "color", "colour", "combined"};

// ---- Names ---------------------------------------------------------------------------------

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    std::string_view layer = pattern.substr(0, pattern.size() - 1);  // keeps the dot
    return name.size() > layer.size() && IEquals(name.substr(0, layer.size()), layer);
  }
  return IEquals(pattern, name);
}

// The last component of a channel's layer prefix ("a.beauty.R" -> "beauty"), and its suffix.
std::string_view Prefix(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}
std::string_view Suffix(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// ---- The file's channels -------------------------------------------------------------------

struct ChannelRef {
  int sub = -1, ch = -1;
  bool ok() const { return sub >= 0; }
  bool operator<(const ChannelRef& o) const { return sub != o.sub ? sub < o.sub : ch < o.ch; }
};

struct FileLayout {
  std::vector<OIIO::ImageSpec> specs;
  std::vector<std::vector<std::string>> joined;  // per part and channel: part name joined, or empty
  std::set<ChannelRef> used;

  // The channel of a part named by pattern (as stored, or joined), unused; -1 when none.
  int Find(int sub, std::string_view pattern, bool byJoined) const {
    const auto& names = specs[sub].channelnames;
    for (int c = 0; c < static_cast<int>(names.size()); ++c) {
      if (used.count({sub, c})) continue;
      const std::string& n = byJoined ? joined[sub][c] : names[c];
      if (!n.empty() && NameMatches(pattern, n)) return c;
    }
    return -1;
  }
};

struct GBufferMatch {
  const GBufferLayer* layer = nullptr;
  ChannelRef c[3];
};

std::vector<GBufferMatch> MatchGBuffer(FileLayout& f) {
  std::vector<GBufferMatch> found;
  for (const GBufferLayer& layer : kGBufferLayers) {
    bool done = false;
    for (int pass = 0; pass < 2 && !done; ++pass) {
      for (const LayerNames& alt : layer.names) {
        for (int s = 0; s < static_cast<int>(f.specs.size()) && !done; ++s) {
          GBufferMatch m{&layer, {}};
          bool all = true;
          for (int k = 0; k < layer.components && all; ++k) {
            int c = f.Find(s, alt.c[k], pass == 0);
            if (c < 0)
              all = false;
            else
              m.c[k] = {s, c};
          }
          if (!all) continue;
          for (int k = 0; k < layer.components; ++k) f.used.insert(m.c[k]);
          found.push_back(m);
          done = true;
        }
        if (done) break;
      }
    }
  }
  return found;
}

struct ColourMatch {
  int sub = -1;
  int c[3] = {-1, -1, -1};  // r, g, b (equal for grey)
  int alpha = -1;
};

// The first part with a free layer prefix.R/G/B that passes accept(prefix).
template <class Accept>
bool FindRGB(const FileLayout& f, Accept accept, ColourMatch& out) {
  for (int s = 0; s < static_cast<int>(f.specs.size()); ++s) {
    const auto& names = f.specs[s].channelnames;
    for (int c = 0; c < static_cast<int>(names.size()); ++c) {
      if (f.used.count({s, c}) || !IEquals(Suffix(names[c]), "R")) continue;
      std::string_view prefix = Prefix(names[c]);
      if (!accept(prefix)) continue;
      std::string base = prefix.empty() ? std::string() : std::string(prefix) + ".";
      int g = f.Find(s, base + "G", false), b = f.Find(s, base + "B", false);
      if (g < 0 || b < 0) continue;
      out.sub = s;
      out.c[0] = c, out.c[1] = g, out.c[2] = b;
      out.alpha = f.Find(s, base + "A", false);
      if (out.alpha < 0 && prefix.empty()) {
        int a = f.specs[s].alpha_channel;
        if (a >= 0 && a < static_cast<int>(names.size()) && !f.used.count({s, a}) && a != c && a != g && a != b)
          out.alpha = a;
      }
      return true;
    }
  }
  return false;
}

ColourMatch MatchColour(const FileLayout& f) {
  ColourMatch m;
  if (FindRGB(
          f, [](std::string_view p) { return p.empty(); }, m))
    return m;
  if (FindRGB(
          f,
          [](std::string_view p) {
            for (const char* n : kColourLayers)
              if (IEquals(Suffix(p), n)) return true;
            return false;
          },
          m))
    return m;
  if (FindRGB(
          f, [](std::string_view p) { return !p.empty(); }, m))
    return m;
  for (int s = 0; s < static_cast<int>(f.specs.size()); ++s) {
    int y = f.Find(s, "Y", false);
    if (y < 0) continue;
    m.sub = s;
    m.c[0] = m.c[1] = m.c[2] = y;
    m.alpha = f.Find(s, "A", false);
    return m;
  }
  if (!f.specs.empty()) {
    const auto& names = f.specs[0].channelnames;
    for (int c = 0; c < static_cast<int>(names.size()); ++c) {
      if (f.used.count({0, c})) continue;
      m.sub = 0;
      m.c[0] = m.c[1] = m.c[2] = c;
      for (int a = c + 1; a < static_cast<int>(names.size()) && m.alpha < 0; ++a)
        if (!f.used.count({0, a}) && (a == f.specs[0].alpha_channel || IEquals(names[a], "A"))) m.alpha = a;
      return m;
    }
  }
  return m;
}

// ---- Reading -------------------------------------------------------------------------------

struct LoadError {
  BMMRES status;
  std::string reason;
};

// One channel of a part, one float per pixel of its data window. Integer channels are normalised
// to 0..1 unless raw, when their stored values are kept.
std::vector<float> ReadPlane(OIIO::ImageInput& in, const OIIO::ImageSpec& spec, int sub, int ch, bool raw) {
  const size_t n = static_cast<size_t>(spec.width) * spec.height;
  std::vector<float> plane(n);
  OIIO::TypeDesc native = spec.channelformat(ch);
  bool ok;
  if (raw && IsIntegral(native)) {
    std::vector<unsigned char> bytes(n * native.size());
    ok = in.read_image(sub, 0, ch, ch + 1, native, bytes.data());
    if (ok) WidenIntegers(native, bytes.data(), plane);
  } else {
    ok = in.read_image(sub, 0, ch, ch + 1, OIIO::TypeFloat, plane.data());
  }
  if (!ok) {
    std::string e = OneLine(in.geterror());
    throw LoadError{BMMRES_IOERROR, "cannot decode the pixels" + (e.empty() ? std::string() : ": " + e)};
  }
  return plane;
}

float Unclamped(float v) {
  if (!(v > 0)) return 0;  // negative and NaN
  return std::min(v, 1e38f);
}

void CheckSize(const OIIO::ImageSpec& s, const char* what) {
  if (s.width <= 0 || s.height <= 0 || static_cast<long long>(s.width) * s.height > kMaxPixels)
    throw LoadError{BMMRES_MEMORYERROR, std::string("unusable ") + what + " size " + std::to_string(s.width) + " x " +
                                            std::to_string(s.height)};
}

Bitmap* LoadFile(const std::string& name, BitmapInfo* bi) {
  if (std::string why = UnreadableReason(name); !why.empty()) throw LoadError{BMMRES_FILENOTFOUND, why};

  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);  // alpha as stored
  auto in = OIIO::ImageInput::open(name, &config);
  if (!in) {
    std::string e = OneLine(OIIO::geterror());
    // A reader that knows the file's signature but cannot read its header: a damaged file.
    bool known = false;
    if (auto probe = OIIO::ImageInput::create(name, false)) known = probe->valid_file(name);
    OIIO::geterror();
    if (known) throw LoadError{BMMRES_IOERROR, "cannot read the image header" + (e.empty() ? std::string() : ": " + e)};
    throw LoadError{BMMRES_INVALIDFORMAT,
                    "not an image format that can be read" + (e.empty() ? std::string() : ": " + e)};
  }

  FileLayout f;
  for (int s = 0; in->seek_subimage(s, 0); ++s) {
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.deep) throw LoadError{BMMRES_INVALIDFORMAT, "deep images are not supported"};
    if (spec.depth > 1) throw LoadError{BMMRES_INVALIDFORMAT, "volume images are not supported"};
    CheckSize(spec, "image");
    f.specs.push_back(spec);
    std::string part = spec.get_string_attribute("oiio:subimagename");
    std::vector<std::string> joined;
    for (const std::string& c : spec.channelnames)
      joined.push_back(!part.empty() && c.find('.') == std::string::npos ? part + "." + c : std::string());
    f.joined.push_back(std::move(joined));
    if (s >= 1000) break;  // enough parts for anyone
  }
  if (f.specs.empty()) {
    std::string e = OneLine(in->geterror());
    throw LoadError{BMMRES_IOERROR, "no readable image in the file" + (e.empty() ? std::string() : ": " + e)};
  }
  in->geterror();  // a failed seek past the last part is no error

  std::vector<GBufferMatch> gbuffer = MatchGBuffer(f);
  ColourMatch colour = MatchColour(f);

  const OIIO::ImageSpec& main = f.specs[colour.sub >= 0 ? colour.sub : 0];
  int w = main.full_width > 0 ? main.full_width : main.width;
  int h = main.full_height > 0 ? main.full_height : main.height;
  int ox = main.full_width > 0 ? main.full_x : main.x;
  int oy = main.full_height > 0 ? main.full_y : main.y;
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxPixels)
    throw LoadError{BMMRES_MEMORYERROR, "unusable display size " + std::to_string(w) + " x " + std::to_string(h)};
  float aspect = main.get_float_attribute("PixelAspectRatio", 1.0f);
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;

  std::unique_ptr<Bitmap> bm(new Bitmap(w, h, aspect));
  BMM_Color_64* px = bm->Pixels();

  if (colour.sub < 0) {
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) px[i] = {0, 0, 0, 65535};
  } else {
    const int s = colour.sub;
    const OIIO::ImageSpec& spec = f.specs[s];
    bool isFloat = false;
    std::vector<float> read[4];
    const std::vector<float>* planes[4] = {};
    for (int k = 0; k < 3; ++k) {
      isFloat = isFloat || IsFloat(spec.channelformat(colour.c[k]));
      if (k > 0 && colour.c[k] == colour.c[0]) {
        planes[k] = planes[0];  // grey
      } else {
        read[k] = ReadPlane(*in, spec, s, colour.c[k], false);
        planes[k] = &read[k];
      }
    }
    const bool hasAlpha = colour.alpha >= 0;
    if (hasAlpha) {
      read[3] = ReadPlane(*in, spec, s, colour.alpha, false);
      planes[3] = &read[3];
    }
    const float *r = planes[0]->data(), *g = planes[1]->data(), *bl = planes[2]->data();
    const float* a = hasAlpha ? planes[3]->data() : nullptr;
    ForEachPixel(spec, ox, oy, w, h, [&](size_t b, size_t p) {
      px[b] = {To16(r[p]), To16(g[p]), To16(bl[p]), a ? To16(a[p]) : USHORT(65535)};
    });
    if (isFloat) {
      bm->CreateChannels(BMM_CHAN_REALPIX);
      auto* rp = static_cast<RealPixel*>(bm->GetChannel(BMM_CHAN_REALPIX));
      if (rp)
        ForEachPixel(spec, ox, oy, w, h, [&](size_t b, size_t p) {
          rp[b] = MakeRealPixel(Unclamped(r[p]), Unclamped(g[p]), Unclamped(bl[p]));
        });
    }
    if (bi) bi->SetFlags(hasAlpha ? (bi->Flags() | MAP_HAS_ALPHA) : (bi->Flags() & ~MAP_HAS_ALPHA));
  }

  for (const GBufferMatch& m : gbuffer) {
    const GBufferLayer& layer = *m.layer;
    const int s = m.c[0].sub;
    const OIIO::ImageSpec& spec = f.specs[s];
    const bool ids = layer.kind == Kind::MaterialId || layer.kind == Kind::ObjectId || layer.kind == Kind::RenderId;
    std::vector<float> planes[3];
    for (int k = 0; k < layer.components; ++k) planes[k] = ReadPlane(*in, spec, s, m.c[k].ch, ids);
    const bool integral = IsIntegral(spec.channelformat(m.c[0].ch));
    bm->CreateChannels(layer.bit);
    void* data = bm->GetChannel(layer.bit);
    if (!data) continue;
    ForEachPixel(spec, ox, oy, w, h, [&](size_t b, size_t p) {
      const float v = planes[0][p];
      switch (layer.kind) {
        case Kind::Depth:
          static_cast<float*>(data)[b] = std::isfinite(v) && v > 0 && v < kFarDistance ? -v : BMM_NO_Z;
          break;
        case Kind::MaterialId:
          static_cast<unsigned char*>(data)[b] = IdValue<unsigned char>(v, integral, 255);
          break;
        case Kind::ObjectId:
        case Kind::RenderId:
          static_cast<USHORT*>(data)[b] = IdValue<USHORT>(v, integral, 65535);
          break;
        case Kind::Normal: {
          auto c = [](float x) { return std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f; };
          static_cast<std::uint32_t*>(data)[b] = CompressNormal(Point3(c(v), c(planes[1][p]), c(planes[2][p])));
          break;
        }
        case Kind::UV: {
          auto c = [](float x) { return std::isfinite(x) ? x : 0.0f; };
          static_cast<Point2*>(data)[b] = Point2{c(v), c(planes[1][p])};
          break;
        }
        case Kind::Coverage:
          static_cast<unsigned char*>(data)[b] = To8(v);
          break;
        case Kind::Background:
          static_cast<BMM_Color_24*>(data)[b] = BMM_Color_24{To8(v), To8(planes[1][p]), To8(planes[2][p])};
          break;
      }
    });
  }

  in->close();
  if (bi) {
    bi->SetWidth(w);
    bi->SetHeight(h);
    bi->SetAspect(aspect);
  }
  return bm.release();
}
}  // namespace

Bitmap* BitmapManager::Load(BitmapInfo* bi, BMMRES* status, std::string* why) {
  OIIO::geterror();  // nothing left over from earlier calls on this thread
  const std::string name = bi ? bi->Name() : "";
  LoadError err{BMMRES_SUCCESS, {}};
  Bitmap* bm = nullptr;
  if (!bi) {
    err = {BMMRES_NOFILE, "no image descriptor"};
  } else if (name.empty()) {
    err = {BMMRES_NOFILE, "the image descriptor names no file"};
  } else {
    try {
      bm = LoadFile(name, bi);
    } catch (const LoadError& e) {
      err = e;
    } catch (const std::bad_alloc&) {
      err = {BMMRES_MEMORYERROR, "out of memory"};
    } catch (const std::exception& e) {
      err = {BMMRES_IOERROR, std::string("cannot decode the file: ") + e.what()};
    } catch (...) {
      err = {BMMRES_IOERROR, "cannot decode the file"};
    }
  }
  OIIO::geterror();
  if (status) *status = err.status;
  if (bm) {
    if (why) why->clear();
    return bm;
  }
  std::string text = name.empty() ? err.reason : "image file \"" + name + "\": " + err.reason;
  if (!SilentMode()) HostMessage("Image file", text.c_str());
  if (why) *why = std::move(text);
  return nullptr;
}
