/*
 * Turns a depth camera's float image into a ROS image, a camera description and a point cloud.
 * publishValue() copies the image and leaves its stamp in imageStamp_; publishAuxiliaryValue()
 * takes that stamp, so it has to run after it in the same step for the three messages to match.
 * The cloud is computed from the intrinsics that fillCameraInfo() writes, so both describe the
 * same pinhole.
 */
#include "RosRangeFinder.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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
  opticalFrame_ = base + "_optical";
  info_.header.frame_id = opticalFrame_;
  points_.header.frame_id = opticalFrame_;
  const char* axes[] = {"x", "y", "z"};
  // Three packed floats at offsets 0, 4 and 8, making a point_step of 12 bytes.
  // publishAuxiliaryValue() writes the buffer in exactly this layout, so the two must change
  // together.
  for (uint32_t i = 0; i < 3; ++i) {
    sensor_msgs::PointField field;
    field.name = axes[i];
    field.offset = i * sizeof(float);
    field.datatype = sensor_msgs::PointField::FLOAT32;
    field.count = 1;
    points_.fields.push_back(field);
  }
  points_.point_step = 3 * sizeof(float);
  // Tells readers that points may be NaN and have to be checked.
  points_.is_dense = false;
}

void RosRangeFinder::fillCameraInfo(int width, int height, double fov,
                                    sensor_msgs::CameraInfo& info) {
  // The field of view is the horizontal one, in radians. A width of 640 and a fov of pi/2 give 320
  // / tan(pi/4) = 320 pixels, with cx = 319.5. The same focal length serves both axes, so pixels
  // are square.
  const double focal = width / 2.0 / std::tan(fov / 2);
  // The device casts through pixel centres; ROS puts pixel centres at whole coordinates.
  const double cx = width / 2.0 - 0.5, cy = height / 2.0 - 0.5;
  info.width = static_cast<uint32_t>(width);
  info.height = static_cast<uint32_t>(height);
  info.distortion_model = "plumb_bob";
  info.D.assign(5, 0.0);
  info.K = {focal, 0.0, cx, 0.0, focal, cy, 0.0, 0.0, 1.0};
  info.R = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  info.P = {focal, 0.0, cx, 0.0, 0.0, focal, cy, 0.0, 0.0, 0.0, 1.0, 0.0};
}

RosRangeFinder::~RosRangeFinder() {
  infoServer.shutdown();
  saveServer.shutdown();
  infoPublisher_.shutdown();
  pointsPublisher_.shutdown();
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
  // Maps the device's 0 to 1 and its -1 to 0. The callback still returns true, so a failed save
  // reaches the caller as an answer and not as a failed call.
  res.success = static_cast<uint8_t>(rangeFinder->saveImage(req.filename, req.quality) + 1);
  return true;
}

ros::Publisher RosRangeFinder::createPublisher() {
  const std::string base = node()->nodePrefix() + "/" + fixedDeviceName();
  imageTopic = base + "/range_image";
  // Both side topics are created and shut down together, so testing one handle is enough. After
  // rosDisable() the handle is empty and they are advertised anew.
  if (!infoPublisher_) {
    ros::NodeHandle* nh = node()->nodeHandle();
    infoPublisher_ =
        nh->advertise<sensor_msgs::CameraInfo>(base + "/camera_info", node()->sensorQueue());
    pointsPublisher_ =
        nh->advertise<sensor_msgs::PointCloud2>(base + "/points", node()->sensorQueue());
  }
  return node()->nodeHandle()->advertise<sensor_msgs::Image>(imageTopic, node()->sensorQueue());
}

void RosRangeFinder::publishValue(ros::Publisher publisher) {
  const float* image = rangeFinder->getRangeImage();
  // No image yet (enabled in this very step, or "enabled" at a negative period, which leaves
  // the device off): there is nothing to copy from.
  if (!image || !publisher) return;
  const int width = rangeFinder->getWidth();
  const int height = rangeFinder->getHeight();
  message.header.stamp = node()->now();
  message.height = static_cast<uint32_t>(height);
  message.width = static_cast<uint32_t>(width);
  message.is_bigendian = 0;
  // Bytes per row: 640 pixels give 2560, and 480 such rows give a buffer of 1228800 bytes.
  message.step = static_cast<uint32_t>(width) * sizeof(float);
  message.data.resize(static_cast<size_t>(message.step) * static_cast<size_t>(height));
  std::memcpy(message.data.data(), image, message.data.size());
  publisher.publish(message);
  imageStamp_ = message.header.stamp;
}

void RosRangeFinder::publishAuxiliaryValue() {
  const ros::Time stamp = imageStamp_.isZero() ? node()->now() : imageStamp_;
  // Cleared before any return, so a later step without an image cannot reuse an old stamp and
  // falls back to the current time.
  imageStamp_ = ros::Time();
  const bool info = infoPublisher_ && infoPublisher_.getNumSubscribers() > 0;
  const bool points = pointsPublisher_ && pointsPublisher_.getNumSubscribers() > 0;
  if (!info && !points) return;
  const float* image = rangeFinder->getRangeImage();
  if (!image) return;
  const int width = rangeFinder->getWidth();
  const int height = rangeFinder->getHeight();
  // Filled even when only the cloud is wanted, because the focal length and centre are read back
  // from K below.
  fillCameraInfo(width, height, rangeFinder->getFov(), info_);
  if (info) {
    info_.header.stamp = stamp;
    infoPublisher_.publish(info_);
  }
  if (!points) return;
  const double focal = info_.K[0], cx = info_.K[2], cy = info_.K[5];
  points_.header.stamp = stamp;
  points_.width = static_cast<uint32_t>(width);
  points_.height = static_cast<uint32_t>(height);
  points_.row_step = points_.point_step * points_.width;
  points_.data.resize(static_cast<size_t>(points_.row_step) * points_.height);
  float* out = reinterpret_cast<float*>(points_.data.data());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int row = 0; row < height; ++row) {
    // The output pointer advances in the loop header, so the continue for an unseen pixel still
    // moves on to the next slot and the cloud keeps one point per pixel.
    for (int col = 0; col < width; ++col, out += 3) {
      const float z = image[static_cast<size_t>(row) * width + col];
      if (!std::isfinite(z)) {
        out[0] = out[1] = out[2] = nan;
        continue;
      }
      // Inverts the pinhole projection, with z as depth along the view, not distance along the
      // ray. With focal 320 and cx 319.5, column 639 at depth 2 gives x = 319.5 * 2 / 320, about
      // 1.997.
      out[0] = static_cast<float>((col - cx) * z / focal);
      out[1] = static_cast<float>((row - cy) * z / focal);
      out[2] = z;
    }
  }
  pointsPublisher_.publish(points_);
}

void RosRangeFinder::rosEnable(int samplingPeriod) { rangeFinder->enable(samplingPeriod); }

void RosRangeFinder::rosDisable() {
  infoPublisher_.shutdown();
  pointsPublisher_.shutdown();
  rangeFinder->disable();
}

int RosRangeFinder::rosSamplingPeriod() { return rangeFinder->getSamplingPeriod(); }
