/*
 * Passes a compass reading on as a MagneticField message. The frame id is set once at
 * construction; each publish stamps the same message and copies the three components in without
 * scaling, so the numbers are a direction and not a field strength in tesla.
 */
#include "RosCompass.hpp"

#include "Ros.hpp"

RosCompass::RosCompass(tamrix::Compass* compass, Ros* ros)
    : RosSensor(compass->getName(), compass, ros, true), compass(compass) {
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
}

// Done here and not left to the base destructor, where a virtual call to rosDisable would no
// longer reach this class.
RosCompass::~RosCompass() { compass->disable(); }

ros::Publisher RosCompass::createPublisher() {
  return node()->nodeHandle()->advertise<sensor_msgs::MagneticField>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/values", node()->sensorQueue());
}

void RosCompass::publishValue(ros::Publisher publisher) {
  if (!publisher) return;
  message.header.stamp = node()->now();
  message.magnetic_field.x = compass->getValues()[0];
  message.magnetic_field.y = compass->getValues()[1];
  message.magnetic_field.z = compass->getValues()[2];
  publisher.publish(message);
}

void RosCompass::rosEnable(int samplingPeriod) { compass->enable(samplingPeriod); }

void RosCompass::rosDisable() { compass->disable(); }

int RosCompass::rosSamplingPeriod() { return compass->getSamplingPeriod(); }
