/*
 * Publishes a position sensor's readings and answers queries about its type, brake and motor. The
 * three query services look up their answer on the sensor at each call. Readings take a separate
 * path, through publishValue, which stamps and sends one reused message.
 */
#include "RosPositionSensor.hpp"

#include <tamrix/Brake.hpp>
#include <tamrix/Motor.hpp>

#include "Ros.hpp"

RosPositionSensor::RosPositionSensor(tamrix::PositionSensor* sensor, Ros* ros)
    : RosSensor(sensor->getName(), sensor, ros, true), positionSensor(sensor) {
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  ros::NodeHandle* nh = ros->nodeHandle();
  typeServer =
      nh->advertiseService(base + "/get_type", &RosPositionSensor::getTypeCallback, this);
  brakeNameServer = nh->advertiseService(base + "/get_brake_name",
                                         &RosPositionSensor::getBrakeNameCallback, this);
  motorNameServer = nh->advertiseService(base + "/get_motor_name",
                                         &RosPositionSensor::getMotorNameCallback, this);
  // The frame id is the same path that prefixes the services, so a subscriber can build the
  // service names from a received message.
  message.header.frame_id = base;
}

RosPositionSensor::~RosPositionSensor() {
  typeServer.shutdown();
  positionSensor->disable();
}

bool RosPositionSensor::getTypeCallback(tamrix_ros::get_int::Request&,
                                        tamrix_ros::get_int::Response& res) {
  // The library's type value goes out as a plain integer, without translation.
  res.value = positionSensor->getType();
  return true;
}

bool RosPositionSensor::getBrakeNameCallback(tamrix_ros::get_string::Request&,
                                             tamrix_ros::get_string::Response& res) {
  const tamrix::Brake* brake = positionSensor->getBrake();
  // A sensor may have no brake: the pointer is then null and the answer an empty string. The call
  // still succeeds, so a client must test the string, not the result of the call.
  res.value = brake ? brake->getName() : std::string();
  return true;
}

bool RosPositionSensor::getMotorNameCallback(tamrix_ros::get_string::Request&,
                                             tamrix_ros::get_string::Response& res) {
  const tamrix::Motor* motor = positionSensor->getMotor();
  // As with the brake, no motor means an empty string and a successful call.
  res.value = motor ? motor->getName() : std::string();
  return true;
}

ros::Publisher RosPositionSensor::createPublisher() {
  return node()->nodeHandle()->advertise<tamrix_ros::Float64Stamped>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/value", node()->sensorQueue());
}

void RosPositionSensor::publishValue(ros::Publisher publisher) {
  // roscpp asserts on an invalid publisher in debug builds; this must stay a no-op.
  if (!publisher) return;
  message.header.stamp = node()->now();
  message.data = positionSensor->getValue();
  publisher.publish(message);
}

void RosPositionSensor::rosEnable(int samplingPeriod) { positionSensor->enable(samplingPeriod); }

void RosPositionSensor::rosDisable() { positionSensor->disable(); }

int RosPositionSensor::rosSamplingPeriod() { return positionSensor->getSamplingPeriod(); }
