// A range finder (depth camera) on ROS: get_info (image size, field of view, range limits at
// once) and save_image, and while enabled its range images as sensor_msgs/Image (32FC1) on
// <prefix>/<segment>/range_image, with the same stamp on <prefix>/<segment>/camera_info
// (sensor_msgs/CameraInfo: the pinhole the device renders through) and
// <prefix>/<segment>/points (sensor_msgs/PointCloud2, organised, NaN where nothing was seen),
// each only while it has a subscriber. Both are in the optical frame <frame>_optical (z along
// the view, x right, y down); the image keeps the device's frame.
#pragma once

#include <string>

#include <ros/ros.h>
#include <sensor_msgs/CameraInfo.h>
#include <sensor_msgs/Image.h>
#include <sensor_msgs/PointCloud2.h>
#include <tamrix/RangeFinder.hpp>
#include <tamrix_ros/range_finder_get_info.h>
#include <tamrix_ros/save_image.h>

#include "RosSensor.hpp"

class RosRangeFinder : public RosSensor {
 public:
  // `rangeFinder` and `ros` are not owned and must outlive the wrapper.
  RosRangeFinder(tamrix::RangeFinder* rangeFinder, Ros* ros);
  // Shuts down get_info and save_image, then disables the device.
  ~RosRangeFinder() override;

  // Answers width, height, fov, min_range and max_range unchanged; returns true.
  bool getInfoCallback(tamrix_ros::range_finder_get_info::Request& req,
                       tamrix_ros::range_finder_get_info::Response& res);
  // Saves the current image through the device (PNG or JPEG by the name's extension; the
  // device refuses any other file); success 1 when it reports 0. Returns true.
  bool saveImageCallback(tamrix_ros::save_image::Request& req,
                         tamrix_ros::save_image::Response& res);

  // <prefix>/<segment>_optical.
  const std::string& opticalFrame() const { return opticalFrame_; }
  // The device's intrinsics: focal length (width / 2) / tan(fov / 2) in pixels on both axes,
  // principal point at the image's centre (pixel centres at whole coordinates), no distortion.
  static void fillCameraInfo(int width, int height, double fov, sensor_msgs::CameraInfo& info);

 protected:
  ros::Publisher createPublisher() override;
  // Copies the image bit for bit into one 32FC1 message; nothing while the device has none.
  void publishValue(ros::Publisher publisher) override;
  // camera_info and points, stamped as the image of the same step.
  void publishAuxiliaryValue() override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::RangeFinder* rangeFinder;
  std::string imageTopic;
  ros::ServiceServer infoServer;
  ros::ServiceServer saveServer;
  // Reused every publication, so the pixel buffer is allocated once, not per step.
  sensor_msgs::Image message;
  std::string opticalFrame_;
  // Advertised with the first topic, shut down when the sensor is disabled.
  ros::Publisher infoPublisher_;
  ros::Publisher pointsPublisher_;
  sensor_msgs::CameraInfo info_;
  sensor_msgs::PointCloud2 points_;
  ros::Time imageStamp_;  // of the image published in this step; zero when none was
};
