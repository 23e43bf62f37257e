/*
 * Publishes an inertial unit's three angles as a quaternion in an Imu message. The constructor
 * prepares the constant fields; publishValue then reads the angles, converts them through the
 * static quaternion function and sends the reused message.
 */
#include "RosInertialUnit.hpp"

#include <cmath>

#include "Ros.hpp"

RosInertialUnit::RosInertialUnit(tamrix::InertialUnit* inertialUnit, Ros* ros)
    : RosSensor(inertialUnit->getName(), inertialUnit, ros, true), inertialUnit(inertialUnit) {
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
  message.angular_velocity_covariance[0] = -1.0;
  message.linear_acceleration_covariance[0] = -1.0;
  // Roll, pitch and yaw each take the noise; for small angles that is the variance about x, y
  // and z.
  setNoiseCovariance(message.orientation_covariance, inertialUnit->getNoise());
}

RosInertialUnit::~RosInertialUnit() { inertialUnit->disable(); }

geometry_msgs::Quaternion RosInertialUnit::quaternion(double roll, double pitch, double yaw) {
  const double sa = std::sin(roll * 0.5), ca = std::cos(roll * 0.5);
  const double sb = std::sin(pitch * 0.5), cb = std::cos(pitch * 0.5);
  const double sc = std::sin(yaw * 0.5), cc = std::cos(yaw * 0.5);
  geometry_msgs::Quaternion q;
  // q_y q_x is multiplied out first, giving (sa cb, ca sb, -sa sb, ca cb) for x, y, z, w, and q_z
  // is applied on the right. Changing one sign changes the rotation order. Roll and pitch of pi/2
  // with yaw 0 give (0.5, 0.5, -0.5, 0.5).
  q.x = sa * cb * cc + ca * sb * sc;
  q.y = ca * sb * cc - sa * cb * sc;
  q.z = ca * cb * sc - sa * sb * cc;
  q.w = ca * cb * cc + sa * sb * sc;
  return q;
}

ros::Publisher RosInertialUnit::createPublisher() {
  return node()->nodeHandle()->advertise<sensor_msgs::Imu>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/roll_pitch_yaw", node()->sensorQueue());
}

void RosInertialUnit::publishValue(ros::Publisher publisher) {
  if (!publisher) return;
  message.header.stamp = node()->now();
  // The device's array runs roll, pitch, yaw, the order quaternion takes its arguments in;
  // swapping two would still yield a unit quaternion, so nothing would flag the mistake.
  const double pitch = inertialUnit->getRollPitchYaw()[1];
  const double roll = inertialUnit->getRollPitchYaw()[0];
  const double yaw = inertialUnit->getRollPitchYaw()[2];
  message.orientation = quaternion(roll, pitch, yaw);
  publisher.publish(message);
}

void RosInertialUnit::rosEnable(int samplingPeriod) { inertialUnit->enable(samplingPeriod); }

void RosInertialUnit::rosDisable() { inertialUnit->disable(); }

int RosInertialUnit::rosSamplingPeriod() { return inertialUnit->getSamplingPeriod(); }
