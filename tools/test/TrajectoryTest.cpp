// Trajectory files as the launcher and the picture tool read them, and the picture itself.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include <tamrix/Robot.hpp>

#include "ChildProcess.hpp"
#include "Font.hpp"
#include "Trajectory.hpp"
#include "TrajectoryPicture.hpp"
#include "world/WorldLoader.hpp"

namespace {

using tamrix_tools::Trajectory;

// Writes a file into one folder shared by all calls and returns its path. The folder is static, so
// it lasts until the program ends and the paths stay usable after the call. A name used again
// overwrites the earlier file, so a test that needs two files at once must give them different
// names. The stream closes within its statement, so the text is complete on return.
std::string writeTemp(const std::string& name, const std::string& text) {
  static const test_support::TempDir dir("trajectory-test");
  const std::string path = dir.path() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(Trajectory, ReadsPosesAndContacts) {
  const Trajectory t = Trajectory::read(writeTemp(
      "good.csv",
      "kind,t,x,y,theta\npose,0,0,0,0\npose,0.1,3,4,0.5\ncontact,0.15,3.1,4.1,0.035\n"
      "pose,0.2,3,0,-1\ncontact,0.2,3.0,0.1,\n"));
  ASSERT_EQ(t.poses().size(), 3u);
  ASSERT_EQ(t.contacts().size(), 2u);
  EXPECT_EQ(t.poses()[1].theta, 0.5);
  EXPECT_EQ(t.contacts()[0].x, 3.1);
  // The fifth column depends on the row's kind: the heading for a pose, the speed for a contact.
  EXPECT_EQ(t.contacts()[0].normalSpeed, std::optional<double>(0.035));
  // Files written before contacts carried their speed still read.
  EXPECT_EQ(t.contacts()[1].y, 0.1);
  EXPECT_FALSE(t.contacts()[1].normalSpeed.has_value());
  // From (0,0) to (3,4) is 5 and from there to (3,0) is 4. The contact row between the two poses
  // adds nothing.
  EXPECT_DOUBLE_EQ(t.pathLength(), 5.0 + 4.0);
}

// One malformed file and the complaint it must cause. The name becomes part of the test's name, so
// it has to be unique and made of letters, digits or underscores.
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
    // FAIL returns from the test and throws nothing, so the handler below does not take it for the
    // expected error.
    FAIL() << "accepted: " << c.text;
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(path + c.where), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

// Lines are counted from 1 with the header included, so a bad row after one good row is reported
// at ":3:", and an empty file at ":1:". The lambda at the end names each test after its row, which
// makes a failure readable without counting cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTrajectory,
    ::testing::Values(
        BadFile{"Empty", "", ":1:", "empty file"},
        BadFile{"WrongHeader", "t,x,y\npose,0,0,0,0\n", ":1:", "header"},
        BadFile{"ShortRow", "kind,t,x,y,theta\npose,0,0,0\n", ":2:", "5 fields"},
        BadFile{"NotANumber", "kind,t,x,y,theta\npose,0,0,0,0\npose,0.1,x,0,0\n", ":3:",
                "not a finite number"},
        BadFile{"NaN", "kind,t,x,y,theta\npose,0,nan,0,0\n", ":2:", "not a finite"},
        BadFile{"ContactSpeedNotANumber", "kind,t,x,y,theta\ncontact,0,0,0,fast\n", ":2:",
                "field 5"},
        BadFile{"UnknownKind", "kind,t,x,y,theta\nbump,0,0,0,\n", ":2:", "unknown row kind"},
        BadFile{"LedColor", "kind,t,x,y,theta\nled,0,0,1,red\n", ":2:", "expected led,"},
        BadFile{"LedIndex", "kind,t,x,y,theta\nled,0,-1,1,\n", ":2:", "expected led,"},
        BadFile{"InkColor", "kind,t,x,y,theta\nink,0,0,0,0:zz0000:0.5:0.01\n", ":2:",
                "expected ink,"},
        BadFile{"InkDensity", "kind,t,x,y,theta\nink,0,0,0,0:0000ff:1.5:0.01\n", ":2:",
                "expected ink,"},
        BadFile{"InkLift", "kind,t,x,y,theta\nink,0,0,0,0\n", ":2:", "expected ink,"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(Trajectory, ReadsLedChangesAndInk) {
  const Trajectory t = Trajectory::read(writeTemp(
      "devices.csv",
      "kind,t,x,y,theta\npose,0,0,0,0\nled,0.5,1,2,00ff80\nled,0.7,1,0,\n"
      "ink,0.5,1,2,0:0000ff:0.250:0.0200\nink,0.6,1.5,2,0:\n"));
  // The kinds of row share the five columns: a led row carries its index under x, its state under
  // y and a hexadecimal colour under theta. An empty colour reads as -1, which no RGB value can
  // be.
  ASSERT_EQ(t.ledChanges().size(), 2u);
  EXPECT_EQ(t.ledChanges()[0].index, 1);
  EXPECT_EQ(t.ledChanges()[0].state, 2);
  EXPECT_EQ(t.ledChanges()[0].color, 0x00ff80);
  EXPECT_EQ(t.ledChanges()[1].color, -1);
  ASSERT_EQ(t.ink().size(), 2u);
  EXPECT_TRUE(t.ink()[0].writing);
  EXPECT_EQ(t.ink()[0].color, 0x0000ff);
  EXPECT_EQ(t.ink()[0].density, 0.25);
  EXPECT_EQ(t.ink()[0].width, 0.02);
  // Nothing follows the colon in the second ink row, which marks the pen as lifted; its position
  // is still read.
  EXPECT_FALSE(t.ink()[1].writing);
  EXPECT_EQ(t.ink()[1].x, 1.5);
}

TEST(Trajectory, ResetRowStartsANewPieceOfPath) {
  const Trajectory t = Trajectory::read(writeTemp(
      "reset.csv", "kind,t,x,y,theta\npose,0,0,0,0\npose,1,3,4,0\nreset,1,0,0,0\n"
                   "pose,2,0,1,0\n"));
  // Three pose rows and one reset row give four poses: the reset is itself a pose, flagged as the
  // start of a new piece. The flag does not carry over to the pose after it.
  ASSERT_EQ(t.poses().size(), 4u);
  EXPECT_FALSE(t.poses()[1].afterReset);
  EXPECT_TRUE(t.poses()[2].afterReset);
  EXPECT_EQ(t.poses()[2].t, 1.0);
  EXPECT_FALSE(t.poses()[3].afterReset);
  // From (0,0) to (3,4) is 5, and from the reset position (0,0) to (0,1) is 1. Counting the jump
  // back as well would give 11.
  EXPECT_DOUBLE_EQ(t.pathLength(), 5.0 + 1.0) << "the jump back is no distance travelled";
}

TEST(Trajectory, MissingFileIsAnError) {
  EXPECT_THROW(Trajectory::read("/nonexistent/trajectory.csv"), std::runtime_error);
}

// What is no regular file is refused unread, so that the tool neither hangs nor grows without
// bound; a huge field is shown cut in the message, not echoed whole.
TEST(Trajectory, InputThatIsNoFileOrHugeIsRefusedWithAShortMessage) {
  // writeTemp serves here to get a path in the temporary folder. The suffix is needed because
  // mkfifo fails where a file already exists. Opening a FIFO for reading normally blocks until
  // something writes to it, and /dev/zero never ends, so the kind of file has to be checked before
  // reading.
  const std::string fifo = writeTemp("fifo.csv", "") + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = writeTemp("x", "");
  struct Case {
    std::string path, reason;
  };
  for (const Case& c : {Case{"/dev/zero", "it is not a regular file"},
                        Case{fifo, "it is not a regular file"},
                        Case{dir.substr(0, dir.rfind('/')), "it is a directory"}}) {
    try {
      Trajectory::read(c.path);
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const std::runtime_error& e) {
      // The whole message is compared, so nothing else may be added to it.
      EXPECT_EQ(std::string(e.what()), c.path + ": cannot open trajectory file: " + c.reason);
    }
  }
  // 30u << 20 is 31457280 digits, and the closing "x" makes 31457281 bytes, the size the message
  // must give. The "x" also keeps the field from being a number. The loop puts it in three places:
  // a coordinate, the row kind and the header.
  const std::string field = std::string(30u << 20, '7') + "x";
  for (const std::string& text : {"kind,t,x,y,theta\npose,0," + field + ",0,0\n",
                                  "kind,t,x,y,theta\n" + field + ",0,0,0,0\n", field + "\n"}) {
    const std::string path = writeTemp("huge.csv", text);
    try {
      Trajectory::read(path);
      ADD_FAILURE() << "accepted a huge field";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_LT(message.size(), 400u) << message.substr(0, 400);
      EXPECT_NE(message.find("(31457281 bytes)"), std::string::npos) << message.substr(0, 400);
    }
  }
}

// Progress reads a file that the controller is still writing.
TEST(Trajectory, LastPoseTimeSkipsAHalfWrittenLine) {
  struct Case {
    const char* text;
    double expected;  // negative: none
  };
  // A contact row does not count, even when it is later than the last pose. In the last case the
  // row for 12.6 breaks off without a line end, so the answer stays at the complete row for 12.5.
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
  // A missing file gives no value here, where read() throws.
  EXPECT_FALSE(Trajectory::lastPoseTime("/nonexistent/trajectory.csv").has_value());
  // A long file: only its tail is read.
  std::string longText = "kind,t,x,y,theta\n";
  // The rows run from 0 to 600.0 in tenths of a second and make about 130 kB, with the largest
  // time on the last line.
  for (int i = 0; i <= 6000; ++i) longText += "pose," + std::to_string(i / 10.0) + ",0,0,0\n";
  EXPECT_EQ(Trajectory::lastPoseTime(writeTemp("long.csv", longText)), std::optional<double>(600.0));
}

// World shared by the picture tests. Their sample points are worked out from these sizes, so
// moving an obstacle or a wall means checking those points again.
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
  // The width covers the walls too: 4 m of floor and two walls of 0.1 m make 4.2 m, and 420 / 4.2
  // is 100.
  const tamrix_tools::TrajectoryPicture picture(world, 420);  // 100 px per metre
  EXPECT_DOUBLE_EQ(picture.pixelsPerMetre(), 100.0);
  EXPECT_EQ(picture.arenaSizeText(), "4x2m");

  const Trajectory path = Trajectory::read(writeTemp(
      "path.csv", "kind,t,x,y,theta\npose,0,-1.5,0.5,0\npose,1,0.5,0.5,0\n"
                  "contact,1,0.5,-0.5,\n"));
  const tamrix_tools::Canvas canvas = picture.draw({{"r", path}});

  // Looks up the colour at a point given in metres. The cast drops the fraction and so picks the
  // pixel that contains the point.
  auto at = [&](double x, double y) {
    const tamrix_tools::Point p = picture.toPixel(x, y);
    return canvas.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  // Reference colour of bare floor, taken clear of the obstacles, the path and the grid lines; a
  // sample on any of these would spoil the comparisons below.
  const tamrix_tools::Color floor = at(1.5, -0.8);
  // The floor ends at x = 2.0 and the wall at 2.1, so 2.05 is the middle of the wall.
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
  // libpng's simplified reader needs a zeroed structure with its version set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
  // The format comes after the header is read and before the buffer is sized, because
  // PNG_IMAGE_SIZE depends on it: RGB takes three bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(static_cast<int>(image.width), canvas.width());
  EXPECT_EQ(static_cast<int>(image.height), canvas.height());
  const tamrix_tools::Point p = picture.toPixel(0.5, -0.5);
  // Rows follow each other without padding, since the stride passed above is 0. A pixel therefore
  // starts at (row * width + column) * 3, with red first.
  const size_t i = (static_cast<size_t>(p.y) * image.width + static_cast<size_t>(p.x)) * 3;
  EXPECT_EQ(pixels[i], 220);
  EXPECT_EQ(pixels[i + 1], 0);
}

TEST(TrajectoryPicture, NoLineAcrossAReset) {
  const tamrix::detail::WorldDef world = tamrix::detail::loadWorldText(kWorld, "picture world");
  const tamrix_tools::TrajectoryPicture picture(world, 420);
  // Two pieces run from x = -1.5 to 0.5, one at y = -0.8 and one at y = 0.8. A line wrongly drawn
  // over the reset would join (0.5, -0.8) to (-1.5, 0.8); six tenths of the way along it is (-0.7,
  // 0.16), the point checked last.
  const Trajectory path = Trajectory::read(writeTemp(
      "reset_path.csv", "kind,t,x,y,theta\npose,0,-1.5,-0.8,0\npose,1,0.5,-0.8,0\n"
                        "reset,1,-1.5,0.8,0\npose,2,0.5,0.8,0\n"));
  const tamrix_tools::Canvas canvas = picture.draw({{"r", path}});
  auto at = [&](double x, double y) {
    const tamrix_tools::Point p = picture.toPixel(x, y);
    return canvas.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  EXPECT_TRUE(sameColor(at(-0.25, -0.8), tamrix_tools::pathColor(0)));
  EXPECT_TRUE(sameColor(at(-0.25, 0.8), tamrix_tools::pathColor(0)));
  // On the jump from (0.5, -0.8) back to (-1.5, 0.8): bare floor.
  EXPECT_TRUE(sameColor(at(-0.7, 0.16), at(1.5, -0.5)));
}

// The legend under the map, found by its pixels: everything below the map's bottom margin.
class Legend {
 public:
  // Keeps a reference to the canvas, so the canvas must outlive the legend. `top` is the first
  // pixel row that counts.
  Legend(const tamrix_tools::Canvas& canvas, int top) : canvas_(canvas), top_(top) {}

  int pixelsOf(tamrix_tools::Color color) const {
    int count = 0;
    for (int y = top_; y < canvas_.height(); ++y)
      for (int x = 0; x < canvas_.width(); ++x) count += sameColor(canvas_.pixel(x, y), color);
    return count;
  }
  // The longest horizontal run of `color`, pixels.
  int longestRunOf(tamrix_tools::Color color) const {
    int longest = 0;
    for (int y = top_; y < canvas_.height(); ++y)
      for (int x = 0, run = 0; x < canvas_.width(); ++x) {
        // `run` starts again at 0 in each row, so a run reaching the right edge does not continue
        // at the left of the next row.
        run = sameColor(canvas_.pixel(x, y), color) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    return longest;
  }
  bool sameAs(const Legend& other) const {
    // Different heights already mean different legends, and checking this first keeps the row
    // index valid for both canvases. The widths are not compared, so both should come from the
    // same picture.
    if (canvas_.height() != other.canvas_.height()) return false;
    for (int y = top_; y < canvas_.height(); ++y)
      for (int x = 0; x < canvas_.width(); ++x)
        if (!sameColor(canvas_.pixel(x, y), other.canvas_.pixel(x, y))) return false;
    return true;
  }

 private:
  const tamrix_tools::Canvas& canvas_;
  int top_;
};

TEST(TrajectoryPicture, LegendShowsTheRunTheKeyAndAScaleBar) {
  const tamrix::detail::WorldDef world = tamrix::detail::loadWorldText(kWorld, "picture world");
  const tamrix_tools::TrajectoryPicture picture(world, 420);  // 100 px per metre
  EXPECT_EQ(picture.worldName(), "picture world");
  const std::string rows = "kind,t,x,y,theta\npose,0,-1.5,0.5,0\npose,1,0.5,0.5,0\n";
  const Trajectory quiet = Trajectory::read(writeTemp("quiet.csv", rows));
  const Trajectory bumped = Trajectory::read(writeTemp("bumped.csv", rows +
                                                       "contact,1,0.5,0.6,0.01\n"));
  const tamrix_tools::Canvas a = picture.draw({{"r", quiet}});
  const tamrix_tools::Canvas b = picture.draw({{"r", bumped}});
  const tamrix_tools::Canvas again = picture.draw({{"r", bumped}});

  // Below the bottom wall and its margin.
  const int top = static_cast<int>(picture.toPixel(0, -1.2).y) + 16;
  // The bottom wall ends at y = -1.1. The point at -1.2 is 10 pixels lower at this scale, and 16
  // more are added, so the search starts 26 pixels below the wall and sees nothing of the map.
  ASSERT_GT(a.height(), top + 40) << "no room for a legend under the map";
  // The text and the scale bar share this colour. The bar is the longest unbroken run of it; its
  // two end pixels both count, so a distance of 100 pixels gives a run of 101.
  const tamrix_tools::Color ink{40, 40, 40};
  const Legend legend(a, top);
  EXPECT_GT(legend.pixelsOf(ink), 300) << "no text";
  // The key to the contact mark is there with no contact on the map, and the robot's colour.
  EXPECT_GT(legend.pixelsOf({220, 0, 0}), 10);
  EXPECT_GT(legend.pixelsOf(tamrix_tools::pathColor(0)), 20);
  // At 100 px per metre the bar is 1 m: 100 pixels between the outer edges of its ends.
  EXPECT_EQ(legend.longestRunOf(ink), 101);

  // The counts are written out: one contact more changes the legend ...
  EXPECT_FALSE(legend.sameAs(Legend(b, top)));
  // ... and the same run draws the same picture, byte for byte.
  const std::string fileB = writeTemp("b.png", ""), fileAgain = writeTemp("again.png", "");
  b.savePng(fileB);
  again.savePng(fileAgain);
  std::ifstream inB(fileB, std::ios::binary), inAgain(fileAgain, std::ios::binary);
  const std::string bytesB{std::istreambuf_iterator<char>(inB), {}};
  const std::string bytesAgain{std::istreambuf_iterator<char>(inAgain), {}};
  // writeTemp created both files empty, so without this check two files that were never filled
  // would compare as equal.
  EXPECT_FALSE(bytesB.empty());
  EXPECT_EQ(bytesB, bytesAgain);
}

TEST(TrajectoryPicture, MissingFontIsAClearError) {
  try {
    tamrix_tools::findFontFile("DejaVuSans.ttf", {"/nonexistent/fonts", "/nonexistent/more"});
    FAIL() << "found a font in no folder";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    // The message has to help a user put it right: the font's file name, the folders searched in
    // order, and the package that supplies the font.
    for (const char* part : {"DejaVuSans.ttf", "/nonexistent/fonts, /nonexistent/more",
                             "fonts-dejavu-core"})
      EXPECT_NE(message.find(part), std::string::npos) << message;
  }
  // Needs the font installed in one of the default folders on the machine that runs the test.
  EXPECT_NE(tamrix_tools::findFontFile("DejaVuSans.ttf", tamrix_tools::fontFolders()), "");
  const std::string notAFont = writeTemp("not-a-font.ttf", "kind,t,x,y,theta\n");
  try {
    tamrix_tools::Font font(notAFont, 13);
    FAIL() << "read a CSV file as a font";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(notAFont), std::string::npos) << e.what();
  }
}

// A real run: the robot drives east along y = 0 with a pen mounted 0.1 m to its left, writing
// half-opaque blue, and a green LED lit for the first 2 s; then the pen is lifted, the LED
// goes off and it drives 1 s more.
TEST(TrajectoryPicture, ShowsThePenInkAndTheLitLedAlongThePath) {
  const std::string world = writeTemp("pen_world.yaml", R"(
arena: {size: [2, 1]}
robots:
  - name: r
    pose: {x: -0.7, y: 0.0, theta: 0.0}
    drive: {type: differential, wheel_radius: 0.02, track: 0.05}
    devices:
      - {name: l, kind: motor, wheel: left}
      - {name: r, kind: motor, wheel: right}
      - {name: pen, kind: pen, pose: {x: 0.0, y: 0.1, theta: 0.0}, ink_color: 0x0000ff,
         ink_density: 0.5, width: 0.04}
      - {name: led, kind: led, colors: [0x00ff00]}
)");
  const std::string csv = writeTemp("pen_run.csv", "");
  // The robot takes its setup from the environment, so settings left by the caller are removed;
  // they could change the run or its length. The world and trajectory variables must be set before
  // the Robot is created.
  for (const char* name : {"TAMRIX_ROBOT", "TAMRIX_DURATION", "TAMRIX_PACING", "TAMRIX_EVENTS"})
    unsetenv(name);
  setenv("TAMRIX_WORLD", world.c_str(), 1);
  setenv("TAMRIX_TRAJECTORY", csv.c_str(), 1);
  {
    // Lives in a block of its own so that it is destroyed, and the trajectory finished, before the
    // file is read below.
    tamrix::Robot robot;
    for (const char* wheel : {"l", "r"}) {
      // With an infinite target position the wheel has nowhere to stop and keeps turning at the
      // velocity set next.
      robot.getMotor(wheel)->setPosition(INFINITY);
      robot.getMotor(wheel)->setVelocity(10);  // 0.2 m/s
    }
    // Pen and LED are switched before the step, so both are on for the full two seconds. At 0.2
    // m/s the robot goes 0.4 m, from x = -0.7 to -0.3, and in the last second on to -0.1.
    robot.getPen("pen")->write(true);
    robot.getLED("led")->set(1);
    robot.step(2000);
    robot.getPen("pen")->write(false);
    robot.getLED("led")->set(0);
    robot.step(1000);
  }
  // Cleared again so that a robot created later in this process does not pick up this world or
  // write to this trajectory.
  unsetenv("TAMRIX_WORLD");
  unsetenv("TAMRIX_TRAJECTORY");

  const tamrix::detail::WorldDef def = tamrix::detail::loadWorldFile(world);
  const tamrix_tools::TrajectoryPicture picture(def, 400);  // about 200 px per metre
  const tamrix_tools::Canvas canvas = picture.draw({{"r", Trajectory::read(csv)}});
  auto at = [&](double x, double y) {
    const tamrix_tools::Point p = picture.toPixel(x, y);
    return canvas.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  const tamrix_tools::Color floor = at(0.5, -0.3);
  // Half blue over the floor, the same all along the stroke: joints are not inked twice.
  const tamrix_tools::Color ink{static_cast<uint8_t>(std::lround(floor.r * 0.5)),
                                static_cast<uint8_t>(std::lround(floor.g * 0.5)),
                                static_cast<uint8_t>(std::lround(floor.b * 0.5 + 127.5))};
  // The range stays just inside the inked stretch from -0.7 to -0.3, away from the ends of the
  // stroke. A step of 0.005 m is about one pixel, so a darker spot at a joint would not slip
  // through.
  for (double x = -0.65; x <= -0.32; x += 0.005) {
    EXPECT_TRUE(sameColor(at(x, 0.1), ink)) << "ink at x = " << x;
    EXPECT_TRUE(sameColor(at(x, 0.0), tamrix_tools::pathColor(0))) << "path at x = " << x;
  }
  // The robot does pass x = -0.2, but in its last second, with the pen up. The point at -0.8 lies
  // 0.1 m behind the start.
  EXPECT_TRUE(sameColor(at(-0.2, 0.1), floor)) << "no ink after the pen was lifted";
  EXPECT_TRUE(sameColor(at(-0.8, 0.1), floor)) << "no ink before the start";

  // The LED's green borders the path while lit (about 3 px off its centre line), not after.
  const double side = 3.0 / picture.pixelsPerMetre();
  const tamrix_tools::Color green{0, 255, 0};
  // Checked on both sides of the line, because the path's own colour covers the middle of the
  // green band.
  EXPECT_TRUE(sameColor(at(-0.5, side), green));
  EXPECT_TRUE(sameColor(at(-0.5, -side), green));
  EXPECT_TRUE(sameColor(at(-0.2, side), floor));
}

TEST(TrajectoryPicture, UnwritableFileIsAnError) {
  const tamrix::detail::WorldDef world = tamrix::detail::loadWorldText(kWorld, "picture world");
  const tamrix_tools::TrajectoryPicture picture(world, 100);
  // No robots are given, so only the map is drawn. The folder does not exist, and failing to
  // create the file must throw instead of passing silently.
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
  // Both far points lie well outside even the largest arena below. The path leaves towards the
  // lower right, and the contact lies far to the upper left.
  const Trajectory far = Trajectory::read(writeTemp(
      "far.csv", "kind,t,x,y,theta\npose,0,0,0,0\npose,1,1e15,-1e15,0\ncontact,1,-1e15,1e15,\n"));
  // The spacing grows by powers of ten. Over 150 m, 800 pixels give about 5.3 a metre, so 1 m is
  // still wide enough. Over 1000 m it is 0.8, too close, and 10 m gives 8. Over 1e12 m, 1e10 m
  // gives 8 again.
  for (const Case c : {Case{4, 1}, Case{150, 1}, Case{1000, 10}, Case{1e12, 1e10}}) {
    tamrix::detail::WorldDef world;
    world.arena.sizeX = world.arena.sizeY = c.size;
    const tamrix_tools::TrajectoryPicture picture(world, 800);
    EXPECT_EQ(picture.gridSpacing(), c.spacing) << c.size;
    const tamrix_tools::Canvas canvas = picture.draw({{"r", far}});
    // The top left corner is where the contact mark would land if its position were clamped to the
    // picture's edge; it has to stay white.
    EXPECT_TRUE(sameColor(canvas.pixel(0, 0), (tamrix_tools::Color{255, 255, 255}))) << c.size;
  }
}

}  // namespace

