// The keyboard wrapper: keys typed through the test seam, published through real topics.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tamrix/testing.hpp>
#include <tamrix_ros/Int32Stamped.h>

#include "RosKeyboard.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::ErrorLog;
using bridgetest::Inbox;
using bridgetest::NodeFixture;

class KeyboardTest : public NodeFixture {
 protected:
  KeyboardTest() : keyboard(robot->getKeyboard()) {}

  int enable(int period) {
    tamrix_ros::set_int srv;
    srv.request.value = period;
    EXPECT_TRUE(ros::service::call("/bot/keyboard/enable", srv));
    return srv.response.success;
  }

  std::vector<int> codes(const std::vector<tamrix_ros::Int32Stamped>& messages) {
    std::vector<int> result;
    for (const auto& m : messages) result.push_back(m.data);
    return result;
  }

  tamrix::Keyboard* keyboard;
};

TEST_F(KeyboardTest, NamesComeFromTheFixedWordAndNoDeviceServicesAppear) {
  ASSERT_NE(keyboard, nullptr);
  RosKeyboard wrapper(keyboard, &node);
  wrapper.init();
  EXPECT_TRUE(ros::service::exists("/bot/keyboard/enable", false));
  EXPECT_TRUE(ros::service::exists("/bot/keyboard/get_sampling_period", false));
  for (const char* name : {"/bot/keyboard/get_model", "/bot/keys/enable", "/bot/get_model"})
    EXPECT_FALSE(ros::service::exists(name, false)) << name;
  EXPECT_EQ(wrapper.deviceName(), "");

  ASSERT_EQ(enable(64), 1);
  EXPECT_EQ(keyboard->getSamplingPeriod(), 64);
  tamrix_ros::get_int period;
  ASSERT_TRUE(ros::service::call("/bot/keyboard/get_sampling_period", period));
  EXPECT_EQ(period.response.value, 64);

  ErrorLog log;
  EXPECT_EQ(enable(48), 0);
  EXPECT_EQ(log.take(), std::vector<std::string>{"Wrong sampling period: 48 for device: ."});
}

// Three keys between two due publications: three messages in one call, one stamp, in order;
// a key code of 0 goes out like any other.
TEST_F(KeyboardTest, EveryPendingKeyIsOneMessageWithTheStampOfTheCall) {
  RosKeyboard wrapper(keyboard, &node);
  Inbox<tamrix_ros::Int32Stamped> inbox(nh, "/bot/keyboard/key");
  ASSERT_EQ(enable(32), 1);
  wrapper.publishValues(32);  // due, but no key: nothing
  const int shiftLeft = tamrix::Keyboard::LEFT | tamrix::Keyboard::SHIFT;
  tamrix::testing::typeKeys(*keyboard, {'A', 0, shiftLeft});
  wrapper.publishValues(64);
  auto messages = inbox.waitFor(3);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(codes(messages), (std::vector<int>{'A', 0, shiftLeft}));
  for (const auto& m : messages) {
    EXPECT_EQ(m.header.stamp, messages[0].header.stamp);
    EXPECT_EQ(m.header.frame_id, "bot/keyboard");
    EXPECT_EQ(m.header.seq, 0u);
  }
  // Read keys are gone: the next call publishes only the new one.
  tamrix::testing::typeKeys(*keyboard, {'Z'});
  wrapper.publishValues(96);
  messages = inbox.waitFor(4);
  EXPECT_EQ(codes(messages), (std::vector<int>{'A', 0, shiftLeft, 'Z'}));
  EXPECT_EQ(keyboard->getKey(), -1);
}

// Periods 32 and 64 are both due at 64: the first entry takes every pending key, the second
// finds none, so no key goes out twice.
TEST_F(KeyboardTest, TheSecondOfTwoDuePeriodsGetsNoKeys) {
  RosKeyboard wrapper(keyboard, &node);
  Inbox<tamrix_ros::Int32Stamped> inbox(nh, "/bot/keyboard/key");
  ASSERT_EQ(enable(32), 1);
  ASSERT_EQ(enable(64), 1);
  tamrix::testing::typeKeys(*keyboard, {'1', '2'});
  wrapper.publishValues(64);
  tamrix::testing::typeKeys(*keyboard, {'3'});
  wrapper.publishValues(96);  // only 32 is due
  const auto messages = inbox.waitFor(4);
  EXPECT_EQ(codes(messages), (std::vector<int>{'1', '2', '3'}));
}

TEST_F(KeyboardTest, WithoutSubscriberTheKeysStayUnread) {
  RosKeyboard wrapper(keyboard, &node);
  ASSERT_EQ(enable(32), 1);
  tamrix::testing::typeKeys(*keyboard, {'K'});
  wrapper.publishValues(32);
  EXPECT_EQ(keyboard->getKey(), 'K');
}

TEST_F(KeyboardTest, DestructorDisablesTheKeyboard) {
  keyboard->enable(32);  // enabled behind the wrapper's back
  { RosKeyboard wrapper(keyboard, &node); }
  EXPECT_EQ(keyboard->getSamplingPeriod(), 0);
  EXPECT_FALSE(ros::service::exists("/bot/keyboard/enable", false));
}

}  // namespace
