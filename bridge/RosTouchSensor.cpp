#include "RosTouchSensor.hpp"

#include <climits>
#include <cmath>

#include <geometry_msgs/WrenchStamped.h>
#include <tamrix_ros/BoolStamped.h>
#include <tamrix_ros/Float64Stamped.h>

#include "Ros.hpp"

RosTouchSensor::RosTouchSensor(tamrix::TouchSensor* sensor, Ros* ros)
    : RosSensor(sensor->getName(), sensor, ros, true), touchSensor(sensor) {
  typeServer = ros->nodeHandle()->advertiseService(
      ros->nodePrefix() + "/" + fixedDeviceName() + "/get_type", &RosTouchSensor::getTypeCallback,
      this);
}

RosTouchSensor::~RosTouchSensor() {
  typeServer.shutdown();
  touchSensor->disable();
}

bool RosTouchSensor::getTypeCallback(tamrix_ros::get_int::Request&,
                                     tamrix_ros::get_int::Response& res) {
  res.value = touchSensor->getType();
  return true;
}

unsigned char RosTouchSensor::switchByte(double value) {
  // Converting NaN, or a double beyond the int range, to int is undefined behaviour.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return static_cast<unsigned char>(INT_MAX & 0xFF);
  if (value <= static_cast<double>(INT_MIN)) return static_cast<unsigned char>(INT_MIN & 0xFF);
  return static_cast<unsigned char>(static_cast<int>(value));
}

ros::Publisher RosTouchSensor::createPublisher() {
  const std::string base = node()->nodePrefix() + "/" + fixedDeviceName();
  if (touchSensor->getType() == tamrix::TouchSensor::FORCE)
    return node()->nodeHandle()->advertise<tamrix_ros::Float64Stamped>(base + "/value", 1);
  if (touchSensor->getType() == tamrix::TouchSensor::FORCE3D)
    return node()->nodeHandle()->advertise<geometry_msgs::WrenchStamped>(base + "/values", 1);
  return node()->nodeHandle()->advertise<tamrix_ros::BoolStamped>(base + "/value", 1);
}

void RosTouchSensor::publishValue(ros::Publisher publisher) {
  // roscpp asserts on an invalid publisher in debug builds; this must stay a no-op.
  if (!publisher) return;
  const ros::Time stamp = ros::Time::now();
  const std::string frame = node()->nodePrefix() + "/" + fixedDeviceName();
  if (touchSensor->getType() == tamrix::TouchSensor::BUMPER) {
    tamrix_ros::BoolStamped message;
    message.header.stamp = stamp;
    message.header.frame_id = frame;
    message.data = switchByte(touchSensor->getValue());
    publisher.publish(message);
  } else if (touchSensor->getType() == tamrix::TouchSensor::FORCE) {
    tamrix_ros::Float64Stamped message;
    message.header.stamp = stamp;
    message.header.frame_id = frame;
    message.data = touchSensor->getValue();
    publisher.publish(message);
  } else if (touchSensor->getType() == tamrix::TouchSensor::FORCE3D) {
    geometry_msgs::WrenchStamped message;
    message.header.stamp = stamp;
    message.header.frame_id = frame;
    message.wrench.force.x = touchSensor->getValues()[0];
    message.wrench.force.y = touchSensor->getValues()[1];
    message.wrench.force.z = touchSensor->getValues()[2];
    publisher.publish(message);
  }
}

void RosTouchSensor::rosEnable(int samplingPeriod) { touchSensor->enable(samplingPeriod); }

void RosTouchSensor::rosDisable() { touchSensor->disable(); }

int RosTouchSensor::rosSamplingPeriod() { return touchSensor->getSamplingPeriod(); }
