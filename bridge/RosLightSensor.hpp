// A light sensor on ROS: while enabled, its readings as sensor_msgs/Illuminance on
// <prefix>/<segment>/value.
#pragma once

#include <ros/ros.h>
#include <sensor_msgs/Illuminance.h>
#include <tamrix/LightSensor.hpp>

#include "RosSensor.hpp"

class RosLightSensor : public RosSensor {
 public:
  // `lightSensor` and `ros` are not owned and must outlive the wrapper.
  RosLightSensor(tamrix::LightSensor* lightSensor, Ros* ros);
  // Disables the device.
  ~RosLightSensor() override;

 protected:
  ros::Publisher createPublisher() override;
  // The reading unchanged as illuminance, variance 0.
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::LightSensor* lightSensor;
  // Reused every step; holds the frame id, which never changes.
  sensor_msgs::Illuminance message;
};
