/*
 * Checks the hooks that let a test stand in for the simulation: readings pinned on a device, a
 * callback that replaces the result of a step, and queries of the robot's pose, path length and
 * contacts. Pins belong to one device, while the step hook is set without naming a robot and can
 * be installed before one exists. Each test therefore builds its own Robot, and the fixture drops
 * the hook afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tamrix/Robot.hpp>
#include <tamrix/testing.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;
namespace seam = tamrix::testing;

class SeamTest : public EngineTest {
 protected:
  void TearDown() override {
    // A hook may capture a test's locals by reference, and those are gone by now; left installed,
    // it could also decide steps in the next test.
    seam::setStepHook({});
    EngineTest::TearDown();
  }
};

TEST_F(SeamTest, PinsOverrideGettersUntilUnpinned) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  tamrix::DistanceSensor* front = robot.getDistanceSensor("front");
  front->enable(32);
  robot.step(32);
  double real = front->getValue();
  ASSERT_NEAR(real, 400.0, 0.1);

  // NaN compares unequal even to itself, so the pinned NaN is checked with isnan, while infinities
  // can be compared exactly.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  seam::pin(*front, "value", nan);
  EXPECT_TRUE(std::isnan(front->getValue()));
  seam::pin(*front, "value", -inf);
  EXPECT_EQ(front->getValue(), -inf);
  seam::pin(*front, "min_value", 0.1);
  seam::pin(*front, "max_value", inf);
  seam::pin(*front, "aperture", 2.5);
  seam::pin(*front, "type", 7);
  seam::pin(*front, "node_type", 99);
  EXPECT_EQ(front->getMinValue(), 0.1);
  EXPECT_EQ(front->getMaxValue(), inf);
  EXPECT_EQ(front->getAperture(), 2.5);
  EXPECT_EQ(front->getType(), 7);
  EXPECT_EQ(front->getNodeType(), 99);
  // A pinned node type does not hide the device from lookups by kind.
  EXPECT_EQ(robot.getDistanceSensor("front"), front);
  // Pins stay through steps and touch no other device.
  robot.step(32);
  EXPECT_EQ(front->getValue(), -inf);
  EXPECT_EQ(robot.getDistanceSensor("cone")->getType(), 0);

  seam::unpin(*front, "value");
  // With the pin gone the getter gives the sensor's own reading again, and the other pins hold
  // until unpinAll.
  EXPECT_NEAR(front->getValue(), 400.0, 0.1);
  EXPECT_EQ(front->getType(), 7);
  seam::unpinAll(*front);
  EXPECT_EQ(front->getType(), 0);
  EXPECT_EQ(front->getNodeType(), tamrix::NODE_DISTANCE_SENSOR);
  EXPECT_EQ(front->getMaxValue(), 1000.0);
}

TEST_F(SeamTest, PinnedRangeImageIsAnsweredEvenWhileDisabled) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  tamrix::Lidar* lidar = robot.getLidar("lidar");
  seam::pinArray(*lidar, "range_image", {1.0f, std::numeric_limits<float>::infinity(), NAN});
  seam::pin(*lidar, "horizontal_resolution", 3);
  seam::pin(*lidar, "max_range", 79.9);
  const float* image = lidar->getRangeImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image[0], 1.0f);
  EXPECT_TRUE(std::isinf(image[1]));
  EXPECT_TRUE(std::isnan(image[2]));
  EXPECT_EQ(lidar->getHorizontalResolution(), 3);
  EXPECT_EQ(lidar->getMaxRange(), 79.9);
  seam::unpin(*lidar, "range_image");
  // The lidar was never enabled, so without the pin there is no image to return.
  EXPECT_EQ(lidar->getRangeImage(), nullptr);
}

TEST_F(SeamTest, UnknownReadingAbortsTheTest) {
  useWorld("sensing.yaml");
  EXPECT_DEATH(
      {
        tamrix::Robot robot;
        seam::pin(*robot.getMotor("left"), "value", 1.0);
      },
      "device 'left' has no reading 'value'");
  EXPECT_DEATH(
      {
        tamrix::Robot robot;
        seam::pinArray(*robot.getDistanceSensor("front"), "range_image", {});
      },
      "device 'front' has no array reading 'range_image'");
}

TEST_F(SeamTest, StepHookSeesTheTimeAndDecidesTheResult) {
  tamrix::Robot robot;
  std::vector<int> times;
  int answer = 0;
  // Capturing by reference lets each later assignment to answer change what the next step returns.
  seam::setStepHook([&](int timeMs) {
    times.push_back(timeMs);
    return answer;
  });
  EXPECT_EQ(robot.step(32), 0);
  answer = -2;
  EXPECT_EQ(robot.step(64), -2);  // any value passes through; only -1 ends the run
  answer = 5;
  EXPECT_EQ(robot.step(32), 5);
  answer = -1;
  EXPECT_EQ(robot.step(32), -1);
  answer = 0;
  EXPECT_EQ(robot.step(32), -1) << "the run went on after the hook ended it";
  // The hook receives accumulated time, not the step length: 32, 32 + 64 = 96, then 128 and 160.
  // The fifth step adds no entry because the hook is not called once it has returned -1.
  EXPECT_EQ(times, (std::vector<int>{32, 96, 128, 160}));
}

TEST_F(SeamTest, EmptyHookRestoresNormalSteps) {
  seam::setStepHook([](int) { return -1; });
  seam::setStepHook({});
  tamrix::Robot robot;
  EXPECT_EQ(robot.step(32), 0);
}

TEST_F(SeamTest, PoseAndDistanceFollowTheRobot) {
  useWorld("open.yaml");
  tamrix::Robot robot;
  seam::Pose start = seam::robotPose();
  EXPECT_EQ(start.x, 0.0);
  EXPECT_EQ(start.y, 0.0);
  EXPECT_EQ(seam::distanceTravelled(), 0.0);
  for (const char* name : {"left", "right"}) {
    // An infinite target position makes the motor run at its set velocity instead of stopping at
    // an angle.
    robot.getMotor(name)->setPosition(INFINITY);
    robot.getMotor(name)->setVelocity(-10);
  }
  for (int i = 0; i < 50; ++i) robot.step(10);
  EXPECT_NEAR(seam::robotPose().x, -0.1, 1e-4);
  // Fifty steps of 10 ms make 0.5 s, so 0.1 m means 0.2 m/s; the distance is positive although x
  // falls.
  EXPECT_NEAR(seam::distanceTravelled(), 0.1, 1e-4);
  EXPECT_EQ(seam::contactCount(), 0);
}

}  // namespace
