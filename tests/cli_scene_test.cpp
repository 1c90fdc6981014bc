// Scene files: reading the documented JSON, cameras and nodes between keys, the host's scene and
// the render information the filters see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "doc_blocks.h"
#include "host/anim_time.h"
#include "scene.h"

namespace {

using cli::Scene;
using nlohmann::json;

// Degrees to radians: the documents give angles in degrees, FovAt returns radians.
constexpr double kDeg = 3.14159265358979323846 / 180;

// An example of docs/scene.md, as the document holds it.
std::string DocExample(const char* heading) {
  // An example that is not found is reported here by its heading; the empty text is still
  // returned, and parsing it then fails as well.
  const std::string text = doc_blocks::Block(doc_blocks::ReadDoc(KELVO_DOCS "/scene.md"), heading, "json");
  EXPECT_FALSE(text.empty()) << "no example under \"" << heading << "\" in docs/scene.md";
  return text;
}

::testing::AssertionResult Near(const Point3& a, const Point3& b, float tol = 1e-4f) {
  // The tolerance bounds the distance between the points, not each coordinate, and a distance
  // equal to it passes. A NaN distance fails, because the comparison is false.
  if ((a - b).Length() <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

::testing::AssertionResult Near(const Matrix3& a, const Matrix3& b, float tol = 1e-4f) {
  // Rows 0 to 2 are the axes and row 3 is the translation, each held to the tolerance on its own.
  // The first row that differs ends the comparison and is named in the message.
  for (int row = 0; row < 4; ++row)
    if (auto r = Near(a[row], b[row], tol); !r) return r << " in row " << row;
  return ::testing::AssertionSuccess();
}

// A parse failure is reported but does not stop the test, as this function returns a value; the
// caller then goes on with the scene as ParseScene left it.
Scene Parsed(const std::string& text) {
  Scene scene;
  std::string why;
  EXPECT_TRUE(cli::ParseScene(text, scene, why)) << why;
  return scene;
}

Point3 P(float x, float y, float z) { return {x, y, z}; }

// Three plain numbers in braces make a JSON array, the form in which scene files hold a point.
json Vec(const Point3& p) { return {p.x, p.y, p.z}; }

TEST(SceneFile, DocumentedExampleReadsAsWritten) {
  const Scene s = Parsed(DocExample("## Every member"));
  EXPECT_EQ(s.fps, 24);
  EXPECT_EQ(s.ticksPerFrame, 160);
  EXPECT_FALSE(s.fieldRender);
  EXPECT_FALSE(s.oddFirst);
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 180);
  EXPECT_EQ(s.firstFrame, 1);
  EXPECT_EQ(s.lastFrame, 2);
  EXPECT_TRUE(Near(s.background, P(0.02f, 0.02f, 0.03f)));

  ASSERT_EQ(s.camera.size(), 2u);
  EXPECT_TRUE(s.camera[0].lookAt);
  EXPECT_NEAR(cli::FovAt(s, 1.5), 50 * kDeg, 1e-6);
  // The target lies straight ahead, at its distance.
  EXPECT_TRUE(Near(P(0, 1, 0) * cli::CameraAt(s, 1), P(0, 0, -std::sqrt(101.0f))));

  ASSERT_EQ(s.nodes.size(), 4u);
  const auto& sun = s.nodes[0];
  EXPECT_EQ(sun.name, "Sun");
  EXPECT_EQ(sun.kind, NodeKind::Light);
  EXPECT_TRUE(Near(sun.colour, P(1, 0.9f, 0.7f)));
  EXPECT_EQ(sun.objectId, 1);  // its place in the list
  // Frame 7 lies beyond the scene's last frame, 2; the light still has its place there.
  EXPECT_TRUE(Near(cli::NodeAt(sun, 7).GetTrans(), P(3, 4, -2)));

  const auto& ball = s.nodes[1];
  EXPECT_EQ(ball.kind, NodeKind::Geometry);
  // The ball is second in the list yet has id 1, the same as the sun, so an id need not follow the
  // list position and need not be unique.
  EXPECT_EQ(ball.objectId, 1);
  EXPECT_EQ(ball.shape.kind, cli::ShapeKind::Sphere);
  EXPECT_EQ(ball.shape.radius, 1);
  EXPECT_EQ(ball.shape.materialId, 1);
  EXPECT_TRUE(Near(cli::NodeAt(ball, 1.5).GetTrans(), P(0.1f, 1, 0)));

  EXPECT_EQ(s.nodes[2].shape.kind, cli::ShapeKind::Plane);
  EXPECT_EQ(s.nodes[2].shape.materialId, 2);
  // No keys at all is a valid state for a node; NodeAt then gives the identity matrix.
  EXPECT_TRUE(s.nodes[2].keys.empty());

  EXPECT_EQ(s.nodes[3].kind, NodeKind::Helper);
  // Fourth in the list and numbered 4, again its place.
  EXPECT_EQ(s.nodes[3].objectId, 4);
  EXPECT_TRUE(Near(cli::NodeAt(s.nodes[3], 0).GetTrans(), P(0, 1, 0)));
}

// The minimal example holds the sample scene's camera and nodes, so it places them as that scene
// does.
TEST(SceneFile, DocumentedMinimalExamplePlacesTheSampleScenesNodes) {
  const Scene s = Parsed(DocExample("## A minimal scene"));
  // Goes from this source file up to the folder above tests, so the path recorded at compile time
  // must still be valid when the test runs.
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "samples" / "scene.json";
  Scene sample;
  std::string why;
  ASSERT_TRUE(cli::LoadScene(path.string(), sample, why)) << why;
  ASSERT_EQ(s.nodes.size(), 2u);
  EXPECT_NEAR(cli::FovAt(s, 1), cli::FovAt(sample, 1), 1e-6);
  EXPECT_TRUE(Near(cli::CameraAt(s, 1), cli::CameraAt(sample, 1)));
  // Nodes are matched by name, so the two files may list them in a different order and the sample
  // may hold more of them.
  for (const cli::SceneNode& n : s.nodes) {
    SCOPED_TRACE(n.name);
    const auto same = std::find_if(sample.nodes.begin(), sample.nodes.end(),
                                   [&](const cli::SceneNode& m) { return m.name == n.name; });
    // Has to stop the test: same is dereferenced on the next lines.
    ASSERT_NE(same, sample.nodes.end());
    EXPECT_EQ(n.kind, same->kind);
    EXPECT_TRUE(Near(cli::NodeAt(n, 1).GetTrans(), cli::NodeAt(*same, 1).GetTrans()));
  }
}

// The scene `kelvo sample` falls back on must stay readable as the format is checked.
TEST(SceneFile, ShippedSampleSceneLoads) {
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "samples" / "scene.json";
  Scene s;
  std::string why;
  ASSERT_TRUE(cli::LoadScene(path.string(), s, why)) << why;
  // Being readable is not enough: a scene to render from needs a camera and at least one node with
  // a shape.
  EXPECT_FALSE(s.camera.empty());
  EXPECT_TRUE(std::any_of(s.nodes.begin(), s.nodes.end(),
                          [](const cli::SceneNode& n) { return n.shape.kind != cli::ShapeKind::None; }));
}

TEST(SceneFile, ShapesReadTheirSizes) {
  const Scene s = Parsed(R"({"nodes": [
      {"shape": {"type": "sphere", "radius": 0.25, "emission": 6, "materialId": 9}},
      {"shape": {"type": "box", "size": [1.4, 2, 0.5]}},
      {"shape": {"type": "box"}},
      {"shape": {"type": "plane"}}]})");
  ASSERT_EQ(s.nodes.size(), 4u);
  EXPECT_EQ(s.nodes[0].shape.kind, cli::ShapeKind::Sphere);
  // 0.25 is exact in binary, so plain equality is right here and no tolerance is needed.
  EXPECT_EQ(s.nodes[0].shape.radius, 0.25f);
  EXPECT_EQ(s.nodes[0].shape.emission, 6);
  EXPECT_EQ(s.nodes[0].shape.materialId, 9);
  EXPECT_EQ(s.nodes[1].shape.kind, cli::ShapeKind::Box);
  EXPECT_TRUE(Near(s.nodes[1].shape.halfSize, P(0.7f, 1, 0.25f)));  // size is the full edge
  // A box without a size has edges of 2, stored as half sizes of 1.
  EXPECT_TRUE(Near(s.nodes[2].shape.halfSize, P(1, 1, 1)));
  EXPECT_EQ(s.nodes[3].shape.kind, cli::ShapeKind::Plane);
  EXPECT_EQ(s.nodes[3].shape.emission, 0);
}

TEST(SceneFile, EmptyDocumentGivesDefaults) {
  const Scene s = Parsed("{}");
  EXPECT_EQ(s.fps, 24);
  EXPECT_EQ(s.ticksPerFrame, 160);
  EXPECT_FALSE(s.fieldRender);
  EXPECT_TRUE(s.camera.empty());
  EXPECT_TRUE(s.nodes.empty());
  // Without camera keys the camera is the identity matrix at any frame, and the field of view
  // falls back to a fixed angle.
  EXPECT_EQ(cli::CameraAt(s, 3), Matrix3());
  EXPECT_NEAR(cli::FovAt(s, 3), 49.134 * kDeg, 1e-4);
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 180);
  EXPECT_EQ(s.firstFrame, 1);
  EXPECT_EQ(s.lastFrame, 1);
}

// Through the render information as a filter sees it: the target at the image centre, what
// lies to the camera's right to the right, what lies above it higher up (smaller y).
TEST(SceneCamera, LookAtFramesItsTarget) {
  // right and above are directions from the target, not positions. They are written out by hand
  // for each view, so a mirrored or rolled camera is caught even when the target itself lands at
  // the centre.
  struct Case {
    const char* name;
    Point3 position, target, up;
    Point3 right, above;  // world directions that must appear to the right and above
  };
  // In the last case up leans towards the viewer; just its part square to the view counts, so
  // straight up in the world must still be straight up in the image. In the tilted case, (8, 0,
  // -3) times (-3, -2, -8) sums to -24 + 0 + 24 = 0, which makes it perpendicular to the view.
  const Case cases[] = {
      {"from +z", P(0, 0, 10), P(0, 0, 0), P(0, 1, 0), P(1, 0, 0), P(0, 1, 0)},
      {"from +x", P(10, 0, 0), P(0, 0, 0), P(0, 1, 0), P(0, 0, -1), P(0, 1, 0)},
      {"from above, -z up", P(0, 10, 0), P(0, 0, 0), P(0, 0, -1), P(1, 0, 0), P(0, 0, -1)},
      // Horizontal and perpendicular to the view (-3, -2, -8).
      {"tilted", P(4, 3, 6), P(1, 1, -2), P(0, 1, 0), P(8, 0, -3), P(0, 1, 0)},
      {"up not square to the view", P(0, 0, 10), P(0, 0, 0), P(0, 1, 1), P(1, 0, 0), P(0, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Going through JSON text puts the camera through the same reader as a scene file.
    const json doc = {{"camera", {{"position", Vec(c.position)}, {"target", Vec(c.target)}, {"up", Vec(c.up)}}}};
    const Scene s = Parsed(doc.dump());
    RenderInfo ri;
    cli::FillRenderInfo(s, 1, 200, 100, 1, ri);
    // Points are row vectors and stand to the left of the matrix. Index 0 is the frame's own time;
    // index 1 is the second half frame.
    const Point3 t = c.target * ri.worldToCam[0];
    // The camera looks along its negative z axis.
    EXPECT_LT(t.z, 0);  // in front
    const Point2 centre = ri.MapCamToScreen(t);
    EXPECT_NEAR(centre.x, 100, 1e-3);
    EXPECT_NEAR(centre.y, 50, 1e-3);
    // The direction is scaled to half a unit first, so each case moves the point equally far
    // whatever the length of right. The test asks for a shift of more than one pixel to the right
    // and none up or down.
    const Point2 right = ri.MapCamToScreen((c.target + c.right * (0.5f / c.right.Length())) * ri.worldToCam[0]);
    EXPECT_GT(right.x, 101);
    EXPECT_NEAR(right.y, 50, 1e-3);
    const Point2 above = ri.MapCamToScreen((c.target + c.above * 0.5f) * ri.worldToCam[0]);
    EXPECT_LT(above.y, 49);
    EXPECT_NEAR(above.x, 100, 1e-3);
    // camToWorld must be the inverse of worldToCam: its translation is the camera position, and it
    // takes the target back to where it was.
    EXPECT_TRUE(Near(ri.camToWorld[0].GetTrans(), c.position));
    EXPECT_TRUE(Near(t * ri.camToWorld[0], c.target));
  }
}

TEST(SceneCamera, FovIsHorizontalInDegrees) {
  const Scene s = Parsed(R"({"camera": {"position": [0, 0, 10], "target": [0, 0, 0], "fov": 90}})");
  RenderInfo ri;
  cli::FillRenderInfo(s, 1, 200, 100, 1, ri);
  // Half of 90 degrees to each side: at distance 10 the image edge is 10 off the axis.
  EXPECT_NEAR(ri.MapCamToScreen(P(10, 0, 0) * ri.worldToCam[0]).x, 200, 1e-3);
  // The 200 pixels span 20 units at distance 10, so a unit is 10 pixels. A point 5 units up rises
  // 50 pixels from the centre at 50, to the top edge at 0. The vertical view thus follows from the
  // horizontal one and the image's shape.
  EXPECT_NEAR(ri.MapCamToScreen(P(0, 5, 0) * ri.worldToCam[0]).y, 0, 1e-3);
}

TEST(SceneCamera, RenderInfoCarriesFieldsAndTheSecondHalfFrame) {
  struct Case {
    const char* fields;
    int fieldRender, fieldOdd;
  };
  // Each text is pasted into the document as raw members. The last case leaves firstField out and
  // still expects the second time and camera to be filled in.
  const Case cases[] = {
      {R"("fieldRender": true, "firstField": "odd")", 1, 1},
      {R"("fieldRender": true, "firstField": "even")", 1, 0},
      {R"("fieldRender": false)", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const Scene s = Parsed(std::string("{") + c.fields + R"(, "ticksPerFrame": 100, "camera": {"keys": [
        {"frame": 1, "position": [0, 0, 10], "target": [0, 0, 0]},
        {"frame": 3, "position": [4, 0, 10], "target": [0, 0, 0]}]}})");
    RenderInfo ri;
    cli::FillRenderInfo(s, 2, 64, 48, 1, ri);
    EXPECT_EQ(ri.fieldRender, c.fieldRender);
    EXPECT_EQ(ri.fieldOdd, c.fieldOdd);
    // Frame 2 at 100 ticks a frame is tick 200, and the second field comes half a frame later, at
    // 250.
    EXPECT_EQ(ri.renderTime[0], 200);
    EXPECT_EQ(ri.renderTime[1], 250);
    // The camera moves from x = 0 at frame 1 to x = 4 at frame 3: halfway at frame 2 gives 2,
    // three quarters of the way at frame 2.5 gives 3.
    EXPECT_TRUE(Near(ri.camToWorld[0].GetTrans(), P(2, 0, 10)));
    EXPECT_TRUE(Near(ri.camToWorld[1].GetTrans(), P(3, 0, 10)));
    EXPECT_TRUE(Near(ri.worldToCam[1], cli::CameraAt(s, 2.5)));
  }
}

TEST(SceneCamera, KeysInterpolateAndHold) {
  // Keys out of order in the file; the fov of the second key comes from beside the keys.
  const Scene lookAt = Parsed(R"({"camera": {"fov": 60, "keys": [
      {"frame": 2, "position": [10, 0, 10], "target": [0, 0, 0]},
      {"frame": 0, "position": [0, 0, 10], "target": [0, 0, 0], "fov": 40}]}})");
  // Rebuilt from the interpolated position, not blended matrices: a true camera at (2.5, 0, 10).
  const Matrix3 m = cli::CameraAt(lookAt, 0.5);
  // Blending two rotations element by element would shorten the axes, so unit length shows that
  // the matrix was built anew. Frame 0.5 is a quarter of the way from 0 to 2, which puts x at 2.5.
  for (int row = 0; row < 3; ++row) EXPECT_NEAR(m[row].Length(), 1, 1e-5);
  EXPECT_TRUE(Near(P(2.5f, 0, 10) * m, P(0, 0, 0)));
  // Before the first key and after the last, the nearest key holds; nothing is extrapolated.
  EXPECT_TRUE(Near(cli::CameraAt(lookAt, -5), cli::CameraAt(lookAt, 0)));
  EXPECT_TRUE(Near(cli::CameraAt(lookAt, 9), cli::CameraAt(lookAt, 2)));
  // Guards the two checks above, which a camera that never moves would also pass.
  EXPECT_FALSE(Near(cli::CameraAt(lookAt, 1), cli::CameraAt(lookAt, 2)));
  // Halfway between 40 and 60 degrees.
  EXPECT_NEAR(cli::FovAt(lookAt, 1), 50 * kDeg, 1e-6);
  EXPECT_NEAR(cli::FovAt(lookAt, -1), 40 * kDeg, 1e-6);
  EXPECT_NEAR(cli::FovAt(lookAt, 3), 60 * kDeg, 1e-6);

  // Matrix keys blend per element.
  const Scene matrix = Parsed(R"({"camera": {"keys": [
      {"frame": 1, "worldToCamera": [[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, -10]]},
      {"frame": 3, "worldToCamera": [[0, 0, 1], [0, 1, 0], [-1, 0, 0], [0, 0, -20]]}]}})");
  // Frame 1.5 is a quarter of the way from 1 to 3, so row 0 is 0.75 of (1, 0, 0) plus 0.25 of (0,
  // 0, 1), and the translation goes from -10 to -12.5. Row 1 is left as the identity's, since both
  // keys agree on it. The axes are no longer of unit length, unlike those of the look-at camera.
  Matrix3 expected;
  expected.SetRow(0, P(0.75f, 0, 0.25f));
  expected.SetRow(2, P(-0.25f, 0, 0.75f));
  expected.SetTrans(P(0, 0, -12.5f));
  EXPECT_TRUE(Near(cli::CameraAt(matrix, 1.5), expected));
  EXPECT_TRUE(Near(cli::CameraAt(matrix, 0), cli::CameraAt(matrix, 1)));
}

TEST(SceneNode, KeysInterpolatePerElementAndHold) {
  // The later key comes first in the text, so the reader has to sort. The key at frame 1 gives no
  // placement and stands for the origin.
  const Scene s = Parsed(R"({"nodes": [{"keys": [
      {"frame": 3, "position": [2, 4, 0]}, {"frame": 1}]}, {"name": "unplaced"}]})");
  // Frames on, between and outside the keys. At 2.25 the node has gone 1.25 of 2 frames, or 0.625
  // of the way, so (2, 4, 0) becomes (1.25, 2.5, 0).
  const struct {
    double frame;
    Point3 at;
  } cases[] = {{0, P(0, 0, 0)},           {1, P(0, 0, 0)}, {1.5, P(0.5f, 1, 0)},
               {2.25, P(1.25f, 2.5f, 0)}, {3, P(2, 4, 0)}, {7, P(2, 4, 0)}};
  for (const auto& c : cases) EXPECT_TRUE(Near(cli::NodeAt(s.nodes[0], c.frame).GetTrans(), c.at)) << c.frame;
  EXPECT_EQ(cli::NodeAt(s.nodes[1], 1), Matrix3());
}

TEST(SceneNode, PlacementTurnsAboutXThenYThenZ) {
  // Each case places one point by hand. In the combined one (0, 1, 0) is scaled to (0, 2, 0),
  // turned about x to (0, 0, 2), then moved to (1, 2, 5): scale comes first, then rotation, then
  // position. With a given matrix, (1, 0, 0) picks row 0 and adds the last row.
  const struct {
    const char* placement;
    Point3 point, expected;
  } cases[] = {
      {R"("rotation": [90, 0, 0])", P(0, 1, 0), P(0, 0, 1)},
      {R"("rotation": [0, 90, 0])", P(0, 0, 1), P(1, 0, 0)},
      {R"("rotation": [0, 0, 90])", P(1, 0, 0), P(0, 1, 0)},
      {R"("rotation": [90, 90, 0])", P(0, 1, 0), P(1, 0, 0)},  // about z first would give (0, 0, 1)
      {R"("position": [1, 2, 3], "rotation": [90, 0, 0], "scale": 2)", P(0, 1, 0), P(1, 2, 5)},
      {R"("scale": [1, 2, 3])", P(1, 1, 1), P(1, 2, 3)},
      {R"("matrix": [[0, 1, 0], [-1, 0, 0], [0, 0, 1], [5, 0, 0]])", P(1, 0, 0), P(5, 1, 0)},
  };
  for (const auto& c : cases) {
    const Scene s = Parsed(std::string(R"({"nodes": [{)") + c.placement + "}]}");
    ASSERT_EQ(s.nodes.size(), 1u);
    EXPECT_TRUE(Near(c.point * cli::NodeAt(s.nodes[0], 1), c.expected)) << c.placement;
  }
}

TEST(SceneHost, PopulatedNodesMatchNodeAtOnFramesAndFields) {
  // Mover's keys at 0 and 4 lie outside the frames handed to the host, and the one at 1.25 falls
  // between frames. A host filled just from whole frames 1 to 3 would miss the bend there.
  const Scene s = Parsed(R"({"ticksPerFrame": 100, "nodes": [
      {"name": "Mover", "kind": "geometry", "color": [0.5, 0.25, 1], "keys": [
        {"frame": 0, "position": [0, 0, 0]}, {"frame": 1.25, "position": [4, 0, 0]},
        {"frame": 4, "position": [4, 8, 0]}]},
      {"name": "Still", "kind": "light", "position": [1, 2, 3]},
      {"name": "Plain"}]})");
  // The host is one object for the whole process, so what is left in it reaches later tests.
  Interface& host = *GetCOREInterface();
  // A node from before, which PopulateHost must clear away and not merely add to.
  host.CreateNode("Stale", NodeKind::Helper);
  cli::PopulateHost(s, host, 1, 3);

  EXPECT_EQ(GetTicksPerFrame(), 100);
  // Host times are in ticks: frames 1 to 3 at 100 ticks each.
  EXPECT_EQ(GetAnimRange(), Interval(100, 300));
  EXPECT_EQ(host.NumNodes(), 3);
  EXPECT_EQ(host.GetINodeByName("Stale"), nullptr);
  INode* mover = host.GetINodeByName("Mover");
  ASSERT_NE(mover, nullptr);
  EXPECT_EQ(mover->Kind(), NodeKind::Geometry);
  EXPECT_TRUE(Near(mover->GetColor(), P(0.5f, 0.25f, 1)));
  // Frames, second fields, the key at 1.25 and a time between it and frame 1.
  for (double f : {1.0, 1.1, 1.25, 1.5, 2.0, 2.5, 3.0, 3.5}) {
    // Rounds to the nearest tick, because 1.1 has no exact binary form and a plain cast would drop
    // any fraction. At tick 110 Mover stands at x = 4 x 1.1 / 1.25 = 3.52.
    const TimeValue t = static_cast<TimeValue>(std::lround(f * 100));
    EXPECT_TRUE(Near(mover->GetNodeTM(t), cli::NodeAt(s.nodes[0], f))) << "frame " << f;
    EXPECT_TRUE(Near(host.GetINodeByName("Still")->GetNodeTM(t).GetTrans(), P(1, 2, 3)));
    EXPECT_EQ(host.GetINodeByName("Plain")->GetNodeTM(t), Matrix3());
  }
  // Empties the shared host and sets the ticks back to 160, the value a scene gets by default, so
  // that the 100 used here does not carry over.
  host.ClearScene();
  SetTicksPerFrame(160);
}

TEST(SceneFile, FaultsNameTheMember) {
  // Most texts hold one fault, so the expected path points at a single member. The repeated
  // members need cases of their own: a JSON object keeps one value per name, so the repeat can no
  // longer be seen once the text is parsed.
  const struct {
    const char* text;
    const char* says;  // the start of why, or a part of it after "..."
  } cases[] = {
      {R"({"fsp": 24})", "fsp: unknown member"},
      {R"({"nodes": [{"name": "a", "colour": [1, 1, 1]}]})", "nodes[0].colour: unknown member"},
      {R"({"camera": {"keys": [{"frame": 1, "position": [0, 0, 1], "target": [0, 0, 0], "fvo": 3}]}})",
       "camera.keys[0].fvo: unknown member"},
      {R"({"fps": 24, "fps": 25})", "fps: given twice"},
      {R"({"nodes": [{}, {"keys": [{"frame": 1, "position": [0, 0, 0], "position": [1, 0, 0]}]}]})",
       "nodes[1].keys[0].position: given twice"},
      {R"({"nodes": [{}, {}, {"kind": "lamp"}]})", R"(nodes[2].kind: expected "light", "geometry" or "helper")"},
      {R"({"camera": {"fov": 0}})", "camera.fov: expected a field of view"},
      {R"({"camera": {"fov": 180}})", "camera.fov: expected a field of view"},
      {R"({"camera": {"keys": [{"frame": 1, "position": [0, 0, 1], "target": [0, 0, 0], "fov": "wide"}]}})",
       "camera.keys[0].fov: expected"},
      {R"({"camera": {"position": [1, 2, 3], "target": [1, 2, 3]}})", "camera: target is at the camera position"},
      {R"({"camera": {"keys": [{"frame": 0, "position": [0, 0, 0], "target": [0, 5, 0]}]}})",
       "camera.keys[0]: up is zero or parallel"},
      {R"({"camera": {"position": [0, 0, 1]}})", "camera: a look-at camera needs both position and target"},
      {R"({"camera": {"worldToCamera": [[1, 0, 0], [2, 0, 0], [0, 0, 1], [0, 0, 0]]}})",
       "camera.worldToCamera: the three axes are degenerate"},
      {R"({"camera": {"keys": [{"position": [0, 0, 1], "target": [0, 0, 0]}]}})",
       "camera.keys[0]: a key needs a frame"},
      {R"({"nodes": [{"keys": [{"frame": 2}, {"frame": 2}]}]})", "nodes[0].keys: two keys at frame 2"},
      {R"({"nodes": [{"position": [0, 0, 0], "keys": []}]})", "nodes[0].position: give either keys"},
      {R"({"nodes": [{"color": [2, 0, 0]}]})", "nodes[0].color: expected three numbers from 0 to 1"},
      {R"({"nodes": [{"objectId": 0}]})", "nodes[0].objectId: expected a whole number from 1 to 65535"},
      {R"({"nodes": [{"shape": {"type": "box", "radius": 1}}]})", "nodes[0].shape.radius: only a sphere"},
      {R"({"nodes": [{"scale": 0}]})", "nodes[0].scale: expected"},
      {R"({"width": 16385})", "width: expected a whole number from 1 to 16384"},
      {R"({"height": 0})", "height: expected"},
      {R"({"ticksPerFrame": 1.5})", "ticksPerFrame: expected a whole number"},
      {R"({"frames": [3, 1]})", "frames: the first frame comes after the last"},
      {R"({"firstField": "top"})", R"(firstField: expected "even" or "odd")"},
      {R"({"fieldRender": 1})", "fieldRender: expected true or false"},
      {"{\n  \"fps\": 24,\n}", "not valid JSON: parse error at line 3"},
      {"", "not valid JSON"},
      {"[1, 2]", "expected a JSON object"},
  };
  for (const auto& c : cases) {
    Scene scene;
    // 7 is neither the default 24 nor a value in any case, so both a reset and a partial read
    // would show.
    scene.fps = 7;
    std::string why;
    EXPECT_FALSE(cli::ParseScene(c.text, scene, why)) << c.text;
    // rfind from position 0 matches at the start alone, so the message has to open with the path
    // of the member at fault.
    EXPECT_EQ(why.rfind(c.says, 0), 0u) << c.text << "\n  why: " << why;
    EXPECT_EQ(scene.fps, 7) << "a failed read changed the scene: " << c.text;
  }
}

TEST(SceneFile, LoadNamesTheFile) {
  const std::string dir = ::testing::TempDir();
  const std::string missing = dir + "/no-such-scene.json";
  Scene scene;
  std::string why;
  EXPECT_FALSE(cli::LoadScene(missing, scene, why));
  // The file name comes before the reason, here and for faults within the text, where the member's
  // path follows it.
  EXPECT_EQ(why.rfind(missing + ": cannot open the scene file", 0), 0u) << why;

  const std::string bad = dir + "/bad-scene.json";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // LoadScene opens the file.
  std::ofstream(bad) << R"({"camera": {"fov": 200}})";
  EXPECT_FALSE(cli::LoadScene(bad, scene, why));
  EXPECT_EQ(why.rfind(bad + ": camera.fov: expected", 0), 0u) << why;
  std::remove(bad.c_str());
}

}  // namespace
