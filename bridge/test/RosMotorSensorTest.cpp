// The motor feedback wrapper: which reading it serves follows its name byte for byte.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tamrix/testing.hpp>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/get_int.h>

#include "ContactPowerFixture.hpp"
#include "RosMotorSensor.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::ErrorLog;
using bridgetest::Inbox;

using MotorSensorTest = bridgetest::ContactPowerFixture;

// "front left-motor" is fixed to "front_left_motor".
TEST_F(MotorSensorTest, NameDecidesTheReadingByteForByte) {
  tamrix::Motor* motor = robot->getMotor("front left-motor");
  ASSERT_NE(motor, nullptr);
  struct Case {
    std::string name;
    std::string deviceName;  // what the wrapper reports
    int force, torque;       // the motor's feedback periods after enable 64
  };
  // The same motor is used throughout, so only the name can change the outcome. A trailing slash,
  // a missing last letter or a capital T is enough to lose the reading. The last row fails because
  // the wrapper expects the motor's name already fixed, although its segment comes out the same as
  // in the second row.
  const std::vector<Case> cases = {
      {"front_left_motor/force_feedback_sensor", "front_left_motor/force_feedback_sensor", 64, 0},
      {"front_left_motor/torque_feedback_sensor", "front_left_motor/torque_feedback_sensor", 0,
       64},
      {"front_left_motor/force_feedback_sensor/", "wrong_mType_motor_sensor", 0, 0},
      {"front_left_motor/force_feedback_senso", "wrong_mType_motor_sensor", 0, 0},
      {"front_left_motor/Torque_feedback_sensor", "wrong_mType_motor_sensor", 0, 0},
      {"front left-motor/torque_feedback_sensor", "wrong_mType_motor_sensor", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.name + "'");
    RosMotorSensor wrapper(motor, c.name, &node);
    wrapper.init();
    EXPECT_EQ(wrapper.deviceName(), c.deviceName);
    // Services sit under the fixed form of the name even when the wrapper doesn't recognise it, so
    // the calls below work for every row.
    const std::string segment = Ros::fixedNameString(c.name);
    EXPECT_FALSE(ros::service::exists("/bot/" + segment + "/get_model", false))
        << "a view of the motor has no device services";
    ErrorLog errors;
    // An unrecognised name still accepts the period and answers 1; the zeros in the table show
    // that the motor isn't touched.
    EXPECT_EQ(enable(segment, 64), 1);
    EXPECT_EQ(motor->getForceFeedbackSamplingPeriod(), c.force);
    EXPECT_EQ(motor->getTorqueFeedbackSamplingPeriod(), c.torque);
    // At most one of the two periods is non-zero in a row, so their sum is the one this wrapper
    // drives: 64 + 0, 0 + 64 or 0 + 0.
    EXPECT_EQ(call<tamrix_ros::get_int>("/bot/" + segment + "/get_sampling_period").response.value,
              c.force + c.torque);
    // 48 is not a multiple of the 32 ms basic time step, so it is refused. The single log line
    // also shows that the accepted 64 logged nothing.
    EXPECT_EQ(enable(segment, 48), 0);
    const auto lines = errors.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Wrong sampling period: 48 for device: " + c.deviceName + ".");
    // The next row reads its periods from this same motor, so nothing may stay enabled.
    EXPECT_EQ(enable(segment, 0), 1);
  }
}

TEST_F(MotorSensorTest, PublishesItsOwnReadingAndDisablesOnlyItsKind) {
  tamrix::Motor* motor = robot->getMotor("front right motor");
  const std::string base = "front_right_motor";
  tamrix::testing::pin(*motor, "force_feedback", 1.5);
  tamrix::testing::pin(*motor, "torque_feedback", -0.25);
  {
    RosMotorSensor force(motor, base + "/force_feedback_sensor", &node);
    RosMotorSensor torque(motor, base + "/torque_feedback_sensor", &node);
    Inbox<tamrix_ros::Float64Stamped> forces(nh, "/bot/" + base + "/force_feedback_sensor/force_feedback");
    Inbox<tamrix_ros::Float64Stamped> torques(nh,
                                              "/bot/" + base + "/torque_feedback_sensor/torque_feedback");
    ASSERT_EQ(enable(base + "/force_feedback_sensor", 32), 1);
    ASSERT_EQ(enable(base + "/torque_feedback_sensor", 96), 1);
    // 96 is a multiple of both 32 and 96, so one step makes both wrappers publish.
    force.publishValues(96);
    torque.publishValues(96);
    const auto f = forces.waitFor(1);
    const auto t = torques.waitFor(1);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(f[0].data, 1.5);
    EXPECT_EQ(t[0].data, -0.25);
    EXPECT_EQ(f[0].header.frame_id, "bot/" + base + "/force_feedback_sensor");
    EXPECT_EQ(t[0].header.frame_id, "bot/" + base + "/torque_feedback_sensor");

    ASSERT_EQ(enable(base + "/torque_feedback_sensor", 0), 1);
    EXPECT_EQ(motor->getTorqueFeedbackSamplingPeriod(), 0);
    EXPECT_EQ(motor->getForceFeedbackSamplingPeriod(), 32) << "the force kind is untouched";
    // Torque feedback was just switched off through ROS, so its wrapper holds no period any more.
    // Enabling it directly checks that the destructor disables it all the same.
    motor->enableTorqueFeedback(64);
  }
  EXPECT_EQ(motor->getForceFeedbackSamplingPeriod(), 0);
  EXPECT_EQ(motor->getTorqueFeedbackSamplingPeriod(), 0);
}

// A wrapper of unrecognised name serves nothing: no topic, no reading, nothing enabled.
TEST_F(MotorSensorTest, UnrecognisedNameAdvertisesNoTopic) {
  tamrix::Motor* motor = robot->getMotor("back right motor");
  RosMotorSensor wrapper(motor, "back_right_motor/speed_sensor", &node);
  ASSERT_EQ(enable("back_right_motor/speed_sensor", 32), 1);
  wrapper.publishValues(32);
  ros::master::V_TopicInfo topics;
  // This must be fatal: after a failed query the list would be empty and the loop below would pass
  // without checking anything.
  ASSERT_TRUE(ros::master::getTopics(topics));
  for (const auto& topic : topics) {
    EXPECT_NE(topic.name, "/") << "advertised under the namespace itself";
    // The motor's name may not occur anywhere in a topic, whatever leaf a wrapper might have put
    // after it.
    EXPECT_EQ(topic.name.find("back_right_motor"), std::string::npos) << topic.name;
  }
  wrapper.cleanup();
  EXPECT_EQ(motor->getTorqueFeedbackSamplingPeriod(), 0);
}

}  // namespace
