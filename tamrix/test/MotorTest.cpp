#include <gtest/gtest.h>

#include <cmath>

#include <tamrix/Robot.hpp>
#include <tamrix/testing.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

class MotorTest : public EngineTest {};

// Wheel velocities held for one second; the expected pose follows the drive's kinematics
// (exact arcs; the engine integrates in 10 ms steps, hence the tolerance).
struct Drive {
  const char* robot;
  std::vector<const char*> motors;  // left side first
  std::vector<double> velocities;
  double x, y, theta;
};

void PrintTo(const Drive& b, std::ostream* os) { *os << b.robot; }

class DriveTest : public MotorTest, public ::testing::WithParamInterface<Drive> {};

Drive arc(const char* robot, std::vector<const char*> motors, std::vector<double> velocities,
          double x0, double y0, double r, double track, double left, double right) {
  double v = r * (left + right) / 2, w = r * (right - left) / track;
  double x = w == 0 ? v : v / w * std::sin(w);
  double y = w == 0 ? 0 : v / w * (1 - std::cos(w));
  return {robot, std::move(motors), std::move(velocities), x0 + x, y0 + y, w};
}

TEST_P(DriveTest, FollowsTheKinematics) {
  const Drive& d = GetParam();
  useWorld("open.yaml", d.robot);
  tamrix::Robot robot;
  for (size_t i = 0; i < d.motors.size(); ++i) {
    tamrix::Motor* m = robot.getMotor(d.motors[i]);
    ASSERT_NE(m, nullptr) << d.motors[i];
    m->setPosition(INFINITY);
    m->setVelocity(d.velocities[i]);
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(robot.step(10), 0);
  EXPECT_NEAR(robot.getTime(), 1.0, 1e-12);
  tamrix::testing::Pose pose = tamrix::testing::robotPose();
  EXPECT_NEAR(pose.x, d.x, 1e-3);
  EXPECT_NEAR(pose.y, d.y, 1e-3);
  EXPECT_NEAR(pose.theta, d.theta, 1e-4);
}

const std::vector<const char*> kDiff = {"left", "right"};
const std::vector<const char*> kSkid = {"front left wheel", "back left wheel", "front right wheel",
                                        "back right wheel"};

INSTANTIATE_TEST_SUITE_P(
    Drives, DriveTest,
    ::testing::Values(
        // Equal wheels: straight ahead at r * w.
        arc("diff", kDiff, {5, 5}, 0, 0, 0.02, 0.1, 5, 5),
        arc("diff", kDiff, {-4, -4}, 0, 0, 0.02, 0.1, -4, -4),
        // Opposite wheels: turning on the spot at 2 r w / track.
        arc("diff", kDiff, {-5, 5}, 0, 0, 0.02, 0.1, -5, 5),
        arc("diff", kDiff, {2, 4}, 0, 0, 0.02, 0.1, 2, 4),
        // Skid steering: sides averaged, the track widened by its factor of 1.5.
        arc("skid", kSkid, {3, 3, 3, 3}, 2, 2, 0.03, 0.12 * 1.5, 3, 3),
        arc("skid", kSkid, {-5, -5, 5, 5}, 2, 2, 0.03, 0.12 * 1.5, -5, 5),
        arc("skid", kSkid, {2, 4, 4, 4}, 2, 2, 0.03, 0.12 * 1.5, 3, 4)),
    [](const ::testing::TestParamInfo<Drive>& info) {
      return std::string(info.param.robot) + "_" + std::to_string(info.index);
    });

TEST_F(MotorTest, PositionControlStopsAtTheTarget) {
  useWorld("open.yaml");
  tamrix::Robot robot;
  tamrix::Motor* left = robot.getMotor("left");
  tamrix::Motor* right = robot.getMotor("right");
  left->setVelocity(5);
  right->setVelocity(5);
  left->setPosition(2 * M_PI);
  right->setPosition(2 * M_PI);
  EXPECT_EQ(left->getTargetPosition(), 2 * M_PI);
  // One wheel turn at 5 rad/s takes 1.26 s; run 2 s.
  for (int i = 0; i < 200; ++i) robot.step(10);
  tamrix::testing::Pose pose = tamrix::testing::robotPose();
  EXPECT_NEAR(pose.x, 2 * M_PI * 0.02, 1e-5);
  EXPECT_NEAR(pose.theta, 0.0, 1e-6);
  double travelled = tamrix::testing::distanceTravelled();
  robot.step(100);
  EXPECT_NEAR(tamrix::testing::distanceTravelled(), travelled, 1e-9) << "still moving";

  // Back to 0 on the left wheel only: the left side rolls back one wheel turn while the right
  // wheel stands, so the robot turns counter-clockwise about the right wheel.
  left->setPosition(0.0);
  for (int i = 0; i < 200; ++i) robot.step(10);
  pose = tamrix::testing::robotPose();
  EXPECT_NEAR(pose.theta, 2 * M_PI * 0.02 / 0.1, 1e-4);
}

TEST_F(MotorTest, PositionControlTurnsAtTheSetVelocityAtMost) {
  useWorld("open.yaml");
  tamrix::Robot robot;
  tamrix::Motor* left = robot.getMotor("left");
  tamrix::Motor* right = robot.getMotor("right");
  // A fresh motor moves at its maximum velocity.
  EXPECT_EQ(left->getVelocity(), 10.0);
  left->setVelocity(-2);  // the sign does not matter under position control
  right->setVelocity(2);
  left->setPosition(100);
  right->setPosition(100);
  for (int i = 0; i < 50; ++i) robot.step(10);
  EXPECT_NEAR(tamrix::testing::robotPose().x, 0.02 * 2 * 0.5, 1e-4);
}

TEST_F(MotorTest, VelocityIsClampedWithOneWarning) {
  useWorld("open.yaml");
  tamrix::Robot robot;
  tamrix::Motor* left = robot.getMotor("left");
  EXPECT_EQ(left->getMaxVelocity(), 10.0);
  ::testing::internal::CaptureStderr();
  left->setVelocity(25);
  EXPECT_EQ(left->getVelocity(), 10.0);
  left->setVelocity(-30);
  EXPECT_EQ(left->getVelocity(), -10.0);
  left->setVelocity(3);
  EXPECT_EQ(left->getVelocity(), 3.0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("motor 'left'"), std::string::npos) << err;
  EXPECT_EQ(err.find("clamped"), err.rfind("clamped")) << "warned more than once:\n" << err;

  ::testing::internal::CaptureStderr();
  left->setVelocity(NAN);
  left->setPosition(NAN);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(left->getVelocity(), 3.0);
  EXPECT_EQ(left->getTargetPosition(), 0.0);
  EXPECT_NE(err.find("setVelocity(NaN) ignored"), std::string::npos) << err;
}

TEST_F(MotorTest, ContactsAreCountedWhenDrivingIntoAWall) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  for (const char* name : {"left", "right"}) {
    robot.getMotor(name)->setPosition(INFINITY);
    robot.getMotor(name)->setVelocity(10);
  }
  EXPECT_EQ(tamrix::testing::contactCount(), 0);
  // 0.2 m/s, the block's face 0.30 m from the robot's rim: contact after about 1.5 s.
  for (int i = 0; i < 40; ++i) robot.step(32);
  EXPECT_EQ(tamrix::testing::contactCount(), 0);
  for (int i = 0; i < 60; ++i) robot.step(32);
  EXPECT_GE(tamrix::testing::contactCount(), 1);
  // Pressed against the face, not through it.
  EXPECT_LT(tamrix::testing::robotPose().x, 0.30 + 1e-3);
  EXPECT_GT(tamrix::testing::robotPose().x, 0.28);
}

}  // namespace
