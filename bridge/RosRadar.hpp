// A radar on ROS: get_max_range, get_min_range, get_vertical_fov, get_horizontal_fov, and while
// enabled, per publication, the target count as tamrix_ros/Int8Stamped on
// <prefix>/<segment>/number_of_targets followed by one tamrix_ros/RadarTarget per target on
// <prefix>/<segment>/targets.
#pragma once

#include <ros/ros.h>
#include <tamrix/Radar.hpp>
#include <tamrix_ros/Int8Stamped.h>
#include <tamrix_ros/RadarTarget.h>
#include <tamrix_ros/get_float.h>

#include "RosSensor.hpp"

class RosRadar : public RosSensor {
 public:
  // `radar` and `ros` are not owned and must outlive the wrapper.
  RosRadar(tamrix::Radar* radar, Ros* ros);
  // Shuts down the count topic, disables the device, then releases the four services.
  ~RosRadar() override;

  // Each answers the device's value unchanged and returns true.
  bool getMaxRangeCallback(tamrix_ros::get_float::Request& req,
                           tamrix_ros::get_float::Response& res);
  bool getMinRangeCallback(tamrix_ros::get_float::Request& req,
                           tamrix_ros::get_float::Response& res);
  bool getVerticalFovCallback(tamrix_ros::get_float::Request& req,
                              tamrix_ros::get_float::Response& res);
  bool getHorizontalFovCallback(tamrix_ros::get_float::Request& req,
                                tamrix_ros::get_float::Response& res);

 protected:
  // Advertises a fresh count topic (kept for the wrapper's whole life, also across disables),
  // then the targets topic, which it returns.
  ros::Publisher createPublisher() override;
  // Publishes the count (its low 8 bits), then each target with one shared header.
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::Radar* radar;
  ros::Publisher targetCountPublisher;
  ros::ServiceServer maxRangeServer;
  ros::ServiceServer minRangeServer;
  ros::ServiceServer verticalFovServer;
  ros::ServiceServer horizontalFovServer;
  // Reused every publication; both hold the frame id, which never changes.
  tamrix_ros::Int8Stamped countMessage;
  tamrix_ros::RadarTarget targetMessage;
};
