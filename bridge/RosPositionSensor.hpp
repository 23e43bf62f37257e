// A position sensor on ROS: get_type, get_brake_name, get_motor_name, and while enabled its
// readings as tamrix_ros/Float64Stamped on <prefix>/<segment>/value.
#pragma once

#include <ros/ros.h>
#include <tamrix/PositionSensor.hpp>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/get_string.h>

#include "RosSensor.hpp"

class RosPositionSensor : public RosSensor {
 public:
  // `sensor` and `ros` are not owned and must outlive the wrapper.
  RosPositionSensor(tamrix::PositionSensor* sensor, Ros* ros);
  // Shuts down the type service, disables the device, then releases the name services.
  ~RosPositionSensor() override;

  // Each answers the device's value (a name: the plain name, empty for none); returns true.
  bool getTypeCallback(tamrix_ros::get_int::Request& req, tamrix_ros::get_int::Response& res);
  bool getBrakeNameCallback(tamrix_ros::get_string::Request& req,
                            tamrix_ros::get_string::Response& res);
  bool getMotorNameCallback(tamrix_ros::get_string::Request& req,
                            tamrix_ros::get_string::Response& res);

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::PositionSensor* positionSensor;
  ros::ServiceServer typeServer;
  ros::ServiceServer brakeNameServer;
  ros::ServiceServer motorNameServer;
  // Reused every step; holds the frame id, which never changes.
  tamrix_ros::Float64Stamped message;
};
