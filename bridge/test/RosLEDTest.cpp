// The LED wrapper: what a client sets reaches the LED unchanged, and get_led answers the LED.
#include <string>

#include <gtest/gtest.h>

#include "RosLED.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::NodeFixture;
using LEDTest = NodeFixture;

TEST_F(LEDTest, StateIsSetAndReadBackThroughTheDevice) {
  tamrix::LED* led = robot->getLED("status led");  // three colours: states 0..3
  ASSERT_NE(led, nullptr);
  RosLED wrapper(led, &node);
  wrapper.init();
  const std::string base = "/bot/status_led/";
  for (const char* leaf : {"set_led", "get_led", "get_model", "get_name", "get_node_type"})
    EXPECT_TRUE(ros::service::exists(base + leaf, false)) << leaf;

  // (sent, what the LED then reports): out of range is clamped by the LED, not refused.
  const std::pair<int, int> cases[] = {{2, 2}, {0, 0}, {3, 3}, {-7, 0}, {9, 3}};
  for (const auto& c : cases) {
    tamrix_ros::set_int set;
    set.request.value = c.first;
    ASSERT_TRUE(ros::service::call(base + "set_led", set));
    EXPECT_EQ(set.response.success, 1) << c.first;
    EXPECT_EQ(led->get(), c.second) << c.first;
    tamrix_ros::get_int get;
    ASSERT_TRUE(ros::service::call(base + "get_led", get));
    EXPECT_EQ(get.response.value, c.second) << c.first;
  }
  tamrix_ros::get_int type;
  ASSERT_TRUE(ros::service::call(base + "get_node_type", type));
  EXPECT_EQ(type.response.value, tamrix::NODE_LED);
}

TEST_F(LEDTest, DestructorTakesTheServicesAwayAndLeavesTheLedLit) {
  tamrix::LED* led = robot->getLED("status led");
  {
    RosLED wrapper(led, &node);
    led->set(1);
  }
  EXPECT_FALSE(ros::service::exists("/bot/status_led/set_led", false));
  EXPECT_FALSE(ros::service::exists("/bot/status_led/get_led", false));
  EXPECT_EQ(led->get(), 1);
}

}  // namespace
