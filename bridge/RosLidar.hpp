// A planar lidar on ROS: while enabled, its scans as sensor_msgs/LaserScan on
// <prefix>/<segment>/laser_scan.
#pragma once

#include <ros/ros.h>
#include <sensor_msgs/LaserScan.h>
#include <tamrix/Lidar.hpp>

#include "RosSensor.hpp"

class RosLidar : public RosSensor {
 public:
  // `lidar` and `ros` are not owned and must outlive the wrapper.
  RosLidar(tamrix::Lidar* lidar, Ros* ros);
  // Disables the device.
  ~RosLidar() override;

 protected:
  ros::Publisher createPublisher() override;
  // Ranges in metres, counter-clockwise from angle_min = -fov/2 (the robot's right), as ROS
  // expects: the reverse of the library's left-to-right range image. Values pass unchanged:
  // +inf for no return, min_range for a return nearer than it. Publishes nothing before the
  // first scan.
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int period) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::Lidar* lidar;
  // Reused every scan: holds the frame id and the ranges' storage.
  sensor_msgs::LaserScan message;
};
