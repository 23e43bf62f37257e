/*
 * Turns a lidar's range image into a LaserScan message. publishValue reads the angles, limits and
 * ranges from the device on each call, while the frame id is set once, in the constructor.
 */
#include "RosLidar.hpp"

#include <algorithm>

#include "Ros.hpp"

RosLidar::RosLidar(tamrix::Lidar* lidar, Ros* ros)
    : RosSensor(lidar->getName(), lidar, ros, true), lidar(lidar) {
  message.header.frame_id = ros->nodePrefix() + "/" + fixedDeviceName();
}

RosLidar::~RosLidar() { lidar->disable(); }

ros::Publisher RosLidar::createPublisher() {
  return node()->nodeHandle()->advertise<sensor_msgs::LaserScan>(
      node()->nodePrefix() + "/" + fixedDeviceName() + "/laser_scan", node()->sensorQueue());
}

void RosLidar::publishValue(ros::Publisher publisher) {
  if (!publisher) return;
  const float* image = lidar->getRangeImage();
  const int n = lidar->getHorizontalResolution();
  if (!image || n < 1) return;
  message.header.stamp = node()->now();
  const double fov = lidar->getFov();
  // The outer columns sit on the edges of the field of view, so n columns span n - 1 steps: fov
  // 2.0 with n = 5 runs from -1.0 to 1.0 by 0.5. A single column points straight ahead, at 0.
  message.angle_min = static_cast<float>(n > 1 ? -fov / 2 : 0.0);
  message.angle_max = static_cast<float>(n > 1 ? fov / 2 : 0.0);
  // Positive even for a single column, for readers that divide by it.
  message.angle_increment = static_cast<float>(n > 1 ? fov / (n - 1) : fov);
  message.time_increment = 0.0f;  // the whole scan is taken at one instant
  // The sampling period is in milliseconds, scan_time in seconds: 32 becomes 0.032.
  message.scan_time = static_cast<float>(lidar->getSamplingPeriod() / 1000.0);
  message.range_min = static_cast<float>(lidar->getMinRange());
  message.range_max = static_cast<float>(lidar->getMaxRange());
  message.ranges.resize(static_cast<std::size_t>(n));
  std::reverse_copy(image, image + n, message.ranges.begin());
  publisher.publish(message);
}

void RosLidar::rosEnable(int period) { lidar->enable(period); }

void RosLidar::rosDisable() { lidar->disable(); }

int RosLidar::rosSamplingPeriod() { return lidar->getSamplingPeriod(); }
