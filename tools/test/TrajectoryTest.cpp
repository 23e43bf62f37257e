// Trajectory files as the launcher and the picture tool read them, and the picture itself.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <string>

#include "ChildProcess.hpp"
#include "Trajectory.hpp"
#include "TrajectoryPicture.hpp"
#include "WorldLoader.hpp"

namespace {

using tamrix_tools::Trajectory;

std::string writeTemp(const std::string& name, const std::string& text) {
  static const test_support::TempDir dir("trajectory-test");
  const std::string path = dir.path() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(Trajectory, ReadsPosesAndContacts) {
  const Trajectory t = Trajectory::read(writeTemp(
      "good.csv",
      "kind,t,x,y,theta\npose,0,0,0,0\npose,0.1,3,4,0.5\ncontact,0.15,3.1,4.1,\n"
      "pose,0.2,3,0,-1\n"));
  ASSERT_EQ(t.poses().size(), 3u);
  ASSERT_EQ(t.contacts().size(), 1u);
  EXPECT_EQ(t.poses()[1].theta, 0.5);
  EXPECT_EQ(t.contacts()[0].x, 3.1);
  EXPECT_DOUBLE_EQ(t.pathLength(), 5.0 + 4.0);
}

struct BadFile {
  const char* name;
  const char* text;
  const char* where;   // file:line prefix expected after the folder
  const char* reason;  // part of the reason
};

class BadTrajectory : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadTrajectory, NamesLineAndReason) {
  const BadFile c = GetParam();
  const std::string path = writeTemp("bad.csv", c.text);
  try {
    Trajectory::read(path);
    FAIL() << "accepted: " << c.text;
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(path + c.where), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTrajectory,
    ::testing::Values(
        BadFile{"Empty", "", ":1:", "empty file"},
        BadFile{"WrongHeader", "t,x,y\npose,0,0,0,0\n", ":1:", "header"},
        BadFile{"ShortRow", "kind,t,x,y,theta\npose,0,0,0\n", ":2:", "5 fields"},
        BadFile{"NotANumber", "kind,t,x,y,theta\npose,0,0,0,0\npose,0.1,x,0,0\n", ":3:",
                "not a finite number"},
        BadFile{"NaN", "kind,t,x,y,theta\npose,0,nan,0,0\n", ":2:", "not a finite"},
        BadFile{"UnknownKind", "kind,t,x,y,theta\nbump,0,0,0,\n", ":2:", "unknown row kind"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(Trajectory, MissingFileIsAnError) {
  EXPECT_THROW(Trajectory::read("/nonexistent/trajectory.csv"), std::runtime_error);
}

// Progress reads a file that the controller is still writing.
TEST(Trajectory, LastPoseTimeSkipsAHalfWrittenLine) {
  struct Case {
    const char* text;
    double expected;  // negative: none
  };
  const Case cases[] = {
      {"", -1},
      {"kind,t,x,y,theta\n", -1},
      {"kind,t,x,y,theta\npose,0,0,0,0\npose,12.5,1,1,0\n", 12.5},
      {"kind,t,x,y,theta\npose,12.5,1,1,0\ncontact,12.6,1,1,\n", 12.5},
      {"kind,t,x,y,theta\npose,12.5,1,1,0\npose,12.6,1,", 12.5},
  };
  for (const Case& c : cases) {
    const std::optional<double> t = Trajectory::lastPoseTime(writeTemp("growing.csv", c.text));
    if (c.expected < 0) {
      EXPECT_FALSE(t.has_value()) << c.text;
    } else {
      ASSERT_TRUE(t.has_value()) << c.text;
      EXPECT_EQ(*t, c.expected) << c.text;
    }
  }
  EXPECT_FALSE(Trajectory::lastPoseTime("/nonexistent/trajectory.csv").has_value());
  // A long file: only its tail is read.
  std::string longText = "kind,t,x,y,theta\n";
  for (int i = 0; i <= 6000; ++i) longText += "pose," + std::to_string(i / 10.0) + ",0,0,0\n";
  EXPECT_EQ(Trajectory::lastPoseTime(writeTemp("long.csv", longText)), std::optional<double>(600.0));
}

const char kWorld[] = R"(
arena: {size: [4, 2], wall_thickness: 0.1}
obstacles:
  - {kind: box, x: 1.0, y: 0.5, length: 0.4, width: 0.2}
  - {kind: cylinder, x: -1.0, y: -0.5, radius: 0.2}
robots:
  - name: r
    drive: {type: differential, wheel_radius: 0.02, track: 0.05}
    devices:
      - {name: l, kind: motor, wheel: left}
      - {name: r, kind: motor, wheel: right}
)";

bool sameColor(tamrix_tools::Color a, tamrix_tools::Color b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(TrajectoryPicture, DrawsArenaObstaclesPathAndContacts) {
  const tamrix::detail::WorldDef world = tamrix::detail::loadWorldText(kWorld, "picture world");
  const tamrix_tools::TrajectoryPicture picture(world, 420);  // 100 px per metre
  EXPECT_DOUBLE_EQ(picture.pixelsPerMetre(), 100.0);
  EXPECT_EQ(picture.arenaSizeText(), "4x2m");

  const Trajectory path = Trajectory::read(writeTemp(
      "path.csv", "kind,t,x,y,theta\npose,0,-1.5,0.5,0\npose,1,0.5,0.5,0\n"
                  "contact,1,0.5,-0.5,\n"));
  const tamrix_tools::Canvas canvas = picture.draw({{"r", path}});

  auto at = [&](double x, double y) {
    const tamrix_tools::Point p = picture.toPixel(x, y);
    return canvas.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  const tamrix_tools::Color floor = at(1.5, -0.8);
  const tamrix_tools::Color wall = at(2.05, 0.0);
  const tamrix_tools::Color box = at(1.0, 0.5);
  const tamrix_tools::Color cylinder = at(-1.0, -0.5);
  EXPECT_FALSE(sameColor(floor, wall));
  EXPECT_FALSE(sameColor(floor, box));
  EXPECT_TRUE(sameColor(box, cylinder));
  EXPECT_TRUE(sameColor(at(-0.5, 0.5), tamrix_tools::pathColor(0)));  // on the path
  EXPECT_TRUE(sameColor(at(0.5, -0.5), (tamrix_tools::Color{220, 0, 0})));  // the contact
  EXPECT_TRUE(sameColor(at(0.25, -0.25), floor));  // off the path and the grid

  // The PNG holds the same picture.
  const std::string file = writeTemp("picture.png", "");
  canvas.savePng(file);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(static_cast<int>(image.width), canvas.width());
  EXPECT_EQ(static_cast<int>(image.height), canvas.height());
  const tamrix_tools::Point p = picture.toPixel(0.5, -0.5);
  const size_t i = (static_cast<size_t>(p.y) * image.width + static_cast<size_t>(p.x)) * 3;
  EXPECT_EQ(pixels[i], 220);
  EXPECT_EQ(pixels[i + 1], 0);
}

TEST(TrajectoryPicture, UnwritableFileIsAnError) {
  const tamrix::detail::WorldDef world = tamrix::detail::loadWorldText(kWorld, "picture world");
  const tamrix_tools::TrajectoryPicture picture(world, 100);
  EXPECT_THROW(picture.draw({}).savePng("/nonexistent/folder/picture.png"), std::runtime_error);
}

// Grid lines stay at least 4 pixels apart, so drawing costs what the picture's pixels cost
// whatever the arena's size (a 1e12 m arena used to loop for ever), and points far outside
// the picture are clipped, not converted out of range.
TEST(TrajectoryPicture, GridAndFarPointsStayBoundedInAnyArena) {
  struct Case {
    double size;     // m, square arena
    double spacing;  // m between grid lines at 800 pixels
  };
  const Trajectory far = Trajectory::read(writeTemp(
      "far.csv", "kind,t,x,y,theta\npose,0,0,0,0\npose,1,1e15,-1e15,0\ncontact,1,-1e15,1e15,\n"));
  for (const Case c : {Case{4, 1}, Case{150, 1}, Case{1000, 10}, Case{1e12, 1e10}}) {
    tamrix::detail::WorldDef world;
    world.arena.sizeX = world.arena.sizeY = c.size;
    const tamrix_tools::TrajectoryPicture picture(world, 800);
    EXPECT_EQ(picture.gridSpacing(), c.spacing) << c.size;
    const tamrix_tools::Canvas canvas = picture.draw({{"r", far}});
    EXPECT_TRUE(sameColor(canvas.pixel(0, 0), (tamrix_tools::Color{255, 255, 255}))) << c.size;
  }
}

}  // namespace

