/*
 * Offers a motor's velocity, target position and speed limit as ROS services. The callbacks work
 * directly on the motor and nothing is cached here, so the limit reported is the motor's current
 * one.
 */
#include "RosMotor.hpp"

#include <cmath>

#include "Ros.hpp"

RosMotor::RosMotor(tamrix::Motor* motor, Ros* ros) : RosDevice(motor, ros, true), motor(motor) {
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  ros::NodeHandle* nh = ros->nodeHandle();
  setVelocityServer =
      nh->advertiseService(base + "/set_velocity", &RosMotor::setVelocityCallback, this);
  setPositionServer =
      nh->advertiseService(base + "/set_position", &RosMotor::setPositionCallback, this);
  maxVelocityServer =
      nh->advertiseService(base + "/get_max_velocity", &RosMotor::getMaxVelocityCallback, this);
}

RosMotor::~RosMotor() {
  setVelocityServer.shutdown();
  setPositionServer.shutdown();
  maxVelocityServer.shutdown();
}

bool RosMotor::setVelocityCallback(tamrix_ros::set_float::Request& req,
                                   tamrix_ros::set_float::Response& res) {
  // NaN compares false with every number, so it is stopped here rather than left to a range limit.
  // The callback still returns true: on false roscpp fails the whole call, and the client would
  // not see the success field.
  res.success = !std::isnan(req.value);
  if (res.success) motor->setVelocity(req.value);
  return true;
}

bool RosMotor::setPositionCallback(tamrix_ros::set_float::Request& req,
                                   tamrix_ros::set_float::Response& res) {
  res.success = !std::isnan(req.value);
  if (res.success) motor->setPosition(req.value);
  return true;
}

bool RosMotor::getMaxVelocityCallback(tamrix_ros::get_float::Request&,
                                      tamrix_ros::get_float::Response& res) {
  res.value = motor->getMaxVelocity();
  return true;
}
