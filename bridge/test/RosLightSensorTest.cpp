// The light sensor wrapper against pinned device readings.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <sensor_msgs/Illuminance.h>
#include <tamrix/testing.hpp>

#include "RosLightSensor.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::Inbox;
using bridgetest::NodeFixture;

using LightSensorTest = NodeFixture;

int enable(int period) {
  tamrix_ros::set_int srv;
  srv.request.value = period;
  EXPECT_TRUE(ros::service::call("/bot/light/enable", srv));
  return srv.response.success;
}

TEST_F(LightSensorTest, PublishesTheReadingUnchanged) {
  tamrix::LightSensor* light = robot->getLightSensor("light");
  ASSERT_NE(light, nullptr);
  RosLightSensor wrapper(light, &node);
  wrapper.init();
  Inbox<sensor_msgs::Illuminance> inbox(nh, "/bot/light/value");
  ASSERT_EQ(enable(32), 1);
  EXPECT_EQ(light->getSamplingPeriod(), 32);
  // The illuminance field is a double, so 0.1 and 1e300 must arrive without narrowing, and a
  // negative reading must not be clamped.
  const std::vector<double> readings = {0.0, -3.5, 0.1, 1e300,
                                        std::numeric_limits<double>::quiet_NaN()};
  for (size_t i = 0; i < readings.size(); ++i) {
    tamrix::testing::pin(*light, "value", readings[i]);
    // All five readings go out before the first wait, at steps 32 to 160, each a multiple of the
    // period. Messages of one publisher arrive in order, so index i in the inbox matches reading
    // i.
    wrapper.publishValues(32 * static_cast<int>(i + 1));
  }
  const auto messages = inbox.waitFor(readings.size());
  ASSERT_EQ(messages.size(), readings.size());
  for (size_t i = 0; i < readings.size(); ++i) {
    SCOPED_TRACE(readings[i]);
    if (std::isnan(readings[i]))
      EXPECT_TRUE(std::isnan(messages[i].illuminance));
    else
      EXPECT_EQ(messages[i].illuminance, readings[i]);
    // Zero is how sensor_msgs says that the variance is unknown.
    EXPECT_EQ(messages[i].variance, 0.0);
    EXPECT_EQ(messages[i].header.frame_id, "bot/light");
  }
  tamrix_ros::get_int type;
  ASSERT_TRUE(ros::service::call("/bot/light/get_node_type", type));
  EXPECT_EQ(type.response.value, tamrix::NODE_LIGHT_SENSOR);
}

TEST_F(LightSensorTest, DestructorDisablesEvenANeverEnabledDevice) {
  tamrix::LightSensor* light = robot->getLightSensor("light");
  // The device is enabled before the wrapper exists and no enable call goes through ROS, so the
  // destructor can't rely on its own record of periods to decide whether to disable.
  light->enable(64);  // behind the wrapper's back
  { RosLightSensor wrapper(light, &node); }
  EXPECT_EQ(light->getSamplingPeriod(), 0);
}

}  // namespace
