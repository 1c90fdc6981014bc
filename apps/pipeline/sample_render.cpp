// The sample renderer: ray casts a scene's analytic shapes (spheres, boxes, planes) with diffuse
// shading, hard shadows and emission, 3 x 3 supersampled, into one EXR part whose channels carry
// the colour and the G-buffer layers `kelvo render` reads.
#include "sample_render.h"

#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <new>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "host/image_common.h"

namespace cli {
namespace {

// Ray math runs in double so that shadow offsets and box faces stay clean at the scene's scale.
struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec Mul(Vec a, Vec b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Normalised(Vec a) {
  double l = std::sqrt(Dot(a, a));
  return l > 0 ? a * (1 / l) : Vec{};
}
Vec ToVec(const Point3& p) { return {p.x, p.y, p.z}; }

// An affine transform of row vectors, p' = p * A + t, as host/types.h has it.
struct Affine {
  Vec row[3];
  Vec t;
};

Affine ToAffine(const Matrix3& m) { return {{ToVec(m[0]), ToVec(m[1]), ToVec(m[2])}, ToVec(m[3])}; }

Vec Direction(const Affine& a, Vec v) { return a.row[0] * v.x + a.row[1] * v.y + a.row[2] * v.z; }
Vec Position(const Affine& a, Vec p) { return Direction(a, p) + a.t; }

// Normals go through the inverse transpose; given the inverse, that is a dot with each of its rows.
Vec NormalThrough(const Affine& inverse, Vec n) {
  return Normalised({Dot(inverse.row[0], n), Dot(inverse.row[1], n), Dot(inverse.row[2], n)});
}

// False for a transform that flattens space (a zero scale): nothing placed by it can be hit.
bool Invert(const Affine& a, Affine& inv) {
  const Vec& r0 = a.row[0];
  const Vec& r1 = a.row[1];
  const Vec& r2 = a.row[2];
  double det =
      r0.x * (r1.y * r2.z - r1.z * r2.y) - r0.y * (r1.x * r2.z - r1.z * r2.x) + r0.z * (r1.x * r2.y - r1.y * r2.x);
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  double k = 1 / det;
  inv.row[0] = Vec{r1.y * r2.z - r1.z * r2.y, r0.z * r2.y - r0.y * r2.z, r0.y * r1.z - r0.z * r1.y} * k;
  inv.row[1] = Vec{r1.z * r2.x - r1.x * r2.z, r0.x * r2.z - r0.z * r2.x, r0.z * r1.x - r0.x * r1.z} * k;
  inv.row[2] = Vec{r1.x * r2.y - r1.y * r2.x, r0.y * r2.x - r0.x * r2.y, r0.x * r1.y - r0.y * r1.x} * k;
  inv.t = Direction(inv, a.t) * -1;
  return true;
}

struct Object {
  ShapeKind kind = ShapeKind::None;
  double radius = 1;
  Vec half;
  Affine worldToNode;
  Vec colour;
  double emission = 0;
  std::uint32_t objectId = 0, materialId = 0;
};

struct Light {
  Vec position, colour;
};

// Everything one field needs: the shapes and lights at its time, and its camera.
struct World {
  std::vector<Object> objects;
  std::vector<Light> lights;
  Vec ambient, background;
  Affine camToWorld;
  double xc = 0, yc = 0, xscale = 1, yscale = 1;
};

bool BuildWorld(const Scene& scene, double time, const Matrix3& worldToCam, const RenderInfo& ri, World& w) {
  w.ambient = ToVec(scene.ambient);
  w.background = ToVec(scene.background);
  if (!Invert(ToAffine(worldToCam), w.camToWorld)) return false;
  w.xc = ri.xc, w.yc = ri.yc, w.xscale = ri.xscale, w.yscale = ri.yscale;
  for (size_t i = 0; i < scene.nodes.size(); ++i) {
    const SceneNode& node = scene.nodes[i];
    const Matrix3 tm = NodeAt(node, time);
    if (node.kind == NodeKind::Light) w.lights.push_back({ToVec(tm.GetTrans()), ToVec(node.colour)});
    const Shape& s = node.shape;
    if (s.kind == ShapeKind::None) continue;
    Object o;
    o.kind = s.kind;
    o.radius = s.radius;
    o.half = ToVec(s.halfSize);
    if (s.kind == ShapeKind::Sphere && !(o.radius > 0)) continue;
    if (s.kind == ShapeKind::Box && !(o.half.x > 0 && o.half.y > 0 && o.half.z > 0)) continue;
    if (!Invert(ToAffine(tm), o.worldToNode)) continue;
    o.colour = ToVec(node.colour);
    o.emission = s.emission;
    o.objectId = static_cast<std::uint32_t>(node.objectId > 0 ? node.objectId : static_cast<int>(i) + 1);
    o.materialId = static_cast<std::uint32_t>(s.materialId > 0 ? s.materialId : 0);
    w.objects.push_back(o);
  }
  return true;
}

// The first t in (tMin, tMax) where the ray meets the object, with the normal in node space.
// Directions are not normalised, so t means the same in world and node space.
bool Intersect(const Object& o, Vec origin, Vec dir, double tMin, double tMax, double& t, Vec& n) {
  const Vec p = Position(o.worldToNode, origin);
  const Vec d = Direction(o.worldToNode, dir);
  switch (o.kind) {
    case ShapeKind::Sphere: {
      double a = Dot(d, d), b = Dot(p, d), c = Dot(p, p) - o.radius * o.radius;
      double disc = b * b - a * c;
      if (a <= 0 || disc < 0) return false;
      double s = std::sqrt(disc);
      double t0 = (-b - s) / a, t1 = (-b + s) / a;
      t = t0 > tMin ? t0 : t1;
      if (!(t > tMin && t < tMax)) return false;
      n = p + d * t;
      return true;
    }
    case ShapeKind::Box: {
      const double pc[3] = {p.x, p.y, p.z}, dc[3] = {d.x, d.y, d.z}, hc[3] = {o.half.x, o.half.y, o.half.z};
      double tNear = -1e300, tFar = 1e300;
      for (int k = 0; k < 3; ++k) {
        if (dc[k] == 0) {
          if (std::fabs(pc[k]) > hc[k]) return false;
          continue;
        }
        double ta = (-hc[k] - pc[k]) / dc[k], tb = (hc[k] - pc[k]) / dc[k];
        if (ta > tb) std::swap(ta, tb);
        tNear = std::max(tNear, ta);
        tFar = std::min(tFar, tb);
      }
      if (tNear > tFar) return false;
      t = tNear > tMin ? tNear : tFar;  // tFar: the ray starts inside the box
      if (!(t > tMin && t < tMax)) return false;
      // The face is the axis on which the hit point lies furthest out, relative to the size.
      const Vec q = p + d * t;
      const double qc[3] = {q.x, q.y, q.z};
      int axis = 0;
      for (int k = 1; k < 3; ++k)
        if (std::fabs(qc[k]) / hc[k] > std::fabs(qc[axis]) / hc[axis]) axis = k;
      double nc[3] = {0, 0, 0};
      nc[axis] = qc[axis] < 0 ? -1 : 1;
      n = {nc[0], nc[1], nc[2]};
      return true;
    }
    case ShapeKind::Plane: {
      if (d.y == 0) return false;
      t = -p.y / d.y;
      if (!(t > tMin && t < tMax)) return false;
      n = {0, 1, 0};
      return true;
    }
    case ShapeKind::None:
      break;
  }
  return false;
}

struct Hit {
  int object = -1;  // index in World::objects; -1: nothing
  double t = 0;
  Vec normal;  // world space, facing the ray
};

Hit Trace(const World& w, Vec origin, Vec dir, double tMin, double tMax) {
  Hit hit;
  double best = tMax;
  for (size_t i = 0; i < w.objects.size(); ++i) {
    double t;
    Vec n;
    if (!Intersect(w.objects[i], origin, dir, tMin, best, t, n)) continue;
    best = t;
    hit.object = static_cast<int>(i);
    hit.t = t;
    hit.normal = n;
  }
  if (hit.object >= 0) {
    // Two-sided: a plane seen from below, or a shape seen from inside, faces the viewer.
    hit.normal = NormalThrough(w.objects[hit.object].worldToNode, hit.normal);
    if (Dot(hit.normal, dir) > 0) hit.normal = hit.normal * -1;
  }
  return hit;
}

bool Shadowed(const World& w, Vec from, Vec to) {
  for (const Object& o : w.objects) {
    double t;
    Vec n;
    if (Intersect(o, from, to - from, 0, 1, t, n)) return true;
  }
  return false;
}

Vec Shade(const World& w, const Hit& hit, Vec origin, Vec dir) {
  const Object& o = w.objects[hit.object];
  const Vec p = origin + dir * hit.t;
  // Off the surface by a small fraction of a scene unit so a shadow ray does not meet its start.
  const Vec lifted = p + hit.normal * 1e-4;
  Vec light = w.ambient;
  for (const Light& l : w.lights) {
    double ndl = Dot(hit.normal, Normalised(l.position - p));
    if (ndl <= 0 || Shadowed(w, lifted, l.position)) continue;
    light = light + l.colour * ndl;
  }
  return Mul(o.colour, light) + o.colour * o.emission;
}

// Camera-space ray through a point of the screen (pixels, y down): the inverse of the projection
// x = xc + xscale * p.x / -p.z, y = yc - yscale * p.y / -p.z at p.z = -1, so t is the depth.
Vec CameraRay(const World& w, double sx, double sy) { return {(sx - w.xc) / w.xscale, -(sy - w.yc) / w.yscale, -1}; }

constexpr int kGrid = 3;  // samples per pixel along each axis
constexpr float kNoDepth = 1e10f;
// Plane hits beyond this (rays grazing the horizon) count as misses, so every object's depth
// stays below the no-object depth.
constexpr double kFarthest = 1e9;

struct PixelOut {
  float rgba[4] = {0, 0, 0, 0};
  float z = kNoDepth;
  float normal[3] = {0, 0, 0};
  std::uint32_t objectId = 0, materialId = 0;
  float coverage = 0;
};

PixelOut RenderPixel(const World& w, int x, int y) {
  struct Sample {
    Hit hit;
    Vec camDir;
  };
  Sample s[kGrid * kGrid];
  const Vec origin = w.camToWorld.t;
  Vec sum;
  int hits = 0;
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      Sample& smp = s[j * kGrid + i];
      smp.camDir = CameraRay(w, x + (i + 0.5) / kGrid, y + (j + 0.5) / kGrid);
      const Vec dir = Direction(w.camToWorld, smp.camDir);
      smp.hit = Trace(w, origin, dir, 1e-9, kFarthest);
      if (smp.hit.object < 0) {
        sum = sum + w.background;
        continue;
      }
      sum = sum + Shade(w, smp.hit, origin, dir);
      ++hits;
    }
  }
  PixelOut out;
  const double n = kGrid * kGrid;
  out.rgba[0] = static_cast<float>(sum.x / n);
  out.rgba[1] = static_cast<float>(sum.y / n);
  out.rgba[2] = static_cast<float>(sum.z / n);
  out.rgba[3] = static_cast<float>(hits / n);
  if (hits == 0) return out;

  // The G-buffer describes one object: the centre sample's, else the nearest one hit.
  int pick = (kGrid * kGrid) / 2;
  if (s[pick].hit.object < 0) {
    pick = -1;
    for (int k = 0; k < kGrid * kGrid; ++k)
      if (s[k].hit.object >= 0 && (pick < 0 || s[k].hit.t < s[pick].hit.t)) pick = k;
  }
  const Hit& h = s[pick].hit;
  const Object& o = w.objects[h.object];
  int same = 0;
  for (const Sample& smp : s) same += smp.hit.object == h.object ? 1 : 0;
  out.z = static_cast<float>(h.t);  // the camera-space ray has z = -1
  // Camera space: through the inverse transpose of world-to-camera, that is camera-to-world's rows.
  const Vec nc = NormalThrough(w.camToWorld, h.normal);
  out.normal[0] = static_cast<float>(nc.x);
  out.normal[1] = static_cast<float>(nc.y);
  out.normal[2] = static_cast<float>(nc.z);
  out.objectId = o.objectId;
  out.materialId = o.materialId;
  out.coverage = static_cast<float>(same / n);
  return out;
}

// The file's channels in the order a pixel is packed.
struct Channel {
  const char* name;
  OIIO::TypeDesc type;
};
const Channel kLayout[] = {
    {"R", OIIO::TypeFloat},           {"G", OIIO::TypeFloat},          {"B", OIIO::TypeFloat},
    {"A", OIIO::TypeFloat},           {"Z", OIIO::TypeFloat},          {"N.x", OIIO::TypeHalf},
    {"N.y", OIIO::TypeHalf},          {"N.z", OIIO::TypeHalf},         {"objectId", OIIO::TypeUInt32},
    {"materialId", OIIO::TypeUInt32}, {"coverage", OIIO::TypeHalf},    {"background.R", OIIO::TypeHalf},
    {"background.G", OIIO::TypeHalf}, {"background.B", OIIO::TypeHalf}};
constexpr int kChannels = static_cast<int>(std::size(kLayout));
constexpr size_t kPixelBytes = 5 * 4 + 3 * 2 + 2 * 4 + 4 * 2;

template <class T>
unsigned char* Put(unsigned char* at, T v) {
  std::memcpy(at, &v, sizeof v);
  return at + sizeof v;
}

void PackPixel(const PixelOut& p, const half bg[3], unsigned char* at) {
  for (float c : p.rgba) at = Put(at, c);
  at = Put(at, p.z);
  for (float c : p.normal) at = Put(at, half(c));
  at = Put(at, p.objectId);
  at = Put(at, p.materialId);
  at = Put(at, half(p.coverage));
  for (int k = 0; k < 3; ++k) at = Put(at, bg[k]);
}

OIIO::ImageSpec FileSpec(const Scene& scene) {
  OIIO::ImageSpec spec(scene.width, scene.height, kChannels, OIIO::TypeFloat);
  spec.channelnames.clear();
  for (const Channel& c : kLayout) {
    spec.channelnames.push_back(c.name);
    spec.channelformats.push_back(c.type);
  }
  spec.alpha_channel = 3;
  spec.z_channel = 4;
  spec.attribute("compression", "zip");
  // The EXR writer stamps the current time unless one is given; an empty one keeps the header (and
  // so the bytes) the same for the same frame, and reads back as no time at all.
  spec.attribute("DateTime", "");
  if (scene.pixelAspect > 0 && scene.pixelAspect != 1) spec.attribute("PixelAspectRatio", scene.pixelAspect);
  return spec;
}

// Renders into pixel bytes; false with reason when the scene cannot be drawn.
bool RenderPixels(const Scene& scene, int frame, std::vector<unsigned char>& data, std::string& reason) {
  const int width = scene.width, height = scene.height;
  RenderInfo ri;
  FillRenderInfo(scene, frame, width, height, scene.pixelAspect, ri);
  if (!(ri.xscale != 0 && ri.yscale != 0 && std::isfinite(ri.xscale) && std::isfinite(ri.yscale))) {
    reason = "the camera's field of view gives no usable projection";
    return false;
  }
  // With field rendering the second field's rows show the scene half a frame later.
  World fields[2];
  for (int f = 0; f < (ri.fieldRender ? 2 : 1); ++f) {
    if (!BuildWorld(scene, frame + 0.5 * f, ri.worldToCam[f], ri, fields[f])) {
      reason = "the camera transform cannot be inverted";
      return false;
    }
  }
  const half bg[3] = {half(scene.background.x), half(scene.background.y), half(scene.background.z)};
  data.assign(static_cast<size_t>(width) * height * kPixelBytes, 0);
  // Rows are independent of each other.
  for (int y = 0; y < height; ++y) {
    const bool second = ri.fieldRender && (y % 2 == 1) == !ri.fieldOdd;
    const World& w = fields[second ? 1 : 0];
    unsigned char* row = data.data() + static_cast<size_t>(y) * width * kPixelBytes;
    for (int x = 0; x < width; ++x) PackPixel(RenderPixel(w, x, y), bg, row + x * kPixelBytes);
  }
  return true;
}

bool WriteFile(const Scene& scene, const std::string& temp, const std::vector<unsigned char>& data,
               std::string& reason) {
  auto out = OIIO::ImageOutput::create("openexr");
  if (!out) {
    reason = "no EXR writer: " + image_io::OneLine(OIIO::geterror());
    return false;
  }
  // TypeUnknown: the buffer holds every channel in its own stored type.
  bool ok = out->open(temp, FileSpec(scene)) && out->write_image(OIIO::TypeUnknown, data.data());
  ok = out->close() && ok;
  if (!ok) reason = image_io::OneLine(out->geterror());
  if (!ok && reason.empty()) reason = "the EXR writer failed";
  return ok;
}

}  // namespace

bool RenderSampleFrame(const Scene& scene, int frame, const std::string& path, std::string& why) {
  why.clear();
  std::string reason;
  const long long pixels = static_cast<long long>(scene.width) * scene.height;
  if (path.empty()) {
    why = "no file name for the sample frame";
    return false;
  }
  if (scene.width <= 0 || scene.height <= 0 || pixels > (1LL << 28)) {
    why = "image file \"" + path + "\": unusable size " + std::to_string(scene.width) + " x " +
          std::to_string(scene.height);
    return false;
  }
  bool ok = false;
  OIIO::geterror();
  try {
    std::vector<unsigned char> data;
    ok = RenderPixels(scene, frame, data, reason) &&
         WriteAtomically(
             path, [&](const std::string& temp, std::string& r) { return WriteFile(scene, temp, data, r); }, reason);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "the sample renderer failed";
  }
  OIIO::geterror();
  if (!ok) why = "image file \"" + path + "\": " + reason;
  return ok;
}

}  // namespace cli
