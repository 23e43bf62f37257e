/*
 * Fills in the sensor hooks for a touch sensor, whose type code decides the topic name, the
 * message type and the reading used. RosSensor calls createPublisher() once per accepted new
 * period and publishValue() in the steps that are due, so both must map a type code to the same
 * message type. The frame ids are set once in the constructor; publishing changes only the stamp
 * and the data.
 */
#include "RosTouchSensor.hpp"

#include <climits>
#include <cmath>

#include "Ros.hpp"

RosTouchSensor::RosTouchSensor(tamrix::TouchSensor* sensor, Ros* ros)
    : RosSensor(sensor->getName(), sensor, ros, true), touchSensor(sensor) {
  typeServer = ros->nodeHandle()->advertiseService(
      ros->nodePrefix() + "/" + fixedDeviceName() + "/get_type", &RosTouchSensor::getTypeCallback,
      this);
  const std::string frame = ros->nodePrefix() + "/" + fixedDeviceName();
  switchMessage.header.frame_id = frame;
  forceMessage.header.frame_id = frame;
  wrenchMessage.header.frame_id = frame;
}

RosTouchSensor::~RosTouchSensor() {
  typeServer.shutdown();
  // Done here because the base destructor runs later, when virtual calls no longer reach this
  // class's rosDisable().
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
  // INT_MAX keeps 255 as its low byte and INT_MIN keeps 0, so a huge positive reading gives 255
  // and a huge negative one 0.
  if (value >= static_cast<double>(INT_MAX)) return static_cast<unsigned char>(INT_MAX & 0xFF);
  if (value <= static_cast<double>(INT_MIN)) return static_cast<unsigned char>(INT_MIN & 0xFF);
  // The cast drops the fraction first: 0.9 gives 0, 256.7 gives 256 and then 0, and -1.5 gives -1
  // and then 255.
  return static_cast<unsigned char>(static_cast<int>(value));
}

ros::Publisher RosTouchSensor::createPublisher() {
  const std::string base = node()->nodePrefix() + "/" + fixedDeviceName();
  if (touchSensor->getType() == tamrix::TouchSensor::FORCE)
    return node()->nodeHandle()->advertise<tamrix_ros::Float64Stamped>(base + "/value",
                                                                       node()->sensorQueue());
  if (touchSensor->getType() == tamrix::TouchSensor::FORCE3D)
    return node()->nodeHandle()->advertise<geometry_msgs::WrenchStamped>(base + "/values",
                                                                         node()->sensorQueue());
  // Contact switches land here, as does a type code outside the three known ones; for such a code
  // publishValue() sends nothing.
  return node()->nodeHandle()->advertise<tamrix_ros::BoolStamped>(base + "/value",
                                                                  node()->sensorQueue());
}

void RosTouchSensor::publishValue(ros::Publisher publisher) {
  // roscpp asserts on an invalid publisher in debug builds; this must stay a no-op.
  if (!publisher) return;
  const ros::Time stamp = node()->now();
  if (touchSensor->getType() == tamrix::TouchSensor::BUMPER) {
    switchMessage.header.stamp = stamp;
    switchMessage.data = switchByte(touchSensor->getValue());
    publisher.publish(switchMessage);
  } else if (touchSensor->getType() == tamrix::TouchSensor::FORCE) {
    forceMessage.header.stamp = stamp;
    forceMessage.data = touchSensor->getValue();
    publisher.publish(forceMessage);
  } else if (touchSensor->getType() == tamrix::TouchSensor::FORCE3D) {
    wrenchMessage.header.stamp = stamp;
    wrenchMessage.wrench.force.x = touchSensor->getValues()[0];
    wrenchMessage.wrench.force.y = touchSensor->getValues()[1];
    wrenchMessage.wrench.force.z = touchSensor->getValues()[2];
    publisher.publish(wrenchMessage);
  }
}

void RosTouchSensor::rosEnable(int samplingPeriod) { touchSensor->enable(samplingPeriod); }

void RosTouchSensor::rosDisable() { touchSensor->disable(); }

int RosTouchSensor::rosSamplingPeriod() { return touchSensor->getSamplingPeriod(); }
