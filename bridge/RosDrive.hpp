// The robot's drive on ROS, a node feature beside the device wrappers:
//   <prefix>/cmd_vel       geometry_msgs/Twist in: linear.x (m/s) and angular.z (rad/s) become
//                          wheel velocities through the drive's geometry
//   <prefix>/odom          nav_msgs/Odometry out: the pose the robot believes, integrated from
//                          its wheels' turning, in <prefix>/odom, and the odom -> base_link tf
//   <prefix>/ground_truth  nav_msgs/Odometry out: the body's true pose in the frame "world"
#pragma once

#include <string>

#include <geometry_msgs/Twist.h>
#include <nav_msgs/Odometry.h>
#include <ros/ros.h>
#include <tamrix/Robot.hpp>
#include <tf2_msgs/TFMessage.h>

class Ros;

class RosDrive {
 public:
  // `robot` and `ros` are not owned and must outlive the drive. `timeout`: seconds on the ROS
  // clock after which the last cmd_vel stops the wheels; 0 never stops them.
  RosDrive(tamrix::Robot* robot, Ros* ros, double timeout);
  ~RosDrive();
  RosDrive(const RosDrive&) = delete;
  RosDrive& operator=(const RosDrive&) = delete;

  // Called by the node once per step, after the simulation moved: stops the wheels when the
  // last command is older than the timeout, integrates the odometry and publishes it.
  void update();
  // After the world was reset: the odometry starts again from the odom frame's origin (the
  // start pose, where world -> odom puts it) and a command given before no longer counts.
  void reset();

  // A command with a linear.x or angular.z that is not a finite number is refused (logged, at
  // most every 5 s) and changes nothing. Any finite command is clamped: linear.x and angular.z
  // each to what the wheels can reach, then both wheel velocities scaled by one factor so that
  // neither exceeds its motors' maximum, which keeps the path's curvature. The motors switch to
  // velocity control.
  void commandCallback(const geometry_msgs::Twist::ConstPtr& command);

  const std::string& odomFrame() const { return odomFrame_; }
  const std::string& baseFrame() const { return baseFrame_; }

 private:
  void setWheels(double left, double right);
  double sideAngle(bool left) const;

  Ros* ros_;
  tamrix::Robot* robot_;
  tamrix::Robot::Drive drive_;
  double timeout_;
  double maxLeft_, maxRight_;  // rad/s: the slowest motor of each side
  std::string odomFrame_, baseFrame_;

  ros::Subscriber commandSubscriber_;
  ros::Publisher odomPublisher_;
  ros::Publisher truthPublisher_;
  ros::Publisher tfPublisher_;

  bool commandActive_ = false;
  ros::Time commandTime_;

  double lastLeft_, lastRight_;  // wheel angles at the last update, rad
  double x_ = 0.0, y_ = 0.0, theta_ = 0.0;

  // Reused every step; they hold the frame ids, which never change.
  nav_msgs::Odometry odom_;
  nav_msgs::Odometry truth_;
  tf2_msgs::TFMessage tf_;
};
