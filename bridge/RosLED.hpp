// An LED on ROS: <prefix>/<segment>/set_led (tamrix_ros/set_int) and /get_led
// (tamrix_ros/get_int). Values reach the LED unchanged; the LED clamps what it cannot show.
#pragma once

#include <ros/ros.h>
#include <tamrix/LED.hpp>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/set_int.h>

#include "RosDevice.hpp"

class RosLED : public RosDevice {
 public:
  // `led` and `ros` are not owned and must outlive the wrapper.
  RosLED(tamrix::LED* led, Ros* ros);
  // Shuts down the set server, then the get server; leaves the LED as it is.
  ~RosLED() override;

  // Sets the LED's state to the request's value; success true; returns true.
  bool setCallback(tamrix_ros::set_int::Request& req, tamrix_ros::set_int::Response& res);
  // Answers the LED's state; returns true.
  bool getCallback(tamrix_ros::get_int::Request& req, tamrix_ros::get_int::Response& res);

 private:
  tamrix::LED* led;
  ros::ServiceServer setServer;
  ros::ServiceServer getServer;
};
