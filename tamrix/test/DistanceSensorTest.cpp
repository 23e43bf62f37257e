#include <gtest/gtest.h>

#include <cmath>

#include <tamrix/Robot.hpp>

#include "world/Simulation.hpp"
#include "TestWorld.hpp"
#include "world/WorldLoader.hpp"

namespace {

using tamrix_test::EngineTest;

class DistanceSensorTest : public EngineTest {};

TEST_F(DistanceSensorTest, DefaultWorldStartSeesTheBlockOnTheLeftOnly) {
  tamrix::Robot robot;
  ASSERT_EQ(robot.getName(), "rover");
  tamrix::DistanceSensor* ps[8];
  for (int i = 0; i < 8; ++i) {
    ps[i] = robot.getDistanceSensor("ps" + std::to_string(i));
    ASSERT_NE(ps[i], nullptr) << i;
    ps[i]->enable(64);
  }
  ASSERT_EQ(robot.step(32), 0);
  // The block's face is 2 cm from ps5: the table reads 601 there.
  EXPECT_NEAR(ps[5]->getValue(), 601.0, 5.0);
  for (int i : {0, 1, 2}) EXPECT_EQ(ps[i]->getValue(), 0.0) << "ps" << i;
  EXPECT_EQ(ps[5]->getMaxValue(), 4095.0);
  EXPECT_EQ(ps[5]->getMinValue(), 0.0);
  EXPECT_DOUBLE_EQ(ps[5]->getAperture(), 0.1);
  EXPECT_EQ(ps[5]->getType(), tamrix::DistanceSensor::INFRA_RED);
  EXPECT_EQ(ps[5]->getNodeType(), tamrix::NODE_DISTANCE_SENSOR);
  EXPECT_EQ(ps[5]->getModel(), "rover proximity sensor");
}

TEST_F(DistanceSensorTest, DefaultWorldStartHasFreeSpaceOnTheRight) {
  // Beyond the sensors' 7 cm: the right front and side stay clear for 15 cm, so the start
  // readings do not depend on how far the table reaches.
  tamrix::detail::Simulation sim(tamrix::detail::loadDefaultWorld(), {});
  for (const tamrix::detail::DeviceDef& def : sim.robot().devices) {
    if (def.name != "ps0" && def.name != "ps1" && def.name != "ps2") continue;
    tamrix::detail::Pose2D from = sim.mountPose(def.pose);
    for (double offset = -0.05; offset <= 0.05; offset += 0.025)
      EXPECT_TRUE(std::isinf(sim.castRay(from, offset, 0.15))) << def.name << " " << offset;
  }
}

TEST_F(DistanceSensorTest, ReadsTheTableValueAtTheMeasuredDistance) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  auto* front = robot.getDistanceSensor("front");
  auto* right = robot.getDistanceSensor("right side");
  auto* cone = robot.getDistanceSensor("cone");
  for (auto* s : {front, right, cone}) s->enable(32);
  robot.step(32);
  // 0.30 m to the block: halfway between the rows 0.2 -> 600 and 0.4 -> 200.
  EXPECT_NEAR(front->getValue(), 400.0, 0.1);
  // Nothing within the table's 0.5 m: the reading at the last distance.
  EXPECT_EQ(right->getValue(), 500.0);
  EXPECT_EQ(right->getType(), tamrix::DistanceSensor::SONAR);
  // The cone's edge ray at 0.4 rad is the nearest: 0.3 / cos(0.4) m, 1000 per metre.
  EXPECT_NEAR(cone->getValue(), 1000.0 * 0.3 / std::cos(0.4), 0.1);
}

TEST_F(DistanceSensorTest, SamplesOnItsPeriodAndIsNaNWhenNotSampling) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  auto* front = robot.getDistanceSensor("front");
  EXPECT_TRUE(std::isnan(front->getValue()));
  EXPECT_EQ(front->getSamplingPeriod(), 0);
  robot.step(32);
  EXPECT_TRUE(std::isnan(front->getValue())) << "sampled while never enabled";

  front->enable(96);
  EXPECT_EQ(front->getSamplingPeriod(), 96);
  EXPECT_TRUE(std::isnan(front->getValue())) << "a value before the first step after enable";
  // Drive toward the block so that each new sample differs from the one before.
  robot.getMotor("left")->setPosition(INFINITY);
  robot.getMotor("right")->setPosition(INFINITY);
  robot.getMotor("left")->setVelocity(10);
  robot.getMotor("right")->setVelocity(10);
  std::vector<double> values;
  for (int i = 0; i < 7; ++i) {
    robot.step(32);
    values.push_back(front->getValue());
  }
  // Samples at the first step (64 ms), then 96 ms later (160, 256 ms): steps 1, 4, 7.
  EXPECT_FALSE(std::isnan(values[0]));
  EXPECT_EQ(values[1], values[0]);
  EXPECT_EQ(values[2], values[0]);
  EXPECT_NE(values[3], values[2]);
  EXPECT_EQ(values[4], values[3]);
  EXPECT_EQ(values[5], values[3]);
  EXPECT_NE(values[6], values[5]);

  front->disable();
  EXPECT_EQ(front->getSamplingPeriod(), 0);
  EXPECT_TRUE(std::isnan(front->getValue()));
  robot.step(32);
  EXPECT_TRUE(std::isnan(front->getValue()));
  front->enable(-5);
  EXPECT_EQ(front->getSamplingPeriod(), 0);
  robot.step(32);
  EXPECT_TRUE(std::isnan(front->getValue()));
}

TEST_F(DistanceSensorTest, LookupIsByNameAndKind) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  EXPECT_EQ(robot.getDistanceSensor("no such sensor"), nullptr);
  EXPECT_EQ(robot.getDistanceSensor("lidar"), nullptr);
  EXPECT_EQ(robot.getMotor("front"), nullptr);
  EXPECT_NE(robot.getLidar("lidar"), nullptr);
  ASSERT_EQ(robot.getNumberOfDevices(), 7);
  EXPECT_EQ(robot.getDeviceByIndex(2)->getName(), "front");
  EXPECT_EQ(robot.getDeviceByIndex(7), nullptr);
  EXPECT_EQ(robot.getDeviceByIndex(-1), nullptr);
}

}  // namespace
