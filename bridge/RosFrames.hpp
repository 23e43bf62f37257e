// The robot's fixed frames on /tf_static (latched), published once at start:
//   world -> <prefix>/odom           the robot's start pose, so ground truth and odometry can be
//                                     shown together; left out when a localization node
//                                     parents odom (map -> odom)
//   <prefix>/base_link -> <frame>     for every wrapper, at its device's mount pose and height,
//                                     where <frame> is the frame id the wrapper stamps
//                                     (<prefix>/<segment>); a wrapper without a device sits at
//                                     base_link itself
//   <wheel link> -> <frame>           the devices on a wheel's joint (motor, position sensor,
//                                     brake) turn with it: RosRobotModel moves the wheel links
//   <frame> -> <frame>_optical        each range finder's optical frame (z forward, x right,
//                                     y down)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/TransformStamped.h>
#include <ros/ros.h>
#include <tamrix/Robot.hpp>

class Ros;
class RosDevice;

class RosFrames {
 public:
  // The frames of every wrapper in `wrappers` (a frame named twice, or named as odom or
  // base_link, is published once / not at all, with a warning on stderr). `robot` is not kept.
  RosFrames(Ros* ros, tamrix::Robot* robot, const tamrix::Robot::Pose& start, bool worldToOdom,
            const std::string& odomFrame, const std::string& baseFrame,
            const std::vector<std::unique_ptr<RosDevice>>& wrappers);
  ~RosFrames();
  RosFrames(const RosFrames&) = delete;
  RosFrames& operator=(const RosFrames&) = delete;

  // The child frames published, in order.
  const std::vector<std::string>& frames() const { return frames_; }
  // What was published, in order.
  const std::vector<geometry_msgs::TransformStamped>& transforms() const { return transforms_; }

 private:
  // A latched publisher of its own rather than tf2_ros's broadcaster: Debian builds that with
  // its assertions on, and a signal during start-up (roscpp shutting down on another thread)
  // made its publish end the process with SIGTRAP.
  ros::Publisher publisher_;
  std::vector<std::string> frames_;
  std::vector<geometry_msgs::TransformStamped> transforms_;
};
