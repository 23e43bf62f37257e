// A brake on ROS (services only): set_damping_constant, get_type, get_motor_name and
// get_position_sensor_name under <prefix>/<segment>/.
#pragma once

#include <ros/ros.h>
#include <tamrix/Brake.hpp>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/get_string.h>
#include <tamrix_ros/set_float.h>

#include "RosDevice.hpp"

class RosBrake : public RosDevice {
 public:
  // `brake` and `ros` are not owned and must outlive the wrapper.
  RosBrake(tamrix::Brake* brake, Ros* ros);
  // Shuts down the damping and type services; the name services go with their members.
  ~RosBrake() override;

  // Passes the value unchanged to the brake; success tells whether the brake took it (it
  // refuses negative, NaN and infinite constants). Returns true.
  bool setDampingConstantCallback(tamrix_ros::set_float::Request& req,
                                  tamrix_ros::set_float::Response& res);
  // Each answers the brake's value (a name: the plain name, empty for none); returns true.
  bool getTypeCallback(tamrix_ros::get_int::Request& req, tamrix_ros::get_int::Response& res);
  bool getMotorNameCallback(tamrix_ros::get_string::Request& req,
                            tamrix_ros::get_string::Response& res);
  bool getPositionSensorNameCallback(tamrix_ros::get_string::Request& req,
                                     tamrix_ros::get_string::Response& res);

 private:
  tamrix::Brake* brake;
  ros::ServiceServer dampingServer;
  ros::ServiceServer typeServer;
  ros::ServiceServer motorNameServer;
  ros::ServiceServer positionSensorNameServer;
};
