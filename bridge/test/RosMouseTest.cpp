// The mouse wrapper and its sensor_msgs/Joy subclass, against pinned mouse states.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sensor_msgs/Joy.h>
#include <tamrix/testing.hpp>

#include "RosJoyMouse.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::ErrorLog;
using bridgetest::Inbox;
using bridgetest::NodeFixture;

// Checks the mouse wrapper from both ends: requests and subscriptions go through ROS, while the
// device object underneath is read or pinned directly. The fixture takes the mouse from the robot
// of its base class, and each test wraps that pointer in its own RosJoyMouse, whose services
// answer for as long as it lives. pinState() fixes a known state, which comes back through the
// state service or as a Joy message. On the Joy path the inbox subscribes and the mouse is enabled
// before publishValues() runs.
class MouseTest : public NodeFixture {
 protected:
  MouseTest() : mouse(robot->getMouse()) {}

  // A state whose every member differs, so that a swapped field shows.
  void pinState() {
    tamrix::testing::pin(*mouse, "left", 1);
    tamrix::testing::pin(*mouse, "middle", 0);
    tamrix::testing::pin(*mouse, "right", 1);
    tamrix::testing::pin(*mouse, "u", 0.125);
    tamrix::testing::pin(*mouse, "v", 0.75);
    tamrix::testing::pin(*mouse, "x", -1.5);
    tamrix::testing::pin(*mouse, "y", 2.25);
    tamrix::testing::pin(*mouse, "z", 0.3);
  }

  tamrix::Mouse* mouse;
};

// The mouse's own services have the fixed empty segment: "bot//mouse_get_state", which ROS
// folds into "bot/mouse_get_state"; enable and the period lie under the word "mouse".
TEST_F(MouseTest, ServicesLieUnderThePrefixAndTheWordMouse) {
  ASSERT_NE(mouse, nullptr);
  RosJoyMouse wrapper(mouse, &node);
  wrapper.init();
  for (const char* name : {"/bot/mouse_get_state", "/bot/mouse_enable_3d_position",
                           "/bot/mouse_disable_3d_position", "/bot/mouse_is_3d_position_enabled",
                           "/bot/mouse/enable", "/bot/mouse/get_sampling_period"})
    EXPECT_TRUE(ros::service::exists(name, false)) << name;
  EXPECT_FALSE(ros::service::exists("/bot/get_model", false));

  ErrorLog log;
  tamrix_ros::set_int enable;
  enable.request.value = 40;
  ASSERT_TRUE(ros::service::call("/bot/mouse/enable", enable));
  // A refused period is still an answered call: the call returns true, success is 0 and the reason
  // goes to the error log.
  EXPECT_EQ(enable.response.success, 0);
  EXPECT_EQ(log.take(), std::vector<std::string>{"Wrong sampling period: 40 for device: ."});
}

TEST_F(MouseTest, StateAnswerCopiesTheRecordIn43Bytes) {
  RosJoyMouse wrapper(mouse, &node);
  pinState();
  tamrix_ros::mouse_get_state srv;
  srv.request.query = 5;
  ASSERT_TRUE(ros::service::call("/bot/mouse_get_state", srv));
  const auto& r = srv.response;
  EXPECT_EQ(r.button1, 1);
  EXPECT_EQ(r.button2, 0);
  EXPECT_EQ(r.button3, 1);
  EXPECT_EQ(r.value1, 0.125);
  EXPECT_EQ(r.value2, 0.75);
  EXPECT_EQ(r.value3, -1.5);
  EXPECT_EQ(r.value4, 2.25);
  EXPECT_EQ(r.value5, 0.3);

  // Three one-byte buttons and five eight-byte doubles give 3 + 5 * 8 = 43, as ROS serialization
  // puts no padding between fields.
  ASSERT_EQ(ros::serialization::serializationLength(r), 43u);
  std::vector<uint8_t> bytes(43);
  ros::serialization::OStream out(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ros::serialization::serialize(out, r);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), (std::vector<uint8_t>{1, 0, 1}));
  double doubles[5];
  // The doubles start at offset 3, which is not aligned for a double, so they are copied out
  // rather than read through a cast pointer.
  std::memcpy(doubles, bytes.data() + 3, sizeof doubles);
  EXPECT_EQ(std::vector<double>(doubles, doubles + 5),
            (std::vector<double>{0.125, 0.75, -1.5, 2.25, 0.3}));
}

// The request's value is never read: enable enables and disable disables, whatever it holds.
TEST_F(MouseTest, ThreeDimensionalSwitchIgnoresTheRequestValue) {
  RosJoyMouse wrapper(mouse, &node);
  struct Step {
    const char* service;
    uint8_t value;
    bool enabled;
  };
  // The values contradict the service names: enable is sent 0 and disable is sent 1. From the
  // second row on, each step has to reverse the state left by the one before, so a call without
  // effect shows.
  const Step steps[] = {{"/bot/mouse_enable_3d_position", 0, true},
                        {"/bot/mouse_disable_3d_position", 1, false},
                        {"/bot/mouse_enable_3d_position", 2, true},
                        {"/bot/mouse_disable_3d_position", 0, false}};
  for (const Step& step : steps) {
    tamrix_ros::set_bool set;
    set.request.value = step.value;
    ASSERT_TRUE(ros::service::call(step.service, set)) << step.service;
    EXPECT_EQ(set.response.success, 1);
    EXPECT_EQ(mouse->is3dPositionEnabled(), step.enabled);
    tamrix_ros::get_bool query;
    ASSERT_TRUE(ros::service::call("/bot/mouse_is_3d_position_enabled", query));
    EXPECT_EQ(query.response.value, step.enabled) << step.service << " " << int(step.value);
  }
}

TEST_F(MouseTest, JoyMessageCarriesButtonsThenPointerThenWorldPoint) {
  RosJoyMouse wrapper(mouse, &node);
  Inbox<sensor_msgs::Joy> inbox(nh, "/bot/mouse/joy");
  tamrix_ros::set_int enable;
  enable.request.value = 32;
  ASSERT_TRUE(ros::service::call("/bot/mouse/enable", enable));
  EXPECT_EQ(mouse->getSamplingPeriod(), 32);

  wrapper.publishValues(32);  // nothing sampled yet: buttons up, every axis NaN
  pinState();
  // 64 is the next multiple of the 32 ms period, so this second message is due as well.
  wrapper.publishValues(64);
  const auto messages = inbox.waitFor(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].buttons, (std::vector<int32_t>{0, 0, 0}));
  ASSERT_EQ(messages[0].axes.size(), 5u);
  // NaN compares unequal to itself, so these axes cannot be checked against an expected vector
  // like the ones below.
  for (float a : messages[0].axes) EXPECT_TRUE(std::isnan(a));
  EXPECT_EQ(messages[1].header.frame_id, "bot/mouse");
  EXPECT_EQ(messages[1].buttons, (std::vector<int32_t>{1, 0, 1}));
  // Joy axes are floats: 0.3 is narrowed to 0.3f on the way, while the other four values are exact
  // in both types.
  EXPECT_EQ(messages[1].axes, (std::vector<float>{0.125f, 0.75f, -1.5f, 2.25f, 0.3f}));
}

TEST_F(MouseTest, DestructorDisablesTheMouseAndKeepsThe3dSetting) {
  // This is set on the device itself, before a wrapper exists, so the destructor is seen to leave
  // alone a setting it did not make.
  mouse->enable3dPosition();
  {
    RosJoyMouse wrapper(mouse, &node);
    tamrix_ros::set_int enable;
    enable.request.value = 64;
    ASSERT_TRUE(ros::service::call("/bot/mouse/enable", enable));
  }
  EXPECT_EQ(mouse->getSamplingPeriod(), 0);
  EXPECT_TRUE(mouse->is3dPositionEnabled());
  EXPECT_FALSE(ros::service::exists("/bot/mouse_get_state", false));
}

}  // namespace
