// A pen on ROS: <prefix>/<segment>/write (tamrix_ros/set_bool: any non-zero byte writes) and
// /set_ink_color (tamrix_ros/pen_set_ink_color). Values reach the pen unchanged; the pen
// clamps the colour and the density.
#pragma once

#include <ros/ros.h>
#include <tamrix/Pen.hpp>
#include <tamrix_ros/pen_set_ink_color.h>
#include <tamrix_ros/set_bool.h>

#include "RosDevice.hpp"

class RosPen : public RosDevice {
 public:
  // `pen` and `ros` are not owned and must outlive the wrapper.
  RosPen(tamrix::Pen* pen, Ros* ros);
  // Shuts down the write server, then the ink colour server; leaves the pen as it is.
  ~RosPen() override;

  bool writeCallback(tamrix_ros::set_bool::Request& req, tamrix_ros::set_bool::Response& res);
  bool setInkColorCallback(tamrix_ros::pen_set_ink_color::Request& req,
                           tamrix_ros::pen_set_ink_color::Response& res);

 private:
  tamrix::Pen* pen;
  ros::ServiceServer writeServer;
  ros::ServiceServer inkColorServer;
};
