// Contacts, wheels and power in worlds/contact_power.yaml: touch sensors and motor torque
// against a wall, position sensors and brakes on the wheels, the battery, and docking.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tamrix/Robot.hpp>
#include <tamrix/testing.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

class ContactPowerTest : public EngineTest {
 protected:
  void drive(tamrix::Robot& robot, double left, double right) {
    tamrix::Motor* l = robot.getMotor("left motor");
    tamrix::Motor* r = robot.getMotor("right motor");
    ASSERT_NE(l, nullptr);
    ASSERT_NE(r, nullptr);
    l->setPosition(INFINITY);
    r->setPosition(INFINITY);
    l->setVelocity(left);
    r->setVelocity(right);
  }
};

// 1 kg at 0.2 m/s toward a block 0.30 m ahead. Free, the motors need torque only to speed up;
// pressed against the face, each pushes at its 0.05 N·m maximum: 2 x 0.05 / 0.02 = 5 N on the
// front touch sensors, and the wheels stall.
TEST_F(ContactPowerTest, RobotDrivenIntoAWall) {
  useWorld("contact_power.yaml", "pusher");
  tamrix::Robot robot;
  auto* bumper = robot.getTouchSensor("bumper");
  auto* force = robot.getTouchSensor("force");
  auto* force3d = robot.getTouchSensor("force 3d");
  auto* rear = robot.getTouchSensor("rear bumper");
  auto* position = robot.getPositionSensor("left position");
  tamrix::Motor* motor = robot.getMotor("left motor");
  ASSERT_TRUE(bumper && force && force3d && rear && position);
  EXPECT_EQ(bumper->getType(), tamrix::TouchSensor::BUMPER);
  EXPECT_EQ(force->getType(), tamrix::TouchSensor::FORCE);
  EXPECT_EQ(force3d->getType(), tamrix::TouchSensor::FORCE3D);
  EXPECT_TRUE(std::isnan(bumper->getValue())) << "no sample before enabling";
  for (tamrix::TouchSensor* s : {bumper, force, force3d, rear}) s->enable(32);
  position->enable(32);
  motor->enableTorqueFeedback(32);
  drive(robot, 10, 10);

  // Speeding up from rest: 0.0625 N·m would reach 10 rad/s in one step; the motor gets 0.05.
  robot.step(32);
  EXPECT_DOUBLE_EQ(motor->getTorqueFeedback(), 0.05);
  EXPECT_NEAR(position->getValue(), 8.0 * 0.032, 1e-9);
  robot.step(32);
  EXPECT_NEAR(motor->getTorqueFeedback(), 0.00625 * 2.0, 1e-9);
  robot.step(32);
  EXPECT_NEAR(motor->getTorqueFeedback(), 0.0, 1e-9) << "cruising takes no torque";
  EXPECT_EQ(bumper->getValue(), 0.0);
  EXPECT_EQ(force->getValue(), 0.0);

  // Free until the face: the wheel angle grows with the distance rolled.
  double angle = 0.0;
  int steps = 3;
  while (bumper->getValue() == 0.0 && steps < 200) {
    angle = position->getValue();
    robot.step(32);
    ++steps;
  }
  ASSERT_EQ(bumper->getValue(), 1.0) << "no contact after " << steps << " steps";
  EXPECT_NEAR(angle * 0.02, tamrix::testing::robotPose().x, 0.01);

  for (int i = 0; i < 30; ++i) robot.step(32);
  EXPECT_EQ(bumper->getValue(), 1.0);
  EXPECT_EQ(rear->getValue(), 0.0) << "nothing touches the back";
  EXPECT_DOUBLE_EQ(motor->getTorqueFeedback(), 0.05) << "pushing at the maximum";
  EXPECT_NEAR(force->getValue(), 5.0, 0.25);
  const double* v = force3d->getValues();
  EXPECT_NEAR(v[0], -5.0, 0.25) << "the face pushes the robot back";
  EXPECT_NEAR(v[1], 0.0, 0.05);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_NEAR(force3d->getValue(), std::hypot(v[0], v[1]), 1e-12);
  EXPECT_TRUE(std::isnan(rear->getValues()[0]) == false);
  EXPECT_EQ(rear->getValues()[0], 0.0);

  // Held to a dock, it still touches the block.
  tamrix::Connector* plug = robot.getConnector("wall plug");
  plug->lock();
  ASSERT_TRUE(plug->isLocked());
  for (int i = 0; i < 5; ++i) robot.step(32);
  EXPECT_EQ(bumper->getValue(), 1.0) << "locked robots keep touching walls and obstacles";
  plug->unlock();

  // Stalled: the wheel no longer turns although its motor pushes.
  double stalled = position->getValue();
  for (int i = 0; i < 30; ++i) robot.step(32);
  EXPECT_NEAR(position->getValue(), stalled, 0.02);
  EXPECT_LT(tamrix::testing::robotPose().x, 0.30 + 1e-3);

  // Backing off frees the sensors.
  drive(robot, -5, -5);
  for (int i = 0; i < 10; ++i) robot.step(32);
  EXPECT_EQ(bumper->getValue(), 0.0);
  EXPECT_EQ(force->getValue(), 0.0);
  EXPECT_LT(position->getValue(), stalled - 1.0);

  bumper->disable();
  EXPECT_TRUE(std::isnan(bumper->getValue()));
  EXPECT_TRUE(std::isnan(bumper->getValues()[0]));
}

TEST_F(ContactPowerTest, WheelDevicesAnswerEachOther) {
  useWorld("contact_power.yaml", "pusher");
  tamrix::Robot robot;
  tamrix::Motor* left = robot.getMotor("left motor");
  tamrix::Motor* right = robot.getMotor("right motor");
  tamrix::PositionSensor* leftPosition = robot.getPositionSensor("left position");
  tamrix::PositionSensor* rightPosition = robot.getPositionSensor("right position");
  tamrix::Brake* brake = robot.getBrake("right brake");
  ASSERT_TRUE(left && right && leftPosition && rightPosition && brake);
  EXPECT_EQ(leftPosition->getMotor(), left);
  EXPECT_EQ(leftPosition->getBrake(), nullptr);
  EXPECT_EQ(rightPosition->getBrake(), brake);
  EXPECT_EQ(brake->getMotor(), right);
  EXPECT_EQ(brake->getPositionSensor(), rightPosition);
  EXPECT_EQ(right->getBrake(), brake);
  EXPECT_EQ(left->getBrake(), nullptr);
  EXPECT_EQ(left->getPositionSensor(), leftPosition);
  EXPECT_EQ(brake->getType(), tamrix::Brake::ROTATIONAL);
  EXPECT_EQ(leftPosition->getType(), tamrix::PositionSensor::ROTATIONAL);
  EXPECT_EQ(brake->getNodeType(), tamrix::NODE_BRAKE);
  EXPECT_EQ(robot.getBrake("left motor"), nullptr) << "a motor is no brake";
  EXPECT_EQ(left->getMaxTorque(), 0.05);

  // A wheel motor has no linear force to report.
  left->enableForceFeedback(64);
  EXPECT_EQ(left->getForceFeedbackSamplingPeriod(), 64);
  EXPECT_EQ(left->getTorqueFeedbackSamplingPeriod(), 0);
  robot.step(64);
  EXPECT_TRUE(std::isnan(left->getForceFeedback()));
  EXPECT_TRUE(std::isnan(left->getTorqueFeedback())) << "torque feedback was never enabled";
  left->disableForceFeedback();
  EXPECT_EQ(left->getForceFeedbackSamplingPeriod(), 0);
}

// At 0.05 N·m against 0.01 N·m·s/rad a wheel turns at 5 rad/s at most, whatever it is asked.
TEST_F(ContactPowerTest, BrakeSlowsAWheelItsMotorCannotOvercome) {
  useWorld("contact_power.yaml", "braked");
  tamrix::Robot robot;
  tamrix::Brake* leftBrake = robot.getBrake("left brake");
  tamrix::Brake* rightBrake = robot.getBrake("right brake");
  auto* position = robot.getPositionSensor("left position");
  position->enable(32);
  drive(robot, 10, 10);
  for (int i = 0; i < 10; ++i) robot.step(32);
  double before = position->getValue();
  robot.step(320);
  EXPECT_NEAR((position->getValue() - before) / 0.32, 10.0, 1e-6) << "unbraked";

  leftBrake->setDampingConstant(0.01);
  rightBrake->setDampingConstant(0.01);
  for (int i = 0; i < 60; ++i) robot.step(32);
  before = position->getValue();
  robot.step(320);
  EXPECT_NEAR((position->getValue() - before) / 0.32, 5.0, 0.01) << "braked";
  EXPECT_NEAR(tamrix::testing::robotPose().theta, 0.0, 1e-6) << "both sides braked alike";

  // Lighter damping: the motor reaches its command again.
  leftBrake->setDampingConstant(0.004);
  rightBrake->setDampingConstant(0.004);
  for (int i = 0; i < 60; ++i) robot.step(32);
  before = position->getValue();
  robot.step(320);
  EXPECT_NEAR((position->getValue() - before) / 0.32, 10.0, 1e-6);
}

TEST_F(ContactPowerTest, BrakeRefusesConstantsThatWouldDriveTheWheel) {
  useWorld("contact_power.yaml", "braked");
  tamrix::Robot robot;
  tamrix::Brake* brake = robot.getBrake("left brake");
  struct Case {
    double value;
    double kept;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ::testing::internal::CaptureStderr();
  for (Case c : {Case{0.5, 0.5}, Case{-0.1, 0.5}, Case{nan, 0.5}, Case{INFINITY, 0.5},
                 Case{0.0, 0.0}, Case{-0.0, -0.0}}) {
    brake->setDampingConstant(c.value);
    EXPECT_EQ(brake->getDampingConstant(), c.kept) << c.value;
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("brake 'left brake': damping constant -0.1 refused"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("refused"), err.rfind("refused")) << "warned more than once:\n" << err;
}

// 10 J drained by 1 W idle and 2 x 0.01 x 5^2 W of braked wheels: 1.5 W, empty after about
// 6.6 s; then the motors stop and so does the robot.
TEST_F(ContactPowerTest, BatteryDrainsAndStopsTheMotorsWhenEmpty) {
  useWorld("contact_power.yaml", "powered");
  tamrix::Robot robot;
  ASSERT_TRUE(robot.hasBattery());
  EXPECT_TRUE(std::isnan(robot.batterySensorGetValue()));
  robot.batterySensorEnable(32);
  EXPECT_EQ(robot.batterySensorGetSamplingPeriod(), 32);
  tamrix::Motor* motor = robot.getMotor("left motor");
  motor->enableTorqueFeedback(32);
  drive(robot, 5, 5);
  robot.step(32);
  robot.step(32);
  double start = robot.batterySensorGetValue();
  EXPECT_LT(start, 10.0);
  robot.step(1024);
  EXPECT_NEAR(start - robot.batterySensorGetValue(), 1.5 * 1.024, 1e-6);
  EXPECT_NEAR(motor->getTorqueFeedback(), 0.01 * 5, 1e-9) << "holding speed against the brake";

  while (robot.batterySensorGetValue() > 0.0 && robot.getTime() < 20.0) robot.step(32);
  EXPECT_NEAR(robot.getTime(), 0.064 + (start / 1.5), 0.1);
  EXPECT_EQ(robot.batterySensorGetValue(), 0.0);
  robot.step(32);
  tamrix::testing::Pose stopped = tamrix::testing::robotPose();
  robot.step(320);
  tamrix::testing::Pose later = tamrix::testing::robotPose();
  EXPECT_EQ(later.x, stopped.x);
  EXPECT_EQ(later.y, stopped.y);
  EXPECT_EQ(motor->getTorqueFeedback(), 0.0);
  EXPECT_EQ(robot.batterySensorGetValue(), 0.0) << "never below empty";

  robot.batterySensorDisable();
  EXPECT_TRUE(std::isnan(robot.batterySensorGetValue()));
}

TEST_F(ContactPowerTest, RobotWithoutBatteryReadsNothing) {
  useWorld("contact_power.yaml", "pusher");
  tamrix::Robot robot;
  EXPECT_FALSE(robot.hasBattery());
  robot.batterySensorEnable(32);
  robot.step(32);
  EXPECT_TRUE(std::isnan(robot.batterySensorGetValue()));
}

// Drives up to the charger, locks, cannot leave, charges, unlocks and backs away.
TEST_F(ContactPowerTest, RobotDocksChargesAndLeaves) {
  useWorld("contact_power.yaml", "docker");
  tamrix::Robot robot;
  tamrix::Connector* plug = robot.getConnector("plug");
  ASSERT_NE(plug, nullptr);
  EXPECT_EQ(plug->getPresence(), -1);
  plug->enablePresence(32);
  robot.batterySensorEnable(32);
  robot.step(32);
  EXPECT_EQ(plug->getPresence(), 0);
  plug->lock();  // not present: nothing holds yet
  plug->unlock();

  // 0.15 m at 0.04 m/s: present after about 3.75 s, within 5 mm.
  drive(robot, 2, 2);
  while (plug->getPresence() != 1 && robot.getTime() < 10.0) robot.step(32);
  ASSERT_EQ(plug->getPresence(), 1);
  EXPECT_NEAR(tamrix::testing::robotPose().x, -0.85, 0.005);
  plug->lock();
  EXPECT_TRUE(plug->isLocked());
  tamrix::testing::Pose docked = tamrix::testing::robotPose();

  // Full speed ahead and back: held.
  drive(robot, 10, 10);
  robot.step(512);
  drive(robot, -10, -8);
  robot.step(512);
  tamrix::testing::Pose held = tamrix::testing::robotPose();
  EXPECT_NEAR(held.x, docked.x, 0.002);
  EXPECT_NEAR(held.y, docked.y, 0.002);
  EXPECT_NEAR(held.theta, docked.theta, 0.01);
  EXPECT_EQ(plug->getPresence(), 1);

  // Charging at 5 W; the stalled motors draw nothing mechanical.
  drive(robot, 0, 0);
  double before = robot.batterySensorGetValue();
  robot.step(1024);
  EXPECT_NEAR(robot.batterySensorGetValue() - before, 5 * 1.024, 0.05);

  plug->unlock();
  EXPECT_FALSE(plug->isLocked());
  drive(robot, -5, -5);
  robot.step(640);
  EXPECT_LT(tamrix::testing::robotPose().x, docked.x - 0.05);
  EXPECT_EQ(plug->getPresence(), 0);
  double left = robot.batterySensorGetValue();
  robot.step(320);
  EXPECT_LE(robot.batterySensorGetValue(), left) << "charging stopped";
}

TEST_F(ContactPowerTest, LockedOnTheWayInHoldsOnArrival) {
  useWorld("contact_power.yaml", "docker");
  tamrix::Robot robot;
  tamrix::Connector* plug = robot.getConnector("plug");
  plug->lock();
  drive(robot, 2, 2);
  robot.step(6400);
  EXPECT_NEAR(tamrix::testing::robotPose().x, -0.85, 0.006) << "caught at the dock";
}

}  // namespace
