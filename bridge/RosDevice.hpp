// Base of every device wrapper: keeps the simulator device and the node, names the device on
// ROS and serves its model, name and node type.
#pragma once

#include <string>

#include <ros/ros.h>
#include <tamrix/Device.hpp>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/get_string.h>

class Ros;

class RosDevice {
 public:
  // Stores the three values; advertises nothing. `device` and `ros` are not owned and must
  // outlive the wrapper. `device` may be null (wrappers of things that are not devices).
  RosDevice(tamrix::Device* device, Ros* ros, bool enableDefaultServices);
  virtual ~RosDevice();
  RosDevice(const RosDevice&) = delete;
  RosDevice& operator=(const RosDevice&) = delete;

  // The device's name as the wrapper reports it; empty without a device.
  virtual std::string deviceName();
  virtual tamrix::Device* device();

  // The device segment of every ROS name: Ros::fixedNameString(deviceName()).
  std::string fixedDeviceName();

  // Called once by the node after construction: advertises <prefix>/<segment>/get_model,
  // /get_name and /get_node_type, unless there is no device or the flag is false.
  void init();

  // Each answers the device's value (empty or 0 without a device) and returns true.
  bool getModelCallback(tamrix_ros::get_string::Request& req,
                        tamrix_ros::get_string::Response& res);
  bool getNameCallback(tamrix_ros::get_string::Request& req,
                       tamrix_ros::get_string::Response& res);
  bool getNodeTypeCallback(tamrix_ros::get_int::Request& req, tamrix_ros::get_int::Response& res);

 protected:
  Ros* node() const { return ros; }

 private:
  Ros* ros;
  ros::ServiceServer getModelServer;
  ros::ServiceServer getNameServer;
  ros::ServiceServer getNodeTypeServer;
  tamrix::Device* deviceObject;
  bool enableDefaultServices;
};
