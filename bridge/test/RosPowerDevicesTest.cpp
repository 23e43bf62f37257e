// The battery sensor and connector wrappers.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tamrix/testing.hpp>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/Int8Stamped.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/set_bool.h>

#include "ContactPowerFixture.hpp"
#include "RosBatterySensor.hpp"
#include "RosConnector.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::ErrorLog;
using bridgetest::Inbox;

using PowerDevicesTest = bridgetest::ContactPowerFixture;

// Covers two wrappers whose sensing is switched through special calls: the battery sensor, which
// belongs to the robot itself, and a connector, whose presence sensor has its own period beside
// the lock. Requests go in through services, and the robot or the connector is then read directly.
// For published values the order is enable, step or pin, publishValues(), then wait on the inbox.
// Leaving a block destroys the wrapper, which ends the sensing but not the lock.
TEST_F(PowerDevicesTest, BatteryPublishesTheEnergyUnderItsFixedWord) {
  {
    RosBatterySensor battery(robot.get(), &node);
    battery.init();
    EXPECT_FALSE(ros::service::exists("/bot/battery_sensor/get_model", false));
    Inbox<tamrix_ros::Float64Stamped> inbox(nh, "/bot/battery_sensor/value");
    ErrorLog errors;
    EXPECT_EQ(enable("battery_sensor", 40), 0);
    EXPECT_EQ(errors.take(),
              std::vector<std::string>{"Wrong sampling period: 40 for device: battery_sensor."});
    ASSERT_EQ(enable("battery_sensor", 64), 1);
    EXPECT_EQ(robot->batterySensorGetSamplingPeriod(), 64);
    EXPECT_EQ(call<tamrix_ros::get_int>("/bot/battery_sensor/get_sampling_period").response.value,
              64);
    robot->step(32);
    // The time passed in decides whether a message is due: 64 is a multiple of the enabled period.
    battery.publishValues(64);
    const auto got = inbox.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, 42.5) << "nothing drains an idle robot without idle power";
    EXPECT_EQ(got[0].header.frame_id, "bot/battery_sensor");
  }
  EXPECT_EQ(robot->batterySensorGetSamplingPeriod(), 0);
}

TEST_F(PowerDevicesTest, ConnectorLocksOnAnyNonZeroByte) {
  tamrix::Connector* plug = robot->getConnector("plug");
  RosConnector wrapper(plug, &node);
  wrapper.init();
  ASSERT_EQ(enable("plug/presence_sensor", 96), 1);
  // The repeated 255 and 0 show that the byte sets the state and does not toggle it, and 2 and 255
  // that more than the value 1 locks.
  for (int byte : {1, 0, 2, 0, 255, 255, 0, 0}) {
    auto srv = call<tamrix_ros::set_bool>("/bot/plug/lock", static_cast<uint8_t>(byte));
    EXPECT_TRUE(srv.response.success);
    EXPECT_EQ(plug->isLocked(), byte != 0) << byte;
  }
  EXPECT_EQ(plug->getPresenceSamplingPeriod(), 96) << "the lock leaves the presence sensor";
  EXPECT_EQ(call<tamrix_ros::get_int>("/bot/plug/presence_sensor/get_sampling_period")
                .response.value,
            96);
  EXPECT_EQ(call<tamrix_ros::get_string>("/bot/plug/get_name").response.value, "plug");
}

TEST_F(PowerDevicesTest, PresenceKeepsItsLowBits) {
  tamrix::Connector* plug = robot->getConnector("plug");
  RosConnector wrapper(plug, &node);
  Inbox<tamrix_ros::Int8Stamped> inbox(nh, "/bot/plug/presence");
  ASSERT_EQ(enable("plug/presence_sensor", 32), 1);
  // The message holds a signed byte, so only the low eight bits survive: 300 = 256 + 44 gives 44,
  // 128 turns into -128, and -129 + 256 = 127.
  const std::vector<std::pair<int, int>> cases = {
      {1, 1}, {0, 0}, {-1, -1}, {127, 127}, {128, -128}, {300, 44}, {-129, 127}, {256, 0}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    tamrix::testing::pin(*plug, "presence", cases[i].first);
    wrapper.publishValues(32 * static_cast<int>(i + 1));
    const auto got = inbox.waitFor(i + 1);
    ASSERT_EQ(got.size(), i + 1);
    EXPECT_EQ(got[i].data, cases[i].second) << cases[i].first;
    EXPECT_EQ(got[i].header.frame_id, "bot/plug");
  }
}

TEST_F(PowerDevicesTest, DestroyingAConnectorDisablesPresenceAndKeepsTheLock) {
  tamrix::Connector* plug = robot->getConnector("plug");
  {
    RosConnector wrapper(plug, &node);
    // Presence and lock are both set on the device, past the wrapper, so the destructor meets two
    // states that it did not create and must end only the first.
    plug->enablePresence(64);
    plug->lock();
  }
  EXPECT_EQ(plug->getPresenceSamplingPeriod(), 0);
  EXPECT_TRUE(plug->isLocked());
  EXPECT_FALSE(ros::service::exists("/bot/plug/lock", false));
  plug->unlock();
}

}  // namespace
