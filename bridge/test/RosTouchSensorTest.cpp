// The touch sensor wrapper against pinned readings: the topic and message follow the type code.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/WrenchStamped.h>
#include <gtest/gtest.h>
#include <tamrix/testing.hpp>
#include <tamrix_ros/BoolStamped.h>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/get_int.h>

#include "ContactPowerFixture.hpp"
#include "RosTouchSensor.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::Inbox;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using TouchSensorTest = bridgetest::ContactPowerFixture;

// Within range the fraction is cut and the low eight bits are kept: 2.7 gives 2, 256 gives 0 and
// -1 gives 255. Converting a double that does not fit an integer is undefined in C++, so NaN must
// give 0, and huge values give 255 or 0 by their sign, which are the low bytes of the largest and
// the smallest int.
TEST(TouchSwitchByte, TruncatesTowardZeroAndNeverConvertsOutOfRange) {
  const std::vector<std::pair<double, int>> cases = {
      {1.0, 1},   {0.0, 0},    {0.9, 0},    {-0.9, 0},   {2.7, 2},     {-1.0, 255},
      {256.0, 0}, {kNaN, 0},   {kInf, 255}, {-kInf, 0},  {1e300, 255}, {-1e300, 0}};
  for (const auto& c : cases) EXPECT_EQ(RosTouchSensor::switchByte(c.first), c.second) << c.first;
}

// The topic, its type and the message follow the device's type code at enable and publish time.
TEST_F(TouchSensorTest, TypeCodeChoosesTopicAndMessage) {
  tamrix::TouchSensor* device = robot->getTouchSensor("bumper");
  ASSERT_NE(device, nullptr);
  RosTouchSensor wrapper(device, &node);
  wrapper.init();
  // One subscriber at a time: roscpp refuses two types on one topic within a node.
  auto switches = std::make_unique<Inbox<tamrix_ros::BoolStamped>>(nh, "/bot/bumper/value");
  // This one stays subscribed throughout, as "/values" never shares its name with the other
  // topics; a wrench sent under another type code would show in the final count.
  Inbox<geometry_msgs::WrenchStamped> wrenches(nh, "/bot/bumper/values");

  struct Row {
    int type;
    double value;
  };
  // Contact switch: 1.0 -> 1, 0.0 -> 0, 0.9 -> 0, NaN -> 0.
  int time = 0;
  // The inbox keeps its messages over the loop, so the total expected grows by one with each row.
  std::size_t expected = 0;
  // Each row runs a full enable, publish and disable cycle with the pins set first, because the
  // type code is already read when the topic is made.
  for (Row row : {Row{0, 1.0}, Row{0, 0.0}, Row{0, 0.9}, Row{0, kNaN}}) {
    tamrix::testing::pin(*device, "type", row.type);
    tamrix::testing::pin(*device, "value", row.value);
    ASSERT_EQ(enable("bumper", 32), 1);
    // The time keeps growing through the test in steps of 32, so every call is due for the enabled
    // period of 32.
    wrapper.publishValues(time += 32);
    const auto got = switches->waitFor(++expected);
    ASSERT_EQ(got.size(), expected);
    // The comparison is false for NaN as well, so that row expects 0 like 0.0 and 0.9.
    EXPECT_EQ(got.back().data, row.value == 1.0 ? 1 : 0) << row.value;
    EXPECT_EQ(got.back().header.frame_id, "bot/bumper");
    EXPECT_EQ(got.back().header.seq, 0u);
    ASSERT_EQ(enable("bumper", 0), 1);
  }
  // The old subscriber has to be gone before "/value" is subscribed again with another message
  // type.
  switches.reset();

  auto forces = std::make_unique<Inbox<tamrix_ros::Float64Stamped>>(nh, "/bot/bumper/value");
  tamrix::testing::pin(*device, "type", 1);
  tamrix::testing::pin(*device, "value", 12.5);
  ASSERT_EQ(enable("bumper", 32), 1);
  wrapper.publishValues(time += 32);
  auto got = forces->waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, 12.5);
  EXPECT_EQ(got[0].header.frame_id, "bot/bumper");
  ASSERT_EQ(enable("bumper", 0), 1);
  forces.reset();

  // With type 2 the reading comes from the three force pins; the "value" of 12.5 pinned above is
  // still set and must not appear.
  tamrix::testing::pin(*device, "type", 2);
  tamrix::testing::pin(*device, "force_x", 0.5);
  tamrix::testing::pin(*device, "force_y", -2.0);
  tamrix::testing::pin(*device, "force_z", 9.81);
  ASSERT_EQ(enable("bumper", 32), 1);
  wrapper.publishValues(time += 32);
  const auto wrench = wrenches.waitFor(1);
  ASSERT_EQ(wrench.size(), 1u);
  EXPECT_EQ(wrench[0].wrench.force.x, 0.5);
  EXPECT_EQ(wrench[0].wrench.force.y, -2.0);
  EXPECT_EQ(wrench[0].wrench.force.z, 9.81);
  // The sensor supplies forces only, so the torque half of the wrench stays at zero.
  EXPECT_EQ(wrench[0].wrench.torque.x, 0.0);
  EXPECT_EQ(wrench[0].wrench.torque.y, 0.0);
  EXPECT_EQ(wrench[0].wrench.torque.z, 0.0);
  EXPECT_EQ(wrench[0].header.frame_id, "bot/bumper");
  ASSERT_EQ(enable("bumper", 0), 1);

  // An unknown code gets a BoolStamped "/value" topic on which nothing is published.
  switches = std::make_unique<Inbox<tamrix_ros::BoolStamped>>(nh, "/bot/bumper/value");
  tamrix::testing::pin(*device, "type", 7);
  ASSERT_EQ(enable("bumper", 32), 1);
  wrapper.publishValues(time += 32);
  wrapper.publishValues(time += 32);
  // There is no message to wait for, so a fixed pause gives a wrong one time to arrive before the
  // inbox is read as empty.
  ros::Duration(0.2).sleep();
  EXPECT_EQ(switches->size(), 0u);
  // Still the one wrench from the type 2 part: the unknown code sent nothing here either.
  EXPECT_EQ(wrenches.size(), 1u);

  // The service passes the code on as it is, including 7 and -3, for which no message is published
  // or no meaning is given above.
  for (int code : {0, 1, 2, 7, -3}) {
    tamrix::testing::pin(*device, "type", code);
    EXPECT_EQ(call<tamrix_ros::get_int>("/bot/bumper/get_type").response.value, code);
  }
}

// The dot in "touch.1" becomes an underscore in every ROS name, while the robot is still asked for
// the device by its own name.
TEST_F(TouchSensorTest, NamesFollowTheFixedDeviceNameAndDestructionDisables) {
  tamrix::TouchSensor* device = robot->getTouchSensor("touch.1");
  ASSERT_NE(device, nullptr);
  {
    RosTouchSensor wrapper(device, &node);
    // init() adds the generic services such as get_model, so it has to come before the loop that
    // looks for them.
    wrapper.init();
    for (const char* leaf : {"get_type", "enable", "get_sampling_period", "get_model"})
      EXPECT_TRUE(ros::service::exists(std::string("/bot/touch_1/") + leaf, false)) << leaf;
    // No type is pinned in this test, so the 1 is what the fixture's own device reports.
    EXPECT_EQ(call<tamrix_ros::get_int>("/bot/touch_1/get_type").response.value, 1);
    ASSERT_EQ(enable("touch_1", 64), 1);
    EXPECT_EQ(device->getSamplingPeriod(), 64);
  }
  // The device outlives the wrapper, so its period can be read here: going from 64 to 0 shows that
  // destruction switched it off.
  EXPECT_EQ(device->getSamplingPeriod(), 0);
  EXPECT_FALSE(ros::service::exists("/bot/touch_1/get_type", false));
}

}  // namespace
