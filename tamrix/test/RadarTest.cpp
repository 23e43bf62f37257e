/*
 * Compares a radar's targets in seeing.yaml with distances, powers and azimuths worked out by
 * hand, first with the robot standing and then with it driving at 0.1 m/s. A radar has to be
 * enabled and the robot stepped before targets can be read; without that the count is 0 and the
 * pointer null. The checks go by index and so rely on the targets being ordered from near to far.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tamrix/Robot.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

class RadarTest : public EngineTest {};

// seeing.yaml, the radar at the origin facing +x, 24 GHz, 20 dBm, 20 dBi: received power
// 20 + 2 * 20 + 10 log10(lambda^2 sigma / ((4 pi)^3 R^4)) dBm, lambda = c / 24 GHz.
TEST_F(RadarTest, SeesObstaclesAndRobotsInViewButNotWhatIsHidden) {
  useWorld("seeing.yaml");
  tamrix::Robot robot;
  tamrix::Radar* radar = robot.getRadar("radar");
  ASSERT_NE(radar, nullptr);
  EXPECT_EQ(radar->getNodeType(), tamrix::NODE_RADAR);
  EXPECT_EQ(radar->getMinRange(), 0.1);
  EXPECT_EQ(radar->getMaxRange(), 2.5);
  EXPECT_EQ(radar->getHorizontalFov(), 1.0);
  EXPECT_EQ(radar->getVerticalFov(), 0.1);
  EXPECT_EQ(radar->getNumberOfTargets(), 0);
  EXPECT_EQ(radar->getTargets(), nullptr);
  radar->enable(32);
  robot.step(32);

  // Not seen: the cylinder behind the tall box, the one far to the left (azimuth pi/2), the
  // walls.
  struct Expected {
    double distance, power, azimuth;
    const char* what;
  };
  // In order of distance, not of power: the box at 1 m returns 7.3 dB more than the nearer corner
  // because its cross-section is ten times larger. The corner (0.8, 0.31) lies at sqrt(0.64 +
  // 0.0961) = 0.858 m and atan(0.31 / 0.8) = 0.370 rad, positive to the left.
  const Expected expected[] = {
      {0.857962703, -8.382843051, 0.369684289, "the low box's corner (0.8, 0.31), 1 m^2"},
      {1.0, -1.044106696, 0.0, "the tall box's face, 10 m^2"},
      {2.054065923, -23.548681803, -0.380506377, "the parked robot, 1 m^2"},
  };
  ASSERT_EQ(radar->getNumberOfTargets(), 3);
  const tamrix::RadarTarget* targets = radar->getTargets();
  ASSERT_NE(targets, nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_NEAR(targets[i].distance, expected[i].distance, 1e-4);
    EXPECT_NEAR(targets[i].receivedPower, expected[i].power, 1e-3);
    EXPECT_NEAR(targets[i].azimuth, expected[i].azimuth, 1e-4);
    EXPECT_EQ(targets[i].speed, 0.0) << "the robot stands still";
  }

  tamrix::Radar* single = robot.getRadar("single");
  single->enable(32);
  // The newly enabled radar needs a step of its own before it has targets. The robot stands still,
  // so the distances stay as they were.
  robot.step(32);
  ASSERT_EQ(single->getNumberOfTargets(), 1) << "max_number_of_targets keeps the nearest";
  EXPECT_NEAR(single->getTargets()[0].distance, 0.857962703, 1e-4);

  radar->disable();
  EXPECT_EQ(radar->getNumberOfTargets(), 0);
  EXPECT_EQ(radar->getTargets(), nullptr);
}

TEST_F(RadarTest, RadialSpeedFollowsTheRobotsMotion) {
  useWorld("seeing.yaml");
  tamrix::Robot robot;
  tamrix::Radar* radar = robot.getRadar("radar");
  radar->enable(32);
  for (const char* wheel : {"left", "right"}) {
    robot.getMotor(wheel)->setPosition(std::numeric_limits<double>::infinity());
    robot.getMotor(wheel)->setVelocity(5.0);  // 0.1 m/s forward
  }
  for (int i = 0; i < 5; ++i) robot.step(32);
  ASSERT_EQ(radar->getNumberOfTargets(), 3);
  const tamrix::RadarTarget* targets = radar->getTargets();
  // Five steps of 32 ms at 0.1 m/s bring the box 0.016 m nearer, to about 0.984 m.
  EXPECT_LT(targets[1].distance, 1.0 - 0.01) << "the robot closed in";
  for (int i = 0; i < 3; ++i) {
    // Approaching still targets: the distance shrinks at v cos(azimuth).
    EXPECT_NEAR(targets[i].speed, -0.1 * std::cos(targets[i].azimuth), 2e-3) << i;
    // The bound holds for the targets off to the side too: at about 0.38 rad the closing speed is
    // still 0.1 * cos(0.38) = 0.093 m/s.
    EXPECT_LT(targets[i].speed, -0.09) << i;
  }
}

}  // namespace
