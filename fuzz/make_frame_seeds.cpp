// Writes the frame fuzzer's seeds into a folder: small valid frames, so the fuzzer starts inside
// every decoder and layout the reader reaches. The same bytes on every run (no dates, fixed
// values); the committed seeds are remade in the fuzz build with
//   cmake --build build-fuzz --target make_frame_seeds && build-fuzz/bin/make_frame_seeds fuzz/corpus/frame
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Chan {
  std::string name;
  OIIO::TypeDesc type;
};

struct Part {
  std::string name;  // multi-part files only
  std::vector<Chan> chans;
  int w, h, x = 0, y = 0;    // data window
  int fullW = 0, fullH = 0;  // display window from 0, 0; 0: the data window
};

struct Layout {
  std::string compression = "zip";
  int tile = 0;  // tile size; 0: scanlines
  bool mipmap = false;
  bool decreasing = false;  // lines stored bottom up
  bool attributes = false;  // a header with the attributes renderers add
};

Layout Compressed(const char* compression) {
  Layout l;
  l.compression = compression;
  return l;
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// A value that fits the channel's role: HDR colour with one negative, distances with an empty
// pixel, small ids, unit normals.
double Value(const std::string& name, int c, int i) {
  if (name == "Z" || Contains(name, "Depth")) return i % 5 == 4 ? 1e10 : 1.5 + 0.25 * i;
  if (Contains(name, "Id") || Contains(name, "IndexOB") || Contains(name, "IndexMA")) return i % 4;
  if (Contains(name, "N.") || Contains(name, "Normal")) return std::sin(0.7 * i + c);
  if (name == "A" || Contains(name, "coverage")) return (i % 3) / 2.0;
  if (i == 1) return -0.125;
  return i % 7 == 0 ? 3.5 : 0.1 * ((i + c) % 11);
}

// One level's pixels, interleaved in the channels' own types.
std::vector<unsigned char> Pixels(const Part& p, int w, int h) {
  size_t stride = 0;
  for (const Chan& c : p.chans) stride += c.type.size();
  std::vector<unsigned char> out(stride * w * h);
  for (int i = 0; i < w * h; ++i) {
    unsigned char* d = out.data() + i * stride;
    for (size_t c = 0; c < p.chans.size(); ++c) {
      const double v = Value(p.chans[c].name, static_cast<int>(c), i);
      const OIIO::TypeDesc t = p.chans[c].type;
      if (t == OIIO::TypeHalf) {
        const Imath::half h(static_cast<float>(v));
        std::memcpy(d, &h, 2);
      } else if (t == OIIO::TypeUInt32) {
        const auto u = static_cast<std::uint32_t>(v);
        std::memcpy(d, &u, 4);
      } else if (t == OIIO::TypeUInt16) {
        const auto u = static_cast<std::uint16_t>(std::fmin(std::fmax(v, 0.0), 1.0) * 65535);
        std::memcpy(d, &u, 2);
      } else if (t == OIIO::TypeUInt8) {
        d[0] = static_cast<unsigned char>(std::fmin(std::fmax(v, 0.0), 1.0) * 255);
      } else {
        const auto f = static_cast<float>(v);
        std::memcpy(d, &f, 4);
      }
      d += t.size();
    }
  }
  return out;
}

OIIO::ImageSpec Spec(const Part& p, const Layout& l, bool exr) {
  OIIO::ImageSpec s(p.w, p.h, static_cast<int>(p.chans.size()), p.chans.front().type);
  s.x = p.x, s.y = p.y;
  s.full_x = s.full_y = 0;
  s.full_width = p.fullW ? p.fullW : p.w, s.full_height = p.fullH ? p.fullH : p.h;
  s.channelnames.clear();
  s.channelformats.clear();
  for (const Chan& c : p.chans) s.channelnames.push_back(c.name), s.channelformats.push_back(c.type);
  s.alpha_channel = s.z_channel = -1;
  s.attribute("DateTime", "");  // else the writers stamp the time
  if (!exr) return s;
  if (!p.name.empty()) s.attribute("oiio:subimagename", p.name);
  s.attribute("compression", l.compression);
  if (l.tile) s.tile_width = s.tile_height = l.tile;
  if (l.mipmap) s.attribute("textureformat", "Plain Texture");  // mipmapped
  if (l.decreasing) s.attribute("openexr:lineOrder", "decreasingY");
  if (l.attributes) {
    s.attribute("Copyright", "seed");
    s.attribute("PixelAspectRatio", 1.5f);
    s.attribute("screenWindowWidth", 2.0f);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0.5f, 2, 3, 1};
    s.attribute("worldToCamera", OIIO::TypeMatrix, m);
    const float chroma[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
    s.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), chroma);
    s.attribute("FramesPerSecond", OIIO::TypeRational, std::vector<int>{24, 1}.data());
    s.attribute("smpte:TimeCode", OIIO::TypeTimeCode, std::vector<unsigned>{0x01020304u, 0}.data());
  }
  return s;
}

bool Write(const std::string& path, const std::vector<Part>& parts, const Layout& l = {}) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return false;
  const bool exr = std::string(out->format_name()) == "openexr";
  std::vector<OIIO::ImageSpec> specs;
  for (const Part& p : parts) specs.push_back(Spec(p, l, exr));
  bool ok =
      parts.size() > 1 ? out->open(path, static_cast<int>(specs.size()), specs.data()) : out->open(path, specs[0]);
  for (size_t i = 0; ok && i < parts.size(); ++i) {
    if (i > 0) ok = out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage);
    ok = ok && out->write_image(OIIO::TypeUnknown, Pixels(parts[i], parts[i].w, parts[i].h).data());
    // Every smaller level to 1 x 1, each from its own values.
    for (int w = parts[i].w, h = parts[i].h; ok && l.mipmap && (w > 1 || h > 1);) {
      w = std::max(1, w / 2), h = std::max(1, h / 2);
      OIIO::ImageSpec level = specs[i];
      level.width = level.full_width = w, level.height = level.full_height = h;
      ok = out->open(path, level, OIIO::ImageOutput::AppendMIPLevel) &&
           out->write_image(OIIO::TypeUnknown, Pixels(parts[i], w, h).data());
    }
  }
  ok = out->close() && ok;
  if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), out->geterror().c_str());
  return ok;
}

// Luminance with chroma stored at every second pixel each way, the layout the image library
// cannot write: through the EXR library itself.
bool WriteSubsampled(const std::string& path) {
  const int w = 6, h = 4;
  Imf::Header header(w, h);
  header.compression() = Imf::ZIP_COMPRESSION;
  header.channels().insert("Y", Imf::Channel(Imf::HALF));
  header.channels().insert("RY", Imf::Channel(Imf::HALF, 2, 2));
  header.channels().insert("BY", Imf::Channel(Imf::HALF, 2, 2));
  std::vector<Imath::half> y(w * h), ry(w * h / 4), by(w * h / 4);
  for (int i = 0; i < w * h; ++i) y[i] = static_cast<float>(Value("Y", 0, i));
  for (int i = 0; i < w * h / 4; ++i) ry[i] = 0.1f * i, by[i] = -0.05f * i;
  Imf::FrameBuffer fb;
  fb.insert("Y", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(y.data()), 2, 2 * w));
  fb.insert("RY", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(ry.data()), 2, 2 * (w / 2), 2, 2));
  fb.insert("BY", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(by.data()), 2, 2 * (w / 2), 2, 2));
  try {
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(h);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_frame_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto at = [&](const char* leaf) { return dir + "/" + leaf; };
  const OIIO::TypeDesc half = OIIO::TypeHalf, flt = OIIO::TypeFloat, uint = OIIO::TypeUInt32;
  bool ok = true;

  // Every compression the writer takes, on an odd size (partial chunks and blocks), with colour
  // in half, depth in float and ids as unsigned integers.
  const Part gbuffer{"", {{"R", half}, {"G", half}, {"B", half}, {"A", half}, {"Z", flt}, {"objectId", uint}}, 7, 5};
  for (const char* c : {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"})
    ok = Write(at((std::string("compression_") + c + ".exr").c_str()), {gbuffer}, Compressed(c)) && ok;
  // Every role the reader knows by its plain name, over more rows than one zip chunk holds.
  const Part everyRole{"",
                       {{"R", flt},
                        {"G", flt},
                        {"B", flt},
                        {"A", half},
                        {"Z", flt},
                        {"objectId", uint},
                        {"materialId", uint},
                        {"N.x", half},
                        {"N.y", half},
                        {"N.z", half},
                        {"coverage", half},
                        {"background.R", half},
                        {"background.G", half},
                        {"background.B", half}},
                       5,
                       17};
  ok = Write(at("every_role_zip.exr"), {everyRole}) && ok;
  Layout tiled = Compressed("zip");
  tiled.tile = 4;
  ok = Write(at("tiled_zip.exr"), {gbuffer}, tiled) && ok;
  tiled.compression = "piz";
  tiled.mipmap = true;
  ok = Write(at("tiled_mipmap_piz.exr"), {{"", {{"R", half}, {"G", half}, {"B", half}}, 9, 6}}, tiled) && ok;
  Layout bottomUp = Compressed("zips");
  bottomUp.decreasing = true;
  ok =
      Write(at("decreasing_y_zips.exr"), {{"", {{"R", half}, {"G", half}, {"B", half}, {"Z", flt}}, 3, 4}}, bottomUp) &&
      ok;
  Layout attributes = Compressed("rle");
  attributes.attributes = true;
  ok =
      Write(at("attributes_rle.exr"), {{"", {{"R", half}, {"G", half}, {"B", half}, {"A", half}}, 4, 2}}, attributes) &&
      ok;
  // Colour in a part's data window inside a larger display window, the G-buffer in parts of
  // their own, named as the reader finds them (part name joined to a bare channel name).
  ok = Write(at("multipart.exr"), {{"rgba", {{"R", half}, {"G", half}, {"B", half}, {"A", half}}, 2, 2, 1, 1, 4, 3},
                                   {"depth", {{"Z", flt}}, 4, 3},
                                   {"N", {{"x", half}, {"y", half}, {"z", half}}, 4, 3},
                                   {"ViewLayer.IndexOB", {{"X", uint}}, 4, 3}}) &&
       ok;
  // Blender's multilayer names in one part, the data window off the display window's origin.
  const Part blender{"",
                     {{"ViewLayer.Combined.R", flt},
                      {"ViewLayer.Combined.G", flt},
                      {"ViewLayer.Combined.B", flt},
                      {"ViewLayer.Combined.A", flt},
                      {"ViewLayer.Depth.Z", flt},
                      {"ViewLayer.IndexOB.X", flt},
                      {"ViewLayer.IndexMA.X", flt},
                      {"ViewLayer.Normal.X", flt},
                      {"ViewLayer.Normal.Y", flt},
                      {"ViewLayer.Normal.Z", flt}},
                     3,
                     2,
                     1,
                     1,
                     5,
                     4};
  ok = Write(at("blender_layers_dwab.exr"), {blender}, Compressed("dwab")) && ok;
  ok = Write(at("one_pixel_none.exr"), {{"", {{"R", flt}, {"G", flt}, {"B", flt}}, 1, 1}}, Compressed("none")) && ok;
  ok = Write(at("uint_colour.exr"), {{"", {{"R", uint}, {"G", uint}, {"B", uint}}, 2, 2}}) && ok;
  ok = Write(at("luminance_pxr24.exr"), {{"", {{"Y", flt}, {"A", half}}, 3, 3}}, Compressed("pxr24")) && ok;
  ok = WriteSubsampled(at("subsampled_chroma.exr")) && ok;
  // The integer formats: 8-bit PNG with alpha, 16-bit TIFF without.
  ok = Write(at("tiny.png"),
             {{"",
               {{"R", OIIO::TypeUInt8}, {"G", OIIO::TypeUInt8}, {"B", OIIO::TypeUInt8}, {"A", OIIO::TypeUInt8}},
               3,
               2}}) &&
       ok;
  ok = Write(at("tiny.tif"),
             {{"", {{"R", OIIO::TypeUInt16}, {"G", OIIO::TypeUInt16}, {"B", OIIO::TypeUInt16}}, 3, 2}}) &&
       ok;
  return ok ? 0 : 1;
}
