// The position sensor and brake wrappers: the devices on the same wheel answer by name, and the
// brake's damping passes through unchanged.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tamrix/testing.hpp>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/get_string.h>
#include <tamrix_ros/set_float.h>

#include "ContactPowerFixture.hpp"
#include "RosBrake.hpp"
#include "RosPositionSensor.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::Inbox;

using WheelDevicesTest = bridgetest::ContactPowerFixture;

// Checks the ROS side of position sensors and brakes by building wrappers over the fixture robot's
// devices, calling their services and comparing the answers with the device objects. Values go
// both ways: some tests pin a reading or type on the device and expect it from a service or topic,
// while the damping test sends a value and reads it back from the device. Wrapper lifetime
// matters, since services are expected to vanish and sampling to stop at destruction, so two tests
// confine the wrapper to an inner block. This helper is a free function, so it reaches the
// fixture's call through the class name.
std::string name(const std::string& service) {
  return WheelDevicesTest::call<tamrix_ros::get_string>(service).response.value;
}

// Front left: motor, sensor, brake; front right: no brake; back left: no sensor.
TEST_F(WheelDevicesTest, NamesOfTheDevicesOnTheSameWheel) {
  // Spaces in a device name become underscores in its service path: "front left position" answers
  // under /bot/front_left_position.
  RosPositionSensor full(robot->getPositionSensor("front left position"), &node);
  RosPositionSensor noBrake(robot->getPositionSensor("front right position"), &node);
  RosBrake brake(robot->getBrake("front left brake"), &node);
  RosBrake noSensor(robot->getBrake("back left brake"), &node);
  // The vector type is spelled out because the pointers are of two classes, from which a bare
  // braced list could deduce no common element type.
  for (RosDevice* w : std::vector<RosDevice*>{&full, &noBrake, &brake, &noSensor}) w->init();

  EXPECT_EQ(name("/bot/front_left_position/get_motor_name"), "front left-motor")
      << "the plain name, hyphen and space included";
  EXPECT_EQ(name("/bot/front_left_position/get_brake_name"), "front left brake");
  EXPECT_EQ(name("/bot/front_right_position/get_motor_name"), "front right motor");
  // A wheel without the device asked for yields an empty string.
  EXPECT_EQ(name("/bot/front_right_position/get_brake_name"), "");
  EXPECT_EQ(name("/bot/front_left_brake/get_motor_name"), "front left-motor");
  EXPECT_EQ(name("/bot/front_left_brake/get_position_sensor_name"), "front left position");
  EXPECT_EQ(name("/bot/back_left_brake/get_motor_name"), "back left motor");
  EXPECT_EQ(name("/bot/back_left_brake/get_position_sensor_name"), "");
  EXPECT_EQ(name("/bot/back_left_brake/get_name"), "back left brake");
  EXPECT_EQ(call<tamrix_ros::get_int>("/bot/back_left_brake/get_node_type").response.value,
            tamrix::NODE_BRAKE);

  // Both devices are pinned to the same code in each round, and the list includes zero and a
  // negative number, so the code has to come through as it is.
  for (int code : {0, 1, 7, -2}) {
    tamrix::testing::pin(*robot->getPositionSensor("front left position"), "type", code);
    tamrix::testing::pin(*robot->getBrake("back left brake"), "type", code);
    EXPECT_EQ(call<tamrix_ros::get_int>("/bot/front_left_position/get_type").response.value, code);
    EXPECT_EQ(call<tamrix_ros::get_int>("/bot/back_left_brake/get_type").response.value, code);
  }
}

// The value reaches the brake unchanged; a constant the brake refuses is not reported as done.
TEST_F(WheelDevicesTest, DampingPassesThroughAndARefusalIsNoSuccess) {
  tamrix::Brake* device = robot->getBrake("front left brake");
  RosBrake brake(device, &node);
  struct Case {
    double sent;
    double held;  // the brake's constant afterwards
    bool success;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The order matters because the device keeps its constant between cases: 0.5 is accepted first,
  // so the refusals of -1, NaN and infinity must each leave 0.5 behind, until 0.0 replaces it.
  for (Case c : {Case{0.5, 0.5, true}, Case{-1.0, 0.5, false}, Case{nan, 0.5, false},
                 Case{inf, 0.5, false}, Case{0.0, 0.0, true}, Case{2e-3, 2e-3, true}}) {
    auto srv = call<tamrix_ros::set_float>("/bot/front_left_brake/set_damping_constant", c.sent);
    EXPECT_EQ(srv.response.success, c.success) << c.sent;
    EXPECT_EQ(device->getDampingConstant(), c.held) << c.sent;
  }
}

TEST_F(WheelDevicesTest, BrakeServicesEndWithTheWrapper) {
  {
    RosBrake brake(robot->getBrake("front left brake"), &node);
    brake.init();
    // Shows the service was there, so that its absence after the block means something. The false
    // keeps roscpp from logging why a probe failed.
    ASSERT_TRUE(ros::service::exists("/bot/front_left_brake/get_position_sensor_name", false));
  }
  for (const char* leaf : {"set_damping_constant", "get_type", "get_motor_name",
                           "get_position_sensor_name", "get_model"}) {
    EXPECT_FALSE(ros::service::exists(std::string("/bot/front_left_brake/") + leaf, false)) << leaf;
  }
}

TEST_F(WheelDevicesTest, PositionIsPublishedUnchangedAndDestructionDisables) {
  tamrix::PositionSensor* device = robot->getPositionSensor("front right position");
  {
    RosPositionSensor wrapper(device, &node);
    // Subscribed before anything is published, so the first message can be caught.
    Inbox<tamrix_ros::Float64Stamped> inbox(nh, "/bot/front_right_position/value");
    ASSERT_EQ(enable("front_right_position", 32), 1);
    EXPECT_EQ(device->getSamplingPeriod(), 32);
    // -12.75 is exact in binary, so the comparison below can be exact too.
    tamrix::testing::pin(*device, "value", -12.75);
    wrapper.publishValues(32);
    const auto got = inbox.waitFor(1);
    // Stops the test here if nothing came within the wait, before got[0] is read.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, -12.75);
    EXPECT_EQ(got[0].header.frame_id, "bot/front_right_position");
    EXPECT_EQ(got[0].header.seq, 0u);
  }
  // The robot owns the device, so the pointer outlives the wrapper; a period of 0 means sampling
  // is off.
  EXPECT_EQ(device->getSamplingPeriod(), 0);
  EXPECT_FALSE(ros::service::exists("/bot/front_right_position/get_brake_name", false));
}

}  // namespace
