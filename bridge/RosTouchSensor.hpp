// A touch sensor on ROS: get_type, and while enabled its readings on <prefix>/<segment>/value
// (tamrix_ros/BoolStamped for a contact switch, tamrix_ros/Float64Stamped for a force sensor)
// or <prefix>/<segment>/values (geometry_msgs/WrenchStamped for a three-axis force sensor).
#pragma once

#include <geometry_msgs/WrenchStamped.h>
#include <ros/ros.h>
#include <tamrix/TouchSensor.hpp>
#include <tamrix_ros/BoolStamped.h>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/get_int.h>

#include "RosSensor.hpp"

class RosTouchSensor : public RosSensor {
 public:
  // `sensor` and `ros` are not owned and must outlive the wrapper.
  RosTouchSensor(tamrix::TouchSensor* sensor, Ros* ros);
  // Shuts down the type service, then disables the device.
  ~RosTouchSensor() override;

  // Answers the device's type code unchanged; returns true.
  bool getTypeCallback(tamrix_ros::get_int::Request& req, tamrix_ros::get_int::Response& res);

  // The byte a contact switch publishes for `value`: truncated toward zero, low 8 bits kept.
  // NaN gives 0; values beyond the int range count as the nearest int.
  static unsigned char switchByte(double value);

 protected:
  // The topic and its type follow the device's type code, asked afresh each time.
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::TouchSensor* touchSensor;
  ros::ServiceServer typeServer;
  // One message per type, reused every step; each holds the frame id, which never changes.
  tamrix_ros::BoolStamped switchMessage;
  tamrix_ros::Float64Stamped forceMessage;
  geometry_msgs::WrenchStamped wrenchMessage;
};
