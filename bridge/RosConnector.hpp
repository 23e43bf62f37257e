// A connector on ROS: its lock as <prefix>/<segment>/lock (tamrix_ros/set_bool: non-zero locks,
// zero unlocks), and its presence sensor, enabled through
// <prefix>/<fixed "name/presence_sensor">/enable, publishing tamrix_ros/Int8Stamped on
// <prefix>/<segment>/presence.
#pragma once

#include <ros/ros.h>
#include <tamrix/Connector.hpp>
#include <tamrix_ros/Int8Stamped.h>
#include <tamrix_ros/set_bool.h>

#include "RosSensor.hpp"

class RosConnector : public RosSensor {
 public:
  // `connector` and `ros` are not owned and must outlive the wrapper.
  RosConnector(tamrix::Connector* connector, Ros* ros);
  // Shuts down the lock service and disables the presence sensor; the lock stays as it is.
  ~RosConnector() override;

  // Locks for any non-zero byte, unlocks for zero; answers success; returns true.
  bool lockCallback(tamrix_ros::set_bool::Request& req, tamrix_ros::set_bool::Response& res);

  // The int8 a presence reading is published as: its low 8 bits.
  static int8_t presenceByte(int presence);

 protected:
  ros::Publisher createPublisher() override;
  void publishValue(ros::Publisher publisher) override;
  void rosEnable(int samplingPeriod) override;
  void rosDisable() override;
  int rosSamplingPeriod() override;

 private:
  tamrix::Connector* connector;
  ros::ServiceServer lockServer;
  // Reused every step; holds the frame id, which never changes.
  tamrix_ros::Int8Stamped message;
};
