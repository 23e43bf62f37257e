/*
 * Puts two sides of a connector on ROS: a lock service, there from construction on, and a presence
 * reading published like any sensor's. The two are independent: locking works whether or not
 * presence is enabled, and disabling presence leaves the lock alone.
 */
#include "RosConnector.hpp"

#include "Ros.hpp"

RosConnector::RosConnector(tamrix::Connector* connector, Ros* ros)
    : RosSensor(connector->getName() + "/presence_sensor", connector, ros, true),
      connector(connector) {
  lockServer = ros->nodeHandle()->advertiseService(
      ros->nodePrefix() + "/" + fixedDeviceName() + "/lock", &RosConnector::lockCallback, this);
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
}

RosConnector::~RosConnector() {
  lockServer.shutdown();
  connector->disablePresence();
}

bool RosConnector::lockCallback(tamrix_ros::set_bool::Request& req,
                                tamrix_ros::set_bool::Response& res) {
  if (req.value != 0)
    connector->lock();
  else
    connector->unlock();
  // Tells that the request was passed on, not that the connector holds another one.
  res.success = true;
  return true;
}

int8_t RosConnector::presenceByte(int presence) {
  // Keeps the low 8 bits and reads them as signed: -1 masks to 255 and comes back as -1, 1 stays
  // 1, and 300 becomes 44.
  return static_cast<int8_t>(static_cast<uint8_t>(presence & 0xFF));
}

ros::Publisher RosConnector::createPublisher() {
  return node()->nodeHandle()->advertise<tamrix_ros::Int8Stamped>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/presence", node()->sensorQueue());
}

void RosConnector::publishValue(ros::Publisher publisher) {
  // roscpp asserts on an invalid publisher in debug builds; this must stay a no-op.
  if (!publisher) return;
  message.header.stamp = node()->now();
  message.data = presenceByte(connector->getPresence());
  publisher.publish(message);
}

void RosConnector::rosEnable(int samplingPeriod) { connector->enablePresence(samplingPeriod); }

void RosConnector::rosDisable() { connector->disablePresence(); }

int RosConnector::rosSamplingPeriod() { return connector->getPresenceSamplingPeriod(); }
