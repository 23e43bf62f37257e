/*
 * Passes an accelerometer's readings on as Imu messages. The constructor fills in what stays the
 * same for the whole run, the frame id and the covariances; each publish then sets the stamp and
 * the three axes of that one message. The overrides give the base class its way to the device and
 * the topic.
 */
#include "RosAccelerometer.hpp"

#include "Ros.hpp"

RosAccelerometer::RosAccelerometer(tamrix::Accelerometer* accelerometer, Ros* ros)
    : RosSensor(accelerometer->getName(), accelerometer, ros, true), accelerometer(accelerometer) {
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
  // Not a unit quaternion on purpose: the -1 tells readers there is no orientation.
  message.orientation.w = 0.0;
  message.orientation_covariance[0] = -1.0;
  message.angular_velocity_covariance[0] = -1.0;
  // Set once here: publishValue leaves the covariances as they are.
  setNoiseCovariance(message.linear_acceleration_covariance, accelerometer->getNoise());
}

RosAccelerometer::~RosAccelerometer() { accelerometer->disable(); }

ros::Publisher RosAccelerometer::createPublisher() {
  // Asks for nodeHandle() at each call rather than keeping it, so a HandleOverride alive at that
  // moment decides which handle the topic goes on.
  return node()->nodeHandle()->advertise<sensor_msgs::Imu>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/values", node()->sensorQueue());
}

void RosAccelerometer::publishValue(ros::Publisher publisher) {
  if (!publisher) return;
  message.header.stamp = node()->now();
  message.linear_acceleration.x = accelerometer->getValues()[0];
  message.linear_acceleration.y = accelerometer->getValues()[1];
  message.linear_acceleration.z = accelerometer->getValues()[2];
  publisher.publish(message);
}

void RosAccelerometer::rosEnable(int samplingPeriod) { accelerometer->enable(samplingPeriod); }

void RosAccelerometer::rosDisable() { accelerometer->disable(); }

int RosAccelerometer::rosSamplingPeriod() { return accelerometer->getSamplingPeriod(); }
