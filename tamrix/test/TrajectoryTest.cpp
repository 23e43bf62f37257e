#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <sys/resource.h>

#include <tamrix/Robot.hpp>
#include <tamrix/testing.hpp>

#include "TestWorld.hpp"
#include "world/TrajectoryWriter.hpp"

namespace {

using tamrix_test::EngineTest;

struct Row {
  std::string kind;
  double t, x, y;
  std::string last;  // text: theta of a pose, the normal speed of a contact
};

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

Row parse(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream ss(line);
  for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
  if (!line.empty() && line.back() == ',') fields.push_back("");
  EXPECT_EQ(fields.size(), 5u) << line;
  fields.resize(5);
  return {fields[0], std::stod(fields[1]), std::stod(fields[2]), std::stod(fields[3]), fields[4]};
}

// Rows are written without printf, and must read exactly as printf writes them: rounding at
// the last digit either way, ties (to even), signed zeros, either side of where the writer's
// own digits give way to the library's (1e12), huge numbers and what is not a number; then
// random numbers of every size a pose has, and random ties.
TEST(TrajectoryWriterTest, RowsReadAsPrintfWritesThem) {
  std::vector<double> values = {
      0.0,       -0.0,        -4e-7,        0.0005,      0.0015,     2.5e-7,
      1.0000005, -123.4567895, 1e15 + 0.3,  1e300,       -1.7976931348623157e308,
      4.9e-324,  INFINITY,    -INFINITY,    NAN,         -NAN,       0.1 + 0.2,
      599.9995,  -3.14159265, 0.0078125,    -0.0078125,  0.0234375,  0.0625,
      0.1875,    -0.0625,     999999999999.9999, 1e12,   -1e12,      4503599627370495.5,
      9.5367431640625e-7, 0.9999995, 0.9995, 1e-300};
  std::mt19937_64 random(20);
  for (int i = 0; i < 3000; ++i) {
    // A random mantissa at a power of two from 2^-40 to 2^45.
    const int power = static_cast<int>(random() % 86) - 40;
    const double mantissa = static_cast<double>(random() >> 11) * 0x1.0p-53;
    values.push_back((random() & 1 ? -1 : 1) * std::ldexp(mantissa, power));
    // An odd multiple of 2^-k for k = 4 to 9: a tie of the third or sixth decimal for some.
    const int k = 4 + static_cast<int>(random() % 6);
    values.push_back(std::ldexp(static_cast<double>(random() % 100000 * 2 + 1), -k));
  }
  const std::string path = ::testing::TempDir() + "trajectory_rows.csv";
  std::string expected = "kind,t,x,y,theta\n";
  {
    tamrix::detail::TrajectoryWriter writer(path);
    char line[2048];
    for (double v : values) {
      writer.pose(v, {v, -v, v / 3});
      std::snprintf(line, sizeof line, "pose,%.3f,%.6f,%.6f,%.6f\n", v, v, -v, v / 3);
      expected += line;
      writer.contact(v, 1.0, v, v * 7);
      std::snprintf(line, sizeof line, "contact,%.3f,%.6f,%.6f,%.6f\n", v, 1.0, v, v * 7);
      expected += line;
    }
    writer.reset(2.0, {values[3], values[4], values[5]});
    std::snprintf(line, sizeof line, "reset,%.3f,%.6f,%.6f,%.6f\n", 2.0, values[3], values[4],
                  values[5]);
    expected += line;
    ASSERT_TRUE(writer.close()) << writer.error();
  }
  std::ifstream in(path);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), expected);
  std::remove(path.c_str());
}

class TrajectoryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = ::testing::TempDir() + "trajectory_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
    set("TAMRIX_TRAJECTORY", path_);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    EngineTest::TearDown();
  }
  std::string path_;
};

TEST_F(TrajectoryTest, PosesEveryTenthOfASecondContactsAndALastRow) {
  useWorld("sensing.yaml");
  {
    tamrix::Robot robot;
    for (const char* name : {"left", "right"}) {
      robot.getMotor(name)->setPosition(INFINITY);
      robot.getMotor(name)->setVelocity(10);
    }
    // Into the block (contact after about 1.5 s); stop off the 0.1 s grid, at 2.016 s.
    for (int i = 0; i < 63; ++i) robot.step(32);
    ASSERT_GE(tamrix::testing::contactCount(), 1);
  }
  std::vector<std::string> text = lines(path_);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text[0], "kind,t,x,y,theta");
  EXPECT_EQ(text[1], "pose,0.000,0.000000,0.000000,0.000000");

  std::vector<Row> poses, contacts;
  for (size_t i = 1; i < text.size(); ++i) {
    Row row = parse(text[i]);
    (row.kind == "pose" ? poses : contacts).push_back(row);
    EXPECT_TRUE(row.kind == "pose" || row.kind == "contact") << text[i];
  }
  // 0, then the first step at or after each 0.1 s (0.128, 0.224, ... 2.016), then nothing more:
  // the last grid row already is the end.
  ASSERT_EQ(poses.size(), 21u);
  for (size_t i = 1; i < poses.size(); ++i) {
    EXPECT_GE(poses[i].t, 0.1 * i - 1e-9) << i;
    EXPECT_LT(poses[i].t, 0.1 * i + 0.032) << i;
    // Pressed against the block, contact resolution may push it back a few micrometres.
    EXPECT_GE(poses[i].x, poses[i - 1].x - 1e-4) << "driving straight ahead";
  }
  EXPECT_DOUBLE_EQ(poses.back().t, 2.016);
  ASSERT_GE(contacts.size(), 1u);
  EXPECT_GT(contacts[0].t, 1.3);
  // The contact lies between the robot's rim and the block's face (x = 0.35).
  EXPECT_NEAR(contacts[0].x, 0.345, 0.01);
  EXPECT_NEAR(contacts[0].y, 0.0, 1e-3);
  // Met head-on at the wheels' 0.2 m/s.
  EXPECT_NEAR(std::stod(contacts[0].last), 0.2, 1e-3);
}

// The speed recorded for a contact is the robot's velocity into what it meets, not its speed:
// a round robot reaching the east wall (x = 0.5) at 0.2 m/s along a heading `theta` meets it at
// 0.2 cos(theta).
TEST_F(TrajectoryTest, ContactRecordsTheSpeedAlongTheNormal) {
  for (const double theta : {0.0, 0.6, 1.2}) {
    const std::string worldPath = ::testing::TempDir() + "trajectory_wall_ahead.yaml";
    std::ofstream(worldPath)
        << "arena: {size: [1, 6]}\n"
           "robots:\n"
           "  - name: r\n"
           "    pose: {x: 0.2, y: -1.0, theta: " << theta << "}\n"
           "    body: {shape: circle, radius: 0.05}\n"
           "    drive: {type: differential, wheel_radius: 0.02, track: 0.1}\n"
           "    devices:\n"
           "      - {name: left, kind: motor, wheel: left, max_velocity: 10}\n"
           "      - {name: right, kind: motor, wheel: right, max_velocity: 10}\n";
    set("TAMRIX_WORLD", worldPath);
    {
      tamrix::Robot robot;
      for (const char* name : {"left", "right"}) {
        robot.getMotor(name)->setPosition(INFINITY);
        robot.getMotor(name)->setVelocity(10);
      }
      // The rim is 0.25 m from the wall along x: at most 0.25 / (0.2 cos 1.2) = 3.4 s away.
      for (int i = 0; i < 125 && tamrix::testing::contactCount() == 0; ++i) robot.step(32);
      ASSERT_EQ(tamrix::testing::contactCount(), 1) << "theta " << theta;
    }
    std::vector<std::string> text = lines(path_);
    std::vector<Row> contacts;
    for (size_t i = 1; i < text.size(); ++i)
      if (parse(text[i]).kind == "contact") contacts.push_back(parse(text[i]));
    ASSERT_EQ(contacts.size(), 1u) << "theta " << theta;
    EXPECT_NEAR(contacts[0].x, 0.5, 1e-3) << "theta " << theta;
    EXPECT_NEAR(std::stod(contacts[0].last), 0.2 * std::cos(theta), 1e-3) << "theta " << theta;
    std::remove(worldPath.c_str());
  }
}

TEST_F(TrajectoryTest, IsFlushedWhileTheRunGoesOn) {
  tamrix::Robot robot;
  for (int i = 0; i < 33; ++i) robot.step(32);  // 1.056 s: past the first simulated second
  std::vector<std::string> text = lines(path_);
  ASSERT_GE(text.size(), 2u);
  EXPECT_GE(parse(text.back()).t, 1.0);
}

// Write calls of this process so far (Linux's per-process count).
long writeCalls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long value = 0;
    io >> value;
    if (key == "syscw:") return value;
  }
  return -1;
}

// A fast run passes simulated seconds far quicker than real ones; its file is handed over a few
// times a second of real time (and whenever the writer's buffer fills), not once a simulated
// second.
TEST_F(TrajectoryTest, AFastRunIsNotFlushedEverySimulatedSecond) {
  tamrix::Robot robot;
  const long before = writeCalls();
  if (before < 0) GTEST_SKIP() << "this system does not count a process's write calls";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6250; ++i) robot.step(32);  // 200 simulated seconds
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long writes = writeCalls() - before;
  std::ifstream file(path_, std::ios::ate);
  const double buffers = static_cast<double>(file.tellg()) / 4096;
  EXPECT_LE(writes, buffers + 4 * seconds + 5) << "in " << seconds << " s";
}

TEST_F(TrajectoryTest, RunEndWritesTheLastRowOnce) {
  set("TAMRIX_DURATION", "0.15");
  tamrix::Robot robot;
  while (robot.step(32) != -1) {
  }
  std::vector<std::string> text = lines(path_);  // readable before the robot goes
  ASSERT_EQ(text.size(), 4u);
  EXPECT_EQ(parse(text[2]).t, 0.128);
  EXPECT_EQ(parse(text[3]).t, 0.16);
}

// Nothing written is a failure, not a quiet success: a file that takes nothing stops the
// program before the run, and one that fills up during the run ends the run and makes the
// process fail when the robot goes.
TEST_F(TrajectoryTest, UnwritableFileIsAnError) {
  set("TAMRIX_TRAJECTORY", "/dev/full");
  EXPECT_EXIT(tamrix::Robot robot, ::testing::ExitedWithCode(1),
              "^tamrix: TAMRIX_TRAJECTORY: cannot write '/dev/full': No space left on device\n$");
}

// Runs with room in the file for the header and a few rows only; exits 0 if the run went on.
void runIntoAFullFile() {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = 300;
  setrlimit(RLIMIT_FSIZE, &limit);
  {
    tamrix::Robot robot;
    int steps = 0;
    while (robot.step(32) != -1 && steps < 10000) ++steps;
    // The run ended at the first flush that failed, a simulated second or so in.
    if (steps >= 10000 || robot.getTime() > 2.0) std::exit(3);
  }
  std::exit(0);
}

TEST_F(TrajectoryTest, FailedWriteDuringTheRunEndsItWithAnError) {
  EXPECT_EXIT(runIntoAFullFile(), ::testing::ExitedWithCode(1),
              "cannot write '.*': File too large; the run ends\n$");
}

}  // namespace
