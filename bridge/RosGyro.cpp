/*
 * Publishes a gyro's three rates in an Imu message whose other parts are marked as absent. The
 * constructor sets the markers, frame id and noise once, and publishValue changes just the stamp
 * and the rates, so the markers survive from message to message.
 */
#include "RosGyro.hpp"

#include "Ros.hpp"

RosGyro::RosGyro(tamrix::Gyro* gyro, Ros* ros)
    : RosSensor(gyro->getName(), gyro, ros, true), gyro(gyro) {
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
  // Not a unit quaternion on purpose: the -1 tells readers there is no orientation.
  message.orientation.w = 0.0;
  message.orientation_covariance[0] = -1.0;
  message.linear_acceleration_covariance[0] = -1.0;
  // The noise is read once, here; a later change in the device would not reach the messages.
  setNoiseCovariance(message.angular_velocity_covariance, gyro->getNoise());
}

RosGyro::~RosGyro() { gyro->disable(); }

ros::Publisher RosGyro::createPublisher() {
  return node()->nodeHandle()->advertise<sensor_msgs::Imu>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/values", node()->sensorQueue());
}

void RosGyro::publishValue(ros::Publisher publisher) {
  if (!publisher) return;
  // The node's clock, not the wall clock directly, so readings line up with the other topics
  // stamped from now().
  message.header.stamp = node()->now();
  message.angular_velocity.x = gyro->getValues()[0];
  message.angular_velocity.y = gyro->getValues()[1];
  message.angular_velocity.z = gyro->getValues()[2];
  publisher.publish(message);
}

void RosGyro::rosEnable(int samplingPeriod) { gyro->enable(samplingPeriod); }

void RosGyro::rosDisable() { gyro->disable(); }

int RosGyro::rosSamplingPeriod() { return gyro->getSamplingPeriod(); }
