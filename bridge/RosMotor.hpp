// A wheel motor on ROS: set_velocity, set_position and get_max_velocity under the motor's
// device segment, with the motor's own clamping.
#pragma once

#include <ros/ros.h>
#include <tamrix/Motor.hpp>
#include <tamrix_ros/get_float.h>
#include <tamrix_ros/set_float.h>

#include "RosDevice.hpp"

class RosMotor : public RosDevice {
 public:
  // `motor` and `ros` are not owned and must outlive the wrapper.
  RosMotor(tamrix::Motor* motor, Ros* ros);
  // Shuts down the three services.
  ~RosMotor() override;

  // rad/s. NaN is refused (success 0, motor unchanged); anything else, +/-inf included, is
  // clamped by the motor to +/-get_max_velocity.
  bool setVelocityCallback(tamrix_ros::set_float::Request& req,
                           tamrix_ros::set_float::Response& res);
  // Target angle, rad. NaN is refused; +/-inf switches to velocity control; any finite value is
  // a target that the wheel turns toward at the set velocity.
  bool setPositionCallback(tamrix_ros::set_float::Request& req,
                           tamrix_ros::set_float::Response& res);
  bool getMaxVelocityCallback(tamrix_ros::get_float::Request& req,
                              tamrix_ros::get_float::Response& res);

 private:
  tamrix::Motor* motor;
  ros::ServiceServer setVelocityServer;
  ros::ServiceServer setPositionServer;
  ros::ServiceServer maxVelocityServer;
};
