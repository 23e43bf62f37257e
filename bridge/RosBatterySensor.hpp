// The robot's battery sensor on ROS: while enabled, the energy left (J) as
// tamrix_ros/Float64Stamped on <prefix>/battery_sensor/value, frame <prefix>/battery_sensor.
#pragma once

#include <string>

#include <ros/ros.h>
#include <tamrix/Robot.hpp>
#include <tamrix_ros/Float64Stamped.h>

#include "RosSensor.hpp"

class RosBatterySensor : public RosSensor {
 public:
  // `robot` and `ros` are not owned and must outlive the wrapper.
  RosBatterySensor(tamrix::Robot* robot, Ros* ros);
  // Disables the battery sensor.
  ~RosBatterySensor() override;

  // "battery_sensor".
  std::string deviceName() override;

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::Robot* robot;
  // Reused every step; holds the frame id, which never changes.
  tamrix_ros::Float64Stamped message;
};
