// Writing a frame file: the output's parts (the input's carried on, or one from the bitmap alone),
// channels stored in their own types, a temporary file renamed into place, and WriteFrameFile.
#include <OpenImageIO/half.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "atomic_file.h"
#include "colour_encoding.h"
#include "frame_exr_encode.h"
#include "frame_internal.h"
#include "host/image_common.h"

namespace cli {
namespace frame_detail {
namespace {

namespace fs = std::filesystem;
using image_io::OneLine;

// Written for a pixel without an object when the output has no original depth to keep.
constexpr float kBackgroundDistance = 1e10f;
// Depth values at or below this are BMM_NO_Z, not a real distance.
constexpr float kNoZLimit = -1e29f;

struct WriteError {
  std::string reason;
};

bool SameFile(const std::string& a, const std::string& b) { return FileIdentity(a) == FileIdentity(b); }

// One output channel: its values over the part's data window, in the file's type. The values
// are the input's plane itself until something changes them, then a copy of their own.
struct OutChannel {
  std::string name;
  OIIO::TypeDesc type;
  std::vector<float> own;
  const float* shared = nullptr;
  size_t count = 0;
  const float* Values() const { return shared ? shared : own.data(); }
  float* Own() {
    if (shared) {
      own.assign(shared, shared + count);
      shared = nullptr;
    }
    return own.data();
  }
};
OutChannel Owning(std::string name, OIIO::TypeDesc type, std::vector<float> values) {
  OutChannel c{std::move(name), type, std::move(values)};
  c.count = c.own.size();
  return c;
}

template <class T>
void StoreAs(unsigned char* dst, double v) {
  T t;
  if constexpr (std::is_integral_v<T>) {
    if (std::isnan(v)) v = 0;
    // Halves up, in float, as the image library rounds the floats it is given: a value the
    // filters did not touch lands where its tools put it (0.3 of 16 bits is 19660.5).
    v = std::clamp(v, static_cast<double>(std::numeric_limits<T>::min()),
                   static_cast<double>(std::numeric_limits<T>::max()));
    // Wider integers (ids) are exact in double and would not be in float.
    v = sizeof(T) <= 2 ? std::floor(static_cast<float>(v) + 0.5f) : std::floor(v + 0.5);
    t = static_cast<T>(v);
  } else {
    t = static_cast<T>(static_cast<float>(v));
  }
  std::memcpy(dst, &t, sizeof t);
}

template <class T>
void StoreRun(unsigned char* dst, size_t stride, const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i) StoreAs<T>(dst + i * stride, v[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Halves eight at a time by the processor's own conversion, which rounds every number exactly as
// the half type does (to nearest, ties to even); a NaN, whose payload the two keep differently,
// goes through the half type. The values stored up to the one returned.
__attribute__((target("avx,f16c"))) size_t StoreHalvesVector(unsigned char* dst, size_t stride, const float* v,
                                                              size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(v + i);
    if (_mm256_movemask_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q))) {
      StoreRun<Imath::half>(dst + i * stride, stride, v + i, 8);
      continue;
    }
    alignas(16) std::uint16_t h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm256_cvtps_ph(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (int k = 0; k < 8; ++k) std::memcpy(dst + (i + k) * stride, &h[k], sizeof h[k]);
  }
  return i;
}
#endif

void StoreHalves(unsigned char* dst, size_t stride, const float* v, size_t n) {
  size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool vector = HasHalfInstructions();
  if (vector) done = StoreHalvesVector(dst, stride, v, n);
#endif
  StoreRun<Imath::half>(dst + done * stride, stride, v + done, n - done);
}

}  // namespace

// The one conversion of values into a file's types, the chunk encoder's too.
void StoreChannel(OIIO::TypeDesc type, unsigned char* dst, size_t stride, const float* v, size_t n) {
  using B = OIIO::TypeDesc::BASETYPE;
  switch (type.basetype) {
    case B::HALF:
      return StoreHalves(dst, stride, v, n);
    case B::DOUBLE:
      return StoreRun<double>(dst, stride, v, n);
    case B::UINT8:
      return StoreRun<std::uint8_t>(dst, stride, v, n);
    case B::INT8:
      return StoreRun<std::int8_t>(dst, stride, v, n);
    case B::UINT16:
      return StoreRun<std::uint16_t>(dst, stride, v, n);
    case B::INT16:
      return StoreRun<std::int16_t>(dst, stride, v, n);
    case B::UINT32:
      return StoreRun<std::uint32_t>(dst, stride, v, n);
    case B::INT32:
      return StoreRun<std::int32_t>(dst, stride, v, n);
    case B::UINT64:
      return StoreRun<std::uint64_t>(dst, stride, v, n);
    case B::INT64:
      return StoreRun<std::int64_t>(dst, stride, v, n);
    default:
      return StoreRun<float>(dst, stride, v, n);
  }
}

namespace {

// Pixels [first, first + n) interleaved in each channel's own type, as the writer takes native data.
void Interleave(const std::vector<OutChannel>& chans, size_t first, size_t n, std::vector<unsigned char>& out) {
  size_t stride = 0;
  for (const OutChannel& c : chans) stride += c.type.size();
  out.resize(stride * n);
  // Runs of pixels side by side on all cores; each run writes only its own pixels' bytes.
  ForEachRunOfFile(n, 1 << 14, [&](size_t begin, size_t end) {
    size_t offset = 0;
    for (const OutChannel& c : chans) {
      StoreChannel(c.type, out.data() + begin * stride + offset, stride, c.Values() + first + begin, end - begin);
      offset += c.type.size();
    }
  });
}

// Rows handed to an EXR writer at a time: whole blocks of every compression (16, 32 or 256
// rows), enough of them for its threads to compress side by side, in a buffer small enough to
// be reused rather than fresh pages each frame.
constexpr int kBandRows = 256;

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
    if (p.planes.size() != static_cast<size_t>(p.spec.nchannels))
      throw WriteError{"the frame was read without every part; it cannot carry them on"};
    OutPart o{p.spec, {}};
    for (int c = 0; c < p.spec.nchannels; ++c)
      o.channels.push_back(
          {p.spec.channelnames[c], p.spec.channelformat(c), {}, p.planes[c].data(), p.planes[c].size()});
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
    if (k < 3 && s.ok() && f.parts[s.part].planes[s.channel].size() == size)
      base.assign(f.parts[s.part].planes[s.channel].begin(), f.parts[s.part].planes[s.channel].end());
    cp.channels.push_back(
        Owning(name, k == 3 || !s.ok() ? newType : f.parts[s.part].spec.channelformat(s.channel), std::move(base)));
    target[k] = {rs.part, static_cast<int>(cp.channels.size()) - 1};
  }

  const BMM_Color_fl* floats = f.keepHdr ? bm.FloatPixels() : nullptr;
  for (int k = 0; k < 4; ++k) {
    if (target[k].part < 0) continue;
    OutChannel& c = out[target[k].part].channels[target[k].channel];
    const bool add = f.keepHdr && k < 3 && IsFloat(c.type);
    float* values = nullptr;
    if (floats && add && f.source[k].ok() && f.floatFrom.size() == n) {
      // A filter blurred the float colour too: the later filters' 16-bit change goes onto it, and
      // a pixel whose result is its original float, bit for bit, is left as it is.
      ForEachPixel(f.parts[target[k].part].spec, win.ox, win.oy, w, h, [&](size_t b, size_t p) {
        float v = k == 0 ? floats[b].r : k == 1 ? floats[b].g : floats[b].b;
        if (Changed(px[b], f.floatFrom[b], k))
          v += (static_cast<float>(Component(px[b], k)) - Component(f.floatFrom[b], k)) / 65535.0f;
        if (std::memcmp(&v, c.Values() + p, sizeof v) == 0) return;
        if (!values) values = c.Own();
        values[p] = v;
      });
      continue;
    }
    ForEachPixel(f.parts[target[k].part].spec, win.ox, win.oy, w, h, [&](size_t b, size_t p) {
      if (!Changed(px[b], f.before[b], k)) return;
      if (!values) values = c.Own();
      if (add)
        values[p] += (static_cast<float>(Component(px[b], k)) - Component(f.before[b], k)) / 65535.0f;
      else
        values[p] = ColourValue(Component(px[b], k), c.type);
    });
  }

  const ChannelSource zs = f.source[Idx(Role::Depth)];
  const auto* z = static_cast<const float*>(bm.GetChannel(BMM_CHAN_Z));
  if (zs.ok() && z && f.depthBefore.size() == n) {
    OutChannel& c = out[zs.part].channels[zs.channel];
    float* values = nullptr;
    ForEachPixel(f.parts[zs.part].spec, win.ox, win.oy, w, h, [&](size_t b, size_t p) {
      const float v = z[b];
      // No object, or nothing in front of the camera: the original distance stays.
      if (v == f.depthBefore[b] || !(v > kNoZLimit && v < 0)) return;
      if (!values) values = c.Own();
      values[p] = -v;
    });
  }

  for (OutPart& o : out) {
    o.spec = SpecFor(o.spec, o.channels);
    DropStaleAttributes(o.spec);
  }
  return out;
}

// Integer outputs (PNG, TIFF, JPEG) hold colour in the output's colour space, converted straight:
// the premultiplied working-space colour is divided by alpha as OpenImageIO's unpremult divides
// it (alpha 0 and 1 leave it), converted (the output space, or the view) and multiplied again;
// the writer then stores straight colour where its format wants it.
// Pixels the filters left alone start from the file's own values, not their 16-bit copy, so
// they come out as an image tool makes them of the same file. chans hold the 16-bit scale.
// Returns the colour space the output then holds, for its header; "" for none known.
std::string MakeIntegerColour(const FrameFile& f, std::vector<OutChannel>& chans, int w, int h, bool alpha,
                              bool effectOnly) {
  // An effect stays linear light, to be added onto the plate; colour read as stored is written
  // as it is held unless an output space or view is asked for.
  const bool asHeld = f.colourAsStored && (!f.colour || (f.colour->OutIsAuto() && !f.colour->HasView()));
  const bool convert = !effectOnly && !asHeld;
  const size_t n = static_cast<size_t>(w) * h;
  std::string why;
  std::shared_ptr<const ColourSpaces> builtIn;
  if (!f.colour && !(builtIn = BuiltInColourSpaces(why))) throw WriteError{why};
  const ColourSpaces& cs = f.colour ? *f.colour : *builtIn;
  if (convert && !cs.OutFault().empty()) throw WriteError{cs.OutFault()};

  // The file's own values where the filters changed nothing.
  const BMM_Color_64* px = f.bitmap->Pixels();
  std::vector<float> own;  // RGBA 0..1 a pixel; empty: none
  const ChannelSource src[4] = {f.source[Idx(Role::R)], f.source[Idx(Role::G)], f.source[Idx(Role::B)],
                                f.source[Idx(Role::A)]};
  bool havePlanes = !effectOnly && f.before.size() == n && src[0].ok();
  for (int k = 0; k < 3 && havePlanes; ++k)
    havePlanes = src[k].part == src[0].part && f.parts[src[k].part].planes.size() > static_cast<size_t>(src[k].channel) &&
                 !f.parts[src[k].part].planes[src[k].channel].empty();
  if (havePlanes) {
    const FrameFile::Part& part = f.parts[src[0].part];
    const bool alphaHere = src[3].ok() && src[3].part == src[0].part && !part.planes[src[3].channel].empty();
    double scale[4];
    for (int k = 0; k < 4; ++k)
      scale[k] = k < 3 || alphaHere ? (IsIntegral(part.spec.channelformat(src[k].channel))
                                           ? FullScale(part.spec.channelformat(src[k].channel))
                                           : 1.0)
                                    : 1.0;
    const Window win = DisplayWindow(part.spec);
    own.assign(n * 4, -1.0f);  // -1: no value of the file's there
    ForEachPixel(part.spec, win.ox, win.oy, w, h, [&](size_t b, size_t p) {
      if (std::memcmp(&px[b], &f.before[b], sizeof px[b]) != 0) return;
      for (int k = 0; k < 3; ++k) own[b * 4 + k] = static_cast<float>(part.planes[src[k].channel][p] / scale[k]);
      own[b * 4 + 3] = alphaHere ? static_cast<float>(part.planes[src[3].channel][p] / scale[3]) : 1.0f;
    });
  }

  bool failed = false;
  std::mutex failure;
  ForEachRunOfFile(n, 1 << 14, [&](size_t begin, size_t end) {
    std::vector<float> rgba((end - begin) * 4);
    for (size_t i = begin; i != end; ++i) {
      float* v = &rgba[(i - begin) * 4];
      if (!own.empty() && own[i * 4] >= 0 && own[i * 4 + 3] >= 0) {
        std::memcpy(v, &own[i * 4], 4 * sizeof(float));
      } else {
        for (int k = 0; k < 3; ++k) v[k] = chans[k].own[i] / 65535.0f;
        // A format without alpha (JPEG) still gets the colour converted straight and associated
        // again, the colour over black, as the image library's own conversion gives it.
        v[3] = alpha ? chans[3].own[i] / 65535.0f : effectOnly ? 1.0f : px[i].a / 65535.0f;
      }
      if (v[3] != 0 && v[3] != 1)
        for (int k = 0; k < 3; ++k) v[k] /= v[3];
    }
    std::string fault;
    if (convert && !cs.ToOutput(rgba.data(), end - begin, 4, fault)) {
      std::lock_guard<std::mutex> lock(failure);
      failed = true;
      why = fault;
      return;
    }
    // Associated again, for the image library's writer to store as its format does (PNG
    // divides, TIFF says associated), as it stores what its own conversion gives it.
    for (size_t i = begin; i != end; ++i) {
      float* v = &rgba[(i - begin) * 4];
      if (v[3] != 0 && v[3] != 1)
        for (int k = 0; k < 3; ++k) v[k] *= v[3];
      for (int k = 0; k < (alpha ? 4 : 3); ++k) chans[k].own[i] = std::clamp(v[k], 0.0f, 1.0f) * 65535.0f;
    }
  });
  if (failed) throw WriteError{why};
  return !convert ? (effectOnly ? cs.Working() : "") : cs.HasView() ? "" : cs.Out();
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
  for (int k = 0; k < (alpha ? 4 : 3); ++k) o.channels.push_back(Owning(names[k], colourType, std::vector<float>(n)));
  // Float values on the 0..1 scale, integer ones on the 16-bit scale.
  const float scale = exr ? 65535.0f : 1.0f;
  for (size_t i = 0; i < n; ++i) {
    if (effectOnly) {
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = (static_cast<float>(Component(px[i], k)) - Component(f.before[i], k)) / scale;
      const float full = exr ? 1.0f : 65535.0f;
      // Integer formats cannot hold a darkening.
      for (int k = 0; k < 3; ++k) o.channels[k].own[i] = exr ? d[k] : std::clamp(d[k], 0.0f, full);
      if (alpha) o.channels[3].own[i] = std::clamp(std::max({d[0], d[1], d[2]}), 0.0f, full);
    } else {
      for (int k = 0; k < (alpha ? 4 : 3); ++k) o.channels[k].own[i] = Component(px[i], k) / scale;
    }
  }
  if (!exr) o.spec.attribute("oiio:ColorSpace", MakeIntegerColour(f, o.channels, w, h, alpha, effectOnly));
  const auto* z = static_cast<const float*>(bm.GetChannel(BMM_CHAN_Z));
  if (exr && !effectOnly && z) {
    std::vector<float> d(n);
    for (size_t i = 0; i < n; ++i)
      d[i] = std::isfinite(z[i]) && z[i] < 0 && z[i] > kNoZLimit ? -z[i] : kBackgroundDistance;
    o.channels.push_back(Owning("Z", OIIO::TypeFloat, std::move(d)));
  }
  o.spec = SpecFor(OIIO::ImageSpec(w, h, 1, colourType), o.channels);
  if (alpha) o.spec.alpha_channel = 3;  // else TIFF stores it as an unnamed extra sample
  if (exr && !effectOnly && z) o.spec.z_channel = 4;
  if (bm.Aspect() > 0 && bm.Aspect() != 1) o.spec.attribute("PixelAspectRatio", bm.Aspect());
  return o;
}

// The parts through the chunk encoder; false when it does not take them.
bool WriteChunks(const std::string& temp, const std::vector<OutPart>& parts, const std::vector<OIIO::ImageSpec>& specs) {
  std::vector<std::vector<ChunkChannel>> channels;
  for (const OutPart& p : parts) {
    channels.emplace_back();
    for (const OutChannel& c : p.channels) channels.back().push_back({&c.name, c.type, c.Values(), c.count});
  }
  std::string why;
  const ChunkWrite done = WriteExrChunks(temp, specs, channels, why);
  if (done == ChunkWrite::Failed) throw WriteError{why};
  return done == ChunkWrite::Written;
}

void WriteParts(OIIO::ImageOutput& out, const std::string& temp, const std::vector<OutPart>& parts,
                const std::string& compression, bool chunks) {
  std::vector<OIIO::ImageSpec> specs;
  for (const OutPart& p : parts) {
    specs.push_back(p.spec);
    if (!compression.empty()) specs.back().attribute("compression", compression);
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
  if (chunks && std::string(out.format_name()) == "openexr" && WriteChunks(temp, parts, specs)) return;
  const bool opened =
      parts.size() > 1 ? out.open(temp, static_cast<int>(specs.size()), specs.data()) : out.open(temp, specs[0]);
  if (!opened) fail();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && !out.open(temp, specs[i], OIIO::ImageOutput::AppendSubimage)) fail();
    const OIIO::ImageSpec& s = parts[i].spec;
    // Scanline EXR takes the image band by band (the file is the same); other formats and
    // tiles take it whole.
    const bool bands = std::string(out.format_name()) == "openexr" && s.tile_width == 0;
    const int band = bands ? std::min(s.height, kBandRows) : s.height;
    // The data are in the part's own types; a writer that takes another (JPEG: 8 bits) converts
    // them when told which type they are, where "native" would read them as its own.
    OIIO::TypeDesc type = OIIO::TypeUnknown;
    if (s.channelformats.empty() ||
        std::all_of(s.channelformats.begin(), s.channelformats.end(), [&](OIIO::TypeDesc t) { return t == s.channelformats[0]; }))
      type = s.channelformats.empty() ? s.format : s.channelformats[0];
    std::vector<unsigned char> data;
    for (int y0 = 0; y0 < s.height; y0 += band) {
      const int rows = std::min(band, s.height - y0);
      Interleave(parts[i].channels, static_cast<size_t>(s.width) * y0, static_cast<size_t>(s.width) * rows, data);
      const bool ok = bands ? out.write_scanlines(s.y + y0, s.y + y0 + rows, s.z, type, data.data())
                            : out.write_image(type, data.data());
      if (!ok) fail();
    }
  }
  if (!out.close()) fail();
}

void Write(const FrameFile& f, const std::string& path, const std::string& temp, const WriteOptions& options) {
  const bool effectOnly = options.effectOnly;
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
  if (!options.compression.empty() && !exr) throw WriteError{"only EXR output takes a compression"};
  WriteParts(*out, temp, parts, options.compression, options.exrChunks);
}

// Names the EXR writer knows, and whether a level may follow (zip's level, DWA's quality).
struct Compression {
  const char* name;
  bool level;
};
constexpr Compression kCompressions[] = {{"none", false}, {"rle", false},   {"zips", true}, {"zip", true},
                                         {"piz", false},  {"pxr24", false}, {"b44", false}, {"b44a", false},
                                         {"dwaa", true},  {"dwab", true}};

}  // namespace
}  // namespace frame_detail

using namespace frame_detail;

bool KnownCompression(const std::string& name, std::string& why) {
  const std::size_t colon = name.find(':');
  const std::string base = name.substr(0, colon);
  for (const Compression& c : kCompressions) {
    if (base != c.name) continue;
    if (colon == std::string::npos) return true;
    const std::string level = name.substr(colon + 1);
    char* end = nullptr;
    const long v = level.empty() || !c.level ? 0 : std::strtol(level.c_str(), &end, 10);
    const bool zip = base == "zip" || base == "zips";
    if (c.level && end && !*end && v >= 1 && v <= (zip ? 9 : 100000)) return true;
    why = c.level ? "--compression \"" + name + "\": " + base +
                        (zip ? " takes a level from 1 to 9 (zip:6)" : " takes a quality above 0 (dwaa:45)")
                  : "--compression \"" + name + "\": " + base + " takes no level";
    return false;
  }
  std::string names;
  for (const Compression& c : kCompressions) names += std::string(names.empty() ? "" : ", ") + c.name;
  why = "--compression \"" + name + "\": expected one of " + names + " (zip, zips, dwaa and dwab may add :LEVEL)";
  return false;
}

namespace {

// The checks every written frame passes first; throws WriteError.
void CheckTarget(const FrameFile& frame, const std::string& path) {
  if (path.empty()) throw WriteError{"no file name"};
  if (!frame.bitmap || frame.bitmap->Width() <= 0 || frame.bitmap->Height() <= 0) throw WriteError{"no image to write"};
  const size_t n = static_cast<size_t>(frame.bitmap->Width()) * frame.bitmap->Height();
  if (frame.before.size() != n) throw WriteError{"the frame has no record of its pixels as read"};
  if (!frame.path.empty() && SameFile(frame.path, path)) throw WriteError{"is the input file; it is not written over"};
  const fs::path target(path);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw WriteError{"the folder " + Quoted(folder.string()) + " does not exist"};
}

}  // namespace

bool WriteFrameFileStaged(const FrameFile& frame, const std::string& path, const WriteOptions& options,
                          StagedFile& staged, std::string& why) {
  std::string reason;
  OIIO::geterror();
  try {
    CheckTarget(frame, path);
    StagedFile file(path);
    Write(frame, path, file.Temporary(), options);
    staged = std::move(file);
  } catch (const WriteError& e) {
    reason = e.reason;
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const std::exception& e) {
    reason = std::string("cannot write the file: ") + e.what();
  } catch (...) {
    reason = "cannot write the file";
  }
  OIIO::geterror();
  if (reason.empty()) {
    why.clear();
    return true;
  }
  why = "image file " + Quoted(path) + ": " + reason;
  return false;
}

bool WriteFrameFile(const FrameFile& frame, const std::string& path, bool effectOnly, std::string& why) {
  WriteOptions options;
  options.effectOnly = effectOnly;
  StagedFile staged;
  if (!WriteFrameFileStaged(frame, path, options, staged, why)) return false;
  std::string reason;
  if (staged.Commit(reason)) return true;
  why = "image file " + Quoted(path) + ": " + reason;
  return false;
}

bool OutputValues(const FrameFile& frame, Role role, float* out, std::string& why) {
  why.clear();
  try {
    if (!frame.bitmap) throw WriteError{"the frame holds no image"};
    const int w = frame.bitmap->Width(), h = frame.bitmap->Height();
    const size_t n = static_cast<size_t>(w) * h;
    const int k = Idx(role);
    const ChannelSource rs = frame.source[Idx(Role::R)];
    const Window win = DisplayWindow(frame.parts[rs.part].spec);
    const bool colour = k < 4, depth = role == Role::Depth;
    if (!frame.source[k].ok() && role != Role::A) throw WriteError{std::string("the frame has no ") + RoleName(role)};
    const bool fill = role == Role::A || !colour;
    std::fill(out, out + n, fill && role == Role::A ? 1.0f : 0.0f);
    // Colour and depth as the writer carries them; the other roles are not changed by a filter.
    const OIIO::ImageSpec* spec = nullptr;
    const float* values = nullptr;
    OIIO::TypeDesc type;
    std::vector<OutPart> parts;
    if (colour || depth) {
      parts = CarriedParts(frame);
      const std::string& rName = frame.parts[rs.part].spec.channelnames[rs.channel];
      const std::string prefix = rName.rfind('.') == std::string::npos ? "" : rName.substr(0, rName.rfind('.') + 1);
      const ChannelSource s = frame.source[k];
      // A role sharing its channel (grey) or without one got a channel of its name where it changed.
      bool shared = false;
      for (int j = 0; colour && j < 4; ++j)
        shared = shared || (j != k && s.ok() && frame.source[j].ok() && frame.source[j].part == s.part &&
                            frame.source[j].channel == s.channel);
      const OutChannel* c = nullptr;
      if (s.ok() && !shared) c = &parts[s.part].channels[s.channel];
      for (const OutChannel& o : parts[rs.part].channels)
        if (!c && colour && IEquals(o.name, prefix + kRoleNames[k])) c = &o;
      if (c) {
        spec = &frame.parts[s.ok() && !shared ? s.part : rs.part].spec;
        values = c->Values();
        type = c->type;
      }
    }
    if (!values && frame.source[k].ok()) {
      const ChannelSource s = frame.source[k];
      spec = &frame.parts[s.part].spec;
      if (frame.parts[s.part].planes.size() <= static_cast<size_t>(s.channel))
        throw WriteError{"the frame was read without every part"};
      values = frame.parts[s.part].planes[s.channel].data();
      type = spec->channelformat(s.channel);
    }
    if (values) {
      const double scale = colour && IsIntegral(type) ? FullScale(type) : 1.0;
      ForEachPixel(*spec, win.ox, win.oy, w, h,
                   [&](size_t b, size_t p) { out[b] = static_cast<float>(values[p] / scale); });
    }
    return true;
  } catch (const WriteError& e) {
    why = e.reason;
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (...) {
    why = "cannot read the frame's values";
  }
  return false;
}

}  // namespace cli
