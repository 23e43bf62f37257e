// A range finder (depth camera) on ROS: get_info (image size, field of view, range limits at
// once) and save_image, and while enabled its range images as sensor_msgs/Image (32FC1) on
// <prefix>/<segment>/range_image.
#pragma once

#include <string>

#include <ros/ros.h>
#include <sensor_msgs/Image.h>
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

 protected:
  ros::Publisher createPublisher() override;
  // Copies the image bit for bit into one 32FC1 message; nothing while the device has none.
  void publishValue(ros::Publisher publisher) override;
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
};
