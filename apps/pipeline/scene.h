#pragma once
// The scene file (--scene, and the input of `kelvo sample`): frame rate, the camera per frame,
// field rendering, and named nodes with their kind, colour, transform keys and, for the sample
// renderer, an analytic shape. docs/scene.md describes the JSON.
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/interface.h"
#include "host/types.h"

namespace cli {

// A camera key. Keys given as position, target and up are turned into a matrix when read;
// between keys the camera is interpolated (see CameraAt), outside them held.
struct CameraKey {
  double frame = 0;
  Matrix3 worldToCam;      // camera looks down -z, y up
  float fov = 0.8575560f;  // horizontal field of view in radians (about 49.1 degrees)
  bool lookAt = false;     // given as position/target/up: interpolate those, not the matrix
  Point3 position, target, up{0, 1, 0};
};

enum class ShapeKind { None, Sphere, Box, Plane };

// What the sample renderer draws for a node; the node's transform places it.
struct Shape {
  ShapeKind kind = ShapeKind::None;
  float radius = 1;          // sphere
  Point3 halfSize{1, 1, 1};  // box, in the node's space
  // Plane: the node's local xz plane (normal +y), unbounded.
  float emission = 0;  // added light: colour * emission (above 1 makes float colour above 1)
  int materialId = 0;
};

struct NodeKey {
  double frame = 0;
  Matrix3 tm;  // node to world
};

struct SceneNode {
  std::string name;
  NodeKind kind = NodeKind::Helper;
  Point3 colour{1, 1, 1};     // a light's colour, or a geometry's diffuse colour, 0..1
  std::vector<NodeKey> keys;  // sorted by frame; none: identity
  int objectId = 0;           // written by the sample renderer; 0: the node's index + 1
  Shape shape;
};

struct Scene {
  double fps = 24;
  int ticksPerFrame = 160;
  bool fieldRender = false;
  bool oddFirst = false;          // the odd rows are the first field
  std::vector<CameraKey> camera;  // sorted by frame; none: a camera at the origin looking down -z
  std::vector<SceneNode> nodes;
  // Only the sample renderer reads these.
  int width = 320, height = 180;
  float pixelAspect = 1;
  Point3 background{0.02f, 0.02f, 0.03f};
  bool backgroundGiven = false;  // the file names a background (else the default above stands)
  Point3 ambient{0.15f, 0.15f, 0.15f};
  int firstFrame = 1, lastFrame = 1;
};

// Reads and checks a scene file; on failure false and why names the file and the fault.
bool LoadScene(const std::string& path, Scene& scene, std::string& why);
// The same from JSON text (the tests and the built-in default scene).
bool ParseScene(const std::string& text, Scene& scene, std::string& why);

// The camera at a (fractional) frame: matrix keys interpolated per element, look-at keys by
// position, target and up; the field of view linearly.
Matrix3 CameraAt(const Scene& scene, double frame);
float FovAt(const Scene& scene, double frame);
// A node's world transform at a frame, interpolated per element between keys.
Matrix3 NodeAt(const SceneNode& node, double frame);

// Sets the host's ticks per frame and fills its scene: every node with its colour and its
// transform at every key (and at every frame from first to last, so interpolation in the host
// matches NodeAt). Clears what the host held before.
void PopulateHost(const Scene& scene, Interface& host, int firstFrame, int lastFrame);
// Render information of one frame of a w x h image: fields, both field times (the second half
// a frame later), both cameras and their inverses, and the perspective projection.
void FillRenderInfo(const Scene& scene, int frame, int width, int height, float pixelAspect, RenderInfo& ri);

}  // namespace cli
