// Scene files: reading and checking the JSON of docs/scene.md, the camera and nodes at any
// frame, and handing the scene to the host and to the render information.
#include "scene.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "host/anim_time.h"

namespace cli {

namespace {

using json = nlohmann::json;

constexpr double kPi = 3.14159265358979323846;
// Multiplying by this turns degrees into radians. Scene files give angles in degrees, while the
// trigonometry here and the stored fov use radians.
constexpr double kDegrees = kPi / 180;
// Frames and ticks stay far inside a TimeValue for any rate we accept.
constexpr double kMaxFrame = 1e6;
constexpr int kMaxTicksPerFrame = 100000;
constexpr int kMaxImageSide = 16384;

// ---- small vector and matrix arithmetic, in double so look-at and inverses stay accurate ----

struct Vec {
  // Double-precision working copy of a Point3. Values come in through ToVec and go back to float
  // through ToPoint at the end of a calculation, so rounding to float happens once.
  double x = 0, y = 0, z = 0;
};

Vec ToVec(const Point3& p) { return {p.x, p.y, p.z}; }
Point3 ToPoint(const Vec& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }
Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Scale(const Vec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

// Why a look-at camera cannot be built, or null when it can.
const char* LookAt(const Point3& position, const Point3& target, const Point3& up, Matrix3& worldToCam) {
  // worldToCam is written at the end, after both checks have passed, so on a fault the caller's
  // matrix keeps its old contents.
  const Vec p = ToVec(position), view = Sub(ToVec(target), p);
  const double distance = Length(view);
  // Relative, so a camera far from the origin is judged by its own float precision.
  if (distance <= 1e-6 * std::max({1.0, Length(p), Length(ToVec(target))})) return "target is at the camera position";
  // Unit forward direction. The distance check above guarantees that this does not divide by zero.
  const Vec f = Scale(view, 1 / distance);
  const double upLength = Length(ToVec(up));
  // Both inputs are unit length, so the length of right is the sine of the angle between view and
  // up, and the 1e-6 limit does not depend on how long up was written. A zero up gives a zero
  // right and is caught by the same test.
  Vec right = upLength > 0 ? Cross(f, Scale(ToVec(up), 1 / upLength)) : Vec{};
  const double rightLength = Length(right);
  if (rightLength < 1e-6) return "up is zero or parallel to the view direction";
  right = Scale(right, 1 / rightLength);
  // Already unit length, because right and f are perpendicular unit vectors. For f = (0,0,-1) and
  // up = (0,1,0), right is (1,0,0) and camUp is (0,1,0). An up that leans towards the view is
  // straightened here.
  const Vec camUp = Cross(right, f);
  const Vec back = Scale(f, -1);  // the camera looks down its -z
  // The camera's axes are orthonormal, so worldToCam is their transpose with the position
  // taken off first.
  worldToCam.SetRow(0, ToPoint({right.x, camUp.x, back.x}));
  worldToCam.SetRow(1, ToPoint({right.y, camUp.y, back.y}));
  worldToCam.SetRow(2, ToPoint({right.z, camUp.z, back.z}));
  // Chosen so that the camera position itself maps to the origin. A camera at (0,0,5) looking at
  // the origin gets the translation (0,0,-5), which puts the target at z = -5, in front of the
  // camera.
  worldToCam.SetTrans(ToPoint({-Dot(p, right), -Dot(p, camUp), -Dot(p, back)}));
  return nullptr;
}

// The inverse of an affine row-vector transform; false when its axes are (nearly) dependent.
bool AffineInverse(const Matrix3& m, Matrix3& inverse) {
  // Rows 0 to 2 are the axes and row 3 is the translation, as everywhere in this file: a point is
  // a row vector multiplied from the left.
  const Vec a = ToVec(m[0]), b = ToVec(m[1]), c = ToVec(m[2]);
  const Vec bc = Cross(b, c), ca = Cross(c, a), ab = Cross(a, b);
  const double det = Dot(a, bc);
  // The determinant is compared with the product of the axis lengths, so uniform scale does not
  // matter. Three perpendicular axes of length 0.001 give det = 1e-9 and size = 1e-9 and pass,
  // while axes lying in one plane give a ratio of 0.
  const double size = Length(a) * Length(b) * Length(c);
  // Written as a negated "greater than" so that a NaN, or an axis of zero length (0 > 0), is
  // rejected too. The output is not touched in that case.
  if (!(std::fabs(det) > 1e-9 * size)) return false;
  // The inverse's columns are b x c, c x a, a x b over the determinant.
  const Vec rows[3] = {
      {bc.x / det, ca.x / det, ab.x / det}, {bc.y / det, ca.y / det, ab.y / det}, {bc.z / det, ca.z / det, ab.z / det}};
  // Undoing p * R + t means taking t off first and then applying the inverse axes, so the new
  // translation is -t multiplied by the inverted rows.
  const Vec t = ToVec(m[3]);
  for (int i = 0; i < 3; ++i) inverse.SetRow(i, ToPoint(rows[i]));
  inverse.SetTrans(ToPoint({-(t.x * rows[0].x + t.y * rows[1].x + t.z * rows[2].x),
                            -(t.x * rows[0].y + t.y * rows[1].y + t.z * rows[2].y),
                            -(t.x * rows[0].z + t.y * rows[1].z + t.z * rows[2].z)}));
  return true;
}

Matrix3 InverseOrIdentity(const Matrix3& m) {
  Matrix3 inverse;
  // Only an interpolated matrix can be singular (parsed ones are checked); the identity keeps
  // the filters' arithmetic finite.
  if (!AffineInverse(m, inverse)) inverse.IdentityMatrix();
  return inverse;
}

// The difference is taken in double and rounded to float once. At u = 0 the result is exactly a,
// which is why FovAt needs no separate case for a held key.
float Lerp(float a, float b, double u) { return static_cast<float>(a + (static_cast<double>(b) - a) * u); }

Point3 Lerp(const Point3& a, const Point3& b, double u) {
  return {Lerp(a.x, b.x, u), Lerp(a.y, b.y, u), Lerp(a.z, b.z, u)};
}

// Blends element by element, so the result of two rotations is in general not a rotation. Halfway
// between the identity and a matrix with x and y negated, the first two rows are zero and no
// inverse exists.
Matrix3 Lerp(const Matrix3& a, const Matrix3& b, double u) {
  Matrix3 r;
  for (int row = 0; row < 4; ++row) r[row] = Lerp(a[row], b[row], u);
  return r;
}

// The keys around a frame: the same key twice when the frame is at or outside an end.
template <class Key>
struct Span {
  // Both pointers reach into the caller's key list and hold only while that list is unchanged.
  // Equal pointers mean the key is held as it stands; otherwise u is the fraction of the way from
  // a to b.
  const Key* a;
  const Key* b;
  double u;
};

// Needs a list that is not empty and is sorted by frame without duplicates, as SortKeys leaves it.
// Callers test for an empty list first, because front() and back() have no meaning there.
template <class Key>
Span<Key> Around(const std::vector<Key>& keys, double frame) {
  // Written so that a NaN frame takes the first key.
  if (!(frame > keys.front().frame)) return {&keys.front(), &keys.front(), 0};
  if (!(frame < keys.back().frame)) return {&keys.back(), &keys.back(), 0};
  // Finds the first key strictly after the frame. The two returns above ensure that it is neither
  // the first key nor the end of the list, so stepping back by one is valid.
  auto hi = std::upper_bound(keys.begin(), keys.end(), frame, [](double f, const Key& k) { return f < k.frame; });
  auto lo = hi - 1;
  // The divisor is above 0 because no two keys share a frame. With keys at 0, 10 and 20, frame 15
  // gives the pair 10 and 20 with u = 0.5, and frame 10 gives the same pair with u = 0.
  return {&*lo, &*hi, (frame - lo->frame) / (hi->frame - lo->frame)};
}

// Rounds to the nearest tick: at 160 ticks per frame, frame 0.5 is tick 80 and frame 2.001 is tick
// 320. A NaN fails the first comparison below and becomes the lowest usable tick.
TimeValue Ticks(double frame, int ticksPerFrame) {
  const double t = std::round(frame * ticksPerFrame);
  // The ends of a TimeValue mean "forever" to the host; stay inside them.
  if (!(t > TIME_NegInfinity + 1.0)) return t > 0 ? TIME_PosInfinity - 1 : TIME_NegInfinity + 1;
  if (!(t < TIME_PosInfinity - 1.0)) return TIME_PosInfinity - 1;
  return static_cast<TimeValue>(t);
}

// The sum is formed in long long, so adding near either end cannot overflow before it is clamped
// to the same limits that Ticks keeps.
TimeValue AddTicks(TimeValue t, int d) {
  const long long r = static_cast<long long>(t) + d;
  return static_cast<TimeValue>(std::clamp<long long>(r, TIME_NegInfinity + 1LL, TIME_PosInfinity - 1LL));
}

// A scene made in code may carry no rate; the host's own default then stands in.
int TicksPerFrame(const Scene& scene) { return scene.ticksPerFrame >= 1 ? scene.ticksPerFrame : 160; }

// ---- reading ----

std::string Member(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
// Together with Member this builds the paths shown in messages, such as nodes[2].keys[0].frame.
std::string Item(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

// Returns false in every case, so a reader can set the message and leave in one statement. An
// empty path stands for the top of the document and adds no prefix.
bool Fail(std::string& why, const std::string& path, const std::string& fault) {
  why = path.empty() ? fault : path + ": " + fault;
  return false;
}

// The counter is raised before it is compared, so it equals the list size exactly at the final
// word. The words a, b, c with "or" become "a", "b" or "c", each in its quotes.
std::string Quoted(std::initializer_list<const char*> words, const char* last) {
  std::string s;
  std::size_t i = 0;
  for (const char* w : words) {
    if (i++) s += i == words.size() ? std::string(" ") + last + " " : ", ";
    s += std::string("\"") + w + "\"";
  }
  return s;
}

bool IsObject(const json& v, const std::string& path, std::string& why) {
  return v.is_object() || Fail(why, path, "expected an object {...}");
}

// A misspelt member would otherwise be ignored and its default used without a word.
template <class Names>
bool OnlyKnownIn(const json& object, const std::string& path, const Names& known, std::string& why) {
  for (const auto& item : object.items()) {
    // Named, not bound: clang 14 lets no lambda capture a structured binding.
    const std::string key = item.key();
    if (std::any_of(known.begin(), known.end(), [&](const auto& k) { return key == k; })) continue;
    std::string list;
    for (const auto& k : known) list += (list.empty() ? "" : ", ") + std::string(k);
    return Fail(why, Member(path, key), "unknown member (known here: " + list + ")");
  }
  return true;
}
// A braced list cannot be deduced as a template argument, so this overload gives it a type.
// ReadKeys calls the template directly because it builds its list at run time.
bool OnlyKnown(const json& object, const std::string& path, std::initializer_list<const char*> known,
               std::string& why) {
  return OnlyKnownIn(object, path, known, why);
}

// A member set to null counts as present. It then reaches its reader and is refused there instead
// of quietly taking the default.
bool Has(const json& object, const char* key) { return object.contains(key); }

// The base of the numeric readers. A wrong type, a non-finite value and a value refused by ok all
// give the same message, and out changes only on success.
template <class Ok>
bool ReadNumber(const json& v, const std::string& path, const char* expected, Ok ok, double& out, std::string& why) {
  if (v.is_number()) {
    const double d = v.get<double>();
    // Finiteness is tested apart from ok because open-ended conditions such as Positive would
    // accept infinity.
    if (std::isfinite(d) && ok(d)) {
      out = d;
      return true;
    }
  }
  return Fail(why, path, std::string("expected ") + expected);
}

bool ReadFloat(const json& v, const std::string& path, const char* expected, bool (*ok)(double), float& out,
               std::string& why) {
  double d = 0;
  if (!ReadNumber(v, path, expected, ok, d, why)) return false;
  out = static_cast<float>(d);
  return true;
}

// Goes by value and not by spelling: 5.0 is accepted as 5, and 5.5 is refused. The range is
// checked before the cast, so lo and hi must themselves fit in an int, as they do for the callers
// here.
bool ReadInt(const json& v, const std::string& path, long long lo, long long hi, int& out, std::string& why) {
  double d = 0;
  const std::string expected = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  auto ok = [&](double x) { return x == std::floor(x) && x >= lo && x <= hi; };
  if (!ReadNumber(v, path, expected.c_str(), ok, d, why)) return false;
  out = static_cast<int>(d);
  return true;
}

bool ReadBool(const json& v, const std::string& path, bool& out, std::string& why) {
  if (!v.is_boolean()) return Fail(why, path, "expected true or false");
  out = v.get<bool>();
  return true;
}

// Fractions are allowed, so a key may sit at frame 2.5; the scene's own frame range is read with
// ReadInt instead.
bool ReadFrame(const json& v, const std::string& path, double& out, std::string& why) {
  return ReadNumber(
      v, path, "a frame number from -1000000 to 1000000", [](double f) { return std::fabs(f) <= kMaxFrame; }, out, why);
}

// The expected text is appended to "three numbers", so it carries its own leading space or is
// empty. A bad component is reported under the path of the whole triple.
bool ReadTriple(const json& v, const std::string& path, const char* expected, bool (*ok)(double), Point3& out,
                std::string& why) {
  const std::string text = std::string("three numbers") + expected;
  if (!v.is_array() || v.size() != 3) return Fail(why, path, "expected " + text);
  // Collected in a local, so a fault in the third number does not leave out half changed.
  Point3 p;
  for (int i = 0; i < 3; ++i) {
    double d = 0;
    if (!ReadNumber(v[i], path, text.c_str(), ok, d, why)) return false;
    p[i] = static_cast<float>(d);
  }
  out = p;
  return true;
}

// Conditions for the numeric readers, which take them as plain function pointers. NonNegative and
// Unit include their end values; Positive leaves out 0.
bool Any(double) { return true; }
bool Positive(double x) { return x > 0; }
bool NonNegative(double x) { return x >= 0; }
bool Unit(double x) { return x >= 0 && x <= 1; }

// Checks shape and numbers, not whether the matrix can be inverted. ReadCameraPlacement adds that
// test for cameras; a node's matrix is taken as given.
bool ReadMatrix(const json& v, const std::string& path, Matrix3& out, std::string& why) {
  constexpr const char* kText = "four rows of three numbers: the three axes, then the translation";
  if (!v.is_array() || v.size() != 4) return Fail(why, path, std::string("expected ") + kText);
  Matrix3 m;
  for (int row = 0; row < 4; ++row)
    if (!ReadTriple(v[row], Item(path, row), "", Any, m[row], why)) return false;
  out = m;
  return true;
}

// An index into words, for a string member that names one of them.
bool ReadChoice(const json& v, const std::string& path, std::initializer_list<const char*> words, int& out,
                std::string& why) {
  // Callers depend on the order of their word list, since the result is a position in it. A value
  // that is not a string skips the loop and gets the same message as an unknown word.
  int i = 0;
  if (v.is_string())
    for (const char* w : words) {
      if (v.get<std::string>() == w) {
        out = i;
        return true;
      }
      ++i;
    }
  return Fail(why, path, "expected " + Quoted(words, "or"));
}

bool ReadFov(const json& v, const std::string& path, float& radians, std::string& why) {
  double degrees = 0;
  if (!ReadNumber(
          v, path, "a field of view in degrees, above 0 and below 180", [](double d) { return d > 0 && d < 180; },
          degrees, why))
    return false;
  // From here on the field of view is in radians: 90 in the file is stored as about 1.5708.
  radians = static_cast<float>(degrees * kDegrees);
  return true;
}

// Keys sorted by frame; two at one frame would leave nothing to interpolate between.
template <class Key>
bool SortKeys(std::vector<Key>& keys, const std::string& path, std::string& why) {
  // Around searches by bisection and divides by the gap between neighbouring frames, so it depends
  // on both the order and the uniqueness set up here. The file may list its keys in any order.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.frame < b.frame; });
  // After sorting, equal frames are neighbours, so comparing each key with the one before it finds
  // every duplicate.
  for (std::size_t i = 1; i < keys.size(); ++i)
    if (keys[i].frame == keys[i - 1].frame) {
      char text[64];
      std::snprintf(text, sizeof text, "two keys at frame %g", keys[i].frame);
      return Fail(why, path, text);
    }
  return true;
}

// Position/target/up or worldToCamera from a camera or a camera key; placed tells whether
// either was there.
bool ReadCameraPlacement(const json& o, const std::string& path, CameraKey& key, bool& placed, std::string& why) {
  // Any one of the three marks a look-at camera, so a lone up is reported as lacking position and
  // target instead of being ignored.
  const bool lookAt = Has(o, "position") || Has(o, "target") || Has(o, "up");
  placed = lookAt || Has(o, "worldToCamera");
  if (lookAt && Has(o, "worldToCamera"))
    return Fail(why, path, "give either position, target and up, or worldToCamera, not both");
  if (Has(o, "worldToCamera")) {
    const std::string at = Member(path, "worldToCamera");
    // The inverse is computed only to learn whether one exists and is then dropped; FillRenderInfo
    // inverts the matrix again for the frame it needs.
    Matrix3 inverse;
    if (!ReadMatrix(o["worldToCamera"], at, key.worldToCam, why)) return false;
    if (!AffineInverse(key.worldToCam, inverse)) return Fail(why, at, "the three axes are degenerate (no inverse)");
    return true;
  }
  // No placement is not a fault at this level. The key keeps its defaults, and the caller decides
  // through placed whether that is acceptable.
  if (!lookAt) return true;
  if (!Has(o, "position") || !Has(o, "target"))
    return Fail(why, path, "a look-at camera needs both position and target");
  if (!ReadTriple(o["position"], Member(path, "position"), "", Any, key.position, why) ||
      !ReadTriple(o["target"], Member(path, "target"), "", Any, key.target, why))
    return false;
  // Without up, the key's default up stays in force and goes into the LookAt check below.
  if (Has(o, "up") && !ReadTriple(o["up"], Member(path, "up"), "", Any, key.up, why)) return false;
  if (const char* fault = LookAt(key.position, key.target, key.up, key.worldToCam)) return Fail(why, path, fault);
  // Set once the matrix has been built, so a key marked lookAt has both usable position, target
  // and up and a matching worldToCam. CameraAt relies on having both.
  key.lookAt = true;
  return true;
}

// The "keys" list of a camera or node: refused beside a placement of its own; each key an object
// of the placement members, the extra ones and its frame, handed to read(key, path, frame).
template <class Read>
bool ReadKeys(const json& o, const std::string& path, std::initializer_list<const char*> placement,
              std::initializer_list<const char*> extra, std::string& why, Read read) {
  // Callers must have seen that keys is present, because indexing a const json object with a
  // missing member is not allowed. The placement list does double duty: these members are refused
  // beside keys but accepted inside each key.
  for (const char* k : placement)
    if (Has(o, k)) return Fail(why, Member(path, k), "give either keys or one placement, not both");
  const std::string keysPath = Member(path, "keys");
  const json& list = o["keys"];
  if (!list.is_array()) return Fail(why, keysPath, "expected a list of keys [...]");
  // Lists frame first, then the extra members, then the placement ones; an unknown member's
  // message shows them in this order.
  std::vector<std::string> known = {"frame"};
  known.insert(known.end(), extra.begin(), extra.end());
  known.insert(known.end(), placement.begin(), placement.end());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = Item(keysPath, i);
    const json& k = list[i];
    if (!IsObject(k, at, why) || !OnlyKnownIn(k, at, known, why)) return false;
    if (!Has(k, "frame")) return Fail(why, at, "a key needs a frame");
    double frame = 0;
    // The frame is checked before read runs, so the callback can store it as it is. Keys arrive in
    // file order, and the caller sorts them afterwards.
    if (!ReadFrame(k["frame"], Member(at, "frame"), frame, why) || !read(k, at, frame)) return false;
  }
  return true;
}

bool ReadCamera(const json& o, const std::string& path, std::vector<CameraKey>& keys, std::string& why) {
  if (!IsObject(o, path, why) || !OnlyKnown(o, path, {"fov", "keys", "position", "target", "up", "worldToCamera"}, why))
    return false;
  // Keys without their own fov take the camera's.
  float fov = CameraKey{}.fov;
  const bool hasFov = Has(o, "fov");
  if (hasFov && !ReadFov(o["fov"], Member(path, "fov"), fov, why)) return false;
  if (!Has(o, "keys")) {
    CameraKey key;
    bool placed = false;
    if (!ReadCameraPlacement(o, path, key, placed, why)) return false;
    // A camera without keys becomes a single key, which Around holds for every frame. With neither
    // a placement nor a fov nothing is added, and the empty list makes CameraAt and FovAt use
    // their defaults.
    key.fov = fov;
    if (placed || hasFov) keys.push_back(key);
    return true;
  }
  const bool ok = ReadKeys(o, path, {"position", "target", "up", "worldToCamera"}, {"fov"}, why,
                           [&](const json& k, const std::string& at, double frame) {
                             CameraKey key;
                             key.frame = frame;
                             bool placed = false;
                             if (!ReadCameraPlacement(k, at, key, placed, why)) return false;
                             if (!placed)
                               return Fail(why, at, "a camera key needs position and target, or worldToCamera");
                             // The key's own fov replaces the camera's when given. With 45 on the
                             // camera and 60 on the first of two keys, the keys get 60 and 45; the
                             // second does not carry on the 60.
                             key.fov = fov;
                             if (Has(k, "fov") && !ReadFov(k["fov"], Member(at, "fov"), key.fov, why)) return false;
                             keys.push_back(key);
                             return true;
                           });
  if (!ok) return false;
  // An empty keys list adds nothing, so a fov written beside it would be lost without this one
  // default key to carry it.
  if (keys.empty() && hasFov) {
    CameraKey key;
    key.fov = fov;
    keys.push_back(key);
  }
  return SortKeys(keys, Member(path, "keys"), why);
}

// Rows of the rotations for row vectors (p * R), right-handed.
Matrix3 RotationX(double a) {
  // Only two rows are set in each of these rotations; the remaining axis comes from a default
  // Matrix3 being the identity. A quarter turn takes y to z here, z to x in RotationY and x to y
  // in RotationZ.
  Matrix3 r;
  const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  r.SetRow(1, {0, c, s});
  r.SetRow(2, {0, -s, c});
  return r;
}

Matrix3 RotationY(double a) {
  Matrix3 r;
  const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  // The minus sign sits in the first row here and in the second of the two rows in the other
  // rotations. That keeps all three turning the same way; moving it would reverse this one.
  r.SetRow(0, {c, 0, -s});
  r.SetRow(2, {s, 0, c});
  return r;
}

Matrix3 RotationZ(double a) {
  Matrix3 r;
  const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  r.SetRow(0, {c, s, 0});
  r.SetRow(1, {-s, c, 0});
  return r;
}

// Position/rotation/scale or matrix from a node or a node key.
bool ReadNodePlacement(const json& o, const std::string& path, Matrix3& tm, bool& placed, std::string& why) {
  const bool parts = Has(o, "position") || Has(o, "rotation") || Has(o, "scale");
  placed = parts || Has(o, "matrix");
  if (parts && Has(o, "matrix"))
    return Fail(why, Member(path, "matrix"), "give either matrix or position, rotation and scale, not both");
  if (Has(o, "matrix")) return ReadMatrix(o["matrix"], Member(path, "matrix"), tm, why);
  // Parts left out take these starting values and are not inherited from another key, so each key
  // describes its whole transform.
  Point3 position, rotation, scale{1, 1, 1};
  if (Has(o, "position") && !ReadTriple(o["position"], Member(path, "position"), "", Any, position, why)) return false;
  if (Has(o, "rotation") &&
      !ReadTriple(o["rotation"], Member(path, "rotation"), " (degrees about x, y and z)", Any, rotation, why))
    return false;
  if (Has(o, "scale")) {
    const json& s = o["scale"];
    const std::string at = Member(path, "scale");
    // One number scales all axes alike: 2 becomes (2,2,2). Zero and negative values are refused in
    // both forms.
    if (s.is_number()) {
      float k = 1;
      if (!ReadFloat(s, at, "a number above 0, or three such numbers", Positive, k, why)) return false;
      scale = {k, k, k};
    } else if (!ReadTriple(s, at, " above 0 (or one such number)", Positive, scale, why)) {
      return false;
    }
  }
  Matrix3 s;
  s.SetRow(0, {scale.x, 0, 0});
  s.SetRow(1, {0, scale.y, 0});
  s.SetRow(2, {0, 0, scale.z});
  // Scaled in the node's own space, then turned about x, then y, then z, then moved.
  tm = s * RotationX(rotation.x * kDegrees) * RotationY(rotation.y * kDegrees) * RotationZ(rotation.z * kDegrees);
  // Set after the product, so the position is neither scaled nor turned. With scale 2, rotation 90
  // about z and position (5,0,0), the point (1,0,0) goes to (2,0,0), then (0,2,0), then (5,2,0).
  tm.SetTrans(position);
  return true;
}

bool ReadShape(const json& o, const std::string& path, Shape& shape, std::string& why) {
  if (!IsObject(o, path, why) || !OnlyKnown(o, path, {"type", "radius", "size", "emission", "materialId"}, why))
    return false;
  if (!Has(o, "type")) return Fail(why, path, "a shape needs a type (\"sphere\", \"box\" or \"plane\")");
  int type = 0;
  if (!ReadChoice(o["type"], Member(path, "type"), {"sphere", "box", "plane"}, type, why)) return false;
  // Follows the order of the words passed to ReadChoice above, so the two must be changed
  // together. The kind is settled first because the radius and size checks below depend on it.
  shape.kind = type == 0 ? ShapeKind::Sphere : type == 1 ? ShapeKind::Box : ShapeKind::Plane;
  if (Has(o, "radius")) {
    if (shape.kind != ShapeKind::Sphere) return Fail(why, Member(path, "radius"), "only a sphere has a radius");
    if (!ReadFloat(o["radius"], Member(path, "radius"), "a radius above 0", Positive, shape.radius, why)) return false;
  }
  if (Has(o, "size")) {
    if (shape.kind != ShapeKind::Box) return Fail(why, Member(path, "size"), "only a box has a size");
    Point3 size;
    if (!ReadTriple(o["size"], Member(path, "size"), " above 0 (edge lengths)", Positive, size, why)) return false;
    // The file gives full edge lengths and the shape keeps halves: a size of (2,4,6) is stored as
    // (1,2,3).
    shape.halfSize = size * 0.5f;
  }
  if (Has(o, "emission") &&
      !ReadFloat(o["emission"], Member(path, "emission"), "a number from 0 up", NonNegative, shape.emission, why))
    return false;
  return !Has(o, "materialId") || ReadInt(o["materialId"], Member(path, "materialId"), 0, 255, shape.materialId, why);
}

bool ReadNode(const json& o, const std::string& path, std::size_t index, SceneNode& node, std::string& why) {
  if (!IsObject(o, path, why) ||
      !OnlyKnown(o, path,
                 {"name", "kind", "color", "objectId", "shape", "position", "rotation", "scale", "matrix", "keys"},
                 why))
    return false;
  if (Has(o, "name")) {
    if (!o["name"].is_string()) return Fail(why, Member(path, "name"), "expected a text \"...\"");
    node.name = o["name"].get<std::string>();
  }
  // Index of "helper" in the word list below, so a node without a kind is a helper.
  int kind = 2;
  if (Has(o, "kind") && !ReadChoice(o["kind"], Member(path, "kind"), {"light", "geometry", "helper"}, kind, why))
    return false;
  node.kind = kind == 0 ? NodeKind::Light : kind == 1 ? NodeKind::Geometry : NodeKind::Helper;
  if (Has(o, "color") && !ReadTriple(o["color"], Member(path, "color"), " from 0 to 1", Unit, node.colour, why))
    return false;
  // Ids are 16-bit in the G-buffer, and 0 there means no object.
  node.objectId = static_cast<int>(std::min<std::size_t>(index + 1, 65535));
  // The default set just above is the list position plus one: the first node gets 1, and from the
  // 65535th on all get 65535. A written id replaces it, and ids are not compared between nodes, so
  // several nodes can share one.
  if (Has(o, "objectId") && !ReadInt(o["objectId"], Member(path, "objectId"), 1, 65535, node.objectId, why))
    return false;
  if (Has(o, "shape") && !ReadShape(o["shape"], Member(path, "shape"), node.shape, why)) return false;
  if (!Has(o, "keys")) {
    NodeKey key;
    bool placed = false;
    if (!ReadNodePlacement(o, path, key.tm, placed, why)) return false;
    // A node with no placement keeps an empty key list, which NodeAt answers with the default
    // matrix and PopulateHost leaves to the host.
    if (placed) node.keys.push_back(key);
    return true;
  }
  const bool ok = ReadKeys(o, path, {"position", "rotation", "scale", "matrix"}, {}, why,
                           [&](const json& k, const std::string& at, double frame) {
                             NodeKey key;
                             key.frame = frame;
                             // Filled in but not consulted, unlike in ReadCamera: a node key with
                             // just a frame is accepted and takes the starting values of
                             // ReadNodePlacement.
                             bool placed = false;
                             if (!ReadNodePlacement(k, at, key.tm, placed, why)) return false;
                             node.keys.push_back(key);
                             return true;
                           });
  if (!ok) return false;
  return SortKeys(node.keys, Member(path, "keys"), why);
}

// Members that are absent leave the scene's defaults alone. A fault can leave the scene partly
// filled, so the caller passes a scratch one.
bool ReadScene(const json& o, Scene& scene, std::string& why) {
  if (!o.is_object()) return Fail(why, "", "expected a JSON object {...} at the top");
  if (!OnlyKnown(o, "",
                 {"fps", "ticksPerFrame", "fieldRender", "firstField", "width", "height", "pixelAspect", "frames",
                  "background", "ambient", "camera", "nodes"},
                 why))
    return false;
  if (Has(o, "fps") && !ReadNumber(o["fps"], "fps", "a number above 0", Positive, scene.fps, why)) return false;
  if (Has(o, "ticksPerFrame") &&
      !ReadInt(o["ticksPerFrame"], "ticksPerFrame", 1, kMaxTicksPerFrame, scene.ticksPerFrame, why))
    return false;
  if (Has(o, "fieldRender") && !ReadBool(o["fieldRender"], "fieldRender", scene.fieldRender, why)) return false;
  if (Has(o, "firstField")) {
    int odd = 0;
    if (!ReadChoice(o["firstField"], "firstField", {"even", "odd"}, odd, why)) return false;
    // ReadChoice gives 0 for "even" and 1 for "odd", the order of its list.
    scene.oddFirst = odd == 1;
  }
  if (Has(o, "width") && !ReadInt(o["width"], "width", 1, kMaxImageSide, scene.width, why)) return false;
  if (Has(o, "height") && !ReadInt(o["height"], "height", 1, kMaxImageSide, scene.height, why)) return false;
  if (Has(o, "pixelAspect") && !ReadFloat(o["pixelAspect"], "pixelAspect", "a number above 0 (pixel width / height)",
                                          Positive, scene.pixelAspect, why))
    return false;
  if (Has(o, "frames")) {
    const json& f = o["frames"];
    const int limit = static_cast<int>(kMaxFrame);
    if (!f.is_array() || f.size() != 2) return Fail(why, "frames", "expected [first, last]");
    if (!ReadInt(f[0], "frames[0]", -limit, limit, scene.firstFrame, why) ||
        !ReadInt(f[1], "frames[1]", -limit, limit, scene.lastFrame, why))
      return false;
    // Equal ends are accepted, so [5, 5] is a range of one frame.
    if (scene.firstFrame > scene.lastFrame) return Fail(why, "frames", "the first frame comes after the last");
  }
  if (Has(o, "background") &&
      !ReadTriple(o["background"], "background", " from 0 up", NonNegative, scene.background, why))
    return false;
  // Records presence, not value, so a background written as black can be told from none at all.
  scene.backgroundGiven = Has(o, "background");
  if (Has(o, "ambient") && !ReadTriple(o["ambient"], "ambient", " from 0 up", NonNegative, scene.ambient, why))
    return false;
  if (Has(o, "camera") && !ReadCamera(o["camera"], "camera", scene.camera, why)) return false;
  if (Has(o, "nodes")) {
    const json& list = o["nodes"];
    if (!list.is_array()) return Fail(why, "nodes", "expected a list of nodes [...]");
    for (std::size_t i = 0; i < list.size(); ++i) {
      SceneNode node;
      // The index goes in twice: inside the path for messages, and as a number for the node's
      // default object id.
      if (!ReadNode(list[i], Item("nodes", i), i, node, why)) return false;
      scene.nodes.push_back(std::move(node));
    }
  }
  return true;
}

// The parser keeps the last of two equal members silently; this notes the first repeat with
// its path so a pasted-twice member is reported like a misspelt one.
class RepeatFinder {
 public:
  // Called by the parser for each event in document order. The levels_ stack mirrors the objects
  // and arrays open at that moment, which is what lets a repeat be reported with its full path.
  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        levels_.push_back(Level{true, {}, {}, 0});
        break;
      case json::parse_event_t::array_start:
        levels_.push_back(Level{false, {}, {}, 0});
        break;
      case json::parse_event_t::key: {
        Level& top = levels_.back();
        top.key = parsed.get<std::string>();
        // insert reports false when this object already held the key. Each open object has its own
        // set, so the same name in two different nodes is no repeat. Path is taken after top.key
        // is set, so it ends in the repeated member, as in nodes[1].name.
        if (!top.keys.insert(top.key).second && fault_.empty()) fault_ = Path() + ": given twice";
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // Closing a container removes its level and then falls through, because the container is
        // itself an element of whatever encloses it and must be counted there.
        if (!levels_.empty()) levels_.pop_back();
        [[fallthrough]];
      case json::parse_event_t::value:
        // Counts finished elements, so it is also the index of the next one: once the first object
        // in nodes has closed, it is 1 and a repeat in the second reports nodes[1]. Parents that
        // are objects are located by key instead.
        if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
        break;
    }
    // True tells the parser to keep the value; this class watches and filters nothing.
    return true;
  }
  const std::string& Fault() const { return fault_; }

 private:
  // One open object or array. An object uses keys and key, an array uses index.
  struct Level {
    bool object;
    std::set<std::string> keys;
    std::string key;
    std::size_t index = 0;
  };
  // Joins the levels from the outermost inwards, using the current key or index of each.
  std::string Path() const {
    std::string p;
    for (const Level& l : levels_) p = l.object ? Member(p, l.key) : Item(p, l.index);
    return p;
  }
  std::vector<Level> levels_;
  std::string fault_;
};

}  // namespace

bool ParseScene(const std::string& text, Scene& scene, std::string& why) {
  try {
    RepeatFinder repeats;
    // The callback is copied into the parser; it reports through this pointer.
    RepeatFinder* finder = &repeats;
    const json doc = json::parse(
        text, [finder](int depth, json::parse_event_t event, json& parsed) { return (*finder)(depth, event, parsed); });
    // Checked before the members are read, since by now the document holds just one of the
    // repeated values and ReadScene could not notice.
    if (!repeats.Fault().empty()) return Fail(why, "", repeats.Fault());
    // Reading goes into a fresh scene that is moved out on success, so a failed parse leaves the
    // caller's scene as it was and no values carry over from an earlier one.
    Scene read;
    if (!ReadScene(doc, read, why)) return false;
    scene = std::move(read);
    return true;
  } catch (const json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep line and column.
    std::string what = e.what();
    // The tag is cut off only when the message starts with the library's prefix, so a "] "
    // elsewhere in the text does no harm.
    const std::size_t tag = what.find("] ");
    if (what.rfind("[json.exception.", 0) == 0 && tag != std::string::npos) what.erase(0, tag + 2);
    return Fail(why, "", "not valid JSON: " + what);
  } catch (const std::exception& e) {
    // Covers what is not a JSON error, such as running out of memory, so these failures are also
    // reported through why.
    return Fail(why, "", std::string("cannot be read: ") + e.what());
  }
}

bool LoadScene(const std::string& path, Scene& scene, std::string& why) {
  std::string text;
  try {
    // Opened in binary so that the bytes reach the parser without newline translation on Windows.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Fail(why, path, std::string("cannot open the scene file: ") + std::strerror(errno));
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, so the stream is asked which it
    // was. errno is copied before fclose, which may change it.
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) return Fail(why, path, std::string("cannot read the scene file: ") + std::strerror(error));
  } catch (const std::exception& e) {
    return Fail(why, path, std::string("cannot read the scene file: ") + e.what());
  }
  if (ParseScene(text, scene, why)) return true;
  // ParseScene names the place inside the document; the file is put in front of it, giving the
  // form "file: nodes[2].kind: expected ...".
  why = path + ": " + why;
  return false;
}

Matrix3 CameraAt(const Scene& scene, double frame) {
  if (scene.camera.empty()) return Matrix3();
  const Span<CameraKey> s = Around(scene.camera, frame);
  // At or outside the end keys the stored matrix is returned unchanged, so the camera holds still
  // there.
  if (s.a == s.b) return s.a->worldToCam;
  // Blending position, target and up and building the matrix anew keeps the axes perpendicular and
  // of unit length, which blending the matrices would not. It needs look-at data on both sides; a
  // pair with a worldToCamera key uses the blend at the end.
  if (s.a->lookAt && s.b->lookAt) {
    Matrix3 m;
    // Between two good keys the camera can still pass through a degenerate pose (up swinging
    // through the view direction); the matrices in between then stand in.
    if (!LookAt(Lerp(s.a->position, s.b->position, s.u), Lerp(s.a->target, s.b->target, s.u),
                Lerp(s.a->up, s.b->up, s.u), m))
      return m;
  }
  return Lerp(s.a->worldToCam, s.b->worldToCam, s.u);
}

float FovAt(const Scene& scene, double frame) {
  if (scene.camera.empty()) return CameraKey{}.fov;
  const Span<CameraKey> s = Around(scene.camera, frame);
  // In radians, and interpolated linearly in the angle whatever kind of keys the camera has.
  return Lerp(s.a->fov, s.b->fov, s.u);
}

// Between keys the matrices are blended directly, so a turning node shrinks on the way: halfway
// from 0 to 90 degrees about z, the x axis is (0.5, 0.5, 0), about 0.71 long.
Matrix3 NodeAt(const SceneNode& node, double frame) {
  if (node.keys.empty()) return Matrix3();
  const Span<NodeKey> s = Around(node.keys, frame);
  return s.a == s.b ? s.a->tm : Lerp(s.a->tm, s.b->tm, s.u);
}

void PopulateHost(const Scene& scene, Interface& host, int firstFrame, int lastFrame) {
  const int tpf = TicksPerFrame(scene);
  if (firstFrame > lastFrame) std::swap(firstFrame, lastFrame);
  // The host gets the same rate that the tick values below are computed with; a different one
  // would put every sample at the wrong frame.
  SetTicksPerFrame(tpf);
  SetAnimRange(Interval(Ticks(firstFrame, tpf), Ticks(lastFrame, tpf)));
  host.ClearScene();
  for (const SceneNode& node : scene.nodes) {
    INode* n = host.CreateNode(node.name.c_str(), node.kind);
    n->SetColor(node.colour);
    if (node.keys.empty()) continue;  // the host's default is the identity too
    // Every key, so the host's linear interpolation follows NodeAt's even between frames; and
    // every frame and half frame (where the second field looks) so that those match exactly
    // even where a fractional key's tick was rounded. Outside the keys the node holds, so the
    // frames there need no samples of their own.
    std::vector<std::pair<TimeValue, double>> samples;
    for (const NodeKey& k : node.keys) samples.push_back({Ticks(k.frame, tpf), k.frame});
    // Rounded outwards to whole frames and cut to the requested range: keys from 2.5 to 7.2 in a
    // range of 0 to 100 give frames 2 to 8. If the keys lie wholly outside the range, from can
    // exceed to, and the key samples alone remain.
    const double from = std::max<double>(firstFrame, std::floor(node.keys.front().frame));
    const double to = std::min<double>(lastFrame, std::ceil(node.keys.back().frame));
    for (double f = from; f <= to; ++f) {
      const TimeValue t = Ticks(f, tpf);
      samples.push_back({t, f});
      // The half frame uses the same whole-number halving as FillRenderInfo, so the ticks agree
      // even for an odd rate: 5 ticks per frame puts both 2 ticks on. The transform is still taken
      // at exactly f + 0.5.
      samples.push_back({AddTicks(t, tpf / 2), f + 0.5});
    }
    // Frame samples go after keys at the same tick, and win: their times are exact.
    std::stable_sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Passes on the last sample of each run of equal ticks. At 160 ticks per frame, a key at 2.001
    // rounds to tick 320 like frame 2, and the sample for frame 2 is the one set.
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (i + 1 == samples.size() || samples[i + 1].first != samples[i].first)
        n->SetNodeTM(samples[i].first, NodeAt(node, samples[i].second));
  }
}

// The image size and pixel aspect come from the caller and not from the scene, so a render can
// differ from the size the scene file names.
void FillRenderInfo(const Scene& scene, int frame, int width, int height, float pixelAspect, RenderInfo& ri) {
  const int tpf = TicksPerFrame(scene);
  ri.fieldRender = scene.fieldRender ? 1 : 0;
  ri.fieldOdd = scene.oddFirst ? 1 : 0;
  // The second time and camera are half a frame on even without fields, so a filter that
  // reads them (to follow motion between the two) sees the same values either way.
  ri.renderTime[0] = Ticks(frame, tpf);
  ri.renderTime[1] = AddTicks(ri.renderTime[0], tpf / 2);
  ri.worldToCam[0] = CameraAt(scene, frame);
  ri.worldToCam[1] = CameraAt(scene, frame + 0.5);
  // Inverted from the matrices just stored, so they must be filled first. Index 0 is the frame
  // itself and index 1 the half frame after it, in all three arrays.
  ri.camToWorld[0] = InverseOrIdentity(ri.worldToCam[0]);
  ri.camToWorld[1] = InverseOrIdentity(ri.worldToCam[1]);
  // There is one projection for both times, taken from the field of view at the whole frame, even
  // when the fov is animated.
  ri.SetPerspective(FovAt(scene, frame), width, height, pixelAspect);
}

}  // namespace cli
