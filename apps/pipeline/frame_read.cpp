// Reading a frame file: every part's channels as float planes, the chosen channels converted into
// the bitmap and its G-buffer, and ReadFrameFile.
//
// Conversions follow the host's own loader: float colour clamped to 0..1 and stored as
// trunc(v * 65535 + 0.5) with the unclamped colour in REALPIX; integer colour scaled exactly;
// coverage and background trunc(v * 255 + 0.5); ids rounded and clamped to their type; normals
// clamped to -1..1 and packed by CompressNormal. Depth files hold a positive distance, the
// bitmap camera-space z = -distance.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfThreading.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "colour_encoding.h"
#include "frame_exr_check.h"
#include "frame_exr_decode.h"
#include "frame_exr_types.h"
#include "frame_internal.h"
#include "frame_memory.h"
#include "frame_png_check.h"
#include "host/image_common.h"

namespace cli {
namespace frame_detail {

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

namespace {

namespace fs = std::filesystem;
using image_io::OneLine;

// Distances at or beyond this mean "no object": renderers write 1e10 for the background.
constexpr float kNoObjectDistance = 1e9f;

std::string DecodeError(OIIO::ImageInput& in) {
  std::string e = OneLine(in.geterror());
  return "the file is damaged: cannot decode the pixels" + (e.empty() ? std::string() : " (" + e + ")");
}

// Rows decoded at a time: a whole number of every compression's blocks (16, 32 or 256 rows), and
// small enough that the buffer stays in the allocator's reuse instead of fresh pages each frame.
constexpr int kBandRows = 256;

// Every channel of a part as one float plane over its data window. One decode in the channels'
// own types, band by band, then each channel widened as a float read would give it, integer
// channels from their stored integers so ids up to 2^24 stay exact.
std::vector<Plane> ReadPlanes(OIIO::ImageInput& in, const OIIO::ImageSpec& spec, int sub) {
  const size_t width = static_cast<size_t>(spec.width), n = width * spec.height;
  const int nch = spec.nchannels;
  std::vector<size_t> offset(nch);
  size_t stride = 0;
  for (int c = 0; c < nch; ++c) {
    offset[c] = stride;
    stride += spec.channelformat(c).size();
  }
  std::vector<Plane> planes;
  for (int c = 0; c < nch; ++c) planes.emplace_back(n);
  // Tiles are read whole: bands of rows would decode the same tiles again.
  const int band = spec.tile_width > 0 ? spec.height : std::min(spec.height, kBandRows);
  std::vector<unsigned char> all(width * band * stride);
  for (int y0 = 0; y0 < spec.height; y0 += band) {
    const int rows = std::min(band, spec.height - y0);
    const size_t count = width * rows, first = width * y0;
    const bool read = spec.tile_width > 0 ? in.read_image(sub, 0, 0, nch, OIIO::TypeUnknown, all.data())
                                          : in.read_scanlines(sub, 0, spec.y + y0, spec.y + y0 + rows, spec.z, 0, nch,
                                                              OIIO::TypeUnknown, all.data());
    if (!read) throw ReadError{DecodeError(in)};
    for (int c = 0; c < nch; ++c) {
      const OIIO::TypeDesc native = spec.channelformat(c);
      float* plane = planes[c].data() + first;
      if (IsIntegral(native)) {
        image_io::WidenIntegers(native, all.data() + offset[c], stride, plane, count);
      } else if (!OIIO::convert_image(1, spec.width, rows, 1, all.data() + offset[c], native,
                                      static_cast<OIIO::stride_t>(stride), static_cast<OIIO::stride_t>(stride * width),
                                      OIIO::AutoStride, plane, OIIO::TypeFloat, OIIO::AutoStride, OIIO::AutoStride,
                                      OIIO::AutoStride)) {
        throw ReadError{DecodeError(in)};
      }
    }
  }
  return planes;
}

// The EXR library's sample type for a channel of this type; false for one it does not store.
bool ExrType(OIIO::TypeDesc t, Imf::PixelType& type) {
  using B = OIIO::TypeDesc::BASETYPE;
  type = t.basetype == B::HALF ? Imf::HALF : t.basetype == B::FLOAT ? Imf::FLOAT : Imf::UINT;
  return t.basetype == B::HALF || t.basetype == B::FLOAT || t.basetype == B::UINT32;
}

// The chosen parts of a scanline EXR read by the EXR library itself, every channel straight
// into its float plane: each part's chunks are decoded and widened all at once on the library's
// threads, where decoding into the channels' own types and widening after it passes over the
// pixels twice, the second time on one thread. The values are the same: halves widened exactly,
// unsigned integers as their stored integers. False, with nothing read, for a file this path
// does not take (tiles, subsampled channels, parts or channels it names otherwise).
bool ReadExrPlanes(const std::string& path, FrameFile& f, const std::vector<bool>& wanted) {
  // Chunks that are ours to decode are only read raw: the library's threads would each get a line
  // buffer sized for a whole chunk of lines (gigabytes reserved for a hostile wide frame) and do
  // nothing with it.
  bool ours = true;
  for (std::size_t s = 0; s < f.parts.size() && s < wanted.size(); ++s) {
    if (!wanted[s]) continue;
    const std::string c = f.parts[s].spec.get_string_attribute("compression", "none");
    ours = ours && (c == "zip" || c == "zips" || c == "none");
  }
  std::unique_ptr<Imf::MultiPartInputFile> file;
  try {
    file = std::make_unique<Imf::MultiPartInputFile>(path.c_str(), ours ? 0 : Imf::globalThreadCount());
  } catch (const std::exception&) {
    return false;
  }
  if (file->parts() != static_cast<int>(f.parts.size())) return false;
  for (int s = 0; s < file->parts(); ++s) {
    if (!wanted[s]) continue;
    const Imf::Header& h = file->header(s);
    const OIIO::ImageSpec& spec = f.parts[s].spec;
    const Imath::Box2i dw = h.dataWindow();
    if (h.hasTileDescription() || (h.hasType() && h.type() != Imf::SCANLINEIMAGE) || spec.tile_width > 0 ||
        dw.min.x != spec.x || dw.min.y != spec.y || dw.max.x - dw.min.x + 1 != spec.width ||
        dw.max.y - dw.min.y + 1 != spec.height)
      return false;
    int fileChannels = 0;
    for (auto it = h.channels().begin(); it != h.channels().end(); ++it) ++fileChannels;
    if (fileChannels != spec.nchannels) return false;
    for (int c = 0; c < spec.nchannels; ++c) {
      const Imf::Channel* ch = h.channels().findChannel(spec.channelnames[c]);
      Imf::PixelType type;
      if (!ch || ch->xSampling != 1 || ch->ySampling != 1 || !ExrType(spec.channelformat(c), type) || ch->type != type)
        return false;
    }
  }
  try {
    for (int s = 0; s < file->parts(); ++s) {
      if (!wanted[s]) continue;
      const OIIO::ImageSpec& spec = f.parts[s].spec;
      const size_t n = static_cast<size_t>(spec.width) * spec.height;
      std::vector<Plane> planes;
      for (int c = 0; c < spec.nchannels; ++c) planes.emplace_back(n);
      if (ChunkDecodable(file->header(s))) {
        DecodeChunks(*file, s, spec.channelnames, planes);
      } else {
        Imf::FrameBuffer fb;
        for (int c = 0; c < spec.nchannels; ++c)
          fb.insert(spec.channelnames[c], Imf::Slice::Make(Imf::FLOAT, planes[c].data(), file->header(s).dataWindow(),
                                                           sizeof(float), sizeof(float) * spec.width));
        Imf::InputPart part(*file, s);
        part.setFrameBuffer(fb);
        part.readPixels(spec.y, spec.y + spec.height - 1);
      }
      f.parts[s].planes = std::move(planes);
    }
  } catch (const ReadError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    std::string what = OneLine(e.what());
    throw ReadError{"the file is damaged: cannot decode the pixels" + (what.empty() ? "" : " (" + what + ")")};
  }
  return true;
}

void CheckSize(const OIIO::ImageSpec& s) {
  if (s.width <= 0 || s.height <= 0 || static_cast<long long>(s.width) * s.height > image_io::kMaxPixels)
    throw ReadError{"unusable image size " + std::to_string(s.width) + " x " + std::to_string(s.height)};
}

std::unique_ptr<OIIO::ImageInput> Open(const std::string& path) {
  if (std::string why = image_io::UnreadableReason(path); !why.empty()) throw ReadError{why};
  if (std::string why = PngLayoutFault(path); !why.empty()) throw ReadError{why};
  if (std::string why = ExrLayoutFault(path); !why.empty()) throw ReadError{why};
  if (std::string why = ExrSampleTypeFault(path); !why.empty()) throw ReadError{why};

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

// The host loader's rounding, so both read a file to the same 16-bit values.
USHORT To16(double v) { return image_io::To16(static_cast<float>(v)); }
unsigned char To8(double v) { return image_io::To8(static_cast<float>(v)); }

// One role's plane with what its values mean.
struct RoleData {
  const float* v = nullptr;
  const OIIO::ImageSpec* spec = nullptr;
  OIIO::TypeDesc type;
  bool ok() const { return v != nullptr; }
  // The value on the 0..1 scale: integers by their full scale, floats as they are.
  double Unit(size_t p) const { return IsIntegral(type) ? v[p] / FullScale(type) : v[p]; }
};

// Whether a part's data window is the bitmap's whole frame, plane index and bitmap index alike.
bool Covers(const OIIO::ImageSpec& s, const Window& win) {
  return s.x == win.ox && s.y == win.oy && s.width == win.w && s.height == win.h;
}

// fn(i) for every i below n, in runs side by side on all cores (each value on its own).
template <class Fn>
void ForEachRun(size_t n, Fn fn) {
  ForEachRunOfFile(n, 1 << 14, [&](size_t begin, size_t end) {
    for (size_t i = begin; i != end; ++i) fn(i);
  });
}

RoleData Data(const FrameFile& f, Role role) {
  const ChannelSource s = f.source[Idx(role)];
  if (!s.ok()) return {};
  const FrameFile::Part& part = f.parts[s.part];
  return {part.planes[s.channel].data(), &part.spec, part.spec.channelformat(s.channel)};
}

// The colour planes brought into the working space and made premultiplied, before the bitmap is
// filled: from the input's colour space (--in-colorspace, else the file's own when the config
// knows it), and straight alpha (PNG, TIFF that says so) multiplied in after that, on the linear
// colour. Integer colour of no known space stays as stored, and is written back so.
void PrepareColour(FrameFile& f, const ReadOptions& options) {
  std::string why;
  std::shared_ptr<const ColourSpaces> builtIn;
  if (!options.colour && !(builtIn = BuiltInColourSpaces(why))) throw ReadError{why};
  const ColourSpaces& cs = options.colour ? *options.colour : *builtIn;
  f.colour = options.colour;
  const ChannelSource r = f.source[Idx(Role::R)], g = f.source[Idx(Role::G)], b = f.source[Idx(Role::B)],
                      a = f.source[Idx(Role::A)];
  if (!r.ok() || !g.ok() || !b.ok()) return;
  FrameFile::Part& part = f.parts[r.part];
  const OIIO::ImageSpec& spec = part.spec;
  const bool integral = IsIntegral(spec.channelformat(r.channel));
  std::string from = cs.In();
  if (from.empty()) {
    const std::string own = spec.get_string_attribute("oiio:ColorSpace");
    from = cs.IsWorking(own) ? "" : cs.Resolve(own);
  }
  const bool convert = !from.empty() && !cs.IsWorking(from);
  const bool straight = a.ok() && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 1;
  f.colourAsStored = integral && !convert;
  if (!convert && !straight) return;
  if (g.part != r.part || b.part != r.part || (straight && a.part != r.part))
    throw ReadError{"the colour channels lie in different parts: cannot bring them into the working colour space"};

  float* plane[4] = {part.planes[r.channel].data(), part.planes[g.channel].data(), part.planes[b.channel].data(),
                     a.ok() && a.part == r.part ? part.planes[a.channel].data() : nullptr};
  double scale[4];
  for (int k = 0; k < 4; ++k) {
    const int ch = k == 0 ? r.channel : k == 1 ? g.channel : k == 2 ? b.channel : a.channel;
    scale[k] = ch >= 0 && IsIntegral(spec.channelformat(ch)) ? FullScale(spec.channelformat(ch)) : 1.0;
  }
  const size_t n = part.planes[r.channel].size();
  bool failed = false;
  std::mutex failure;
  ForEachRunOfFile(n, 1 << 14, [&](size_t begin, size_t end) {
    std::vector<float> rgb((end - begin) * 3);
    for (size_t i = begin; i != end; ++i)
      for (int k = 0; k < 3; ++k) rgb[(i - begin) * 3 + k] = static_cast<float>(plane[k][i] / scale[k]);
    // Associated colour is converted straight, as colour management expects.
    const bool unassociate = convert && !straight && plane[3];
    auto alpha = [&](size_t i) { return static_cast<float>(plane[3][i] / scale[3]); };
    if (unassociate)
      for (size_t i = begin; i != end; ++i)
        if (const float al = alpha(i); al != 0 && al != 1)
          for (int k = 0; k < 3; ++k) rgb[(i - begin) * 3 + k] /= al;
    std::string fault;
    if (convert && !cs.Convert(from, cs.Working(), rgb.data(), end - begin, 3, fault)) {
      std::lock_guard<std::mutex> lock(failure);
      failed = true;
      why = fault;
      return;
    }
    // Straight colour is associated as a reader associates it (none left at alpha 0);
    // associated colour gets back its alpha where it was divided by it.
    if (plane[3] && (straight || unassociate))
      for (size_t i = begin; i != end; ++i)
        if (const float al = alpha(i); al != 1 && (straight || al != 0))
          for (int k = 0; k < 3; ++k) rgb[(i - begin) * 3 + k] *= al;
    for (size_t i = begin; i != end; ++i)
      for (int k = 0; k < 3; ++k) plane[k][i] = static_cast<float>(rgb[(i - begin) * 3 + k] * scale[k]);
  });
  if (failed) throw ReadError{why};
  // An EXR written from it carries this part's header: its colour is now the working space's.
  if (convert) part.spec.attribute("oiio:ColorSpace", cs.Working());
}

void FillColour(FrameFile& f, Bitmap& bm, const Window& win) {
  RoleData c[3] = {Data(f, Role::R), Data(f, Role::G), Data(f, Role::B)};
  const RoleData a = Data(f, Role::A);
  BMM_Color_64* px = bm.Pixels();
  const bool floats = IsFloat(c[0].type) || IsFloat(c[1].type) || IsFloat(c[2].type);
  auto unclamped = [&](int k, size_t p) {
    const double v = c[k].Unit(p);
    return v > 0 ? static_cast<float>(std::min(v, 1e38)) : 0.0f;  // negative and NaN as 0
  };
  // Planes over the whole frame: the 16-bit and the float pixels in one pass over them.
  if (Covers(*c[0].spec, win) && Covers(*c[1].spec, win) && Covers(*c[2].spec, win) &&
      (!a.ok() || Covers(*a.spec, win))) {
    RealPixel* rp = nullptr;
    if (floats) {
      bm.CreateChannels(BMM_CHAN_REALPIX);
      rp = static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX));
    }
    ForEachRun(static_cast<size_t>(win.w) * win.h, [&](size_t i) {
      px[i].r = To16(c[0].Unit(i));
      px[i].g = To16(c[1].Unit(i));
      px[i].b = To16(c[2].Unit(i));
      px[i].a = a.ok() ? To16(a.Unit(i)) : 65535;
      if (rp) rp[i] = MakeRealPixel(unclamped(0, i), unclamped(1, i), unclamped(2, i));
    });
    return;
  }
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

  if (!floats) return;
  bm.CreateChannels(BMM_CHAN_REALPIX);
  auto* rp = static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX));
  if (!rp) return;
  std::vector<float> rgb(static_cast<size_t>(win.w) * win.h * 3, 0.0f);
  for (int k = 0; k < 3; ++k)
    ForEachPixel(*c[k].spec, win.ox, win.oy, win.w, win.h, [&](size_t b, size_t p) { rgb[b * 3 + k] = unclamped(k, p); });
  for (size_t i = 0, n = static_cast<size_t>(win.w) * win.h; i < n; ++i)
    rp[i] = MakeRealPixel(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
}

// fn(bitmap index, plane index) for the part's pixels inside the frame, as ForEachPixel gives
// them; in runs side by side when the part covers the frame (fn touching only that pixel).
template <class Fn>
void EachPixel(const OIIO::ImageSpec& spec, const Window& win, Fn fn) {
  if (Covers(spec, win))
    ForEachRun(static_cast<size_t>(win.w) * win.h, [&](size_t i) { fn(i, i); });
  else
    ForEachPixel(spec, win.ox, win.oy, win.w, win.h, fn);
}

void FillGBuffer(FrameFile& f, Bitmap& bm, const Window& win, const ReadOptions& options, bool worldByName) {
  if (RoleData z = Data(f, Role::Depth); z.ok()) {
    bm.CreateChannels(BMM_CHAN_Z);
    if (auto* d = static_cast<float*>(bm.GetChannel(BMM_CHAN_Z)))
      EachPixel(*z.spec, win, [&](size_t b, size_t p) {
        const float v = z.v[p];
        d[b] = std::isfinite(v) && v > 0 && v < kNoObjectDistance ? -v : BMM_NO_Z;
      });
  }
  if (RoleData id = Data(f, Role::ObjectId); id.ok()) {
    bm.CreateChannels(BMM_CHAN_NODE_ID);
    const bool integral = IsIntegral(id.type);
    if (auto* d = static_cast<USHORT*>(bm.GetChannel(BMM_CHAN_NODE_ID)))
      EachPixel(*id.spec, win, [&](size_t b, size_t p) { d[b] = image_io::IdValue<USHORT>(id.v[p], integral, 65535); });
  }
  if (RoleData id = Data(f, Role::MaterialId); id.ok()) {
    bm.CreateChannels(BMM_CHAN_MTL_ID);
    const bool integral = IsIntegral(id.type);
    if (auto* d = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_MTL_ID)))
      EachPixel(*id.spec, win,
                [&](size_t b, size_t p) { d[b] = image_io::IdValue<unsigned char>(id.v[p], integral, 255); });
  }

  const RoleData n[3] = {Data(f, Role::NormalX), Data(f, Role::NormalY), Data(f, Role::NormalZ)};
  if (n[0].ok() && n[1].ok() && n[2].ok()) {
    const bool world = options.normals == NormalSpace::World || (options.normals == NormalSpace::Auto && worldByName);
    const Matrix3* toCam = world ? options.worldToCam : nullptr;
    f.worldNormalsAsStored = world && !toCam;
    f.worldNormals = toCam != nullptr;
    const size_t count = static_cast<size_t>(win.w) * win.h;
    auto pack = [toCam](Point3 p) {
      if (toCam) {
        p = toCam->VectorTransform(p);
        const float len = p.Length();
        if (len > 0 && std::isfinite(len)) p = p * (1.0f / len);
      }
      for (int k = 0; k < 3; ++k) p[k] = std::isfinite(p[k]) ? std::clamp(p[k], -1.0f, 1.0f) : 0.0f;
      return CompressNormal(p);
    };
    auto finite = [](float c) { return std::isfinite(c) ? c : 0.0f; };
    bm.CreateChannels(BMM_CHAN_NORMAL);
    auto* d = static_cast<std::uint32_t*>(bm.GetChannel(BMM_CHAN_NORMAL));
    if (d && Covers(*n[0].spec, win) && Covers(*n[1].spec, win) && Covers(*n[2].spec, win)) {
      ForEachRun(count, [&](size_t i) { d[i] = pack(Point3(finite(n[0].v[i]), finite(n[1].v[i]), finite(n[2].v[i]))); });
    } else if (d) {
      std::vector<Point3> v(count);
      for (int k = 0; k < 3; ++k)
        EachPixel(*n[k].spec, win, [&](size_t b, size_t p) { v[b][k] = finite(n[k].v[p]); });
      for (size_t i = 0; i < count; ++i) d[i] = pack(v[i]);
    }
  }

  const RoleData cov = Data(f, Role::Coverage);
  const RoleData alpha = Data(f, Role::A);
  if (const RoleData& c = cov.ok() ? cov : alpha; c.ok()) {
    bm.CreateChannels(BMM_CHAN_COVERAGE);
    if (auto* d = static_cast<unsigned char*>(bm.GetChannel(BMM_CHAN_COVERAGE)))
      EachPixel(*c.spec, win, [&](size_t b, size_t p) { d[b] = To8(c.Unit(p)); });
  }

  const RoleData bg[3] = {Data(f, Role::BackgroundR), Data(f, Role::BackgroundG), Data(f, Role::BackgroundB)};
  if (bg[0].ok() && bg[1].ok() && bg[2].ok()) {
    bm.CreateChannels(BMM_CHAN_BG);
    if (auto* d = static_cast<BMM_Color_24*>(bm.GetChannel(BMM_CHAN_BG)))
      for (int k = 0; k < 3; ++k)
        EachPixel(*bg[k].spec, win, [&](size_t b, size_t p) {
          const unsigned char v = To8(bg[k].Unit(p));
          (k == 0 ? d[b].r : k == 1 ? d[b].g : d[b].b) = v;
        });
  }
}

// The file's parts as their headers give them and the channel of each role, no pixel read;
// wanted: the parts whose pixels are decoded.
std::unique_ptr<OIIO::ImageInput> ReadHeaders(const std::string& path, const ReadOptions& options, FrameFile& f,
                                              std::vector<bool>& wanted, bool& worldByName) {
  auto in = Open(path);
  f.isExr = std::string(in->format_name()) == "openexr";
  for (int s = 0; in->seek_subimage(s, 0); ++s) {
    if (s >= 1000) throw ReadError{"more than 1000 parts"};
    const OIIO::ImageSpec spec = in->spec();
    if (spec.deep) throw ReadError{"deep images are not supported"};
    if (spec.depth > 1) throw ReadError{"volume images are not supported"};
    CheckSize(spec);
    f.parts.push_back({spec, {}});
  }
  if (f.parts.empty()) {
    std::string e = OneLine(in->geterror());
    throw ReadError{"the file is damaged: no readable image in it" + (e.empty() ? "" : " (" + e + ")")};
  }
  in->geterror();  // a failed seek past the last part is no error

  const std::vector<NamedChannel> names = FullNames(f.parts);
  ChooseChannels(names, options, f, worldByName);
  if (!f.source[Idx(Role::R)].ok() || !f.source[Idx(Role::G)].ok() || !f.source[Idx(Role::B)].ok())
    throw ReadError{"no colour channels: looked for " + ColourNamesLookedFor() + "; the file has " +
                    ChannelList(names)};
  // The pixels of the parts a role reads, and of every part when the output carries them on.
  wanted.assign(f.parts.size(), options.everyPart);
  for (const ChannelSource& c : f.source)
    if (c.ok()) wanted[c.part] = true;
  return in;
}

// The bitmap's frame: the colour part's display window.
Window FrameWindow(const FrameFile& f) {
  const Window win = DisplayWindow(f.parts[f.source[Idx(Role::R)].part].spec);
  if (win.w <= 0 || win.h <= 0 || static_cast<long long>(win.w) * win.h > image_io::kMaxPixels)
    throw ReadError{"unusable display size " + std::to_string(win.w) + " x " + std::to_string(win.h)};
  return win;
}

long long ClampBytes(double v) { return v < 9e18 ? static_cast<long long>(v) : 9000000000000000000LL; }

// What one frame in flight holds, by its headers: each decoded part's planes and the buffer it
// is decoded through, its chunks as read and as written (about the file's size each), the bitmap
// with the G-buffer channels its roles fill (and the colour and normals gathered first where
// their parts do not cover the frame), the colour and depth kept to find what the filters
// changed, and the changed colour's own planes and buffers when it is written.
FrameMeasure Measure(const FrameFile& f, const std::vector<bool>& wanted, const Window& win, long long fileBytes) {
  FrameMeasure m;
  m.width = win.w;
  m.height = win.h;
  double planes = 0, decode = 0;
  for (std::size_t s = 0; s < f.parts.size(); ++s) {
    if (!wanted[s]) continue;
    const OIIO::ImageSpec& spec = f.parts[s].spec;
    const double n = static_cast<double>(spec.width) * spec.height,
                 stride = static_cast<double>(spec.pixel_bytes(true));
    planes += static_cast<double>(PlaneMemory(static_cast<std::size_t>(spec.width) * spec.height)) * spec.nchannels;
    m.channels += spec.nchannels;
    decode =
        std::max(decode, spec.tile_width > 0 ? n * stride : std::min(spec.height, kBandRows) * spec.width * stride);
  }
  const auto has = [&](Role r) { return f.source[Idx(r)].ok(); };
  const auto covers = [&](Role r) { return Covers(f.parts[f.source[Idx(r)].part].spec, win); };
  const auto isFloat = [&](Role r) {
    const ChannelSource c = f.source[Idx(r)];
    return IsFloat(f.parts[c.part].spec.channelformat(c.channel));
  };
  double perPixel = 8 + 8 + 20;  // the 16-bit colour, as read, and written
  if (isFloat(Role::R) || isFloat(Role::G) || isFloat(Role::B))
    perPixel += 4 + (covers(Role::R) && covers(Role::G) && covers(Role::B) ? 0 : 12);
  if (has(Role::Depth)) perPixel += 4 + 4;
  if (has(Role::ObjectId)) perPixel += 2;
  if (has(Role::MaterialId)) perPixel += 1;
  if (has(Role::NormalX) && has(Role::NormalY) && has(Role::NormalZ))
    perPixel += 4 + (covers(Role::NormalX) && covers(Role::NormalY) && covers(Role::NormalZ) ? 0 : 12);
  if (has(Role::Coverage) || has(Role::A)) perPixel += 1;
  if (has(Role::BackgroundR) && has(Role::BackgroundG) && has(Role::BackgroundB)) perPixel += 3;
  m.planeBytes = ClampBytes(planes);
  m.frameBytes = ClampBytes(planes + decode + 2.0 * static_cast<double>(fileBytes) +
                            static_cast<double>(win.w) * win.h * perPixel);
  return m;
}

long long FileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<long long>(size);
}

void CheckMemory(const FrameMeasure& m, const MemoryBudget& b) {
  if (b.bytes <= 0) return;
  const long long need = MemoryNeed(m, b);
  if (need <= b.bytes) return;
  throw ReadError{"the frame needs " + MemoryText(need) + " of memory (" + std::to_string(m.width) + " x " +
                  std::to_string(m.height) + " pixels, " + std::to_string(m.channels) + " channels, " +
                  std::to_string(b.frames) + (b.frames == 1 ? " frame" : " frames") +
                  " in flight); the memory budget is " + MemoryText(b.bytes) +
                  (b.source.empty() ? "" : " (" + b.source + ")")};
}

void Convert(FrameFile& f, const ReadOptions& options, const Window& win, bool worldByName);

void Read(const std::string& path, const ReadOptions& options, FrameFile& f) {
  std::vector<bool> wanted;
  bool worldByName = false;
  auto in = ReadHeaders(path, options, f, wanted, worldByName);
  const Window win = FrameWindow(f);
  CheckMemory(Measure(f, wanted, win, FileBytes(path)), options.memory);
  if (!f.isExr || !ReadExrPlanes(path, f, wanted)) {
    for (int s = 0; s < static_cast<int>(f.parts.size()); ++s) {
      if (!wanted[s]) continue;
      if (!in->seek_subimage(s, 0)) throw ReadError{DecodeError(*in)};
      f.parts[s].planes = ReadPlanes(*in, f.parts[s].spec, s);
    }
  }
  in->close();
  Convert(f, options, win, worldByName);
}

// The planes as read made into the bitmap and its G-buffer, with the copies kept to find what the
// filters change.
void Convert(FrameFile& f, const ReadOptions& options, const Window& win, bool worldByName) {
  float aspect = f.parts[f.source[Idx(Role::R)].part].spec.get_float_attribute("PixelAspectRatio", 1.0f);
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;

  PrepareColour(f, options);
  f.bitmap = std::make_unique<Bitmap>(win.w, win.h, aspect);
  FillColour(f, *f.bitmap, win);
  FillGBuffer(f, *f.bitmap, win, options, worldByName);

  const BMM_Color_64* px = f.bitmap->Pixels();
  f.before.assign(px, px + static_cast<size_t>(win.w) * win.h);
  if (auto* z = static_cast<const float*>(f.bitmap->GetChannel(BMM_CHAN_Z)))
    f.depthBefore.assign(z, z + static_cast<size_t>(win.w) * win.h);
}

}  // namespace
}  // namespace frame_detail

using namespace frame_detail;

namespace {

// What went wrong in fn, for the message; "" when nothing did.
template <class Fn>
std::string Attempt(const std::string& path, Fn fn) {
  OIIO::geterror();  // nothing left over from earlier calls on this thread
  std::string reason;
  try {
    if (path.empty()) throw ReadError{"no file name"};
    fn();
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
  return reason;
}

}  // namespace

long long MemoryNeed(const FrameMeasure& m, const MemoryBudget& b) {
  return ClampBytes(static_cast<double>(std::max(1, b.frames)) * static_cast<double>(m.frameBytes) +
                    static_cast<double>(b.perPixel) * m.width * m.height + static_cast<double>(b.held));
}

bool MeasureFrameFile(const std::string& path, const ReadOptions& options, FrameMeasure& measure, std::string& why) {
  measure = FrameMeasure{};
  const std::string reason = Attempt(path, [&] {
    FrameFile f;
    std::vector<bool> wanted;
    bool worldByName = false;
    auto in = ReadHeaders(path, options, f, wanted, worldByName);
    measure = Measure(f, wanted, FrameWindow(f), FileBytes(path));
    in->close();
  });
  why = reason.empty() ? "" : "image file " + Quoted(path) + ": " + reason;
  return reason.empty();
}

bool FrameLayers(const std::string& path, std::vector<std::string>& layers, std::string& chosen, std::string& why) {
  layers.clear();
  chosen.clear();
  const std::string reason = Attempt(path, [&] {
    FrameFile f;
    std::vector<bool> wanted;
    bool worldByName = false;
    auto in = ReadHeaders(path, ReadOptions{}, f, wanted, worldByName);
    in->close();
    layers = f.layers;
    chosen = f.layer;
  });
  why = reason.empty() ? "" : "image file " + Quoted(path) + ": " + reason;
  return reason.empty();
}

bool FrameFromParts(FrameFile& frame, const ReadOptions& options, std::string& why) {
  const std::string reason = Attempt("memory", [&] {
    for (const FrameFile::Part& p : frame.parts) {
      CheckSize(p.spec);
      if (p.planes.size() != static_cast<size_t>(p.spec.nchannels))
        throw ReadError{"a part has " + std::to_string(p.planes.size()) + " planes for " +
                        std::to_string(p.spec.nchannels) + " channels"};
      for (const Plane& plane : p.planes)
        if (plane.size() != static_cast<size_t>(p.spec.width) * p.spec.height)
          throw ReadError{"a plane does not cover its part's data window"};
    }
    if (frame.parts.empty()) throw ReadError{"no channels"};
    bool worldByName = false;
    const std::vector<NamedChannel> names = FullNames(frame.parts);
    ChooseChannels(names, options, frame, worldByName);
    if (!frame.source[Idx(Role::R)].ok() || !frame.source[Idx(Role::G)].ok() || !frame.source[Idx(Role::B)].ok())
      throw ReadError{"no colour channels: looked for " + ColourNamesLookedFor() + "; the frame has " +
                      ChannelList(names)};
    Convert(frame, options, FrameWindow(frame), worldByName);
  });
  why = reason;
  return reason.empty();
}

bool ReadFrameFile(const std::string& path, const ReadOptions& options, FrameFile& frame, std::string& why) {
  frame = FrameFile{};
  frame.path = path;
  const std::string reason = Attempt(path, [&] { Read(path, options, frame); });
  if (reason.empty()) {
    why.clear();
    return true;
  }
  frame = FrameFile{};
  frame.path = path;
  why = "image file " + Quoted(path) + ": " + reason;
  return false;
}

}  // namespace cli
