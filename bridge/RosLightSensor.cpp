/*
 * Forwards a light sensor's readings to ROS. The constructor fills the fields that stay the same,
 * frame id and variance; publishValue then only refreshes the stamp and the reading before it
 * sends the shared message.
 */
#include "RosLightSensor.hpp"

#include "Ros.hpp"

RosLightSensor::RosLightSensor(tamrix::LightSensor* lightSensor, Ros* ros)
    : RosSensor(lightSensor->getName(), lightSensor, ros, true), lightSensor(lightSensor) {
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
  // In this message a variance of 0 stands for unknown, not for a perfect reading.
  message.variance = 0.0;
}

RosLightSensor::~RosLightSensor() { lightSensor->disable(); }

ros::Publisher RosLightSensor::createPublisher() {
  return node()->nodeHandle()->advertise<sensor_msgs::Illuminance>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/value", node()->sensorQueue());
}

void RosLightSensor::publishValue(ros::Publisher publisher) {
  // roscpp asserts on an invalid publisher in debug builds; this must stay a no-op.
  if (!publisher) return;
  message.header.stamp = node()->now();
  message.illuminance = lightSensor->getValue();
  publisher.publish(message);
}

void RosLightSensor::rosEnable(int samplingPeriod) { lightSensor->enable(samplingPeriod); }

void RosLightSensor::rosDisable() { lightSensor->disable(); }

int RosLightSensor::rosSamplingPeriod() { return lightSensor->getSamplingPeriod(); }
