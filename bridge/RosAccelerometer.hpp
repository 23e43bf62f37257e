// An accelerometer on ROS: while enabled, its linear acceleration (m/s^2, gravity included) as
// sensor_msgs/Imu on <prefix>/<segment>/values; orientation and angular velocity are marked as
// not provided (-1 in element 0 of their covariances).
#pragma once

#include <ros/ros.h>
#include <sensor_msgs/Imu.h>
#include <tamrix/Accelerometer.hpp>

#include "RosSensor.hpp"

class RosAccelerometer : public RosSensor {
 public:
  // `accelerometer` and `ros` are not owned and must outlive the wrapper.
  RosAccelerometer(tamrix::Accelerometer* accelerometer, Ros* ros);
  // Disables the device.
  ~RosAccelerometer() override;

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::Accelerometer* accelerometer;
  // Reused every step; holds the frame id, the zero orientation and the covariance markers.
  sensor_msgs::Imu message;
};
