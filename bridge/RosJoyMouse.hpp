// The mouse on ROS with a topic: while enabled, its state goes out as one sensor_msgs/Joy on
// <prefix>/mouse/joy (frame id <prefix>/mouse):
//   buttons[0..2]  left, middle, right: 1 pressed, 0 not
//   axes[0..1]     u, v: the pointer in the view of the arena from above, 0..1 (u west to
//                  east, v north to south); NaN while the pointer is outside the view
//   axes[2..4]     x, y, z: the world point under the pointer, metres; NaN unless the 3D
//                  position is enabled
#pragma once

#include <ros/ros.h>
#include <sensor_msgs/Joy.h>

#include "RosMouse.hpp"

class RosJoyMouse : public RosMouse {
 public:
  RosJoyMouse(tamrix::Mouse* mouse, Ros* ros);

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;

 private:
  // Reused every step: its arrays keep their size and the frame id never changes.
  sensor_msgs::Joy message;
};
