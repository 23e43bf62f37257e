// One feedback reading of a motor on ROS, as a sensor of its own: force feedback on
// <prefix>/<segment>/force_feedback or torque feedback on <prefix>/<segment>/torque_feedback
// (tamrix_ros/Float64Stamped), where the segment is the fixed form of the name it is given. The
// name says which: <fixed motor name>/force_feedback_sensor or .../torque_feedback_sensor.
// It offers no get_model, get_name or get_node_type of its own: it is a view of the motor.
#pragma once

#include <string>

#include <ros/ros.h>
#include <tamrix/Motor.hpp>
#include <tamrix_ros/Float64Stamped.h>

#include "RosSensor.hpp"

class RosMotorSensor : public RosSensor {
 public:
  // `motor` and `ros` are not owned and must outlive the wrapper. A `name` that is neither of
  // the two gives a wrapper that serves nothing (deviceName() "wrong_mType_motor_sensor").
  RosMotorSensor(tamrix::Motor* motor, const std::string& name, Ros* ros);
  // Disables the feedback of its kind.
  ~RosMotorSensor() override;

  std::string deviceName() override;
  // Disables the feedback of its kind (nothing for an unrecognised name).
  void cleanup();

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  enum Kind : int { UNRECOGNISED = 0, FORCE = 1, TORQUE = 2 };

  tamrix::Motor* motor;
  int type = UNRECOGNISED;
  // Reused every step; holds the frame id, which never changes.
  tamrix_ros::Float64Stamped message;
};
