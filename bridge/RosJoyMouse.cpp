/*
 * Packs the mouse's buttons, view position and world point into one Joy message, sized once in the
 * constructor and overwritten at each publish.
 */
#include "RosJoyMouse.hpp"

#include "Ros.hpp"

RosJoyMouse::RosJoyMouse(tamrix::Mouse* mouse, Ros* ros) : RosMouse(mouse, ros) {
  message.header.frame_id = ros->nodePrefix() + "/mouse";
  // publishValue assigns by index without growing the arrays, so these sizes must cover its
  // highest indices, 2 and 4.
  message.buttons.resize(3);
  message.axes.resize(5);
}

ros::Publisher RosJoyMouse::createPublisher() {
  return node()->nodeHandle()->advertise<sensor_msgs::Joy>(node()->nodePrefix() + "/mouse/joy",
                                                           node()->sensorQueue());
}

void RosJoyMouse::publishValue(ros::Publisher publisher) {
  if (!publisher) return;
  message.header.stamp = node()->now();
  // One copy of the state, so buttons and pointer come from the same moment.
  const tamrix::Mouse::State state = mouse->getState();
  message.buttons[0] = state.left;
  message.buttons[1] = state.middle;
  message.buttons[2] = state.right;
  // Joy axes are 32-bit floats; the narrowing keeps a NaN as NaN, so the "no position" mark
  // reaches the reader.
  message.axes[0] = static_cast<float>(state.u);
  message.axes[1] = static_cast<float>(state.v);
  message.axes[2] = static_cast<float>(state.x);
  message.axes[3] = static_cast<float>(state.y);
  message.axes[4] = static_cast<float>(state.z);
  publisher.publish(message);
}
