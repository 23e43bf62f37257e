// A compass on ROS: while enabled, its reading (the direction of north in the device's frame,
// a unit vector, passed on as the device gives it) as sensor_msgs/MagneticField on
// <prefix>/<segment>/values.
#pragma once

#include <ros/ros.h>
#include <sensor_msgs/MagneticField.h>
#include <tamrix/Compass.hpp>

#include "RosSensor.hpp"

class RosCompass : public RosSensor {
 public:
  // `compass` and `ros` are not owned and must outlive the wrapper.
  RosCompass(tamrix::Compass* compass, Ros* ros);
  // Disables the device.
  ~RosCompass() override;

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::Compass* compass;
  // Reused every step; holds the frame id, which never changes.
  sensor_msgs::MagneticField message;
};
