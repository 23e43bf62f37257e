/*
 * Drives the engine through whole runs and checks time keeping, the end of a run, start-up errors,
 * contacts, repeatability and odometry. Tests that go through Robot set environment variables or
 * choose a world first, because the constructor reads those settings; they then command motors,
 * call step() and read the result back from devices or from tamrix::testing. Settings that must be
 * refused are tried in a child process, since the constructor exits there. Two tests build a
 * detail::Simulation directly, which gives them a catchable error or a world held in a string.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>

#include <tamrix/Robot.hpp>
#include <tamrix/testing.hpp>

#include "world/Simulation.hpp"
#include "TestWorld.hpp"
#include "world/WorldLoader.hpp"

namespace {

using tamrix_test::EngineTest;

class RobotTest : public EngineTest {};

// A duration is rounded up to whole basic steps of 32 ms, with one step as the least. So 40 ms
// becomes two steps, 0.064 s, while 1, 0 and -10 each advance one step, 0.032 s.
TEST_F(RobotTest, StepAdvancesWholeBasicSteps) {
  tamrix::Robot robot;
  EXPECT_EQ(robot.getBasicTimeStep(), 32.0);
  EXPECT_EQ(robot.getTime(), 0.0);
  struct Case {
    // Milliseconds, as passed to step(); zero and negative values are accepted input.
    int duration;
    double advance;  // seconds
  };
  for (Case c : {Case{32, 0.032}, Case{64, 0.064}, Case{40, 0.064}, Case{1, 0.032},
                 Case{0, 0.032}, Case{-10, 0.032}}) {
    double before = robot.getTime();
    EXPECT_EQ(robot.step(c.duration), 0);
    EXPECT_NEAR(robot.getTime() - before, c.advance, 1e-12) << "step(" << c.duration << ")";
  }
}

// The run ends with the first basic step that reaches or passes the duration. At 96 ms the limit
// of 100 ms is not yet reached, so step() still returns 0; at 128 ms it returns -1. Further calls
// keep returning -1 and must leave the clock alone.
TEST_F(RobotTest, RunEndsAfterTheDurationAndStaysEnded) {
  set("TAMRIX_DURATION", "0.1");
  tamrix::Robot robot;
  EXPECT_EQ(robot.step(32), 0);  // 32 ms
  EXPECT_EQ(robot.step(32), 0);  // 64 ms
  EXPECT_EQ(robot.step(32), 0);  // 96 ms
  EXPECT_EQ(robot.step(32), -1);  // 128 ms: past 0.1 s
  double end = robot.getTime();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(robot.step(32), -1);
  EXPECT_EQ(robot.getTime(), end) << "time went on after the end";
}

TEST_F(RobotTest, LongStepStopsAtTheDuration) {
  set("TAMRIX_DURATION", "1");
  tamrix::Robot robot;
  // One call asking for 60 s is cut short inside its own loop of basic steps. 31 steps give 0.992
  // s, still under 1 s, and the 32nd gives 1.024 s, where the call stops and returns -1.
  EXPECT_EQ(robot.step(60000), -1);
  EXPECT_NEAR(robot.getTime(), 1.024, 1e-12);
}

void recordingHandler(int) {}

// The robot takes over SIGINT and SIGTERM while it lives and gives back what it found when
// destroyed. A handler of the test's own is installed first, so that restoring it can be told
// apart from merely resetting to SIG_DFL.
TEST_F(RobotTest, SignalEndsTheRunAndHandlersAreRestored) {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction mine {};
    mine.sa_handler = recordingHandler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(sig, &mine, nullptr), 0);
    {
      tamrix::Robot robot;
      EXPECT_EQ(robot.step(32), 0);
      // raise() returns after the handler has run, so the next step() must already see the
      // request. Had the robot not replaced recordingHandler, the signal would be swallowed and
      // step() would return 0.
      std::raise(sig);
      EXPECT_EQ(robot.step(32), -1) << "signal " << sig;
      EXPECT_EQ(robot.step(32), -1);
    }
    // Queried after the inner scope has destroyed the robot; passing a null new action reads the
    // current handler without changing it.
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, recordingHandler) << "signal " << sig << " handler not restored";
    // A new robot starts a new run.
    tamrix::Robot again;
    EXPECT_EQ(again.step(32), 0);
  }
  // recordingHandler is still installed after the loop. Without this, later tests in the same
  // process would ignore both signals.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

TEST_F(RobotTest, RealtimePacingKeepsBehindTheWallClock) {
  set("TAMRIX_PACING", "realtime");
  tamrix::Robot robot;
  robot.step(32);  // the wall clock counts from the first step
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) robot.step(32);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Eight steps of 32 ms are 0.256 s of simulated time, so at least 0.254 s must pass with the 2
  // ms allowance. The upper bound is loose, because sleeping may overrun on a busy machine.
  EXPECT_GE(elapsed, 8 * 0.032 - 0.002);
  EXPECT_LT(elapsed, 2.0);
}

struct BadEnvironment {
  const char* variable;
  const char* value;
  // A regular expression searched for in the child's stderr. With ^ and \n$ it must match the
  // whole output, so extra lines fail the case; without them a part is enough. Literal parentheses
  // need escaping.
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of three pointers.
void PrintTo(const BadEnvironment& b, std::ostream* os) { *os << b.variable << "=" << b.value; }

class BadEnvironmentTest : public EngineTest,
                           public ::testing::WithParamInterface<BadEnvironment> {};

TEST_P(BadEnvironmentTest, StopsWithAMessageNamingIt) {
  set(GetParam().variable, GetParam().value);
  // The statement runs in a child process that inherits the variable just set. The constructor
  // must exit with code 1 itself; if it returned normally, the death test would fail.
  EXPECT_EXIT({ tamrix::Robot robot; }, ::testing::ExitedWithCode(1), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, BadEnvironmentTest,
    ::testing::Values(
        BadEnvironment{"TAMRIX_PACING", "slow",
                       "^tamrix: TAMRIX_PACING: must be 'fast' or 'realtime', got 'slow'\n$"},
        BadEnvironment{"TAMRIX_DURATION", "ten",
                       "^tamrix: TAMRIX_DURATION: must be a positive number of simulated seconds, "
                       "got 'ten'\n$"},
        BadEnvironment{"TAMRIX_DURATION", "-3", "TAMRIX_DURATION: must be a positive number"},
        BadEnvironment{"TAMRIX_DURATION", "0", "TAMRIX_DURATION: must be a positive number"},
        BadEnvironment{"TAMRIX_DURATION", "5s", "TAMRIX_DURATION: must be a positive number"},
        BadEnvironment{"TAMRIX_DURATION", "inf", "TAMRIX_DURATION: must be a positive number"},
        BadEnvironment{"TAMRIX_ROBOT", "ghost",
                       "^tamrix: <default world>: no robot named 'ghost' \\(TAMRIX_ROBOT\\); the "
                       "robots of this world are 'rover'\n$"},
        BadEnvironment{"TAMRIX_WORLD", TAMRIX_TEST_WORLDS "/invalid_unknown_key.yaml",
                       "^tamrix: [^\n]*/invalid_unknown_key.yaml:10:9: robot 'r', device 'ps0': "
                       "unknown key 'aperure'\n$"},
        BadEnvironment{"TAMRIX_WORLD", "/nonexistent/world.yaml",
                       "^tamrix: /nonexistent/world.yaml: cannot open world file"},
        BadEnvironment{"TAMRIX_TRAJECTORY", "/nonexistent/dir/path.csv",
                       "^tamrix: TAMRIX_TRAJECTORY: cannot write '/nonexistent/dir/path.csv': No "
                       "such file or directory\n$"},
        // An event script is read whole before the run: what never ends or is no file is
        // refused unread.
        BadEnvironment{"TAMRIX_EVENTS", "/dev/zero",
                       "^tamrix: TAMRIX_EVENTS: cannot open '/dev/zero': it is not a regular "
                       "file\n$"},
        BadEnvironment{"TAMRIX_EVENTS", "/",
                       "^tamrix: TAMRIX_EVENTS: cannot open '/': it is a directory\n$"},
        BadEnvironment{"TAMRIX_IMAGE_DIR", "/nonexistent",
                       "^tamrix: TAMRIX_IMAGE_DIR: must name an existing directory, got "
                       "'/nonexistent'\n$"},
        BadEnvironment{"TAMRIX_IMAGE_DIR", "/dev/null",
                       "TAMRIX_IMAGE_DIR: must name an existing directory"}),
    [](const ::testing::TestParamInfo<BadEnvironment>& info) {
      // Test names must be unique and may hold only letters, digits and underscores, so the value,
      // often a path, cannot be used. The index tells repeated variables apart: the duration "-3"
      // is the third entry and becomes TAMRIX_DURATION_2.
      return std::string(info.param.variable) + "_" + std::to_string(info.index);
    });

// A FIFO would hold the controller in open() before any signal handler: refused at once.
TEST_F(RobotTest, EventScriptThatIsAFifoIsRefusedWithoutWaiting) {
  const std::string fifo = ::testing::TempDir() + "tamrix-events-fifo";
  ::unlink(fifo.c_str());
  // mkfifo() fails if the path exists, hence the unlink() before it, which clears a FIFO left by
  // an interrupted run.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set("TAMRIX_EVENTS", fifo);
  const auto start = std::chrono::steady_clock::now();
  // No process opens the FIFO for writing, so a plain blocking open for reading would wait without
  // end.
  EXPECT_EXIT({ tamrix::Robot robot; }, ::testing::ExitedWithCode(1),
              "TAMRIX_EVENTS: cannot open '.*': it is not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::unlink(fifo.c_str());
}

TEST_F(RobotTest, UnknownRobotListsTheWorldsRobots) {
  tamrix::detail::RunOptions options;
  options.robotName = "tank";
  try {
    // Building the simulation directly lets the WorldError reach the test, where the Robot
    // constructor would end the process. reason() is the bare text, without the program and world
    // prefix seen in the messages above.
    tamrix::detail::Simulation sim(
        tamrix::detail::loadWorldFile(tamrix_test::world("open.yaml")), options);
    FAIL() << "accepted";
  } catch (const tamrix::WorldError& e) {
    EXPECT_EQ(e.reason(),
              "no robot named 'tank' (TAMRIX_ROBOT); the robots of this world are 'diff', 'skid'");
  }
  // A constructor that throws must not leave the half-built simulation registered as the current
  // one.
  EXPECT_EQ(tamrix::detail::Simulation::current(), nullptr);
}

TEST_F(RobotTest, OtherRobotsStandAsObstacles) {
  // The skid robot stands at (2, 2); the differential one drives into it.
  useWorld("open.yaml", "diff");
  tamrix::Robot robot;
  EXPECT_EQ(robot.getName(), "diff");
  tamrix::Motor* left = robot.getMotor("left");
  tamrix::Motor* right = robot.getMotor("right");
  // Turn to face (2, 2), then drive there.
  left->setPosition(-M_PI / 4 * 0.1 / 2 / 0.02);
  // Turning on the spot by theta takes theta * track / 2 / wheel radius at each wheel, in opposite
  // directions. With a track of 0.1 m and wheels of 0.02 m, 45 degrees needs about 1.96 rad, left
  // backwards and right forwards.
  right->setPosition(M_PI / 4 * 0.1 / 2 / 0.02);
  for (int i = 0; i < 100; ++i) robot.step(10);
  ASSERT_NEAR(tamrix::testing::robotPose().theta, M_PI / 4, 1e-4);
  // An infinite target position switches the motor to velocity control; with the finite target
  // kept, the wheels would stay at the turn's end angles.
  left->setPosition(INFINITY);
  right->setPosition(INFINITY);
  left->setVelocity(10);
  right->setVelocity(10);
  // 14 s at 0.2 m/s would carry it 0.1 m past the other robot's near face (y = 1.925).
  for (int i = 0; i < 1400; ++i) robot.step(10);
  EXPECT_GE(tamrix::testing::contactCount(), 1);
  // The limit is 1.88: the near face less 0.05 m for the driving robot's own extent, plus 5 mm of
  // tolerance. Unhindered, 2.8 m along the diagonal would add about 1.98 m to y.
  EXPECT_LT(tamrix::testing::robotPose().y, 1.925 - 0.05 + 0.005);
}

// A fixed run in the default world: turns, straight runs and the contacts they lead to.
struct RunResult {
  tamrix::testing::Pose pose;
  // Sensor values in step order, ps0 to ps7 within each step: 5 phases * 150 steps * 8 sensors =
  // 6000 entries.
  std::vector<double> readings;
  int contacts;
};

// The robot lives only inside this function, so each call loads the world afresh and two calls
// never overlap. The run lasts 5 * 150 * 32 ms = 24 s of simulated time.
RunResult fixedRun() {
  tamrix::Robot robot;
  tamrix::Motor* left = robot.getMotor("left wheel motor");
  tamrix::Motor* right = robot.getMotor("right wheel motor");
  left->setPosition(INFINITY);
  right->setPosition(INFINITY);
  std::vector<tamrix::DistanceSensor*> sensors;
  for (int i = 0; i < 8; ++i) {
    sensors.push_back(robot.getDistanceSensor("ps" + std::to_string(i)));
    // The sampling period equals the step, so every step yields a new reading to record.
    sensors.back()->enable(32);
  }
  RunResult result;
  // Left and right wheel speeds for each phase. Unequal pairs curve the path, {1.0, -1.0} turns on
  // the spot and {6.28, 6.28} drives straight. Changing a value or the order invalidates the
  // numbers in GoldenRun.
  const double commands[][2] = {{6.28, 2.0}, {-3.0, 6.28}, {6.28, 6.28}, {1.0, -1.0}, {5.0, 6.0}};
  for (int phase = 0; phase < 5; ++phase) {
    left->setVelocity(commands[phase][0]);
    right->setVelocity(commands[phase][1]);
    for (int i = 0; i < 150; ++i) {
      robot.step(32);
      for (auto* s : sensors) result.readings.push_back(s->getValue());
    }
  }
  // Taken before returning, because the robot and its world are gone once the function ends.
  result.pose = tamrix::testing::robotPose();
  result.contacts = tamrix::testing::contactCount();
  return result;
}

// The comparisons are exact, not within a tolerance. State carried over from the first run, or a
// value read before it is set, would show up as a difference in the second.
TEST_F(RobotTest, SameCommandsGiveTheSameRunBitForBit) {
  RunResult a = fixedRun();
  RunResult b = fixedRun();
  EXPECT_EQ(a.pose.x, b.pose.x);
  EXPECT_EQ(a.pose.y, b.pose.y);
  EXPECT_EQ(a.pose.theta, b.pose.theta);
  EXPECT_EQ(a.contacts, b.contacts);
  // Equal sizes must hold before the loop, which indexes both vectors; the loop then stops at the
  // first differing reading instead of reporting thousands.
  ASSERT_EQ(a.readings.size(), b.readings.size());
  for (size_t i = 0; i < a.readings.size(); ++i)
    ASSERT_EQ(a.readings[i], b.readings[i]) << "reading " << i;
}

TEST_F(RobotTest, GoldenRun) {
  // The repeat test above cannot notice a change that alters both runs alike; these absolute
  // values can. After an intended change to the physics or a device model they have to be recorded
  // again.
  RunResult r = fixedRun();
  // Recorded from this engine; a change here means the physics or a device model changed.
  EXPECT_NEAR(r.pose.x, -0.019051992893218996, 1e-9);
  EXPECT_NEAR(r.pose.y, -0.080375880002975464, 1e-9);
  EXPECT_NEAR(r.pose.theta, 1.2493244965923864, 1e-9);
  EXPECT_EQ(r.contacts, 1);
}

}  // namespace

namespace {

// Worlds at the edges of the documented ranges build and run with every sensor sampling, the
// robot pushed at full speed into the walls and obstacles: no Box2D assertion fires.
const char* const kExtremeWorlds[] = {
    // Tiny, heavy and fast.
    "basic_time_step: 1\n"
    "arena: {size: [0.01, 0.01], wall_thickness: 0.001, wall_height: 0.001}\n"
    "obstacles:\n"
    "  - {kind: box, x: 0.003, y: 0.003, length: 0.001, width: 0.001, angle: 6.283185307179586,"
    " height: 0.001}\n"
    "  - {kind: cylinder, x: -0.003, y: 0.003, radius: 0.001, height: 0.001}\n"
    "robots:\n"
    "  - name: r\n"
    "    pose: {theta: -6.283185307179586}\n"
    "    body: {shape: box, length: 0.001, width: 0.001, mass: 100000}\n"
    "    drive: {type: skid, wheel_radius: 0.001, track: 0.001, track_factor: 1}\n"
    "    devices:\n"
    "      - {name: fl, kind: motor, wheel: front_left, max_velocity: 1000}\n"
    "      - {name: fr, kind: motor, wheel: front_right, max_velocity: 0.001}\n"
    "      - {name: bl, kind: motor, wheel: back_left, max_velocity: 1000}\n"
    "      - {name: br, kind: motor, wheel: back_right, max_velocity: 0.001}\n"
    "      - {name: d, kind: distance_sensor, aperture: 3.14, lookup_table: [[0, 0], [0.001, 1e9]]}\n"
    "      - {name: s, kind: lidar, horizontal_resolution: 100, min_range: 0, max_range: 0.001}\n"
    "  - name: c\n"
    "    pose: {x: 0.004, y: -0.004}\n"
    "    body: {shape: circle, radius: 0.001, mass: 0.001}\n"
    "    drive: {type: differential, wheel_radius: 0.001, track: 0.001}\n"
    "    devices: [{name: l, kind: motor, wheel: left}, {name: r, kind: motor, wheel: right}]\n",
    // Huge and light, sensing to the end of its range.
    "basic_time_step: 1000\n"
    "arena: {size: [1000, 1000], wall_thickness: 1000, wall_height: 100}\n"
    "obstacles:\n"
    "  - {kind: box, x: 1000, y: -1000, length: 1000, width: 1000, angle: -6.283185307179586,"
    " height: 100}\n"
    "  - {kind: cylinder, x: 300, y: 300, radius: 1000, height: 100}\n"
    "  - {kind: cylinder, x: 499, y: 0, radius: 0.001}\n"
    "robots:\n"
    "  - name: r\n"
    "    pose: {x: 499.9, y: -499.9, theta: 6.283185307179586}\n"
    "    body: {shape: circle, radius: 20, mass: 0.001}\n"
    "    drive: {type: differential, wheel_radius: 5, track: 50}\n"
    "    devices:\n"
    "      - {name: l, kind: motor, wheel: left, max_velocity: 1000}\n"
    "      - {name: r, kind: motor, wheel: right, max_velocity: 999}\n"
    "      - {name: d, kind: distance_sensor, pose: {x: 50, y: -50, theta: 6.28},"
    " lookup_table: [[0, -1e9], [10000, 1e9]]}\n"
    "      - {name: s, kind: lidar, pose: {x: -50, y: 50}, horizontal_resolution: 100000,"
    " fov: 6.283185307179586, min_range: 0, max_range: 10000}\n",
};

class ExtremeWorldTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtremeWorldTest, RunsWithEverySensorSampling) {
  tamrix::detail::RunOptions options;
  // Built from text with default options, without the EngineTest fixture, so the run does not
  // depend on a world chosen through it.
  tamrix::detail::Simulation sim(tamrix::detail::loadWorldText(GetParam(), "extreme.yaml"),
                                 options);
  for (const auto& device : sim.devices()) {
    // The period matches the 1000 ms steps below, so each call brings a sample due. That call is
    // 1000 basic steps in the tiny world and a single one in the huge world.
    if (auto* sensor = dynamic_cast<tamrix::SamplingDevice*>(device.get())) sensor->enable(1000);
    if (auto* motor = dynamic_cast<tamrix::Motor*>(device.get())) {
      motor->setPosition(INFINITY);
      // Each motor runs at its own limit, so the two sides differ. In the huge world the left
      // wheel asks for 1000 rad/s * 5 m = 5000 m/s, five arena lengths in one basic step.
      motor->setVelocity(motor->getMaxVelocity());
    }
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(sim.step(1000), 0);
  tamrix::detail::Pose2D pose = sim.robotPose();
  // A NaN or infinity from the solver need not stop step(), so the pose is checked separately.
  EXPECT_TRUE(std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.theta));
}

// A world added to kExtremeWorlds becomes a test case without further changes here.
INSTANTIATE_TEST_SUITE_P(Edges, ExtremeWorldTest, ::testing::ValuesIn(kExtremeWorlds));

}  // namespace

namespace {

// What a velocity-command driver and wheel odometry read: the geometry with the effective
// track, each side's motors whatever their order in the file, mount poses and the wheels'
// turning, against the true pose.
TEST_F(RobotTest, DriveMountsAndWheelAnglesAsTheFileSays) {
  useWorld("skid.yaml");
  tamrix::Robot robot;
  const tamrix::Robot::Drive drive = robot.getDrive();
  EXPECT_TRUE(drive.skid);
  EXPECT_DOUBLE_EQ(drive.wheelRadius, 0.1);
  EXPECT_DOUBLE_EQ(drive.track, 0.6);
  auto names = [](const std::vector<tamrix::Motor*>& motors) {
    std::vector<std::string> n;
    for (const tamrix::Motor* m : motors) n.push_back(m->getName());
    return n;
  };
  // Each side is listed front wheel first, and code that commands a side relies on the grouping
  // rather than on device names.
  EXPECT_EQ(names(drive.left), (std::vector<std::string>{"fl", "bl"}));
  EXPECT_EQ(names(drive.right), (std::vector<std::string>{"fr", "br"}));

  const tamrix::Device::MountPose mount = robot.getLidar("scan")->getMountPose();
  EXPECT_EQ(mount.x, 0.15);
  EXPECT_EQ(mount.y, -0.05);
  EXPECT_EQ(mount.theta, 0.5);
  EXPECT_EQ(robot.getMotor("fl")->getMountPose().x, 0.0);

  for (tamrix::Motor* m : drive.left) m->setPosition(INFINITY), m->setVelocity(2.0);
  for (tamrix::Motor* m : drive.right) m->setPosition(INFINITY), m->setVelocity(2.0);
  for (int i = 0; i < 100; ++i) robot.step(10);  // 1 s
  // 100 steps of 10 ms at 2 rad/s turn the wheel by 2 rad. The angle follows the commanded speed,
  // hence the tight 1e-12.
  EXPECT_NEAR(robot.getMotor("fl")->getWheelAngle(), 2.0, 1e-12);
  EXPECT_NEAR(robot.getMotor("br")->getWheelAngle(), 2.0, 1e-12);
  const tamrix::Robot::Pose pose = robot.getPose();
  // Rolling 2 rad on a 0.1 m wheel covers 0.2 m, from x = -1.0 to -0.8. The pose comes out of the
  // physics step, so its tolerance is wider than that of the wheel angle.
  EXPECT_NEAR(pose.x, -1.0 + 0.1 * 2.0, 1e-5);
  EXPECT_NEAR(pose.y, 0.0, 1e-6);
}

}  // namespace
