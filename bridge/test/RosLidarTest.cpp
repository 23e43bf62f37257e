// The lidar wrapper against a pinned range image: what a LaserScan reader sees.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <sensor_msgs/LaserScan.h>
#include <tamrix/testing.hpp>
#include <tamrix_ros/set_int.h>

#include "RosLidar.hpp"
#include "TestSupport.hpp"

namespace {

using LidarTest = bridgetest::NodeFixture;

int enable(int period) {
  tamrix_ros::set_int srv;
  srv.request.value = period;
  EXPECT_TRUE(ros::service::call("/bot/scan/enable", srv));
  return srv.response.success;
}

// ROS angles grow counter-clockwise, so the first range belongs to the rightmost ray and the
// wrapper has to reverse the image. With five columns over angles -1 to 1 the increment is 2 / (5
// - 1) = 0.5.
TEST_F(LidarTest, ScanRunsCounterClockwiseFromTheRight) {
  tamrix::Lidar* lidar = robot->getLidar("scan");
  ASSERT_NE(lidar, nullptr);
  RosLidar wrapper(lidar, &node);
  bridgetest::Inbox<sensor_msgs::LaserScan> inbox(nh, "/bot/scan/laser_scan");
  ASSERT_EQ(enable(64), 1);
  EXPECT_EQ(lidar->getSamplingPeriod(), 64);
  const float inf = std::numeric_limits<float>::infinity();
  // The library's image runs from the robot's left to its right.
  tamrix::testing::pinArray(*lidar, "range_image", {0.5f, 1.0f, inf, 2.0f, 0.1f});
  wrapper.publishValues(64);
  const auto messages = inbox.waitFor(1);
  ASSERT_EQ(messages.size(), 1u);
  const sensor_msgs::LaserScan& m = messages[0];
  EXPECT_EQ(m.header.frame_id, "bot/scan");
  EXPECT_FLOAT_EQ(m.angle_min, -1.0f);
  EXPECT_FLOAT_EQ(m.angle_max, 1.0f);
  EXPECT_FLOAT_EQ(m.angle_increment, 0.5f);
  // The ray count and the angles must agree: four increments lead from the first of five rays to
  // the last.
  EXPECT_FLOAT_EQ(m.angle_min + 4 * m.angle_increment, m.angle_max);
  EXPECT_FLOAT_EQ(m.range_min, 0.1f);
  EXPECT_FLOAT_EQ(m.range_max, 3.0f);
  // The scan time is the sampling period in seconds, here 64 ms.
  EXPECT_FLOAT_EQ(m.scan_time, 0.064f);
  EXPECT_EQ(m.ranges, (std::vector<float>{0.1f, 2.0f, inf, 1.0f, 0.5f}));
}

TEST_F(LidarTest, SingleColumnAndNoScanYet) {
  tamrix::Lidar* lidar = robot->getLidar("scan");
  RosLidar wrapper(lidar, &node);
  bridgetest::Inbox<sensor_msgs::LaserScan> inbox(nh, "/bot/scan/laser_scan");
  ASSERT_EQ(enable(32), 1);
  // Enabled but no step taken: no scan exists, so nothing goes out.
  wrapper.publishValues(32);
  // The resolution and the image length have to be pinned together. One column leaves no gap to
  // divide the field of view by, so the ray points straight ahead at 0 and the increment must
  // still be positive.
  tamrix::testing::pin(*lidar, "horizontal_resolution", 1);
  tamrix::testing::pinArray(*lidar, "range_image", {1.5f});
  wrapper.publishValues(64);
  const auto messages = inbox.waitFor(1);
  ASSERT_EQ(messages.size(), 1u);
  // Had the call at 32 sent anything, that message would be first in the inbox in place of this
  // one.
  EXPECT_EQ(messages[0].ranges, std::vector<float>{1.5f});
  EXPECT_EQ(messages[0].angle_min, 0.0f);
  EXPECT_EQ(messages[0].angle_max, 0.0f);
  EXPECT_GT(messages[0].angle_increment, 0.0f);
}

TEST_F(LidarTest, RealScanSeesTheArenaWallAndDestructorDisables) {
  tamrix::Lidar* lidar = robot->getLidar("scan");
  {
    RosLidar wrapper(lidar, &node);
    bridgetest::Inbox<sensor_msgs::LaserScan> inbox(nh, "/bot/scan/laser_scan");
    ASSERT_EQ(enable(32), 1);
    // Unlike the tests above, nothing is pinned, so the engine has to take a step before a scan
    // exists.
    robot->step(32);
    wrapper.publishValues(32);
    const auto messages = inbox.waitFor(1);
    ASSERT_EQ(messages.size(), 1u);
    // 2 m arena, lidar near the centre: every ray meets a wall about 1 m away.
    for (float r : messages[0].ranges) {
      EXPECT_GT(r, 0.9f);
      // The farthest point of a 2 m square from its centre is a corner, about 1.41 m away; 1.6
      // leaves room for the lidar's offset.
      EXPECT_LT(r, 1.6f);
    }
  }
  EXPECT_EQ(lidar->getSamplingPeriod(), 0);
}

}  // namespace
