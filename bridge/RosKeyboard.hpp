// The keyboard on ROS: while enabled, every key code the keyboard reports goes out as one
// tamrix_ros/Int32Stamped on <prefix>/keyboard/key (frame id <prefix>/keyboard). It has no
// device segment: the enable and sampling-period services lie under the fixed word "keyboard".
#pragma once

#include <ros/ros.h>
#include <tamrix/Keyboard.hpp>
#include <tamrix_ros/Int32Stamped.h>

#include "RosSensor.hpp"

class RosKeyboard : public RosSensor {
 public:
  // `keyboard` and `ros` are not owned and must outlive the wrapper.
  RosKeyboard(tamrix::Keyboard* keyboard, Ros* ros);
  // Disables the keyboard.
  ~RosKeyboard() override;

 protected:
  ros::Publisher createPublisher() override;
  // Publishes every pending key, one message each, all with the same stamp.
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::Keyboard* keyboard;
  // Reused for every key; holds the frame id, which never changes.
  tamrix_ros::Int32Stamped message;
};
