// The sample renderer: the built-in scene rendered and read back through OpenImageIO, checked
// against the scene's own camera and nodes.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sample_render.h"
#include "scene.h"

namespace fs = std::filesystem;

namespace {

// Readers list colour, alpha and depth first; the file itself keeps no channel order.
const std::vector<std::string> kFirstChannels = {"R", "G", "B", "A", "Z"};
// The order is by character code, capitals before small letters, because the test sorts the file's
// names with std::sort before comparing. A new channel has to be inserted at its sorted place.
const std::vector<std::string> kOtherChannels = {"N.x",          "N.y",          "N.z",
                                                 "background.B", "background.G", "background.R",
                                                 "coverage",     "materialId",   "objectId"};  // sorted

struct Image {
  int width = 0, height = 0;
  OIIO::ImageSpec spec;
  std::vector<float> px;          // every channel as float
  std::vector<std::uint32_t> id;  // objectId and materialId as stored (as float they are scaled)
  // Pixels are stored row by row: with a width of 100, x = 5 and y = 2 give i = 205, so the object
  // id is at id[410] and the material id at id[411]. Ids come from the integer buffer because the
  // float copy is scaled. An unknown channel gives NAN, which fails equality and nearness checks
  // instead of passing as 0.
  float At(int x, int y, const std::string& channel) const {
    const size_t i = static_cast<size_t>(y) * width + x;
    if (channel == "objectId") return static_cast<float>(id[i * 2]);
    if (channel == "materialId") return static_cast<float>(id[i * 2 + 1]);
    int c = spec.channelindex(channel);
    return c < 0 ? NAN : px[i * spec.nchannels + c];
  }
};

Image Read(const fs::path& path) {
  Image im;
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) {
    // Records the failure without throwing and returns an image of size 0.
    ADD_FAILURE() << "cannot open " << path << ": " << OIIO::geterror();
    return im;
  }
  im.spec = in->spec();
  im.width = im.spec.width, im.height = im.spec.height;
  im.px.resize(static_cast<size_t>(im.width) * im.height * im.spec.nchannels);
  // Channels are interleaved, nchannels floats for each pixel, which is the layout At indexes.
  EXPECT_TRUE(in->read_image(0, 0, 0, im.spec.nchannels, OIIO::TypeFloat, im.px.data())) << in->geterror();
  const size_t n = static_cast<size_t>(im.width) * im.height;
  im.id.resize(n * 2);
  for (int k = 0; k < 2; ++k) {
    const int c = im.spec.channelindex(k == 0 ? "objectId" : "materialId");
    // A missing id channel leaves its slots at the zeros that resize put there.
    if (c < 0) continue;
    // The step from one pixel to the next is two ids, 8 bytes. Starting at offset k, the first
    // pass fills the even slots with object ids and the second fills the odd ones with material
    // ids.
    const OIIO::stride_t pixel = 2 * sizeof(std::uint32_t);
    EXPECT_TRUE(in->read_image(0, 0, c, c + 1, OIIO::TypeUInt32, im.id.data() + k, pixel)) << in->geterror();
  }
  return im;
}

std::string Bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The result refers into the scene's own list, so it is valid only while that scene lives and its
// nodes stay in place. For an unknown name the test is marked as failed and an empty static node
// is returned, so the caller still has something to refer to.
const cli::SceneNode& Node(const cli::Scene& scene, const std::string& name) {
  for (const cli::SceneNode& n : scene.nodes)
    if (n.name == name) return n;
  static const cli::SceneNode none;
  ADD_FAILURE() << "no node " << name;
  return none;
}

// Where the filters put a node's centre: the same render information and projection.
struct Projection {
  RenderInfo ri;
  // Uses the scene's own width and height, so projected positions are pixel positions in the
  // rendered file.
  Projection(const cli::Scene& scene, int frame) {
    cli::FillRenderInfo(scene, frame, scene.width, scene.height, scene.pixelAspect, ri);
  }
  // The camera looks along negative z, so a point in front of it has a negative z and its depth is
  // -z.
  Point3 Camera(const Point3& world) const { return ri.worldToCam[0].PointTransform(world); }
  // Pixel 12 covers 12 up to 13, so 12.9 belongs to 12. Floor matters left of and above the image:
  // -0.5 becomes -1, outside the frame, where a plain cast would give 0.
  void Pixel(const Point3& world, int& x, int& y) const {
    Point2 s = ri.MapCamToScreen(Camera(world));
    x = static_cast<int>(std::floor(s.x)), y = static_cast<int>(std::floor(s.y));
  }
  // Unit direction from the pixel's centre towards the camera, in camera space.
  Point3 TowardsCamera(int x, int y) const {
    // Undoes the projection at the pixel's centre, then reverses the ray. Rows count downwards
    // while camera y points up, which is why x and y have opposite signs. At the image centre both
    // terms are 0 and the result is (0, 0, 1).
    Point3 d{-(x + 0.5f - ri.xc) / ri.xscale, (y + 0.5f - ri.yc) / ri.yscale, 1};
    return d * (1 / d.Length());
  }
};

// Parses the built-in scene and renders frame 1 once for the whole suite; the tests read both
// without changing them. A test that needs another frame or other options renders to a name of its
// own in the same folder. Expected positions come from Projection and NodeAt, never from fixed
// pixel numbers, so the checks follow the scene when it is edited.
class SampleRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the other two pointers because the teardown dereferences it. If an ASSERT below
    // ends the setup early, frame1_ is still null, which delete accepts.
    dir_ = new fs::path(fs::temp_directory_path() / ("cli_sample_test_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    scene_ = new cli::Scene;
    std::string why;
    ASSERT_TRUE(cli::ParseScene(cli::DefaultSampleScene(), *scene_, why)) << why;
    ASSERT_TRUE(cli::RenderSampleFrame(*scene_, 1, (*dir_ / "frame1.exr").string(), why)) << why;
    EXPECT_EQ(why, "");
    frame1_ = new Image(Read(*dir_ / "frame1.exr"));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the teardown.
    fs::remove_all(*dir_, ec);
    delete frame1_;
    delete scene_;
    delete dir_;
  }
  static fs::path* dir_;
  static cli::Scene* scene_;
  static Image* frame1_;
};
fs::path* SampleRender::dir_;
cli::Scene* SampleRender::scene_;
Image* SampleRender::frame1_;

TEST_F(SampleRender, FileHasTheSizeChannelsAndTypesKelvoRenderReads) {
  const OIIO::ImageSpec& s = frame1_->spec;
  EXPECT_EQ(s.width, scene_->width);
  EXPECT_EQ(s.height, scene_->height);
  // Has to stop the test on a mismatch, since the lines below split the list at the fifth name.
  ASSERT_EQ(s.channelnames.size(), kFirstChannels.size() + kOtherChannels.size());
  const std::vector<std::string> first(s.channelnames.begin(), s.channelnames.begin() + 5);
  std::vector<std::string> others(s.channelnames.begin() + 5, s.channelnames.end());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(first, kFirstChannels);
  EXPECT_EQ(others, kOtherChannels);
  // Depth needs full floats: the 1e10 stored for sky is far above the largest half, 65504.
  for (const char* c : {"R", "G", "B", "A", "Z"}) EXPECT_EQ(s.channelformat(s.channelindex(c)), OIIO::TypeFloat) << c;
  for (const char* c : {"N.x", "N.y", "N.z", "coverage", "background.R", "background.G", "background.B"})
    EXPECT_EQ(s.channelformat(s.channelindex(c)), OIIO::TypeHalf) << c;
  for (const char* c : {"objectId", "materialId"}) EXPECT_EQ(s.channelformat(s.channelindex(c)), OIIO::TypeUInt32) << c;
  // A time stamp would make two renders of the same frame differ, and a later test compares such
  // files byte for byte.
  EXPECT_EQ(s.find_attribute("DateTime"), nullptr);
}

TEST_F(SampleRender, PixelsShowTheSceneWhereTheCameraSeesIt) {
  const Image& im = *frame1_;
  const Projection proj(*scene_, 1);

  // The emitter's centre: fully covered, colour above 1, depth at its front surface.
  const cli::SceneNode& lamp = Node(*scene_, "Lamp");
  const Point3 lampCentre = cli::NodeAt(lamp, 1).GetTrans();
  int x, y;
  proj.Pixel(lampCentre, x, y);
  // Stops here if the lamp is out of view, as At does no range check of its own.
  ASSERT_TRUE(x >= 0 && x < im.width && y >= 0 && y < im.height) << x << ", " << y;
  EXPECT_EQ(im.At(x, y, "objectId"), lamp.objectId);
  EXPECT_EQ(im.At(x, y, "materialId"), lamp.shape.materialId);
  for (const char* c : {"R", "G", "B"}) EXPECT_GT(im.At(x, y, c), 1.0f) << c;
  EXPECT_EQ(im.At(x, y, "A"), 1.0f);
  EXPECT_EQ(im.At(x, y, "coverage"), 1.0f);
  // A lamp centre 10 in front of the camera with radius 0.5 would give about 9.5. That is exact
  // only on the view axis; away from it the surface lies slightly deeper, which the tolerance
  // takes up.
  EXPECT_NEAR(im.At(x, y, "Z"), -proj.Camera(lampCentre).z - lamp.shape.radius, 0.02);
  // Seen through its centre a sphere's normal points back along the ray, in camera space.
  const Point3 v = proj.TowardsCamera(x, y);
  // The pixel's centre is not exactly the projected centre of the sphere, so the normal may be
  // slightly off the ray.
  EXPECT_NEAR(im.At(x, y, "N.x"), v.x, 0.1);
  EXPECT_NEAR(im.At(x, y, "N.y"), v.y, 0.1);
  EXPECT_NEAR(im.At(x, y, "N.z"), v.z, 0.1);

  // The bottom row: the floor (the plane y = 0), opaque, at the depth along the view axis
  // where the pixel's ray meets it, which off-centre is less than the distance along the ray.
  const cli::SceneNode& floor = Node(*scene_, "Floor");
  const Matrix3& camToWorld = proj.ri.camToWorld[0];
  for (int bx : {0, im.width / 2}) {
    SCOPED_TRACE(bx);
    const int by = im.height - 1;
    EXPECT_EQ(im.At(bx, by, "objectId"), floor.objectId);
    EXPECT_EQ(im.At(bx, by, "A"), 1.0f);
    // The ray's z is -1, so a multiple t of it lies at depth t along the view axis, not at
    // distance t.
    const Point3 ray{(bx + 0.5f - proj.ri.xc) / proj.ri.xscale, -(by + 0.5f - proj.ri.yc) / proj.ri.yscale, -1};
    // Solves height + t * slope = 0 for the floor plane: a camera at height 2 whose ray falls 0.4
    // for each unit of depth meets the floor at 5. A positive result means that the ray really
    // heads down.
    const float depth = -camToWorld.GetTrans().y / camToWorld.VectorTransform(ray).y;
    EXPECT_GT(depth, 0);
    // The tolerance grows with the depth, as the rounding of a float does.
    EXPECT_NEAR(im.At(bx, by, "Z"), depth, depth * 1e-4);
  }

  // The top corners: sky, the background colour and nothing in the G-buffer.
  for (int cx : {0, im.width - 1}) {
    SCOPED_TRACE(cx);
    EXPECT_EQ(im.At(cx, 0, "Z"), 1e10f);
    EXPECT_EQ(im.At(cx, 0, "A"), 0.0f);
    EXPECT_EQ(im.At(cx, 0, "objectId"), 0.0f);
    EXPECT_EQ(im.At(cx, 0, "coverage"), 0.0f);
    // Colour is stored in full floats, so it can be held to 1e-6; the half-float background
    // channels are given 1e-3 in the next test.
    EXPECT_NEAR(im.At(cx, 0, "R"), scene_->background.x, 1e-6);
    EXPECT_NEAR(im.At(cx, 0, "B"), scene_->background.z, 1e-6);
  }
}

TEST_F(SampleRender, GBufferHoldsEverywhere) {
  const Image& im = *frame1_;
  const Projection proj(*scene_, 1);
  const int ball = Node(*scene_, "Red Ball").objectId;
  int ballEdges = 0;
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      EXPECT_NEAR(im.At(x, y, "background.R"), scene_->background.x, 1e-3);
      EXPECT_NEAR(im.At(x, y, "background.G"), scene_->background.y, 1e-3);
      EXPECT_NEAR(im.At(x, y, "background.B"), scene_->background.z, 1e-3);
      const float cov = im.At(x, y, "coverage");
      // Nine samples a pixel: coverage comes in ninths.
      EXPECT_NEAR(cov * 9, std::round(cov * 9), 0.02) << cov;
      // Object id 0 means that nothing was hit. Such a pixel must have no coverage and the sky
      // depth, and it has no normal to check, so the loop moves on.
      if (im.At(x, y, "objectId") == 0) {
        // The ASSERT forms end the test at the first bad pixel, where EXPECT would report every
        // one in the image.
        ASSERT_EQ(cov, 0.0f);
        ASSERT_EQ(im.At(x, y, "Z"), 1e10f);
        continue;
      }
      ASSERT_GT(cov, 0.0f);
      ASSERT_GT(im.At(x, y, "A"), 0.0f);
      const Point3 n{im.At(x, y, "N.x"), im.At(x, y, "N.y"), im.At(x, y, "N.z")};
      ASSERT_NEAR(n.Length(), 1.0f, 2e-3);
      // Facing the camera along the pixel's ray; a silhouette's normal is square to the ray.
      const Point3 v = proj.TowardsCamera(x, y);
      // The dot product is 1 for a surface square to the ray, 0 at a silhouette and negative for
      // one turned away; -0.05 leaves a little room at the edges.
      ASSERT_GT(n.x * v.x + n.y * v.y + n.z * v.z, -0.05f) << n.x << " " << n.y << " " << n.z;
      if (im.At(x, y, "objectId") == ball && cov < 1) ++ballEdges;
    }
  }
  // Partly covered ball pixels must exist, which shows that the outline is smoothed over several
  // samples.
  EXPECT_GT(ballEdges, 10);
}

TEST_F(SampleRender, SameFrameGivesTheSameBytesAndAnotherFrameMovesTheBall) {
  std::string why;
  const fs::path again = *dir_ / "again.exr", second = *dir_ / "frame2.exr";
  // Twice onto the same name: the second replaces the first.
  ASSERT_TRUE(cli::RenderSampleFrame(*scene_, 1, again.string(), why)) << why;
  ASSERT_TRUE(cli::RenderSampleFrame(*scene_, 1, again.string(), why)) << why;
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(Bytes(again) == Bytes(*dir_ / "frame1.exr"));

  ASSERT_TRUE(cli::RenderSampleFrame(*scene_, 2, second.string(), why)) << why;
  const Image f2 = Read(second);
  const Image& f1 = *frame1_;
  const int ball = Node(*scene_, "Red Ball").objectId;
  // Counts the pixels that belong to the ball in just one of the frames, so both those it left and
  // those it reached add to the number.
  int changed = 0;
  for (int y = 0; y < f1.height; ++y)
    for (int x = 0; x < f1.width; ++x)
      changed += (f1.At(x, y, "objectId") == ball) != (f2.At(x, y, "objectId") == ball) ? 1 : 0;
  EXPECT_GT(changed, 50);

  int x, y;
  // The camera and the ball must both be taken at frame 2; mixing frames would look for the ball
  // in the wrong place.
  Projection(*scene_, 2).Pixel(cli::NodeAt(Node(*scene_, "Red Ball"), 2).GetTrans(), x, y);
  EXPECT_EQ(f2.At(x, y, "objectId"), ball);
}

TEST_F(SampleRender, FieldsShowTheSecondFieldHalfAFrameLater) {
  // A copy, so the field switch does not reach the scene that the other tests share.
  cli::Scene fields = *scene_;
  fields.fieldRender = true;  // even rows first
  std::string why;
  const fs::path path = *dir_ / "fields.exr";
  ASSERT_TRUE(cli::RenderSampleFrame(fields, 1, path.string(), why)) << why;
  const Image im = Read(path);
  const Image& whole = *frame1_;
  const int ball = Node(*scene_, "Red Ball").objectId;
  int evenChanged = 0, oddChanged = 0;
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      // Colour alone also catches effects of the move outside the ball, such as changed shading;
      // the id check catches the ball itself.
      const bool differs = im.At(x, y, "R") != whole.At(x, y, "R") ||
                           (im.At(x, y, "objectId") == ball) != (whole.At(x, y, "objectId") == ball);
      (y % 2 == 0 ? evenChanged : oddChanged) += differs ? 1 : 0;
    }
  }
  // Even rows show the same moment as the whole frame and must match it exactly. Only odd rows,
  // half a frame later, may differ, and enough of them must.
  EXPECT_EQ(evenChanged, 0);
  EXPECT_GT(oddChanged, 50);
}

TEST_F(SampleRender, FailureNamesThePathAndLeavesNothing) {
  const fs::path folder = *dir_ / "failures";
  // The folder named taken.exr holds another folder, so renaming a file onto it cannot succeed.
  fs::create_directories(folder / "taken.exr" / "inside");
  const fs::path cases[] = {
      folder / "missing" / "frame.exr",  // the folder does not exist
      folder / "taken.exr",              // a folder is in the way: written, then not renamed
  };
  for (const fs::path& path : cases) {
    SCOPED_TRACE(path);
    std::string why;
    EXPECT_FALSE(cli::RenderSampleFrame(*scene_, 1, path.string(), why));
    // The message must contain the path that was asked for, whichever step failed.
    EXPECT_NE(why.find(path.string()), std::string::npos) << why;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  // The exact list shows that no temporary file is left after the failed rename and that the
  // absent folder was not created.
  EXPECT_EQ(left, std::vector<std::string>{"taken.exr"});
  EXPECT_TRUE(fs::is_directory(folder / "taken.exr" / "inside"));
}

}  // namespace
