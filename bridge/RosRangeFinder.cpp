#include "RosRangeFinder.hpp"

#include <cstdint>
#include <cstring>

#include <sensor_msgs/image_encodings.h>

#include "Ros.hpp"

RosRangeFinder::RosRangeFinder(tamrix::RangeFinder* rangeFinder, Ros* ros)
    : RosSensor(rangeFinder->getName(), rangeFinder, ros, true), rangeFinder(rangeFinder) {
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  ros::NodeHandle* nh = ros->nodeHandle();
  infoServer = nh->advertiseService(base + "/get_info", &RosRangeFinder::getInfoCallback, this);
  saveServer =
      nh->advertiseService(base + "/save_image", &RosRangeFinder::saveImageCallback, this);
  message.header.frame_id = base;
  message.encoding = sensor_msgs::image_encodings::TYPE_32FC1;
}

RosRangeFinder::~RosRangeFinder() {
  infoServer.shutdown();
  saveServer.shutdown();
  rangeFinder->disable();
}

bool RosRangeFinder::getInfoCallback(tamrix_ros::range_finder_get_info::Request&,
                                     tamrix_ros::range_finder_get_info::Response& res) {
  res.width = rangeFinder->getWidth();
  res.height = rangeFinder->getHeight();
  res.fov = rangeFinder->getFov();
  res.min_range = rangeFinder->getMinRange();
  res.max_range = rangeFinder->getMaxRange();
  return true;
}

bool RosRangeFinder::saveImageCallback(tamrix_ros::save_image::Request& req,
                                       tamrix_ros::save_image::Response& res) {
  res.success = static_cast<uint8_t>(rangeFinder->saveImage(req.filename, req.quality) + 1);
  return true;
}

ros::Publisher RosRangeFinder::createPublisher() {
  imageTopic = node()->nodePrefix() + "/" + fixedDeviceName() + "/range_image";
  return node()->nodeHandle()->advertise<sensor_msgs::Image>(imageTopic, 1);
}

void RosRangeFinder::publishValue(ros::Publisher publisher) {
  const float* image = rangeFinder->getRangeImage();
  // No image yet (enabled in this very step, or "enabled" at a negative period, which leaves
  // the device off): there is nothing to copy from.
  if (!image || !publisher) return;
  const int width = rangeFinder->getWidth();
  const int height = rangeFinder->getHeight();
  message.header.stamp = ros::Time::now();
  message.height = static_cast<uint32_t>(height);
  message.width = static_cast<uint32_t>(width);
  message.is_bigendian = 0;
  message.step = static_cast<uint32_t>(width) * sizeof(float);
  message.data.resize(static_cast<size_t>(message.step) * static_cast<size_t>(height));
  std::memcpy(message.data.data(), image, message.data.size());
  publisher.publish(message);
}

void RosRangeFinder::rosEnable(int samplingPeriod) { rangeFinder->enable(samplingPeriod); }

void RosRangeFinder::rosDisable() { rangeFinder->disable(); }

int RosRangeFinder::rosSamplingPeriod() { return rangeFinder->getSamplingPeriod(); }
