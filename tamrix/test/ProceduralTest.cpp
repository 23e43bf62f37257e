/*
 * Drives the robot through the C functions, where a device is an integer tag instead of an object,
 * and checks the tags against the devices behind them. The C side holds one robot for the whole
 * process: tx_robot_init makes it, tags are looked up and used after that, and tx_robot_cleanup
 * ends it so that the next init starts again from time zero. A wrong tag or a call before init
 * gives a neutral result and a message on stderr, which the tests capture and compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <tamrix/Robot.hpp>
#include <tamrix/tamrix.h>
#include <tamrix/testing.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

class ProceduralTest : public EngineTest {
 protected:
  void TearDown() override {
    // No test object owns the C robot, so it has to be dropped here. This also runs after a failed
    // ASSERT, and the test that steps before init needs a process without a robot.
    tx_robot_cleanup();
    EngineTest::TearDown();
  }
};

TEST_F(ProceduralTest, TagsAreDistinctAndZeroForUnknownNames) {
  ASSERT_EQ(tx_robot_init(), 0);
  std::set<TxDeviceTag> tags;
  for (const char* name : {"ps0", "ps1", "ps2", "ps3", "ps4", "ps5", "ps6", "ps7",
                           "left wheel motor", "right wheel motor"}) {
    TxDeviceTag tag = tx_robot_get_device(name);
    EXPECT_NE(tag, 0) << name;
    // The second member of insert's result is false when the tag is already in the set, that is
    // when two names share it.
    EXPECT_TRUE(tags.insert(tag).second) << name << " shares tag " << tag;
    ASSERT_NE(tamrix::testing::deviceForTag(tag), nullptr);
    EXPECT_EQ(tamrix::testing::deviceForTag(tag)->getName(), name);
  }
  EXPECT_EQ(tx_robot_get_device("ps8"), 0);
  EXPECT_EQ(tx_robot_get_device(""), 0);
  EXPECT_EQ(tx_robot_get_device(nullptr), 0);
  EXPECT_EQ(tamrix::testing::deviceForTag(0), nullptr);
  // One more than the ten names looked up above; a further device in this world could take tag 11
  // and break this line.
  EXPECT_EQ(tamrix::testing::deviceForTag(11), nullptr);
}

TEST_F(ProceduralTest, BadTagsAreReportedOnceAndDoNothing) {
  tx_robot_init();
  TxDeviceTag motor = tx_robot_get_device("left wheel motor");
  ::testing::internal::CaptureStderr();
  // Five calls, four messages. What comes back depends on the return type: a null pointer, 0 for
  // the int and NaN for the double.
  EXPECT_EQ(tx_lidar_get_range_image(0), nullptr);
  EXPECT_EQ(tx_lidar_get_range_image(0), nullptr);  // same function and tag: no second message
  EXPECT_EQ(tx_lidar_get_horizontal_resolution(500), 0);
  EXPECT_TRUE(std::isnan(tx_lidar_get_max_range(motor)));
  tx_motor_set_velocity(0, 3.0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "tamrix: tx_lidar_get_range_image: tag 0 names no device (0 is what "
            "tx_robot_get_device gives for an unknown name); the call does nothing\n"
            "tamrix: tx_lidar_get_horizontal_resolution: tag 500 is not a tag of this robot; the "
            "call does nothing\n"
            "tamrix: tx_lidar_get_max_range: tag 1 is device 'left wheel motor' of another kind; "
            "the call does nothing\n"
            "tamrix: tx_motor_set_velocity: tag 0 names no device (0 is what tx_robot_get_device "
            "gives for an unknown name); the call does nothing\n");
}

TEST_F(ProceduralTest, DrivesAndScansThroughTags) {
  useWorld("sensing.yaml");
  tx_robot_init();
  TxDeviceTag lidar = tx_robot_get_device("lidar");
  TxDeviceTag left = tx_robot_get_device("left");
  TxDeviceTag right = tx_robot_get_device("right");
  tx_lidar_enable(lidar, 32);
  EXPECT_EQ(tx_lidar_get_horizontal_resolution(lidar), 5);
  // Exact comparison: the range comes back as the double 0.6, not rounded through a float.
  EXPECT_EQ(tx_lidar_get_max_range(lidar), 0.6);
  EXPECT_DOUBLE_EQ(tx_lidar_get_fov(lidar), M_PI / 2);
  tx_motor_set_position(left, INFINITY);
  tx_motor_set_position(right, INFINITY);
  tx_motor_set_velocity(left, 5);
  tx_motor_set_velocity(right, 5);
  EXPECT_EQ(tx_robot_step(32), 0);
  const float* image = tx_lidar_get_range_image(lidar);
  ASSERT_NE(image, nullptr);
  // Beam 2 of 5 looks straight ahead. Its value is copied out because the image is read afresh
  // after the later steps.
  float before = image[2];
  for (int i = 0; i < 10; ++i) tx_robot_step(32);
  // 0.1 m/s for 0.32 s: the block is 3.2 cm nearer.
  EXPECT_NEAR(before - tx_lidar_get_range_image(lidar)[2], 0.032, 1e-3);
  tx_lidar_disable(lidar);
  EXPECT_EQ(tx_lidar_get_range_image(lidar), nullptr);
}

TEST_F(ProceduralTest, StepBeforeInitEndsAndInitAfterCleanupStartsAfresh) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tx_robot_step(32), -1);
  EXPECT_EQ(tx_robot_get_device("ps0"), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tx_robot_step: used before tx_robot_init()"), std::string::npos) << err;

  set("TAMRIX_DURATION", "0.05");
  tx_robot_init();
  // The first step ends at 0.032 s, within the 0.05 s allowed. The second would end at 0.064 s, so
  // it returns -1, and so does each call after it until cleanup and a new init.
  EXPECT_EQ(tx_robot_step(32), 0);
  EXPECT_EQ(tx_robot_step(32), -1);
  EXPECT_EQ(tx_robot_step(32), -1);
  tx_robot_cleanup();
  tx_robot_init();
  EXPECT_EQ(tx_robot_step(32), 0);
}

}  // namespace
