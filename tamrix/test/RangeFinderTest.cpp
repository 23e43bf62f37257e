/*
 * Checks a depth camera from its pixels to the picture files it saves. Once the camera is enabled
 * and the robot stepped, the image is a row-by-row array of floats, top row first, with infinity
 * where nothing is in range. Some tests compare pixels with worked-out depths or a recorded hash,
 * and one compares DepthColumn and RowPainter, without a robot, with a plain walk over each row.
 * The saving tests share a temporary directory that SetUp creates and names in TAMRIX_IMAGE_DIR
 * and TearDown deletes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <random>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tamrix/Motor.hpp>
#include <tamrix/RangeFinder.hpp>
#include <tamrix/Robot.hpp>
#include <tamrix/testing.hpp>

#include "TestWorld.hpp"
#include "world/DepthColumn.hpp"

namespace {

using tamrix_test::EngineTest;

constexpr float kInf = std::numeric_limits<float>::infinity();

class RangeFinderTest : public EngineTest {};

// seeing.yaml: the camera 0.25 m up, focal length 5 pixels, rows 0..4 rising 0.4, 0.2, 0, -0.2,
// -0.4 m per metre of depth; column 2 straight ahead, column 0 0.4 m to the left per metre.
TEST_F(RangeFinderTest, SeesWallsOverLowBoxesAndTheFloorBelow) {
  useWorld("seeing.yaml");
  tamrix::Robot robot;
  tamrix::RangeFinder* camera = robot.getRangeFinder("camera");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->getNodeType(), tamrix::NODE_RANGE_FINDER);
  EXPECT_EQ(camera->getWidth(), 5);
  EXPECT_EQ(camera->getHeight(), 5);
  EXPECT_EQ(camera->getMinRange(), 0.05);
  EXPECT_EQ(camera->getMaxRange(), 5.0);
  EXPECT_EQ(camera->getRangeImage(), nullptr);
  camera->enable(32);
  EXPECT_EQ(camera->getRangeImage(), nullptr) << "an image before the first step";
  robot.step(32);
  const float* image = camera->getRangeImage();
  ASSERT_NE(image, nullptr);
  auto at = [&](int row, int col) { return image[row * 5 + col]; };

  struct Pixel {
    int row, col;
    float depth;
    const char* what;
  };
  // Depth is measured along the viewing axis, not along the ray. Pixel (3, 0) looks 0.4 m to the
  // side and 0.2 m down per metre, so its ray to the low box's top is about 1.1 m long, yet it
  // reads 1.0.
  const std::vector<Pixel> pixels = {
      {2, 2, 1.0f, "the tall box's face, straight ahead"},
      {1, 2, 1.0f, "the tall box's face, above the horizon"},
      {3, 2, 1.0f, "the tall box's face, below the horizon"},
      {4, 2, 0.625f, "the floor, short of the box: 0.25 / 0.4"},
      {0, 2, kInf, "over the 0.6 m box (0.65 m there) and the 0.5 m wall"},
      {4, 0, 0.625f, "the floor, short of the low box"},
      {3, 0, 1.0f, "the low box's top: (0.25 - 0.05) / 0.2, its face being lower"},
      {2, 0, 3.0f, "the wall, over the low box"},
      {1, 0, kInf, "over the wall (0.85 m there)"},
      {0, 0, kInf, "over the wall (1.45 m there)"},
  };
  for (const Pixel& p : pixels) {
    SCOPED_TRACE("row " + std::to_string(p.row) + ", col " + std::to_string(p.col) + ": " + p.what);
    // Infinity needs its own comparison: EXPECT_NEAR would subtract infinity from infinity, get
    // NaN and fail.
    if (std::isinf(p.depth))
      EXPECT_EQ(at(p.row, p.col), kInf);
    else
      EXPECT_NEAR(at(p.row, p.col), p.depth, 1e-4);
  }
  camera->disable();
  EXPECT_EQ(camera->getRangeImage(), nullptr);
}

TEST_F(RangeFinderTest, NearerThanMinRangeReadsMinRangeBeyondMaxRangeInfinity) {
  useWorld("seeing.yaml");
  tamrix::Robot robot;
  tamrix::RangeFinder* camera = robot.getRangeFinder("short camera");
  camera->enable(32);
  robot.step(32);
  const float* image = camera->getRangeImage();
  ASSERT_NE(image, nullptr);
  // Exact, because a pixel held at min range is that range as a float and not the result of a
  // division.
  EXPECT_EQ(image[4 * 5 + 2], 0.7f) << "the floor at 0.625 m, nearer than 0.7";
  EXPECT_EQ(image[2 * 5 + 2], kInf) << "the box at 1 m, beyond 0.9";
  EXPECT_EQ(image[3 * 5 + 0], kInf) << "the low box's top at 1 m, beyond 0.9";
}

// Every pixel of four cameras (one noisy, one on the floor) over a run that turns the scout on
// the spot past everything of depth_golden.yaml, then drives it in a circle. The hash was
// recorded with the image drawn pixel by pixel, each row walking its column's spans; any faster
// drawing must give the very same bits.
TEST_F(RangeFinderTest, GoldenRunGivesTheRecordedImages) {
  useWorld("depth_golden.yaml");
  tamrix::Robot robot;
  std::vector<tamrix::RangeFinder*> cameras;
  // The order of the names counts: the hash takes the cameras' bytes one after another in each
  // step, so reordering them, or changing the speeds or the number of steps, gives another hash
  // even with correct images.
  for (const char* name : {"camera", "wide", "noisy", "ground"}) {
    cameras.push_back(robot.getRangeFinder(name));
    ASSERT_NE(cameras.back(), nullptr) << name;
    cameras.back()->enable(32);
  }
  tamrix::Motor* left = robot.getMotor("left");
  tamrix::Motor* right = robot.getMotor("right");
  left->setPosition(INFINITY);
  right->setPosition(INFINITY);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the bits of every pixel
  int infinite = 0, atMin = 0;
  for (int step = 0; step < 120; ++step) {
    // Opposite wheel speeds turn the robot left on the spot for 60 steps; then 6 and 4 rad/s drive
    // it forward in a circle to the right.
    const bool spinning = step < 60;
    left->setVelocity(spinning ? -3.0 : 6.0);
    right->setVelocity(spinning ? 3.0 : 4.0);
    ASSERT_NE(robot.step(32), -1);
    for (tamrix::RangeFinder* camera : cameras) {
      const float* image = camera->getRangeImage();
      ASSERT_NE(image, nullptr);
      const size_t count = static_cast<size_t>(camera->getWidth()) * camera->getHeight();
      // Hashing the raw bytes makes a difference in a float's last bit count, and even 0 against
      // -0.
      const auto* bytes = reinterpret_cast<const unsigned char*>(image);
      for (size_t i = 0; i < count * sizeof(float); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
      for (size_t i = 0; i < count; ++i) {
        infinite += std::isinf(image[i]) ? 1 : 0;
        // The cast matters: pixels are floats, and a range such as 0.7 differs as a double from
        // its float value, so without it held pixels would not be counted.
        atMin += image[i] == static_cast<float>(camera->getMinRange()) ? 1 : 0;
      }
    }
  }
  // The run does show sky and pixels held at min range, not only surfaces in between.
  EXPECT_GT(infinite, 1000);
  EXPECT_GT(atMin, 100);
  EXPECT_EQ(hash, 0x6e8e222725a7692aull) << std::hex << hash;
}

// A column's runs must read, row by row, what the walk over its spans gives, and the painted
// image what the runs say: random columns of stacked spans (tops above and below the camera, at
// its very height, on the floor, exits unknown), cameras on the floor and up high, even and odd
// row counts, widths across the painter's 64-column words; and columns of tops no lower than the
// camera only, which take a shorter way.
TEST(DepthColumnTest, RunsAndPaintedRowsReadWhatEachRowsWalkGives) {
  using tamrix::detail::DepthColumn;
  using tamrix::detail::RowPainter;
  // A fixed seed repeats the same columns on each run, so the rows and trial named in a failure
  // can be run again.
  std::mt19937 random(20);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<DepthColumn::Span> spans;
  std::vector<DepthColumn::Run> runs;
  // The painter and the two vectors are reused across trials of different sizes, so anything left
  // over from an earlier image would show up as a wrong run or pixel.
  RowPainter painter;
  int columns = 0, multiRun = 0, tops = 0;
  for (int rows : {1, 2, 5, 7, 64, 480, 481}) {
    for (int trial = 0; trial < 28; ++trial) {
      SCOPED_TRACE("rows " + std::to_string(rows) + ", trial " + std::to_string(trial));
      // Trials 20 to 27 raise each top to at least the camera's height, for the shorter way.
      const bool tallOnly = trial >= 20;
      // Between 1 and 140 columns, so an image takes up one, two or three 64-column words.
      const int width = 1 + static_cast<int>(unit(random) * 140);
      const double focal = std::max(0.5, rows * (0.2 + unit(random) * 1.5));
      const double h0 = trial % 5 == 0 ? 0.0 : unit(random) * 1.5;
      std::vector<double> slopes(static_cast<size_t>(rows));
      std::vector<float> floorPixels(static_cast<size_t>(rows));
      for (int r = 0; r < rows; ++r) {
        // The slope of the ray through the row's centre, positive upwards. With 5 rows and focal
        // length 5, row 0 gives -(0.5 - 2.5) / 5 = 0.4 and row 4 gives -0.4. An odd row count has
        // a middle row of slope zero, which never meets the floor; the test for a negative slope
        // keeps it from being divided by.
        const double slope = -(r + 0.5 - rows / 2.0) / focal;
        slopes[static_cast<size_t>(r)] = slope;
        floorPixels[static_cast<size_t>(r)] = slope < 0.0 ? static_cast<float>(-h0 / slope) : kInf;
      }
      DepthColumn column(slopes, h0, focal);
      painter.begin(width, rows);
      // No depth is -1, so a pixel the painter leaves out fails the comparison below.
      std::vector<float> want(static_cast<size_t>(width * rows)), painted(want.size(), -1.0f);
      for (int col = 0; col < width; ++col) {
        spans.clear();
        const int n = static_cast<int>(unit(random) * 7);
        double enter = 0.0;
        for (int i = 0; i < n; ++i) {
          // Spans are built in order of entry distance. One in ten starts where the one before it
          // did, and since an exit may lie beyond the next entry, spans can also overlap.
          enter += unit(random) < 0.1 ? 0.0 : 0.01 + unit(random) * 2.0;
          const double exit = unit(random) < 0.2 ? INFINITY : enter + unit(random) * 1.5;
          const double pick = unit(random);
          // Tops exactly on the floor or at the camera's height are drawn on purpose, 15% each,
          // since a continuous draw would hardly ever hit these borderline values.
          double top = pick < 0.15 ? 0.0 : pick < 0.3 ? h0 : unit(random) * 2.0;
          if (tallOnly) top = std::max(top, h0);
          spans.push_back({enter, exit, top, top - h0});
        }
        column.runs(spans, runs);
        ASSERT_FALSE(runs.empty());
        // The first run starts at row 0 and each ends where the next begins, the last at the
        // bottom row, so the runs cover the column without gaps.
        ASSERT_EQ(runs.front().first, 0);
        ++columns;
        multiRun += runs.size() > 2 ? 1 : 0;
        for (size_t k = 0; k < runs.size(); ++k) {
          const DepthColumn::Formula& f = runs[k].formula;
          const int end = k + 1 < runs.size() ? runs[k + 1].first : rows;
          ASSERT_LT(runs[k].first, end) << "runs in order, none empty";
          for (int r = runs[k].first; r < end; ++r) {
            // Kind 0 is infinity, kind 1 a fixed depth, and kind 2 a height relative to the camera
            // still to be divided by the row's slope. For a top at 0.05 m seen from 0.25 m, -0.2 /
            // -0.2 gives 1 m. Kinds and values must match exactly, not nearly.
            const DepthColumn::Formula walk = column.evaluate(spans, r);
            ASSERT_EQ(f.kind, walk.kind) << "column " << col << ", row " << r;
            ASSERT_EQ(f.value, walk.value) << "column " << col << ", row " << r;
            want[static_cast<size_t>(r * width + col)] =
                f.kind == 0 ? kInf
                : f.kind == 1 ? static_cast<float>(f.value)
                              : static_cast<float>(f.value / slopes[static_cast<size_t>(r)]);
          }
          // The floor is kind 2 as well, with the value -h0. It is painted from floorPixels, while
          // other tops go through the division passed to paint. A span whose top is 0 also has the
          // value -h0 and so counts as floor.
          const bool top = f.kind == 2 && f.value != -h0;
          tops += top ? 1 : 0;
          // The painter is told only where a run starts. Below that row the column keeps its mode
          // and values until its next change.
          painter.change(runs[k].first, col,
                         f.kind != 2 ? RowPainter::Mode::Held
                         : top       ? RowPainter::Mode::Top
                                     : RowPainter::Mode::Floor,
                         f.kind == 1 ? static_cast<float>(f.value) : kInf, f.value);
        }
      }
      // The same double division and rounding to float as for the wanted pixels, without which the
      // bits could differ.
      painter.paint(painted.data(), floorPixels, [&](double numerator, int r) {
        return static_cast<float>(numerator / slopes[static_cast<size_t>(r)]);
      });
      for (size_t i = 0; i < want.size(); ++i) {
        // Compares bits, since == would take 0 and -0 for equal.
        ASSERT_EQ(std::memcmp(&want[i], &painted[i], sizeof(float)), 0)
            << "pixel " << i % width << ", " << i / width << ": " << want[i] << " painted as "
            << painted[i];
      }
    }
  }
  EXPECT_GT(multiRun, columns / 5) << "the columns do cross several runs";
  EXPECT_GT(tops, 100) << "tops are painted";
}

class SaveImageTest : public RangeFinderTest {
 protected:
  void SetUp() override {
    RangeFinderTest::SetUp();
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char pattern[] = "/tmp/tamrix-save-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    set("TAMRIX_IMAGE_DIR", dir);
  }
  void TearDown() override {
    // rm removes symbolic links themselves and does not follow them, so what a test linked to
    // outside the directory stays.
    std::system(("rm -rf '" + dir + "'").c_str());
    RangeFinderTest::TearDown();
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    std::string listing = dir + "/.listing";
    // The shell creates .listing before ls runs, so the listing names itself and is filtered out
    // below. With -A, leftover files whose names start with a dot are counted too.
    std::system(("ls -A '" + dir + "' > '" + listing + "'").c_str());
    std::ifstream in(listing);
    for (std::string line; std::getline(in, line);)
      if (line != ".listing") names.push_back(line);
    return names;
  }
  std::string head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(n));
    // Cut to what was really read: a short file gives fewer bytes and a file that cannot be opened
    // gives an empty string, so comparisons fail instead of matching padding.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
  }
  std::string dir;
};

TEST_F(SaveImageTest, WritesPngOrJpegByExtension) {
  useWorld("seeing.yaml");
  tamrix::Robot robot;
  tamrix::RangeFinder* camera = robot.getRangeFinder("camera");
  EXPECT_EQ(camera->saveImage(dir + "/none.png", 90), -1) << "no image yet";
  camera->enable(32);
  robot.step(32);
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::string jpeg = "\xff\xd8\xff";
  struct Case {
    const char* name;
    int quality;
    const std::string& magic;
  };
  // Upper and mixed case extensions count as well, and 1 and 100 are the ends of the accepted
  // quality range.
  for (const Case& c : {Case{"a.png", 1, png}, Case{"b.PNG", 100, png}, Case{"c.jpg", 75, jpeg},
                        Case{"d.JpEg", 1, jpeg}}) {
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(camera->saveImage(path, c.quality), 0) << c.name;
    EXPECT_EQ(head(path, c.magic.size()), c.magic) << c.name;
  }
  // Saving again replaces the file whole.
  std::ofstream(dir + "/a.png") << "old";
  ASSERT_EQ(camera->saveImage(dir + "/a.png", 50), 0);
  EXPECT_EQ(head(dir + "/a.png", png.size()), png);
  EXPECT_EQ(entries().size(), 4u) << "no temporary file is left behind";
}

TEST_F(SaveImageTest, RefusesAnythingButAnImageFileAndLeavesNothingBehind) {
  useWorld("seeing.yaml");
  tamrix::Robot robot;
  tamrix::RangeFinder* camera = robot.getRangeFinder("camera");
  camera->enable(32);
  robot.step(32);
  std::ofstream(dir + "/keep.txt") << "precious";
  ::mkdir((dir + "/sub.png").c_str(), 0755);
  // Each entry breaks one rule: an extension that is not an image's, a quality outside 1 to 100, a
  // folder that does not exist, a name or path too long for the file system, or a folder in the
  // target's place. The last one passes length 9 to keep the zero byte: as a string it ends in
  // .png, but as a C path it would stop at "cut".
  const std::vector<std::pair<std::string, int>> refused = {
      {"", 90},
      {dir + "/keep.txt", 90},
      {dir + "/script.sh", 90},
      {dir + "/image.png.sh", 90},
      {dir + "/png", 90},
      {dir + "/q0.png", 0},
      {dir + "/q101.jpg", 101},
      {dir + "/qneg.jpeg", -5},
      {dir + "/missing/dir/x.png", 90},
      {dir + "/" + std::string(300, 'n') + ".png", 90},
      {dir + "/" + std::string(5000, 'd') + "/x.png", 90},
      {dir + "/sub.png", 90},
      {dir + std::string("/cut\0.png", 9), 90},
  };
  for (const auto& r : refused)
    EXPECT_EQ(camera->saveImage(r.first, r.second), -1) << r.first.substr(0, 80);
  EXPECT_EQ(head(dir + "/keep.txt", 100), "precious");
  std::vector<std::string> left = entries();
  EXPECT_EQ(left.size(), 2u) << "only keep.txt and sub.png; found " << left.size();
}

TEST_F(SaveImageTest, PngHoldsTheRangesAsGreyLevels) {
  useWorld("seeing.yaml");
  tamrix::Robot robot;
  tamrix::RangeFinder* camera = robot.getRangeFinder("camera");
  // min 0.05 -> 0, max 5 -> 255, 1.0 -> 0.95 / 4.95 * 255 = 48.9; +inf and NaN show white.
  tamrix::testing::pin(*camera, "width", 2);
  tamrix::testing::pin(*camera, "height", 2);
  // Pinned values take the place of a scan, so saveImage has an image here without enable or a
  // step.
  tamrix::testing::pinArray(*camera, "range_image",
                            {0.05f, 1.0f, kInf, std::numeric_limits<float>::quiet_NaN()});
  const std::string path = dir + "/grey.png";
  ASSERT_EQ(camera->saveImage(path, 90), 0);
  png_image picture{};
  // libpng's simplified reader wants a zeroed structure with the version set before the first
  // call.
  picture.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&picture, path.c_str()));
  EXPECT_EQ(picture.width, 2u);
  EXPECT_EQ(picture.height, 2u);
  // Set after the header is read and before the pixels are: it asks for one byte per pixel, so the
  // 2 by 2 picture fills exactly the four bytes of grey.
  picture.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> grey(4);
  ASSERT_TRUE(png_image_finish_read(&picture, nullptr, grey.data(), 0, nullptr));
  // 48.9 becomes 49: levels are rounded to the nearest, not cut off.
  EXPECT_EQ(grey, (std::vector<unsigned char>{0, 49, 255, 255}));
}

// Names come from remote clients: only the image directory may be written, whatever the name
// says, and what the directory holds is replaced only there.
TEST_F(SaveImageTest, WritesOnlyUnderTheImageDirectory) {
  // A second directory next to dir under /tmp, so that "../" and its last name component lead to
  // it. Its victim.png shows whether a file gets overwritten, new.png whether one gets created.
  char pattern[] = "/tmp/tamrix-outside-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string outside = pattern;
  std::ofstream(outside + "/victim.png") << "precious";
  ::mkdir((dir + "/inner").c_str(), 0755);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/out").c_str()), 0);           // a folder outside
  ASSERT_EQ(::symlink((outside + "/victim.png").c_str(), (dir + "/link.png").c_str()), 0);
  // A relative link target is resolved from the folder holding the link, so this one leads to
  // dir/inner.
  ASSERT_EQ(::symlink("inner", (dir + "/in").c_str()), 0);                     // a folder inside
  useWorld("seeing.yaml");
  tamrix::Robot robot;
  tamrix::RangeFinder* camera = robot.getRangeFinder("camera");
  camera->enable(32);
  robot.step(32);
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::string outsideName = outside.substr(outside.rfind('/') + 1);
  // The ways out tried here are "..", also after a real subfolder, absolute names, and a linked
  // folder, reached by a relative and by an absolute name.
  for (const std::string& name :
       {"../" + outsideName + "/victim.png", "inner/../../" + outsideName + "/new.png",
        outside + "/victim.png", outside + "/new.png", std::string("/etc/x.png"),
        std::string("out/victim.png"), std::string("out/new.png"), dir + "/out/new.png",
        dir + "/../" + outsideName + "/new.png"})
    EXPECT_EQ(camera->saveImage(name, 90), -1) << name;
  // Inside: a plain name, a subfolder, a link to a subfolder, the directory's absolute name, and
  // a link named like the target, which is replaced itself: its target outside stays as it was.
  for (const std::string& name : {std::string("plain.png"), std::string("inner/a.png"),
                                  std::string("in/b.png"), dir + "/abs.png",
                                  std::string("inner/../up.png"), std::string("link.png")})
    EXPECT_EQ(camera->saveImage(name, 90), 0) << name;
  // The file saved as in/b.png is looked for under inner, where the link leads, and
  // inner/../up.png directly in the directory.
  for (const char* written : {"plain.png", "inner/a.png", "inner/b.png", "abs.png", "up.png",
                              "link.png"})
    EXPECT_EQ(head(dir + "/" + written, png.size()), png) << written;
  struct stat info {};
  // lstat looks at the entry itself. stat would follow a link that was still there and report a
  // regular file either way.
  ASSERT_EQ(::lstat((dir + "/link.png").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link itself is replaced by the picture";
  EXPECT_EQ(head(outside + "/victim.png", 100), "precious");
  EXPECT_FALSE(std::filesystem::exists(outside + "/new.png"));
  // TearDown deletes only dir, so the second directory has to be removed here.
  std::system(("rm -rf '" + outside + "'").c_str());
}

}  // namespace
