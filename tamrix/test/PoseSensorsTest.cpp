// GPS, compass, inertial unit, gyro and accelerometer against the fixture worlds
// pose_sensors.yaml and north_along_x.yaml, whose answers are worked out in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <tamrix/Robot.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Box2D keeps poses and velocities in floats.
constexpr double kTight = 1e-5;

class PoseSensorsTest : public EngineTest {
 protected:
  void drive(tamrix::Robot& robot, double left, double right) {
    robot.getMotor("left")->setPosition(INFINITY);
    robot.getMotor("right")->setPosition(INFINITY);
    robot.getMotor("left")->setVelocity(left);
    robot.getMotor("right")->setVelocity(right);
  }
};

void expectValues(const double* values, double x, double y, double z, double tolerance,
                  const std::string& what) {
  ASSERT_NE(values, nullptr) << what;
  EXPECT_NEAR(values[0], x, tolerance) << what << " [0]";
  EXPECT_NEAR(values[1], y, tolerance) << what << " [1]";
  EXPECT_NEAR(values[2], z, tolerance) << what << " [2]";
}

TEST_F(PoseSensorsTest, GpsAtAKnownPoseInBothCoordinateSystems) {
  useWorld("pose_sensors.yaml");
  tamrix::Robot robot;
  tamrix::GPS* gps = robot.getGPS("gps");
  tamrix::GPS* geo = robot.getGPS("geo");
  ASSERT_TRUE(gps && geo);
  gps->enable(32);
  geo->enable(32);
  robot.step(32);
  EXPECT_EQ(gps->getCoordinateSystem(), tamrix::GPS::LOCAL);
  EXPECT_EQ(geo->getCoordinateSystem(), tamrix::GPS::WGS84);
  EXPECT_EQ(gps->getNodeType(), tamrix::NODE_GPS);
  // Antenna 0.1 m ahead of (1, 2), 0.3 m up; north is +y: (north, up, east) = (2, 0.3, 1.1).
  expectValues(gps->getValues(), 2.0, 0.3, 1.1, kTight, "local");
  // At the equator, 100 m up: meridian radius a (1 - e^2) + 100 = 6335539.327 m, prime
  // vertical a + 100 = 6378237 m.
  const double* wgs = geo->getValues();
  EXPECT_NEAR(wgs[0], 2.0 / 6335539.327 / kDegree, 1e-10);
  EXPECT_NEAR(wgs[1], 1.1 / 6378237.0 / kDegree, 1e-10);
  EXPECT_NEAR(wgs[2], 100.3, 1e-9);
  EXPECT_NEAR(gps->getSpeed(), 0.0, kTight);
}

TEST_F(PoseSensorsTest, GpsFollowsTheWorldsNorthAndReferenceLatitude) {
  useWorld("north_along_x.yaml");
  tamrix::Robot robot;
  tamrix::GPS* gps = robot.getGPS("gps");
  tamrix::GPS* geo = robot.getGPS("geo");
  gps->enable(32);
  geo->enable(32);
  robot.step(32);
  // Antenna at (1.1, 2); north is +x and east -y.
  expectValues(gps->getValues(), 1.1, 0.3, -2.0, kTight, "local");
  // At 45 degrees the meridian radius is 6367381.816 m and the prime vertical 6388838.290 m;
  // a metre east is 1 / (N cos 45) radians of longitude.
  const double* wgs = geo->getValues();
  EXPECT_NEAR(wgs[0], 45.0 + 1.1 / 6367381.816 / kDegree, 1e-10);
  EXPECT_NEAR(wgs[1], 7.0 - 2.0 / (6388838.290 * std::cos(45 * kDegree)) / kDegree, 1e-10);
  EXPECT_NEAR(wgs[2], 0.3, 1e-9);
}

TEST_F(PoseSensorsTest, GpsSpeedIsThatOfTheAntenna) {
  useWorld("pose_sensors.yaml");
  tamrix::Robot robot;
  tamrix::GPS* gps = robot.getGPS("gps");
  EXPECT_TRUE(std::isnan(gps->getValues()[0]));
  EXPECT_TRUE(std::isnan(gps->getSpeed()));
  gps->enable(32);
  drive(robot, 10, 10);
  robot.step(32);
  EXPECT_NEAR(gps->getSpeed(), 0.2, kTight);
  // Turning in place at 4 rad/s, 0.1 m from the centre.
  drive(robot, -10, 10);
  robot.step(32);
  EXPECT_NEAR(gps->getSpeed(), 0.4, kTight);
  gps->disable();
  EXPECT_TRUE(std::isnan(gps->getValues()[2]));
  EXPECT_TRUE(std::isnan(gps->getSpeed()));
}

TEST_F(PoseSensorsTest, CompassGyroAndInertialUnitThroughAQuarterTurn) {
  useWorld("pose_sensors.yaml");
  tamrix::Robot robot;
  tamrix::Compass* compass = robot.getCompass("compass");
  tamrix::Compass* side = robot.getCompass("side compass");
  tamrix::InertialUnit* imu = robot.getInertialUnit("imu");
  tamrix::Gyro* gyro = robot.getGyro("gyro");
  ASSERT_TRUE(compass && side && imu && gyro);
  for (tamrix::SamplingDevice* d : std::vector<tamrix::SamplingDevice*>{compass, side, imu, gyro})
    d->enable(32);
  robot.step(32);
  // Facing east: north is on the left, and on the left-looking compass straight ahead.
  expectValues(compass->getValues(), 0.0, 1.0, 0.0, kTight, "compass facing east");
  expectValues(side->getValues(), 1.0, 0.0, 0.0, kTight, "side compass facing east");
  expectValues(imu->getRollPitchYaw(), 0.0, 0.0, 0.0, kTight, "imu facing east");
  expectValues(gyro->getValues(), 0.0, 0.0, 0.0, kTight, "gyro at rest");

  // Wheels to -pi/0.8 and +pi/0.8 rad at 10 rad/s: the body turns at 4 rad/s through
  // 0.02 * 2 * pi/0.8 / 0.1 = pi/2 and stops exactly there.
  robot.getMotor("left")->setPosition(-kPi / 0.8);
  robot.getMotor("right")->setPosition(kPi / 0.8);
  robot.step(32);
  expectValues(gyro->getValues(), 0.0, 0.0, 4.0, kTight, "gyro while turning left");
  for (int i = 0; i < 20; ++i) robot.step(32);
  expectValues(gyro->getValues(), 0.0, 0.0, 0.0, kTight, "gyro after the turn");
  // Facing north.
  expectValues(compass->getValues(), 1.0, 0.0, 0.0, kTight, "compass facing north");
  expectValues(side->getValues(), 0.0, -1.0, 0.0, kTight, "side compass facing north");
  expectValues(imu->getRollPitchYaw(), 0.0, 0.0, kPi / 2, kTight, "imu facing north");

  // A further half turn clockwise faces south: yaw -pi/2, north behind.
  robot.getMotor("left")->setPosition(kPi / 0.8);
  robot.getMotor("right")->setPosition(-kPi / 0.8);
  robot.step(32);
  expectValues(gyro->getValues(), 0.0, 0.0, -4.0, kTight, "gyro while turning right");
  for (int i = 0; i < 40; ++i) robot.step(32);
  expectValues(compass->getValues(), -1.0, 0.0, 0.0, kTight, "compass facing south");
  expectValues(imu->getRollPitchYaw(), 0.0, 0.0, -kPi / 2, kTight, "imu facing south");
}

TEST_F(PoseSensorsTest, CompassAndInertialUnitFollowTheWorldsNorth) {
  useWorld("north_along_x.yaml");
  tamrix::Robot robot;
  robot.getCompass("compass")->enable(32);
  robot.getInertialUnit("imu")->enable(32);
  robot.step(32);
  // Facing +x, which is north: north straight ahead, yaw pi/2 from east.
  expectValues(robot.getCompass("compass")->getValues(), 1.0, 0.0, 0.0, kTight, "compass");
  expectValues(robot.getInertialUnit("imu")->getRollPitchYaw(), 0.0, 0.0, kPi / 2, kTight, "imu");
}

TEST_F(PoseSensorsTest, AccelerometerAtRestAndWhileSpeedingUp) {
  useWorld("pose_sensors.yaml");
  tamrix::Robot robot;
  tamrix::Accelerometer* accel = robot.getAccelerometer("accel");
  tamrix::Accelerometer* side = robot.getAccelerometer("side accel");
  ASSERT_TRUE(accel && side);
  EXPECT_TRUE(std::isnan(accel->getValues()[2]));
  accel->enable(32);
  side->enable(32);
  robot.step(32);
  expectValues(accel->getValues(), 0.0, 0.0, 9.81, kTight, "at rest");
  // One more rad/s on both wheels every step: 0.02 m/s faster every 32 ms, 0.625 m/s^2.
  for (int i = 1; i <= 5; ++i) {
    drive(robot, i, i);
    robot.step(32);
    expectValues(accel->getValues(), 0.625, 0.0, 9.81, 1e-3, "speeding up, step " +
                                                                  std::to_string(i));
    expectValues(side->getValues(), 0.0, -0.625, 9.81, 1e-3, "left-looking, step " +
                                                                 std::to_string(i));
  }
  robot.step(32);
  expectValues(accel->getValues(), 0.0, 0.0, 9.81, 1e-3, "steady speed");
  // A stop within one step: -0.1 m/s over 32 ms.
  drive(robot, 0, 0);
  robot.step(32);
  expectValues(accel->getValues(), -0.1 / 0.032, 0.0, 9.81, 1e-3, "stopping");
}

TEST_F(PoseSensorsTest, AccelerometerOffCentreFeelsTheTurning) {
  useWorld("pose_sensors.yaml");
  tamrix::Robot robot;
  tamrix::Accelerometer* centre = robot.getAccelerometer("accel");
  tamrix::Accelerometer* arm = robot.getAccelerometer("arm accel");
  centre->enable(32);
  arm->enable(32);
  // From rest to 4 rad/s in one step: alpha = 125 rad/s^2, tangential 12.5 m/s^2 to the left
  // at 0.1 m; centripetal -4^2 * 0.1 = -1.6 m/s^2 along x.
  drive(robot, -10, 10);
  robot.step(32);
  expectValues(arm->getValues(), -1.6, 12.5, 9.81, 1e-3, "starting to turn");
  expectValues(centre->getValues(), 0.0, 0.0, 9.81, 1e-3, "centre starting to turn");
  robot.step(32);
  expectValues(arm->getValues(), -1.6, 0.0, 9.81, 1e-3, "turning steadily");
  // Driving an arc at 0.15 m/s and 1 rad/s (wheels 5 and 10 rad/s): the centre feels
  // v * omega = 0.15 m/s^2 to the left (less 1/24 (omega dt)^2 of it for the whole step).
  drive(robot, 5, 10);
  robot.step(32);
  robot.step(32);
  expectValues(centre->getValues(), 0.0, 0.15, 9.81, 1e-3, "arc");
}

TEST_F(PoseSensorsTest, DegreesMinutesSecondsForEveryDouble) {
  const double kInf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0d0'0.00\""},
      {-0.0, "0d0'0.00\""},
      {47.3769, "47d22'36.84\""},
      {-12.5, "-12d30'0.00\""},
      {-0.5, "-0d30'0.00\""},
      {180.0, "180d0'0.00\""},
      // Rounds up into the next degree instead of showing 60 seconds.
      {59.9999999, "60d0'0.00\""},
      // Rounds to zero: no minus sign on a zero.
      {-1e-9, "0d0'0.00\""},
      {1e300, "1.0000000000000001e+300d"},
      {-1e300, "-1.0000000000000001e+300d"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {kInf, "infinity"},
      {-kInf, "-infinity"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tamrix::GPS::convertToDegreesMinutesSeconds(c.first), c.second) << c.first;
}

}  // namespace
