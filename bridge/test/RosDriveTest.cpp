// The drive: cmd_vel to wheel velocities, the command timeout, and odometry against the
// engine's ground truth.
#include <cmath>
#include <limits>
#include <vector>

#include <geometry_msgs/Twist.h>
#include <gtest/gtest.h>
#include <nav_msgs/Odometry.h>
#include <tamrix/testing.hpp>

#include "RosDrive.hpp"
#include "TestSupport.hpp"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

geometry_msgs::Twist::ConstPtr twist(double v, double w) {
  geometry_msgs::Twist::Ptr t(new geometry_msgs::Twist);
  t->linear.x = v;
  t->angular.z = w;
  return t;
}

double yaw(const geometry_msgs::Quaternion& q) { return 2.0 * std::atan2(q.z, q.w); }

class DriveTest : public bridgetest::NodeFixture {
 protected:
  void TearDown() override { ros::Time::init(); }  // back to the wall clock
  tamrix::Motor* left() { return robot->getMotor("left wheel motor"); }
  tamrix::Motor* right() { return robot->getMotor("right wheel motor"); }
};

// Fixture drive: wheel radius 0.02 m, track 0.05 m, 10 rad/s at most per wheel.
TEST_F(DriveTest, CommandsBecomeWheelVelocitiesWithinTheMotorsLimits) {
  RosDrive drive(robot.get(), &node, 0.5);
  struct Row {
    double v, w;
    double left, right;  // rad/s afterwards
  };
  const std::vector<Row> rows = {
      {0.1, 0.0, 5.0, 5.0},
      {0.0, 1.0, -1.25, 1.25},
      {1.0, 0.0, 10.0, 10.0},              // too fast: both wheels at their limit
      {0.2, 4.0, 10.0 / 3.0, 10.0},        // scaled together: the curve keeps its radius
      {-0.1, -2.0, -2.5, -7.5},
      {1e308, -1e308, 10.0, 0.0},          // huge: clamped before any sum can overflow
      {kNaN, 1.0, 10.0, 0.0},              // refused: the last command stays
      {0.1, kInf, 10.0, 0.0},
      {-kInf, 0.0, 10.0, 0.0},
      {-0.5, 0.0, -10.0, -10.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.v << ", " << row.w);
    drive.commandCallback(twist(row.v, row.w));
    EXPECT_NEAR(left()->getVelocity(), row.left, 1e-12);
    EXPECT_NEAR(right()->getVelocity(), row.right, 1e-12);
    EXPECT_TRUE(std::isinf(left()->getTargetPosition()));
    EXPECT_TRUE(std::isfinite(left()->getVelocity()) && std::isfinite(right()->getVelocity()));
  }
}

TEST_F(DriveTest, AStaleCommandStopsTheWheelsOnTheRosClock) {
  ros::Time::setNow(ros::Time(100.0));
  RosDrive drive(robot.get(), &node, 0.5);
  drive.commandCallback(twist(0.1, 0.0));
  ros::Time::setNow(ros::Time(100.5));
  drive.update();
  EXPECT_EQ(left()->getVelocity(), 5.0) << "0.5 s old is not yet older than the timeout";
  ros::Time::setNow(ros::Time(100.51));
  drive.update();
  EXPECT_EQ(left()->getVelocity(), 0.0);
  EXPECT_EQ(right()->getVelocity(), 0.0);

  // Without a cmd_vel command the timeout leaves the motors to whoever set them.
  left()->setVelocity(3.0);
  ros::Time::setNow(ros::Time(200.0));
  drive.update();
  EXPECT_EQ(left()->getVelocity(), 3.0);

  RosDrive patient(robot.get(), &node, 0.0);  // 0: never stops
  patient.commandCallback(twist(0.1, 0.0));
  ros::Time::setNow(ros::Time(1e6));
  patient.update();
  EXPECT_EQ(left()->getVelocity(), 5.0);
}

// The engine moves the body from the same wheel turning the odometry integrates; free of
// contacts, only the integration schemes differ. The engine steps along the heading at the
// step's start, the odometry along the mid-step heading: equal steps turned by w dt / 2 from
// each other. Summed, the two positions differ by that turn applied to the displacement so
// far, which on a circle of radius R is at most 2R, so by at most 2R (w dt / 2) = v dt; Box2D's
// single-precision positions add well under 0.1 mm over this run.
TEST_F(DriveTest, OdometryFollowsTheWheelsAndMatchesGroundTruthWithoutContacts) {
  RosDrive drive(robot.get(), &node, 0.0);
  bridgetest::Inbox<nav_msgs::Odometry> odom(nh, "/bot/odom");
  bridgetest::Inbox<nav_msgs::Odometry> truth(nh, "/bot/ground_truth");
  const tamrix::testing::Pose start = tamrix::testing::robotPose();
  const double v = 0.05, w = 0.8, dt = 0.032;
  const double bound = v * dt + 1e-4;
  drive.commandCallback(twist(v, w));  // a circle of 6.25 cm radius, well inside the arena
  const int steps = 250;                      // 8 s: more than one full turn
  for (int i = 1; i <= steps; ++i) {
    robot->step(32);
    drive.update();
    // The inbox keeps 100 messages in flight.
    if (i % 50 == 0 || i == steps) odom.waitFor(i), truth.waitFor(i);
  }
  const auto o = odom.waitFor(steps);
  const auto t = truth.waitFor(steps);
  ASSERT_EQ(o.size(), static_cast<std::size_t>(steps));
  ASSERT_EQ(t.size(), static_cast<std::size_t>(steps));
  EXPECT_EQ(tamrix::testing::contactCount(), 0);
  for (int i = 0; i < steps; ++i) {
    const auto& p = o[i].pose.pose;
    // odom is the start pose: turn it into the world frame.
    const double c = std::cos(start.theta), s = std::sin(start.theta);
    const double x = start.x + c * p.position.x - s * p.position.y;
    const double y = start.y + s * p.position.x + c * p.position.y;
    EXPECT_LE(std::hypot(x - t[i].pose.pose.position.x, y - t[i].pose.pose.position.y), bound)
        << "step " << i;
    EXPECT_NEAR(std::remainder(start.theta + yaw(p.orientation) - yaw(t[i].pose.pose.orientation),
                               2 * M_PI), 0.0, 1e-5) << "step " << i;
    EXPECT_EQ(o[i].header.frame_id, "bot/odom");
    EXPECT_EQ(o[i].child_frame_id, "bot/base_link");
    EXPECT_EQ(o[i].header.stamp, t[i].header.stamp);
  }
  EXPECT_NEAR(o.back().twist.twist.linear.x, v, 1e-9);
  EXPECT_NEAR(o.back().twist.twist.angular.z, w, 1e-9);
}

// Pushed against a wall the wheels grip the floor and stall with the body (the motors push at
// their limit), so wheel odometry stops where the ground truth does instead of running on.
TEST_F(DriveTest, OdometryStopsWithTheBodyAtAWall) {
  const tamrix::testing::Pose start = tamrix::testing::robotPose();  // facing +x
  RosDrive drive(robot.get(), &node, 0.0);
  bridgetest::Inbox<nav_msgs::Odometry> odom(nh, "/bot/odom");
  drive.commandCallback(twist(0.2, 0.0));  // 1 m to the wall in 5 s; drive 10 s
  const int steps = 313;
  for (int i = 1; i <= steps; ++i) {
    robot->step(32);
    drive.update();
    if (i % 50 == 0 || i == steps) odom.waitFor(i);
  }
  const auto o = odom.waitFor(steps);
  ASSERT_EQ(o.size(), static_cast<std::size_t>(steps));
  EXPECT_GT(tamrix::testing::contactCount(), 0);
  EXPECT_LT(tamrix::testing::robotPose().x, 1.0);
  // Commanded for 2 m, driven about 1 m: the odometry saw the stall.
  const double driven = tamrix::testing::robotPose().x - start.x;
  EXPECT_LT(driven, 0.2 * steps * 0.032 * 0.6);
  EXPECT_NEAR(o.back().pose.pose.position.x, driven, 0.01);
}

}  // namespace
