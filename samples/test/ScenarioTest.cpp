// Each sample controller in its world for ten simulated minutes, through tamrix_launch as fast
// as possible, judged on what happened: the proximity robot never touches anything and covers
// ground; the lidar rover meets things only at a creep and only after covering ground; the same
// run twice is the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <variant>

#include "ChildProcess.hpp"
#include "Trajectory.hpp"
#include "world/WorldLoader.hpp"

namespace {

using test_support::ChildProcess;

constexpr double kSimulatedSeconds = 600.0;
// Avoiding obstacles costs turns and slow-downs; a controller that spins in place, stalls or
// keeps bumping into things covers far less than this share of straight cruising.
constexpr double kMinimumShareOfCruising = 0.4;
constexpr std::chrono::seconds kWallLimit{240};

struct Scenario {
  const char* name;
  const char* world;        // under worlds/
  double cruiseWheelSpeed;  // rad/s, the controller's speed with nothing near
  // Lidar worlds: the path the rover covers before it first touches anything, metres.
  double minDistanceBeforeContact;
};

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

// Length of the path up to time `t`, metres.
double pathLengthUntil(const tamrix_tools::Trajectory& run, double t) {
  double length = 0.0;
  const std::vector<tamrix_tools::Pose>& poses = run.poses();
  for (size_t i = 1; i < poses.size() && poses[i].t <= t; ++i)
    length += std::hypot(poses[i].x - poses[i - 1].x, poses[i].y - poses[i - 1].y);
  return length;
}

// The fastest the lidar controller can carry its rover into a wall or the face of an obstacle,
// derived from its formulas (lv_02.c) and the rover's wheels and lidar:
//
// While it steers (obstacle sum S = L + R > 0.1) it sets the front wheels to k L and k R with
// k = (1 - 0.9 S) 6.4 / S, and each back wheel to 0.9 of its front wheel. Skid steering moves
// each side at the mean of its two wheels, 0.95 of the front one, so the body's forward speed
//   v(S) = r 0.95 (k L + k R) / 2 = r 0.95 6.4 (1 - 0.9 S) / 2
// does not depend on how S splits between the sides, only on how much the lidar sees near:
// 0.334 (1 - 0.9 S) m/s for r = 0.11 m. k never turns negative (S stays below the sum of all
// weights, 0.988 < 1 / 0.9), so the rover never reverses: it touches things with its front.
//
// The front is within a few centimetres of the lidar. A wall or a face that reaches it crosses
// the whole half of the scan on its side (but for the outermost rays, whose weights are nil)
// within the range threshold, max range / 20; each such ray adds at least 0.95 of its weight.
// So at contact S >= 0.95 H, H the weight of one half of the table (0.488 for 180 rays), and
//   v <= r 0.95 6.4 (1 - 0.9 0.95 H) / 2 = 0.195 m/s,
// a third of cruising (0.55 m/s) and well under the speed at which steering starts (v(0.1),
// 0.30 m/s): a rover whose lidar went blind or whose controller stopped braking meets things
// faster. A wall met head-on gives S = 0.975 and 0.041 m/s. The bound leaves out turning: a
// front corner swinging into something adds to the speed along its normal, and a pillar met
// with a corner fills less of the scan; the rover's approach keeps both small here (it meets
// things at under 0.08 m/s in these worlds), and a contact that breaks the bound shows it.
double lidarCreepBound(const tamrix::detail::RobotDef& robot) {
  const tamrix::detail::LidarDef* lidar = nullptr;
  for (const tamrix::detail::DeviceDef& d : robot.devices)
    if (const auto* l = std::get_if<tamrix::detail::LidarDef>(&d.params)) lidar = l;
  EXPECT_NE(lidar, nullptr) << robot.name << " has no lidar";
  if (lidar == nullptr) return 0.0;
  const int width = lidar->horizontalResolution;
  const double mu = width / 2, sigma = width / 5;  // whole numbers, as the controller takes them
  double half = 0.0;
  for (int i = 0; i < width / 2; ++i)
    half += std::exp(-(i - mu) * (i - mu) / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * M_PI));
  const double sum = (1.0 - 1.0 / 20.0) * half;
  return robot.drive.wheelRadius * (1.0 + 0.9) / 2 * 6.4 * (1.0 - 0.9 * sum) / 2;
}

class EveryScenario : public ::testing::TestWithParam<Scenario> {};
class ContactFreeScenario : public ::testing::TestWithParam<Scenario> {};
class LidarScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(EveryScenario, SameRunTwiceIsTheSameRun) {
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
  ASSERT_EQ(first.contacts().size(), second.contacts().size());
  for (size_t i = 0; i < first.contacts().size(); ++i) {
    const tamrix_tools::Contact& p = first.contacts()[i];
    const tamrix_tools::Contact& q = second.contacts()[i];
    EXPECT_TRUE(p.t == q.t && p.x == q.x && p.y == q.y && p.normalSpeed == q.normalSpeed)
        << "contact " << i << " at t = " << p.t << " s differs";
  }
}

TEST_P(ContactFreeScenario, TenMinutesWithoutContactCoveringGround) {
  const Scenario s = GetParam();
  const tamrix::detail::RobotDef robot = robotOf(s);
  const double cruising = s.cruiseWheelSpeed * robot.drive.wheelRadius * kSimulatedSeconds;
  const tamrix_tools::Trajectory run = runOnce(s, robot.name, "run");
  std::printf("%s: %.2f m travelled of %.1f m cruising, %zu contacts\n", s.name,
              run.pathLength(), cruising, run.contacts().size());
  EXPECT_EQ(run.contacts().size(), 0u)
      << "first contact at t = " << run.contacts().front().t << " s, x "
      << run.contacts().front().x << ", y " << run.contacts().front().y;
  EXPECT_GE(run.pathLength(), kMinimumShareOfCruising * cruising)
      << "cruising would cover " << cruising << " m";
}

TEST_P(LidarScenario, MeetsThingsOnlyAtACreepAfterCoveringGround) {
  const Scenario s = GetParam();
  const tamrix::detail::RobotDef robot = robotOf(s);
  const double bound = lidarCreepBound(robot);
  const tamrix_tools::Trajectory run = runOnce(s, robot.name, "run");
  ASSERT_FALSE(run.poses().empty());

  double fastest = 0.0;
  for (const tamrix_tools::Contact& c : run.contacts()) {
    ASSERT_TRUE(c.normalSpeed.has_value()) << "contact at t = " << c.t << " s without its speed";
    fastest = std::max(fastest, *c.normalSpeed);
    EXPECT_LE(*c.normalSpeed, bound)
        << "met something at t = " << c.t << " s, x " << c.x << ", y " << c.y << " at "
        << *c.normalSpeed << " m/s";
  }
  // Until it first touches something it drives like a controller that avoids obstacles: far,
  // and at a good share of its cruising speed.
  const double firstContact =
      run.contacts().empty() ? run.poses().back().t : run.contacts().front().t;
  const double before = pathLengthUntil(run, firstContact);
  const double cruising = s.cruiseWheelSpeed * robot.drive.wheelRadius * firstContact;
  std::printf("%s: %zu contacts, fastest at %.4f m/s (bound %.4f); %.2f m in %.1f s before the "
              "first, %.2f m in all\n",
              s.name, run.contacts().size(), fastest, bound, before, firstContact,
              run.pathLength());
  EXPECT_GE(before, s.minDistanceBeforeContact) << "first contact at t = " << firstContact << " s";
  EXPECT_GE(before, kMinimumShareOfCruising * cruising)
      << "cruising would cover " << cruising << " m in " << firstContact << " s";
}

// Worlds of many robots, each its own controller process in the one world of the launcher: the
// proximity rovers keep covering ground among each other with few touches, and a lidar rover
// among them meets things only at a creep.
struct SharedScenario {
  const char* name;
  const char* world;
  // Touches a proximity rover may have in ten minutes: its sensors reach 7 cm, so another rover
  // closing in from the side or behind can touch it before it turns away.
  size_t maxProximityContacts;
};

class SharedWorldScenario : public ::testing::TestWithParam<SharedScenario> {};

TEST_P(SharedWorldScenario, EveryRobotCoversGroundAmongTheOthers) {
  const SharedScenario s = GetParam();
  const std::string output = std::string(SCENARIO_OUTPUT) + "/" + s.name;
  std::filesystem::remove_all(output);
  ChildProcess launcher({TAMRIX_LAUNCH, std::string(PROJECT_WORLDS) + "/" + s.world, "--fast",
                         "--duration", std::to_string(kSimulatedSeconds), "--output", output,
                         "--progress", "10"});
  ASSERT_TRUE(launcher.waitFor(kWallLimit));
  ASSERT_EQ(launcher.exitStatus(), 0) << launcher.output() << launcher.errors();
  const std::vector<tamrix::detail::RobotDef> robots =
      tamrix::detail::loadWorldFile(std::string(PROJECT_WORLDS) + "/" + s.world).robots;
  ASSERT_GE(robots.size(), 5u);
  for (const tamrix::detail::RobotDef& robot : robots) {
    const tamrix_tools::Trajectory run =
        tamrix_tools::Trajectory::read(output + "/" + robot.name + ".csv");
    ASSERT_FALSE(run.poses().empty()) << robot.name;
    EXPECT_NEAR(run.poses().back().t, kSimulatedSeconds, 0.1) << robot.name;
    std::printf("%s %s: %.2f m, %zu contacts\n", s.name, robot.name.c_str(), run.pathLength(),
                run.contacts().size());
    if (robot.controller == "proximity_avoider") {
      const double cruising = 3.14 * robot.drive.wheelRadius * kSimulatedSeconds;
      EXPECT_GE(run.pathLength(), kMinimumShareOfCruising * cruising) << robot.name;
      EXPECT_LE(run.contacts().size(), s.maxProximityContacts) << robot.name;
    } else {
      const double bound = lidarCreepBound(robot);
      for (const tamrix_tools::Contact& c : run.contacts())
        EXPECT_LE(c.normalSpeed.value_or(1e9), bound) << robot.name << " at t = " << c.t << " s";
      EXPECT_GT(run.pathLength(), 3.0) << robot.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, SharedWorldScenario,
                         ::testing::Values(SharedScenario{"swarm", "swarm.yaml", 20},
                                           SharedScenario{"shared_hall", "shared_hall.yaml", 2}),
                         [](const ::testing::TestParamInfo<SharedScenario>& info) {
                           return std::string(info.param.name);
                         });

const Scenario kProximityDefault{"proximity_default", "default.yaml", 3.14, 0.0};
// The two 20 m halls: it crosses half the hall before it first touches anything. The
// workshop hall: its length, 30 m, with the aisles open.
const Scenario kLidarLms141{"lidar_lms141", "lidar_lms141.yaml", 5.0, 10.0};
const Scenario kLidarLms291{"lidar_lms291", "lidar_lms291.yaml", 5.0, 10.0};
const Scenario kLidarHall{"lidar_hall", "lidar_hall.yaml", 5.0, 30.0};

std::string nameOf(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Worlds, EveryScenario,
                         ::testing::Values(kProximityDefault, kLidarLms141, kLidarLms291,
                                           kLidarHall),
                         nameOf);
INSTANTIATE_TEST_SUITE_P(Worlds, ContactFreeScenario, ::testing::Values(kProximityDefault),
                         nameOf);
INSTANTIATE_TEST_SUITE_P(Worlds, LidarScenario,
                         ::testing::Values(kLidarLms141, kLidarLms291, kLidarHall), nameOf);

}  // namespace
