// The motor wrapper through real ROS calls: what reaches the motor, and what is refused.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <tamrix_ros/get_float.h>
#include <tamrix_ros/set_float.h>

#include "RosMotor.hpp"
#include "TestSupport.hpp"

namespace {

// Sends values to a wheel motor through ROS services and then reads the motor object directly, so
// that each test compares what was asked with what the device holds. The wrapper is built on the
// fixture's robot and node, and its services last only as long as it does. Requests pass through
// set(), which keeps a broken call apart from a refused value.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A call that never reaches the service fails the test here, while the return value is the
// wrapper's verdict, so a refusal can be an expected result.
bool set(const std::string& leaf, double value) {
  tamrix_ros::set_float srv;
  srv.request.value = value;
  EXPECT_TRUE(ros::service::call("/bot/left_wheel_motor/" + leaf, srv)) << leaf;
  return srv.response.success;
}

using MotorTest = bridgetest::NodeFixture;

TEST_F(MotorTest, VelocityIsClampedByTheMotorAndNaNIsRefused) {
  tamrix::Motor* motor = robot->getMotor("left wheel motor");
  ASSERT_NE(motor, nullptr);
  RosMotor wrapper(motor, &node);
  wrapper.init();
  const double max = motor->getMaxVelocity();
  tamrix_ros::get_float get;
  ASSERT_TRUE(ros::service::call("/bot/left_wheel_motor/get_max_velocity", get));
  EXPECT_EQ(get.response.value, max);

  struct Row {
    double sent;
    bool success;
    double velocity;  // what the motor holds afterwards
  };
  // The rows share one motor and depend on their order: NaN follows -1.0 and must leave -1.0 in
  // place. 1e308 and the infinities count as successes but end at the limit, with their sign kept.
  const Row rows[] = {{2.5, true, 2.5},     {-1.0, true, -1.0}, {kNaN, false, -1.0},
                      {1e308, true, max},   {-kInf, true, -max}, {kInf, true, max},
                      {0.0, true, 0.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    EXPECT_EQ(set("set_velocity", row.sent), row.success);
    EXPECT_EQ(motor->getVelocity(), row.velocity);
  }
}

TEST_F(MotorTest, PositionTargetsAndInfinitySwitchesToVelocityControl) {
  tamrix::Motor* motor = robot->getMotor("left wheel motor");
  RosMotor wrapper(motor, &node);
  ASSERT_TRUE(set("set_velocity", 2.0));
  ASSERT_TRUE(set("set_position", 0.5));
  EXPECT_EQ(motor->getTargetPosition(), 0.5);
  EXPECT_FALSE(set("set_position", kNaN));
  EXPECT_EQ(motor->getTargetPosition(), 0.5);
  // The wheel reaches its target and rests there.
  for (int i = 0; i < 20; ++i) robot->step(32);
  EXPECT_DOUBLE_EQ(motor->getWheelAngle(), 0.5);

  ASSERT_TRUE(set("set_position", kInf));
  const double before = motor->getWheelAngle();
  for (int i = 0; i < 10; ++i) robot->step(32);
  // The 2.0 set before the position target is still in force: ten steps of 32 ms turn the wheel by
  // 2.0 * 0.32 = 0.64.
  EXPECT_NEAR(motor->getWheelAngle() - before, 2.0 * 0.32, 1e-9);
}

TEST_F(MotorTest, DestructorTakesTheServicesOffRos) {
  {
    RosMotor wrapper(robot->getMotor("left wheel motor"), &node);
    wrapper.init();
    EXPECT_TRUE(ros::service::exists("/bot/left_wheel_motor/set_velocity", false));
  }
  for (const char* leaf : {"set_velocity", "set_position", "get_max_velocity", "get_model"})
    EXPECT_FALSE(ros::service::exists(std::string("/bot/left_wheel_motor/") + leaf, false));
}

}  // namespace
