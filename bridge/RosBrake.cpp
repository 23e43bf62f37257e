/*
 * Offers a brake's setting and its links to a motor and a position sensor as ROS services. All
 * four are advertised in the constructor, under one common base name, and each callback goes
 * straight to the brake, so answers show its state at the time of the call. Nothing is published.
 */
#include "RosBrake.hpp"

#include <tamrix/Motor.hpp>
#include <tamrix/PositionSensor.hpp>

#include "Ros.hpp"

RosBrake::RosBrake(tamrix::Brake* brake, Ros* ros) : RosDevice(brake, ros, true), brake(brake) {
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  ros::NodeHandle* nh = ros->nodeHandle();
  // The callbacks are bound to this object by a plain pointer, so they may be called only while
  // the wrapper lives.
  dampingServer = nh->advertiseService(base + "/set_damping_constant",
                                       &RosBrake::setDampingConstantCallback, this);
  typeServer = nh->advertiseService(base + "/get_type", &RosBrake::getTypeCallback, this);
  motorNameServer =
      nh->advertiseService(base + "/get_motor_name", &RosBrake::getMotorNameCallback, this);
  positionSensorNameServer = nh->advertiseService(
      base + "/get_position_sensor_name", &RosBrake::getPositionSensorNameCallback, this);
}

RosBrake::~RosBrake() {
  dampingServer.shutdown();
  typeServer.shutdown();
}

bool RosBrake::setDampingConstantCallback(tamrix_ros::set_float::Request& req,
                                          tamrix_ros::set_float::Response& res) {
  brake->setDampingConstant(req.value);
  // The brake refuses a constant that would drive its wheel (negative, NaN, infinite); say so
  // rather than report success for a brake that did not change.
  res.success = brake->getDampingConstant() == req.value;
  return true;
}

bool RosBrake::getTypeCallback(tamrix_ros::get_int::Request&, tamrix_ros::get_int::Response& res) {
  res.value = brake->getType();
  return true;
}

bool RosBrake::getMotorNameCallback(tamrix_ros::get_string::Request&,
                                    tamrix_ros::get_string::Response& res) {
  const tamrix::Motor* motor = brake->getMotor();
  // A brake without a motor gives null, answered as an empty name with the call still succeeding.
  res.value = motor ? motor->getName() : std::string();
  return true;
}

bool RosBrake::getPositionSensorNameCallback(tamrix_ros::get_string::Request&,
                                             tamrix_ros::get_string::Response& res) {
  const tamrix::PositionSensor* sensor = brake->getPositionSensor();
  res.value = sensor ? sensor->getName() : std::string();
  return true;
}
