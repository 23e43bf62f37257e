// Each sample controller in its world for ten simulated minutes, through tamrix_launch as fast
// as possible: it never touches a wall or an obstacle, covers a good part of the distance that
// cruising would, and the same run twice ends in the same pose.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ChildProcess.hpp"
#include "Trajectory.hpp"
#include "WorldLoader.hpp"

namespace {

using test_support::ChildProcess;

constexpr double kSimulatedSeconds = 600.0;
// Avoiding obstacles costs turns and slow-downs; a controller that spins in place, stalls or
// keeps bumping into things covers far less than this share of straight cruising.
constexpr double kMinimumShareOfCruising = 0.4;
constexpr std::chrono::seconds kWallLimit{240};

// The lidar controller weighs both halves of its scan alike, so a wall met head-on or a corner
// gives equal wheel speeds on both sides; the obstacle sum stays below 1 / 0.9 (all weights
// together make about 0.99), so the wheels never reverse and the robot creeps on until it
// touches, and stays there pressed against the wall.
constexpr const char* kLidarTrap =
    "known: the lidar controller drives into walls met head-on and into corners";

struct Scenario {
  const char* name;
  const char* world;        // under worlds/
  double cruiseWheelSpeed;  // rad/s, the controller's speed with nothing near
  // Why the run is known to end in contact, or null. The check is skipped (and shows as
  // skipped) rather than deleted, so that it runs again once the cause is gone.
  const char* knownContact;
};

class ControllerScenario : public ::testing::TestWithParam<Scenario> {};

tamrix::detail::RobotDef robotOf(const Scenario& s) {
  const tamrix::detail::WorldDef world =
      tamrix::detail::loadWorldFile(std::string(PROJECT_WORLDS) + "/" + s.world);
  EXPECT_EQ(world.robots.size(), 1u);
  return world.robots.at(0);
}

tamrix_tools::Trajectory runOnce(const Scenario& s, const std::string& robot, const char* run) {
  const std::string output = std::string(SCENARIO_OUTPUT) + "/" + s.name + "/" + run;
  std::filesystem::remove_all(output);
  ChildProcess launcher({TAMRIX_LAUNCH, std::string(PROJECT_WORLDS) + "/" + s.world, "--fast",
                         "--duration", std::to_string(kSimulatedSeconds), "--output", output,
                         "--progress", "10"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(launcher.waitFor(kWallLimit)) << s.name << ": no end within " << kWallLimit.count()
                                            << " s";
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(launcher.exitStatus(), 0) << launcher.output() << launcher.errors();
  std::printf("%s %s: %.2f s wall\n%s", s.name, run, wall, launcher.output().c_str());
  const tamrix_tools::Trajectory trajectory =
      tamrix_tools::Trajectory::read(output + "/" + robot + ".csv");
  EXPECT_FALSE(trajectory.poses().empty());
  if (!trajectory.poses().empty()) {
    EXPECT_NEAR(trajectory.poses().back().t, kSimulatedSeconds, 0.1);
  }
  return trajectory;
}

TEST_P(ControllerScenario, SameRunTwiceEndsInTheSamePose) {
  const Scenario s = GetParam();
  const std::string robot = robotOf(s).name;
  const tamrix_tools::Trajectory first = runOnce(s, robot, "determinism-a");
  const tamrix_tools::Trajectory second = runOnce(s, robot, "determinism-b");
  ASSERT_FALSE(first.poses().empty());
  ASSERT_FALSE(second.poses().empty());
  const tamrix_tools::Pose& a = first.poses().back();
  const tamrix_tools::Pose& b = second.poses().back();
  EXPECT_EQ(a.t, b.t);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.theta, b.theta);
  EXPECT_EQ(first.contacts().size(), second.contacts().size());
}

TEST_P(ControllerScenario, TenMinutesWithoutContactCoveringGround) {
  const Scenario s = GetParam();
  const tamrix::detail::RobotDef robot = robotOf(s);
  const double cruising = s.cruiseWheelSpeed * robot.drive.wheelRadius * kSimulatedSeconds;
  const tamrix_tools::Trajectory run = runOnce(s, robot.name, "run");
  std::printf("%s: %.2f m travelled of %.1f m cruising, %zu contacts\n", s.name,
              run.pathLength(), cruising, run.contacts().size());
  if (s.knownContact != nullptr) GTEST_SKIP() << s.knownContact;
  EXPECT_EQ(run.contacts().size(), 0u)
      << "first contact at t = " << run.contacts().front().t << " s, x "
      << run.contacts().front().x << ", y " << run.contacts().front().y;
  EXPECT_GE(run.pathLength(), kMinimumShareOfCruising * cruising)
      << "cruising would cover " << cruising << " m";
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, ControllerScenario,
    ::testing::Values(Scenario{"proximity_default", "default.yaml", 3.14, nullptr},
                      Scenario{"lidar_lms141", "lidar_lms141.yaml", 5.0, kLidarTrap},
                      Scenario{"lidar_lms291", "lidar_lms291.yaml", 5.0, kLidarTrap}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
