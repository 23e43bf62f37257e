// A gyro on ROS: while enabled, its angular velocity (rad/s) as sensor_msgs/Imu on
// <prefix>/<segment>/values; orientation and linear acceleration are marked as not provided
// (-1 in element 0 of their covariances).
#pragma once

#include <ros/ros.h>
#include <sensor_msgs/Imu.h>
#include <tamrix/Gyro.hpp>

#include "RosSensor.hpp"

class RosGyro : public RosSensor {
 public:
  // `gyro` and `ros` are not owned and must outlive the wrapper.
  RosGyro(tamrix::Gyro* gyro, Ros* ros);
  // Disables the device.
  ~RosGyro() override;

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::Gyro* gyro;
  // Reused every step; holds the frame id, the zero orientation and the covariance markers.
  sensor_msgs::Imu message;
};
