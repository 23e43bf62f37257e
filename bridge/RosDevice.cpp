/*
 * Holds what the device wrappers share: the device, the node and three services that describe the
 * device. Construction only stores the values; init() advertises later, and the destructor takes
 * the services down again. The callbacks check for a null device themselves, so they can also be
 * called directly on a wrapper without one.
 */
#include "RosDevice.hpp"

#include "Ros.hpp"

RosDevice::RosDevice(tamrix::Device* device, Ros* ros, bool enableDefaultServices)
    : ros(ros), deviceObject(device), enableDefaultServices(enableDefaultServices) {}

RosDevice::~RosDevice() {
  // The callbacks use this object, so the services go before its members do. Shutting down a
  // server that was never advertised does nothing, which covers wrappers where init() returned
  // early.
  getModelServer.shutdown();
  getNameServer.shutdown();
  getNodeTypeServer.shutdown();
}

std::string RosDevice::deviceName() {
  return deviceObject ? deviceObject->getName() : std::string();
}

tamrix::Device* RosDevice::device() { return deviceObject; }

std::string RosDevice::fixedDeviceName() { return Ros::fixedNameString(deviceName()); }

// Kept out of the constructor because fixedDeviceName() calls the virtual deviceName(): while the
// base is being constructed, an override in a derived class would not be reached and the services
// could get the wrong name.
void RosDevice::init() {
  if (!deviceObject || !enableDefaultServices) return;
  ros::NodeHandle* nh = ros->nodeHandle();
  getModelServer = nh->advertiseService(ros->nodePrefix() + "/" + fixedDeviceName() + "/get_model",
                                        &RosDevice::getModelCallback, this);
  getNameServer = nh->advertiseService(ros->nodePrefix() + "/" + fixedDeviceName() + "/get_name",
                                       &RosDevice::getNameCallback, this);
  getNodeTypeServer =
      nh->advertiseService(ros->nodePrefix() + "/" + fixedDeviceName() + "/get_node_type",
                           &RosDevice::getNodeTypeCallback, this);
}

bool RosDevice::getModelCallback(tamrix_ros::get_string::Request&,
                                 tamrix_ros::get_string::Response& res) {
  res.value = deviceObject ? deviceObject->getModel() : std::string();
  return true;
}

bool RosDevice::getNameCallback(tamrix_ros::get_string::Request&,
                                tamrix_ros::get_string::Response& res) {
  // The simulator's own name, not deviceName(): an override must not change this answer.
  res.value = deviceObject ? deviceObject->getName() : std::string();
  return true;
}

bool RosDevice::getNodeTypeCallback(tamrix_ros::get_int::Request&,
                                    tamrix_ros::get_int::Response& res) {
  // 0 stands for no device here; the call itself still succeeds.
  res.value = deviceObject ? deviceObject->getNodeType() : 0;
  return true;
}
