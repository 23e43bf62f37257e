// The world's map on ROS, a node feature beside the device wrappers, published once, latched:
//   <prefix>/map           nav_msgs/OccupancyGrid of the arena's walls and obstacles in the
//                          frame "world" (0 free, 100 occupied)
//   <prefix>/map_metadata  nav_msgs/MapMetaData of the same grid
#pragma once

#include <ros/ros.h>
#include <tamrix/OccupancyMap.hpp>
#include <tamrix/Robot.hpp>

class Ros;

class RosMap {
 public:
  // `resolution`: metres per cell, as occupancyResolutionProblem() accepts.
  RosMap(Ros* ros, const tamrix::Robot::Layout& layout, double resolution);
  ~RosMap();
  RosMap(const RosMap&) = delete;
  RosMap& operator=(const RosMap&) = delete;

 private:
  ros::Publisher mapPublisher_;
  ros::Publisher metadataPublisher_;
};
