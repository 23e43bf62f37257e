// An inertial unit on ROS: while enabled, its orientation as sensor_msgs/Imu on
// <prefix>/<segment>/roll_pitch_yaw; angular velocity and linear acceleration are marked as
// not provided (-1 in element 0 of their covariances).
#pragma once

#include <ros/ros.h>
#include <sensor_msgs/Imu.h>
#include <tamrix/InertialUnit.hpp>

#include "RosSensor.hpp"

class RosInertialUnit : public RosSensor {
 public:
  // `inertialUnit` and `ros` are not owned and must outlive the wrapper.
  RosInertialUnit(tamrix::InertialUnit* inertialUnit, Ros* ros);
  // Disables the device.
  ~RosInertialUnit() override;

  // The orientation of roll, pitch, yaw (radians) in the inertial unit's own convention:
  // q = q_y(pitch) q_x(roll) q_z(yaw), each q_a(t) the rotation by t about axis a. This is not
  // tf's setRPY (q_z q_y q_x): the two differ once roll or pitch is not 0, and clients compare
  // against this one. Not normalised further: a unit quaternion by construction.
  static geometry_msgs::Quaternion quaternion(double roll, double pitch, double yaw);

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::InertialUnit* inertialUnit;
  // Reused every step; holds the frame id and the covariance markers, which never change.
  sensor_msgs::Imu message;
};
