/*
 * Serves a mouse's state and its 3D position switch over ROS services, and passes the enable,
 * disable and period hooks on to the device. Creating the topic and publishing on it are left to a
 * subclass, which reaches the mouse through the protected pointer. The state service reads the
 * mouse directly and does not depend on what that topic last sent.
 */
#include "RosMouse.hpp"

#include "Ros.hpp"

RosMouse::RosMouse(tamrix::Mouse* mouse, Ros* ros)
    : RosSensor("mouse", nullptr, ros, true), mouse(mouse) {
  // fixedDeviceName() is the fixed empty name: "<prefix>//leaf", which ROS folds to
  // "<prefix>/leaf".
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  ros::NodeHandle* nh = ros->nodeHandle();
  // Each handle is kept in a member because roscpp withdraws a service once the last copy of its
  // handle is gone.
  stateServer = nh->advertiseService(base + "/mouse_get_state", &RosMouse::getStateCallback, this);
  enable3dServer = nh->advertiseService(base + "/mouse_enable_3d_position",
                                        &RosMouse::enable3dPositionCallback, this);
  disable3dServer = nh->advertiseService(base + "/mouse_disable_3d_position",
                                         &RosMouse::disable3dPositionCallback, this);
  is3dEnabledServer = nh->advertiseService(base + "/mouse_is_3d_position_enabled",
                                           &RosMouse::is3dPositionEnabledCallback, this);
}

RosMouse::~RosMouse() {
  stateServer.shutdown();
  enable3dServer.shutdown();
  disable3dServer.shutdown();
  is3dEnabledServer.shutdown();
  // The services go first, so that none of them is still offered once the mouse is disabled.
  mouse->disable();
}

bool RosMouse::getStateCallback(tamrix_ros::mouse_get_state::Request&,
                                tamrix_ros::mouse_get_state::Response& res) {
  res.button1 = mouse->getState().left;
  res.button2 = mouse->getState().middle;
  res.button3 = mouse->getState().right;
  res.value1 = mouse->getState().u;
  res.value2 = mouse->getState().v;
  res.value3 = mouse->getState().x;
  res.value4 = mouse->getState().y;
  res.value5 = mouse->getState().z;
  return true;
}

bool RosMouse::enable3dPositionCallback(tamrix_ros::set_bool::Request&,
                                        tamrix_ros::set_bool::Response& res) {
  // The request is not read: sending false here still enables. Switching off takes the separate
  // disable service.
  mouse->enable3dPosition();
  res.success = true;
  return true;
}

bool RosMouse::disable3dPositionCallback(tamrix_ros::set_bool::Request&,
                                         tamrix_ros::set_bool::Response& res) {
  mouse->disable3dPosition();
  res.success = true;
  return true;
}

bool RosMouse::is3dPositionEnabledCallback(tamrix_ros::get_bool::Request&,
                                           tamrix_ros::get_bool::Response& res) {
  res.value = mouse->is3dPositionEnabled();
  return true;
}

void RosMouse::rosEnable(int samplingPeriod) { mouse->enable(samplingPeriod); }

void RosMouse::rosDisable() { mouse->disable(); }

int RosMouse::rosSamplingPeriod() { return mouse->getSamplingPeriod(); }
