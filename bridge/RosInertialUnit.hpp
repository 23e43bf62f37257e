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

  // The orientation of roll, pitch, yaw (radians, about the fixed x, y, z axes in that order):
  // q = q_z(yaw) q_y(pitch) q_x(roll), the convention of REP 103 and tf.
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
