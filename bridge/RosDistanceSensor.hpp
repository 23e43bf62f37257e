// A distance sensor on ROS: get_min_value, get_max_value, get_aperture, get_type, and while
// enabled its readings as sensor_msgs/Range on <prefix>/<segment>/value.
#pragma once

#include <string>

#include <ros/ros.h>
#include <sensor_msgs/Range.h>
#include <tamrix/DistanceSensor.hpp>
#include <tamrix_ros/get_float.h>
#include <tamrix_ros/get_int.h>

#include "RosSensor.hpp"

class RosDistanceSensor : public RosSensor {
 public:
  // `sensor` and `ros` are not owned and must outlive the wrapper.
  RosDistanceSensor(tamrix::DistanceSensor* sensor, Ros* ros);
  // Shuts down the four property services, then disables the device.
  ~RosDistanceSensor() override;

  // Each answers the device's value unchanged and returns true.
  bool getMinValueCallback(tamrix_ros::get_float::Request& req,
                           tamrix_ros::get_float::Response& res);
  bool getMaxValueCallback(tamrix_ros::get_float::Request& req,
                           tamrix_ros::get_float::Response& res);
  bool getApertureCallback(tamrix_ros::get_float::Request& req,
                           tamrix_ros::get_float::Response& res);
  bool getTypeCallback(tamrix_ros::get_int::Request& req, tamrix_ros::get_int::Response& res);

  // Segment of the four property services: spaces and hyphens become "_", and so does every
  // other character a ROS name cannot hold ("front left-ir" -> "front_left_ir").
  static std::string serviceSegment(const std::string& deviceName);

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::DistanceSensor* distanceSensor;
  ros::ServiceServer minValueServer;
  ros::ServiceServer maxValueServer;
  ros::ServiceServer apertureServer;
  ros::ServiceServer typeServer;
  // Reused every step; holds the frame id, which never changes.
  sensor_msgs::Range message;
};
