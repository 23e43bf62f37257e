#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <tamrix/Robot.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

class LidarTest : public EngineTest {};

TEST_F(LidarTest, ScansFromLeftToRight) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  tamrix::Lidar* lidar = robot.getLidar("lidar");
  ASSERT_NE(lidar, nullptr);
  EXPECT_EQ(lidar->getHorizontalResolution(), 5);
  EXPECT_EQ(lidar->getNumberOfLayers(), 1);
  EXPECT_DOUBLE_EQ(lidar->getFov(), M_PI / 2);
  EXPECT_EQ(lidar->getMinRange(), 0.02);
  EXPECT_EQ(lidar->getMaxRange(), 0.6);
  EXPECT_EQ(lidar->getNodeType(), tamrix::NODE_LIDAR);

  EXPECT_EQ(lidar->getRangeImage(), nullptr);
  lidar->enable(32);
  EXPECT_EQ(lidar->getRangeImage(), nullptr) << "an image before the first step";
  robot.step(32);
  const float* image = lidar->getRangeImage();
  ASSERT_NE(image, nullptr);
  // Rays at +45, +22.5, 0, -22.5, -45 degrees; the block (face at x = 0.35) covers the left and
  // the centre, nothing lies within 0.6 m on the right.
  EXPECT_NEAR(image[0], 0.35 / std::cos(M_PI / 4), 1e-4);
  EXPECT_NEAR(image[1], 0.35 / std::cos(M_PI / 8), 1e-4);
  EXPECT_NEAR(image[2], 0.35, 1e-4);
  EXPECT_TRUE(std::isinf(image[3]) && image[3] > 0) << image[3];
  EXPECT_TRUE(std::isinf(image[4]) && image[4] > 0) << image[4];

  lidar->disable();
  EXPECT_EQ(lidar->getRangeImage(), nullptr);
  EXPECT_EQ(lidar->getSamplingPeriod(), 0);
}

TEST_F(LidarTest, ReturnsNearerThanTheMinimumReadTheMinimum) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  tamrix::Lidar* lidar = robot.getLidar("near-blind lidar");
  lidar->enable(32);
  robot.step(32);
  ASSERT_NE(lidar->getRangeImage(), nullptr);
  EXPECT_FLOAT_EQ(lidar->getRangeImage()[0], 0.36f);
}

TEST_F(LidarTest, FollowsTheRobot) {
  useWorld("sensing.yaml");
  tamrix::Robot robot;
  tamrix::Lidar* lidar = robot.getLidar("lidar");
  lidar->enable(32);
  // A quarter turn to the left on the spot: the robot faces +y, the block now lies ahead on
  // its right, where only the right-most ray (-45 degrees, world +45) meets it.
  tamrix::Motor* left = robot.getMotor("left");
  tamrix::Motor* right = robot.getMotor("right");
  left->setVelocity(5);
  right->setVelocity(5);
  double quarter = M_PI / 2 * 0.1 / 2 / 0.02;  // wheel angle for a quarter turn on the spot
  left->setPosition(-quarter);
  right->setPosition(quarter);
  for (int i = 0; i < 40; ++i) robot.step(32);
  const float* image = lidar->getRangeImage();
  EXPECT_NEAR(image[4], 0.35 / std::cos(M_PI / 4), 2e-3);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isinf(image[i])) << i << ": " << image[i];
}

}  // namespace

namespace golden {

// FNV-1a over the bits of every range, so that any change in the last bit of any ray shows.
struct Hash {
  std::uint64_t value = 14695981039346656037ull;
  void add(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
};

}  // namespace golden

// A fixed run of the shipped lidar world: the rover wanders by its scans past boxes, pillars
// and walls for 80 simulated seconds. The hash was recorded with the plain one-ray-at-a-time
// cast through Box2D's tree; every faster path must give the very same scans.
TEST_F(LidarTest, GoldenRunGivesTheRecordedScans) {
  set("TAMRIX_WORLD", std::string(TAMRIX_WORLDS_DIR) + "/lidar_lms141.yaml");
  tamrix::Robot robot;
  tamrix::Lidar* lidar = robot.getLidar("Sick LMS 141");
  ASSERT_NE(lidar, nullptr);
  const char* wheels[] = {"front left wheel", "front right wheel", "back left wheel",
                          "back right wheel"};
  for (const char* name : wheels) robot.getMotor(name)->setPosition(INFINITY);
  lidar->enable(32);
  golden::Hash hash;
  int turning = 0;
  for (int step = 0; step < 2500; ++step) {
    ASSERT_NE(robot.step(32), -1);
    const float* image = lidar->getRangeImage();
    ASSERT_NE(image, nullptr);
    hash.add(image, 180 * sizeof(float));
    // Turn left for a while whenever something is near ahead, else go straight.
    float ahead = *std::min_element(image + 60, image + 120);
    if (turning == 0 && ahead < 1.2f) turning = 25;
    double left = turning > 0 ? -3.0 : 5.0, right = turning > 0 ? 3.0 : 5.0;
    if (turning > 0) --turning;
    robot.getMotor(wheels[0])->setVelocity(left);
    robot.getMotor(wheels[2])->setVelocity(left);
    robot.getMotor(wheels[1])->setVelocity(right);
    robot.getMotor(wheels[3])->setVelocity(right);
  }
  EXPECT_EQ(hash.value, 0xff7f5bda722b8ccaull) << std::hex << hash.value;
}
