/*
 * Publishes the robot's remaining energy as a stamped number. The battery is read through the
 * robot itself, so the base class gets a null device and the fixed name serves in place of a
 * device's name, in the topic and in the frame id alike.
 */
#include "RosBatterySensor.hpp"

#include "Ros.hpp"

RosBatterySensor::RosBatterySensor(tamrix::Robot* robot, Ros* ros)
    : RosSensor("battery_sensor", nullptr, ros, true), robot(robot) {
  message.header.frame_id = ros->nodePrefix() + "/battery_sensor";
}

RosBatterySensor::~RosBatterySensor() { robot->batterySensorDisable(); }

// Fixed, as there is no tamrix::Device to ask for a name.
std::string RosBatterySensor::deviceName() { return "battery_sensor"; }

ros::Publisher RosBatterySensor::createPublisher() {
  return node()->nodeHandle()->advertise<tamrix_ros::Float64Stamped>(
      node()->nodePrefix() + "/battery_sensor/value", node()->sensorQueue());
}

void RosBatterySensor::publishValue(ros::Publisher publisher) {
  // roscpp asserts on an invalid publisher in debug builds; this must stay a no-op.
  if (!publisher) return;
  // Stamp and value are the two fields that change between messages.
  message.header.stamp = node()->now();
  message.data = robot->batterySensorGetValue();
  publisher.publish(message);
}

void RosBatterySensor::rosEnable(int samplingPeriod) { robot->batterySensorEnable(samplingPeriod); }

void RosBatterySensor::rosDisable() { robot->batterySensorDisable(); }

int RosBatterySensor::rosSamplingPeriod() { return robot->batterySensorGetSamplingPeriod(); }
