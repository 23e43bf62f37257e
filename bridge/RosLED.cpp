/*
 * Bridges two ROS services to an LED. Each callback goes straight to the device and nothing is
 * cached here, so a get answers what the LED holds at that moment, not the last value requested.
 */
#include "RosLED.hpp"

#include "Ros.hpp"

RosLED::RosLED(tamrix::LED* led, Ros* ros) : RosDevice(led, ros, true) {
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  setServer = ros->nodeHandle()->advertiseService(base + "/set_led", &RosLED::setCallback, this);
  getServer = ros->nodeHandle()->advertiseService(base + "/get_led", &RosLED::getCallback, this);
  this->led = led;
}

RosLED::~RosLED() {
  setServer.shutdown();
  getServer.shutdown();
}

bool RosLED::setCallback(tamrix_ros::set_int::Request& req, tamrix_ros::set_int::Response& res) {
  led->set(req.value);
  res.success = true;
  return true;
}

bool RosLED::getCallback(tamrix_ros::get_int::Request&, tamrix_ros::get_int::Response& res) {
  res.value = led->get();
  return true;
}
