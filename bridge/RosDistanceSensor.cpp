/*
 * Publishes a distance sensor's reading as a Range message and answers its limits, aperture and
 * type as services. The services are there from construction on, enabled or not, while the reading
 * goes out through publishValue. Both paths ask the device anew each time, so the wrapper keeps no
 * copy of its limits that could grow stale.
 */
#include "RosDistanceSensor.hpp"

#include <algorithm>

#include "Ros.hpp"

// Makes the device's name fit for a service name. "ir-0 left.a" becomes "ir-0_left.a", then
// "ir_0_left.a", and the last step turns the dot into "_" as well, giving "ir_0_left_a". A "/" is
// kept, so such a name spans more than one level.
std::string RosDistanceSensor::serviceSegment(const std::string& deviceName) {
  std::string segment = deviceName;
  std::replace(segment.begin(), segment.end(), ' ', '_');
  std::replace(segment.begin(), segment.end(), '-', '_');
  // Any other character roscpp rejects ("ir.0") would make advertiseService throw.
  return Ros::fixedNameString(segment);
}

RosDistanceSensor::RosDistanceSensor(tamrix::DistanceSensor* sensor, Ros* ros)
    : RosSensor(sensor->getName(), sensor, ros, true), distanceSensor(sensor) {
  // Ends in "/", so the service names below are added without one.
  const std::string base = ros->nodePrefix() + "/" + serviceSegment(sensor->getName()) + "/";
  ros::NodeHandle* nh = ros->nodeHandle();
  minValueServer =
      nh->advertiseService(base + "get_min_value", &RosDistanceSensor::getMinValueCallback, this);
  maxValueServer =
      nh->advertiseService(base + "get_max_value", &RosDistanceSensor::getMaxValueCallback, this);
  apertureServer =
      nh->advertiseService(base + "get_aperture", &RosDistanceSensor::getApertureCallback, this);
  typeServer = nh->advertiseService(base + "get_type", &RosDistanceSensor::getTypeCallback, this);
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
}

RosDistanceSensor::~RosDistanceSensor() {
  // Services go first, so no new request is taken for a wrapper that is being torn down, then the
  // device is disabled.
  minValueServer.shutdown();
  maxValueServer.shutdown();
  apertureServer.shutdown();
  typeServer.shutdown();
  distanceSensor->disable();
}

bool RosDistanceSensor::getMinValueCallback(tamrix_ros::get_float::Request&,
                                            tamrix_ros::get_float::Response& res) {
  res.value = distanceSensor->getMinValue();
  return true;
}

bool RosDistanceSensor::getMaxValueCallback(tamrix_ros::get_float::Request&,
                                            tamrix_ros::get_float::Response& res) {
  res.value = distanceSensor->getMaxValue();
  return true;
}

bool RosDistanceSensor::getApertureCallback(tamrix_ros::get_float::Request&,
                                            tamrix_ros::get_float::Response& res) {
  res.value = distanceSensor->getAperture();
  return true;
}

bool RosDistanceSensor::getTypeCallback(tamrix_ros::get_int::Request&,
                                        tamrix_ros::get_int::Response& res) {
  // The device's own type number, not the radiation_type of the published message.
  res.value = distanceSensor->getType();
  return true;
}

ros::Publisher RosDistanceSensor::createPublisher() {
  return node()->nodeHandle()->advertise<sensor_msgs::Range>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/value", node()->sensorQueue());
}

void RosDistanceSensor::publishValue(ros::Publisher publisher) {
  // roscpp asserts on an invalid publisher in debug builds; this must stay a no-op.
  if (!publisher) return;
  message.header.stamp = node()->now();
  // Range has constants for ultrasound and infrared alone. Any other type goes out as 0, which is
  // also the value of ULTRASOUND; get_type is what tells such a sensor from a sonar.
  if (distanceSensor->getType() == tamrix::DistanceSensor::SONAR)
    message.radiation_type = sensor_msgs::Range::ULTRASOUND;
  else if (distanceSensor->getType() == tamrix::DistanceSensor::INFRA_RED)
    message.radiation_type = sensor_msgs::Range::INFRARED;
  else
    message.radiation_type = 0;
  // Range holds 32-bit floats, so the values are rounded to single precision here, which the
  // services' answers are not by any cast of their own. Limits and aperture are sent with every
  // reading, so a subscriber can judge each message by itself.
  message.field_of_view = static_cast<float>(distanceSensor->getAperture());
  message.min_range = static_cast<float>(distanceSensor->getMinValue());
  message.max_range = static_cast<float>(distanceSensor->getMaxValue());
  // Passed on as the device gives it: nothing here clamps it to min_range and max_range.
  message.range = static_cast<float>(distanceSensor->getValue());
  publisher.publish(message);
}

void RosDistanceSensor::rosEnable(int samplingPeriod) { distanceSensor->enable(samplingPeriod); }

void RosDistanceSensor::rosDisable() { distanceSensor->disable(); }

int RosDistanceSensor::rosSamplingPeriod() { return distanceSensor->getSamplingPeriod(); }
