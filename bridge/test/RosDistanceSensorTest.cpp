// The distance sensor wrapper against pinned device readings, through real ROS calls and
// subscriptions.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sensor_msgs/Range.h>
#include <tamrix/testing.hpp>

#include "RosDistanceSensor.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::Inbox;
using bridgetest::NodeFixture;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A failed call records a failure but doesn't stop the test, and the caller then gets a default
// response with zero or an empty string in it. The name goes in the log because one helper serves
// many services.
template <typename S>
S call(const std::string& name) {
  S srv;
  EXPECT_TRUE(ros::service::call(name, srv)) << name;
  return srv;
}

// The wrapper answers 1 when it accepts the period and 0 when it refuses it. If the call itself
// fails, the untouched response also gives 0, next to the recorded failure.
int enable(const std::string& segment, int period) {
  tamrix_ros::set_int srv;
  srv.request.value = period;
  EXPECT_TRUE(ros::service::call("/bot/" + segment + "/enable", srv));
  return srv.response.success;
}

using DistanceSensorTest = NodeFixture;

TEST(DistanceSensorSegment, SpacesHyphensAndEveryOtherInvalidCharacterBecomeUnderscores) {
  // The slash survives because it separates the parts of a ROS name. Replacement works on bytes,
  // not characters: each two-byte sequence in the last row becomes two underscores, giving
  // "__t__". An empty name stays empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ps0", "ps0"},         {"front left-ir", "front_left_ir"}, {"ir.0", "ir_0"},
      {"ps(1)", "ps_1_"},     {"a/b c", "a/b_c"},                 {"", ""},
      {"\xc3\xa9t\xc3\xa9", "__t__"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RosDistanceSensor::serviceSegment(c.first), c.second) << c.first;
  }
}

// Names ROS would reject must neither crash the bridge nor lose the device: every service
// and the topic are reachable under the fixed segment.
TEST_F(DistanceSensorTest, EveryDeviceNameGetsReachableNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"front left-ir", "front_left_ir"}, {"ir.0", "ir_0"}, {"ps(1)", "ps_1_"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    tamrix::DistanceSensor* device = distanceSensor(c.first);
    ASSERT_NE(device, nullptr);
    RosDistanceSensor wrapper(device, &node);
    // The tests below that skip init() can still call enable and the property services, so those
    // come from the constructor. This test calls it because it checks the full list, including
    // get_model, get_name and get_node_type.
    wrapper.init();
    EXPECT_EQ(wrapper.fixedDeviceName(), c.second);
    const std::string base = "/bot/" + c.second + "/";
    for (const char* leaf : {"get_min_value", "get_max_value", "get_aperture", "get_type",
                             "enable", "get_sampling_period", "get_model", "get_name",
                             "get_node_type"}) {
      EXPECT_TRUE(ros::service::exists(base + leaf, false)) << base + leaf;
    }
    // Only the ROS name is altered: a client that asks for the name still gets the device's own,
    // such as "ps(1)" under the segment "ps_1_".
    EXPECT_EQ(call<tamrix_ros::get_string>(base + "get_name").response.value, c.first);
    EXPECT_EQ(call<tamrix_ros::get_int>(base + "get_node_type").response.value,
              tamrix::NODE_DISTANCE_SENSOR);

    // The subscription has to stand before the publish, since ROS replays nothing to a late
    // subscriber unless the topic is latched.
    Inbox<sensor_msgs::Range> inbox(nh, base + "value");
    ASSERT_EQ(enable(c.second, 32), 1);
    wrapper.publishValues(32);
    const auto messages = inbox.waitFor(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].header.frame_id, "bot/" + c.second);
  }
}

TEST_F(DistanceSensorTest, RangeMessageCarriesTheDeviceValues) {
  struct Row {
    int type;
    double aperture, min, max, value;
    int radiation;
  };
  // Types 2 and 1 have a radiation constant, and every other code, even the unknown 7, falls back
  // to 0. ULTRASOUND is itself 0 in sensor_msgs, so only get_type tells a type 0 device from a
  // type 2 one. In the second row 0.3 lies above the maximum 0.2 and must go out unclamped.
  const std::vector<Row> rows = {
      {2, 0.5, 0.0, 4095.0, 1234.5, sensor_msgs::Range::ULTRASOUND},
      {1, 0.1, 0.1, 0.2, 0.3, sensor_msgs::Range::INFRARED},
      {0, 0.0, 0.0, 1.0, 0.5, 0},
      {3, 0.0, 0.0, 1.0, kNaN, 0},
      {7, 1e-3, -kInf, kInf, kInf, 0},
  };
  tamrix::DistanceSensor* device = distanceSensor("ps0");
  ASSERT_NE(device, nullptr);
  RosDistanceSensor wrapper(device, &node);
  Inbox<sensor_msgs::Range> inbox(nh, "/bot/ps0/value");
  ASSERT_EQ(enable("ps0", 32), 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE("type " + std::to_string(row.type));
    // The pins change after the wrapper was built, so the message can match only if type, aperture
    // and limits are read from the device at publish time. Values cached in the constructor would
    // fail here.
    tamrix::testing::pin(*device, "type", row.type);
    tamrix::testing::pin(*device, "aperture", row.aperture);
    tamrix::testing::pin(*device, "min_value", row.min);
    tamrix::testing::pin(*device, "max_value", row.max);
    tamrix::testing::pin(*device, "value", row.value);
    const ros::Time before = ros::Time::now();
    // Steps run 32, 64, 96 and so on, all multiples of the enabled period, so each row is due
    // exactly once.
    wrapper.publishValues(32 * static_cast<int>(i + 1));
    // The inbox accumulates, so the wait is for the running total: row index 3 waits for four
    // messages and reads messages[3].
    const auto messages = inbox.waitFor(i + 1);
    ASSERT_EQ(messages.size(), i + 1);
    const sensor_msgs::Range& m = messages[i];
    EXPECT_EQ(m.radiation_type, row.radiation);
    // Range holds 32-bit floats. Narrowing the expected double the same way gives the same
    // rounding, which is why exact equality works, and infinities stay infinite.
    EXPECT_EQ(m.field_of_view, static_cast<float>(row.aperture));
    EXPECT_EQ(m.min_range, static_cast<float>(row.min));
    EXPECT_EQ(m.max_range, static_cast<float>(row.max));
    // NaN compares unequal to itself, so it needs its own check.
    if (std::isnan(row.value)) {
      EXPECT_TRUE(std::isnan(m.range));
    } else {
      EXPECT_EQ(m.range, static_cast<float>(row.value));
    }
    EXPECT_EQ(m.header.frame_id, "bot/ps0");
    EXPECT_GE(m.header.stamp, before);
    EXPECT_LE(m.header.stamp, ros::Time::now());

    // The property services answer the full doubles and the raw type code.
    EXPECT_EQ(call<tamrix_ros::get_int>("/bot/ps0/get_type").response.value, row.type);
    const double min = call<tamrix_ros::get_float>("/bot/ps0/get_min_value").response.value;
    EXPECT_EQ(min, row.min);
    EXPECT_EQ(call<tamrix_ros::get_float>("/bot/ps0/get_max_value").response.value, row.max);
    EXPECT_EQ(call<tamrix_ros::get_float>("/bot/ps0/get_aperture").response.value, row.aperture);
  }
  EXPECT_NE(static_cast<double>(0.1f), 0.1) << "the narrowing row above would prove nothing";
}

TEST_F(DistanceSensorTest, EnableDrivesTheDeviceAtTheSmallestPeriod) {
  tamrix::DistanceSensor* device = distanceSensor("ps0");
  RosDistanceSensor wrapper(device, &node);
  // The steps build on each other. After 64 and 32 both periods are held, so adding 128 leaves the
  // device at 32, the smallest. A period of 0 drops them all and disables the device.
  const std::vector<std::pair<int, int>> steps = {{64, 64}, {32, 32}, {128, 32}, {0, 0}};
  for (const auto& step : steps) {
    ASSERT_EQ(enable("ps0", step.first), 1);
    EXPECT_EQ(device->getSamplingPeriod(), step.second) << "after enable " << step.first;
    EXPECT_EQ(call<tamrix_ros::get_int>("/bot/ps0/get_sampling_period").response.value,
              step.second);
  }
}

TEST_F(DistanceSensorTest, DestructorDisablesTheDeviceAndTakesItsNamesOffRos) {
  tamrix::DistanceSensor* viaRos = distanceSensor("ps0");
  tamrix::DistanceSensor* direct = distanceSensor("ps1");
  {
    // Both wrappers end with this block while the node lives on, so what disappears afterwards is
    // the work of their destructors and not of a node shutdown.
    RosDistanceSensor first(viaRos, &node);
    RosDistanceSensor second(direct, &node);
    first.init();
    ASSERT_EQ(enable("ps0", 64), 1);
    direct->enable(32);  // enabled behind the wrapper's back, never through it
    ASSERT_EQ(viaRos->getSamplingPeriod(), 64);
  }
  EXPECT_EQ(viaRos->getSamplingPeriod(), 0);
  // The second wrapper never saw an enable call, so the destructor has to disable the device
  // whatever periods it knows of.
  EXPECT_EQ(direct->getSamplingPeriod(), 0);
  for (const char* leaf : {"get_min_value", "get_max_value", "get_aperture", "get_type",
                           "enable", "get_sampling_period", "get_model"}) {
    EXPECT_FALSE(ros::service::exists(std::string("/bot/ps0/") + leaf, false)) << leaf;
  }
}

}  // namespace
