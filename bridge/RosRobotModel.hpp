// The robot's model on ROS, a node feature beside the device wrappers:
//   <prefix>/robot_description  parameter: a URDF of the body (its shape and height), the
//                                wheels on continuous joints, and a link for every frame of
//                                /tf_static under base_link at its mount pose
//   <prefix>/joint_states        sensor_msgs/JointState out: the wheels' angles, rad
//   /tf                          base_link -> each wheel link, turning with its joint
// The bridge moves the wheel links itself, so rviz's RobotModel needs no
// robot_state_publisher.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/TransformStamped.h>
#include <ros/ros.h>
#include <sensor_msgs/JointState.h>
#include <tamrix/Robot.hpp>
#include <tf2_msgs/TFMessage.h>

class Ros;

class RosRobotModel {
 public:
  // `robot` and `ros` are not owned and must outlive the model. `fixed`: the static transforms
  // of the robot's frames (RosFrames); those under base_link or a wheel become links.
  RosRobotModel(tamrix::Robot* robot, Ros* ros, const std::string& baseFrame,
                const std::vector<geometry_msgs::TransformStamped>& fixed);
  ~RosRobotModel();
  RosRobotModel(const RosRobotModel&) = delete;
  RosRobotModel& operator=(const RosRobotModel&) = delete;

  // The link of a wheel: <prefix>/<wheel name>_wheel.
  static std::string wheelLink(const std::string& prefix, const tamrix::Robot::Wheel& wheel);
  // The URDF text, as set on the parameter server.
  static std::string describe(tamrix::Robot* robot, const std::string& name,
                              const std::string& prefix, const std::string& baseFrame,
                              const std::vector<geometry_msgs::TransformStamped>& fixed);

  // Called by the node once per step, after the simulation moved: the wheels' joint states
  // and transforms, each only while it has a subscriber.
  void update();

 private:
  tamrix::Robot* robot_;
  Ros* ros_;
  ros::Publisher jointPublisher_;
  ros::Publisher tfPublisher_;
  // Reused every step; they hold the names, which never change.
  sensor_msgs::JointState joints_;
  tf2_msgs::TFMessage tf_;
};
