// A GPS on ROS: get_coordinate_system and decimal_degrees_to_degrees_minutes_seconds, and while
// enabled its position as sensor_msgs/NavSatFix on <prefix>/<segment>/values with its speed
// (m/s) as Float64Stamped on <prefix>/<segment>/speed at the same moments.
#pragma once

#include <ros/ros.h>
#include <sensor_msgs/NavSatFix.h>
#include <tamrix/GPS.hpp>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/gps_decimal_degrees_to_degrees_minutes_seconds.h>

#include "RosSensor.hpp"

class RosGPS : public RosSensor {
 public:
  // `gps` and `ros` are not owned and must outlive the wrapper.
  RosGPS(tamrix::GPS* gps, Ros* ros);
  // Shuts down both services and the speed topic, then disables the device.
  ~RosGPS() override;

  // Answers the device's coordinate system code (0 local, 1 WGS84); returns true.
  bool getCoordinateTypeCallback(tamrix_ros::get_int::Request& req,
                                 tamrix_ros::get_int::Response& res);
  // Answers the library's text for the request's angle, NaN and infinities included; returns
  // true.
  bool convertToDegreesMinutesSecondsCallback(
      tamrix_ros::gps_decimal_degrees_to_degrees_minutes_seconds::Request& req,
      tamrix_ros::gps_decimal_degrees_to_degrees_minutes_seconds::Response& res);

 protected:
  // Advertises "/speed" afresh (it then lives until the wrapper goes) and returns "/values".
  ros::Publisher createPublisher() override;
  // The position, with a local system's (north, up, east) put into (latitude, altitude,
  // longitude), then the speed.
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::GPS* gps;
  ros::Publisher speedPublisher;
  ros::ServiceServer coordinateSystemServer;
  ros::ServiceServer conversionServer;
  // Reused every step; the fix holds the frame id, which never changes.
  sensor_msgs::NavSatFix fix;
  tamrix_ros::Float64Stamped speed;
};
