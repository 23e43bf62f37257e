/*
 * Publishes what a radar detects, a count and then one message per target, and answers its range
 * limits and fields of view as services. The services last from construction to destruction, while
 * the topics start with createPublisher(), which stores the count publisher here and returns the
 * targets one. publishValue() sends on both, the stored one and the one it is passed.
 */
#include "RosRadar.hpp"

#include <cstdint>

#include "Ros.hpp"

RosRadar::RosRadar(tamrix::Radar* radar, Ros* ros)
    : RosSensor(radar->getName(), radar, ros, true), radar(radar) {
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  ros::NodeHandle* nh = ros->nodeHandle();
  maxRangeServer =
      nh->advertiseService(base + "/get_max_range", &RosRadar::getMaxRangeCallback, this);
  minRangeServer =
      nh->advertiseService(base + "/get_min_range", &RosRadar::getMinRangeCallback, this);
  verticalFovServer =
      nh->advertiseService(base + "/get_vertical_fov", &RosRadar::getVerticalFovCallback, this);
  horizontalFovServer = nh->advertiseService(base + "/get_horizontal_fov",
                                             &RosRadar::getHorizontalFovCallback, this);
  countMessage.header.frame_id = base;
  targetMessage.header.frame_id = base;
}

RosRadar::~RosRadar() {
  targetCountPublisher.shutdown();
  radar->disable();
  // Assigning an empty handle drops this object's hold, and roscpp unadvertises the service once
  // no copy is left. The callbacks are bound to this object, so none may outlive it.
  maxRangeServer = ros::ServiceServer();
  minRangeServer = ros::ServiceServer();
  verticalFovServer = ros::ServiceServer();
  horizontalFovServer = ros::ServiceServer();
}

bool RosRadar::getMaxRangeCallback(tamrix_ros::get_float::Request&,
                                   tamrix_ros::get_float::Response& res) {
  res.value = radar->getMaxRange();
  return true;
}

bool RosRadar::getMinRangeCallback(tamrix_ros::get_float::Request&,
                                   tamrix_ros::get_float::Response& res) {
  res.value = radar->getMinRange();
  return true;
}

bool RosRadar::getVerticalFovCallback(tamrix_ros::get_float::Request&,
                                      tamrix_ros::get_float::Response& res) {
  res.value = radar->getVerticalFov();
  return true;
}

bool RosRadar::getHorizontalFovCallback(tamrix_ros::get_float::Request&,
                                        tamrix_ros::get_float::Response& res) {
  res.value = radar->getHorizontalFov();
  return true;
}

ros::Publisher RosRadar::createPublisher() {
  const std::string base = node()->nodePrefix() + "/" + fixedDeviceName();
  targetCountPublisher = node()->nodeHandle()->advertise<tamrix_ros::Int8Stamped>(
      base + "/number_of_targets", node()->sensorQueue());
  return node()->nodeHandle()->advertise<tamrix_ros::RadarTarget>(base + "/targets",
                                                                  node()->sensorQueue());
}

void RosRadar::publishValue(ros::Publisher publisher) {
  const int count = radar->getNumberOfTargets();
  countMessage.header.stamp = node()->now();
  // Keeps the low 8 bits: 200 targets go out as -56, which reads as 200 again when the byte is
  // taken as unsigned, and 256 go out as 0. The loop below runs on the full int, so it still sends
  // every target.
  countMessage.data = static_cast<int8_t>(static_cast<uint8_t>(count));
  // roscpp asserts on an invalid publisher in debug builds; these must stay no-ops.
  if (targetCountPublisher) targetCountPublisher.publish(countMessage);
  // Taken once before the loop, so the targets of one publication share a stamp and can be grouped
  // by it.
  targetMessage.header.stamp = node()->now();
  const tamrix::RadarTarget* targets = radar->getTargets();
  if (!publisher || !targets) return;
  for (int i = 0; i < count; ++i) {
    targetMessage.distance = targets[i].distance;
    targetMessage.receivedPower = targets[i].receivedPower;
    targetMessage.speed = targets[i].speed;
    targetMessage.azimuth = targets[i].azimuth;
    publisher.publish(targetMessage);
  }
}

void RosRadar::rosEnable(int samplingPeriod) { radar->enable(samplingPeriod); }

void RosRadar::rosDisable() { radar->disable(); }

int RosRadar::rosSamplingPeriod() { return radar->getSamplingPeriod(); }
