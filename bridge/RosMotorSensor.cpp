/*
 * Publishes one of a motor's two feedback readings, force or torque, as a sensor of its own. The
 * constructor derives the kind from the name once, and the other methods branch on it to pick the
 * topic, the feedback to switch, and the value and period to read. A name that matches neither
 * leaves the kind unrecognised, and the branches then fall to a default or do nothing.
 */
#include "RosMotorSensor.hpp"

#include "Ros.hpp"

namespace {

const char* const kForceSuffix = "/force_feedback_sensor";
const char* const kTorqueSuffix = "/torque_feedback_sensor";

}  // namespace

RosMotorSensor::RosMotorSensor(tamrix::Motor* motor, const std::string& name, Ros* ros)
    : RosSensor(name, motor, ros, false), motor(motor) {
  // The comparison uses the motor's fixed name, as deviceName() does when it rebuilds the string.
  // With a fixed name of left_wheel, left_wheel/torque_feedback_sensor selects TORQUE, while
  // left_wheel alone matches nothing.
  const std::string base = Ros::fixedNameString(motor->getName());
  if (name == base + kForceSuffix)
    type = FORCE;
  else if (name == base + kTorqueSuffix)
    type = TORQUE;
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
}

// Disabling has to happen here: once the base destructor runs, a virtual rosDisable() no longer
// reaches this class.
RosMotorSensor::~RosMotorSensor() { cleanup(); }

std::string RosMotorSensor::deviceName() {
  if (type == FORCE) return Ros::fixedNameString(motor->getName()) + kForceSuffix;
  if (type == TORQUE) return Ros::fixedNameString(motor->getName()) + kTorqueSuffix;
  return "wrong_mType_motor_sensor";
}

void RosMotorSensor::cleanup() {
  // Only the feedback of this kind is switched off, since a second wrapper may be using the other
  // kind on the same motor.
  if (type == FORCE)
    motor->disableForceFeedback();
  else if (type == TORQUE)
    motor->disableTorqueFeedback();
}

ros::Publisher RosMotorSensor::createPublisher() {
  const std::string base = node()->nodePrefix() + "/" + fixedDeviceName();
  if (type == FORCE)
    return node()->nodeHandle()->advertise<tamrix_ros::Float64Stamped>(base + "/force_feedback",
                                                                       node()->sensorQueue());
  if (type == TORQUE)
    return node()->nodeHandle()->advertise<tamrix_ros::Float64Stamped>(base + "/torque_feedback",
                                                                       node()->sensorQueue());
  // An empty topic name resolves to the node's namespace itself; such a wrapper publishes no
  // reading, so it advertises nothing rather than a topic named after the namespace.
  return ros::Publisher();
}

void RosMotorSensor::publishValue(ros::Publisher publisher) {
  // roscpp asserts on an invalid publisher in debug builds; this must stay a no-op.
  if (!publisher) return;
  message.header.stamp = node()->now();
  if (type == FORCE)
    message.data = motor->getForceFeedback();
  else if (type == TORQUE)
    message.data = motor->getTorqueFeedback();
  else
    message.data = 0.0;
  publisher.publish(message);
}

void RosMotorSensor::rosEnable(int samplingPeriod) {
  if (type == FORCE)
    motor->enableForceFeedback(samplingPeriod);
  else if (type == TORQUE)
    motor->enableTorqueFeedback(samplingPeriod);
}

void RosMotorSensor::rosDisable() { cleanup(); }

int RosMotorSensor::rosSamplingPeriod() {
  if (type == FORCE) return motor->getForceFeedbackSamplingPeriod();
  if (type == TORQUE) return motor->getTorqueFeedbackSamplingPeriod();
  return 0;
}
