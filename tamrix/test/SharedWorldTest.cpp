// Robots in one shared world see and feel each other move: the served robots of a world
// process, stepped here the way the world process steps them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <tamrix/Connector.hpp>
#include <tamrix/DistanceSensor.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/NodeType.hpp>
#include <tamrix/Radar.hpp>
#include <tamrix/RangeFinder.hpp>
#include <tamrix/TouchSensor.hpp>

#include "TestWorld.hpp"
#include "world/Simulation.hpp"
#include "world/World.hpp"
#include "world/WorldLoader.hpp"

namespace {

using namespace tamrix;
using detail::Simulation;

class SharedWorld {
 public:
  explicit SharedWorld(const std::string& file) : SharedWorld(detail::loadWorldFile(file)) {}
  explicit SharedWorld(detail::WorldDef def) : def_(std::move(def)) {
    physics_ = std::make_shared<detail::World>(def_, detail::World::kShared);
    for (const detail::RobotDef& robot : def_.robots) {
      detail::RunOptions options;
      options.robotName = robot.name;
      sims_.push_back(
          std::make_unique<Simulation>(def_, options, Simulation::Role::Served, physics_));
    }
  }
  Simulation& robot(size_t i) { return *sims_[i]; }
  void step() {
    for (auto& sim : sims_) sim->beforePhysics();
    physics_->step(def_.basicTimeStep / 1000.0);
    for (auto& sim : sims_) sim->afterPhysics();
  }
  void drive(size_t i, double wheelVelocity) {
    for (const char* name : {"left", "right"}) {
      auto* motor = static_cast<Motor*>(sims_[i]->findDevice(name, NODE_ROTATIONAL_MOTOR));
      motor->setPosition(std::numeric_limits<double>::infinity());
      motor->setVelocity(wheelVelocity);
    }
  }

 private:
  detail::WorldDef def_;
  std::shared_ptr<detail::World> physics_;
  std::vector<std::unique_ptr<Simulation>> sims_;
};

enum { kWatcher, kMover, kRammer };

// The mover crosses in front of the watcher: its distance sensor, lidar and radar see it
// where its pose puts it, and the radar reads its speed along the line of sight.
TEST(SharedWorld, SensorsSeeAnotherRobotMove) {
  SharedWorld world(tamrix_test::world("shared.yaml"));
  Simulation& watcher = world.robot(kWatcher);
  auto* front = static_cast<DistanceSensor*>(watcher.findDevice("front", NODE_DISTANCE_SENSOR));
  auto* lidar = static_cast<Lidar*>(watcher.findDevice("lidar", NODE_LIDAR));
  auto* radar = static_cast<Radar*>(watcher.findDevice("radar", NODE_RADAR));
  auto* camera = static_cast<RangeFinder*>(watcher.findDevice("camera", NODE_RANGE_FINDER));
  for (SamplingDevice* sensor : std::vector<SamplingDevice*>{front, lidar, radar, camera})
    sensor->enable(32);
  world.drive(kMover, 10.0);

  // Sensors at (0, 0.05) looking along +y; the rammer stands behind the mover's path.
  const double r = 0.05;
  int seenAhead = 0, radarChecks = 0;
  for (int i = 0; i < 250; ++i) {
    world.step();
    const detail::Pose2D m = world.robot(kMover).robotPose();
    if (std::fabs(m.x) < r * 0.8) {
      const double expected = m.y - std::sqrt(r * r - m.x * m.x) - 0.05;
      EXPECT_NEAR(front->getValue(), expected, 1e-3) << "mover at x " << m.x;
      EXPECT_NEAR(lidar->getRangeImage()[1], expected, 1e-3) << "mover at x " << m.x;
      EXPECT_NEAR(camera->getRangeImage()[1], expected, 1e-3) << "mover at x " << m.x;
      ++seenAhead;
    } else if (std::fabs(m.x) > 2 * r) {
      // Past it, the sensor sees the rammer standing at y = 1.
      EXPECT_NEAR(front->getValue(), 1.0 - r - 0.05, 1e-3) << "mover at x " << m.x;
    }
    if (m.x > -0.6 && m.x < -0.2) {
      // The mover is the nearest target; its distance and radial speed from the poses.
      const double dx = m.x, dy = m.y - 0.05, d = std::hypot(dx, dy);
      ASSERT_GE(radar->getNumberOfTargets(), 1);
      const RadarTarget& target = radar->getTargets()[0];
      EXPECT_NEAR(target.distance, d - r, 2e-3);
      EXPECT_NEAR(target.speed, 0.2 * dx / d, 5e-3) << "mover at x " << m.x;
      ++radarChecks;
    }
  }
  EXPECT_GT(seenAhead, 3);
  EXPECT_GT(radarChecks, 20);
}

// The rammer drives into the watcher: the watcher's bumper feels it, and both count the contact.
TEST(SharedWorld, BumperFeelsAnotherRobot) {
  SharedWorld world(tamrix_test::world("shared.yaml"));
  Simulation& watcher = world.robot(kWatcher);
  auto* bumper = static_cast<TouchSensor*>(watcher.findDevice("bumper", NODE_TOUCH_SENSOR));
  bumper->enable(32);
  world.drive(kRammer, 10.0);
  int steps = 0;
  for (; steps < 300 && !(bumper->getValue() > 0.5); ++steps) world.step();
  ASSERT_LT(steps, 300) << "the bumper never felt the rammer";
  // 0.9 m between the bodies at 0.2 m/s.
  EXPECT_NEAR(steps * 0.032, 4.5, 0.1);
  EXPECT_NEAR(world.robot(kRammer).robotPose().y, 0.1, 0.01);
  EXPECT_EQ(watcher.contactCount(), 1);
  EXPECT_EQ(world.robot(kRammer).contactCount(), 1);
  EXPECT_EQ(world.robot(kMover).contactCount(), 0);
}

}  // namespace

// Two robots nose to nose, each with a connector at its front; `b` as the case makes it.
std::string couplingWorld(const std::string& bType, double bConnectorX, double bConnectorTheta) {
  return R"(basic_time_step: 32
arena: {size: [2, 2]}
robots:
  - name: a
    pose: {x: -0.05, y: 0.0, theta: 0.0}
    body: {shape: circle, radius: 0.05}
    drive: {type: differential, wheel_radius: 0.02, track: 0.1}
    devices:
      - {name: left, kind: motor, wheel: left, max_velocity: 10}
      - {name: right, kind: motor, wheel: right, max_velocity: 10}
      - {name: hitch, kind: connector, pose: {x: 0.05}, type: hitch, distance_tolerance: 0.01}
  - name: b
    pose: {x: 0.05, y: 0.0, theta: 3.141592653589793}
    body: {shape: circle, radius: 0.05}
    drive: {type: differential, wheel_radius: 0.02, track: 0.1}
    devices:
      - {name: left, kind: motor, wheel: left, max_velocity: 10}
      - {name: right, kind: motor, wheel: right, max_velocity: 10}
      - {name: hitch, kind: connector, pose: {x: )" +
         std::to_string(bConnectorX) + ", theta: " + std::to_string(bConnectorTheta) +
         R"(}, type: )" + bType + R"(}
)";
}

// A connector locks to another robot's: both locked, of one type and aligned, the robots are
// coupled (one driving drags the other) and each presence reads 1; otherwise neither.
// Unlocking either end uncouples them.
TEST(SharedWorld, ConnectorsOfTwoRobotsCouple) {
  struct Case {
    const char* name;
    std::string bType;
    double bConnectorX, bConnectorTheta;
    bool aLocks, bLocks;
    bool present, coupled;
  };
  const Case cases[] = {
      {"aligned, both locked", "hitch", 0.05, 0.0, true, true, true, true},
      {"aligned, one locked", "hitch", 0.05, 0.0, true, false, true, false},
      {"another type", "plug", 0.05, 0.0, true, true, false, false},
      {"turned past the angle tolerance", "hitch", 0.05, 0.3, true, true, false, false},
      {"too far apart", "hitch", 0.03, 0.0, true, true, false, false},
  };
  for (const Case& c : cases) {
    SharedWorld world(detail::loadWorldText(couplingWorld(c.bType, c.bConnectorX, c.bConnectorTheta),
                                            "coupling.yaml"));
    Simulation& a = world.robot(0);
    Simulation& b = world.robot(1);
    auto* ca = static_cast<Connector*>(a.findDevice("hitch", NODE_CONNECTOR));
    auto* cb = static_cast<Connector*>(b.findDevice("hitch", NODE_CONNECTOR));
    ca->enablePresence(32);
    cb->enablePresence(32);
    if (c.aLocks) ca->lock();
    if (c.bLocks) cb->lock();
    world.step();
    EXPECT_EQ(ca->getPresence(), c.present ? 1 : 0) << c.name;
    EXPECT_EQ(cb->getPresence(), c.present ? 1 : 0) << c.name;
    // a backs away at 0.1 m/s for a second; b's wheels hold still.
    world.drive(0, -5.0);
    world.drive(1, 0.0);
    for (int i = 0; i < 31; ++i) world.step();
    const double bMoved = 0.05 - b.robotPose().x;
    const double gap = b.robotPose().x - a.robotPose().x;
    if (c.coupled) {
      EXPECT_GT(bMoved, 0.02) << c.name << ": b was not dragged";
      EXPECT_NEAR(gap, 0.1, 0.005) << c.name;
      EXPECT_EQ(cb->getPresence(), 1) << c.name;
    } else {
      // (Touching at the start, the bodies settle apart by a few millimetres.)
      EXPECT_NEAR(bMoved, 0.0, 0.005) << c.name << ": b moved";
      EXPECT_GT(gap, 0.15) << c.name;
    }
    if (!c.coupled) continue;
    // Either end unlocking lets go: b stays, a goes on alone.
    cb->unlock();
    world.step();
    const double bAt = b.robotPose().x, gapAt = b.robotPose().x - a.robotPose().x;
    for (int i = 0; i < 31; ++i) world.step();
    EXPECT_NEAR(b.robotPose().x, bAt, 1e-3) << c.name;
    EXPECT_GT(b.robotPose().x - a.robotPose().x, gapAt + 0.08) << c.name;
    EXPECT_EQ(cb->getPresence(), 0) << c.name;
  }
}
