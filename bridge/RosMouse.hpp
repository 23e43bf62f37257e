// The mouse on ROS: its state (<prefix>/mouse_get_state) and the switch of its 3D position
// (/mouse_enable_3d_position, /mouse_disable_3d_position, /mouse_is_3d_position_enabled). It
// has no device segment: its own services lie directly under the prefix, and the enable and
// sampling-period services under the fixed word "mouse". Abstract: a subclass chooses the
// topic (RosJoyMouse).
#pragma once

#include <ros/ros.h>
#include <tamrix/Mouse.hpp>
#include <tamrix_ros/get_bool.h>
#include <tamrix_ros/mouse_get_state.h>
#include <tamrix_ros/set_bool.h>

#include "RosSensor.hpp"

class RosMouse : public RosSensor {
 public:
  // `mouse` and `ros` are not owned and must outlive the wrapper.
  RosMouse(tamrix::Mouse* mouse, Ros* ros);
  // Shuts down the four services, then disables the mouse; the 3D setting stays as it is.
  ~RosMouse() override;

  // The three buttons and the five values of the mouse state, in its order; returns true.
  bool getStateCallback(tamrix_ros::mouse_get_state::Request& req,
                        tamrix_ros::mouse_get_state::Response& res);
  // Each switches whatever the request's value holds; success true; returns true.
  bool enable3dPositionCallback(tamrix_ros::set_bool::Request& req,
                                tamrix_ros::set_bool::Response& res);
  bool disable3dPositionCallback(tamrix_ros::set_bool::Request& req,
                                 tamrix_ros::set_bool::Response& res);
  bool is3dPositionEnabledCallback(tamrix_ros::get_bool::Request& req,
                                   tamrix_ros::get_bool::Response& res);

 protected:
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

  tamrix::Mouse* mouse;

 private:
  ros::ServiceServer stateServer;
  ros::ServiceServer enable3dServer;
  ros::ServiceServer disable3dServer;
  ros::ServiceServer is3dEnabledServer;
};
