/*
 * Builds an occupancy grid from the arena layout once, in the constructor, and publishes it with
 * its metadata on two latched topics. The grid is a local: afterwards the latched copies serve
 * later subscribers until the destructor shuts the publishers down.
 */
#include "RosMap.hpp"

#include <nav_msgs/MapMetaData.h>
#include <nav_msgs/OccupancyGrid.h>

#include "Ros.hpp"

RosMap::RosMap(Ros* ros, const tamrix::Robot::Layout& layout, double resolution) {
  const tamrix::OccupancyMap map = tamrix::makeOccupancyMap(layout, resolution);
  nav_msgs::OccupancyGrid grid;
  grid.header.stamp = ros::Time::now();
  grid.header.frame_id = "world";
  grid.info.map_load_time = grid.header.stamp;
  grid.info.resolution = static_cast<float>(map.resolution);
  grid.info.width = static_cast<uint32_t>(map.width);
  grid.info.height = static_cast<uint32_t>(map.height);
  grid.info.origin.position.x = map.originX;
  grid.info.origin.position.y = map.originY;
  // The other orientation fields default to 0, so this makes the identity rotation; with w left at
  // 0 it would be no rotation at all.
  grid.info.origin.orientation.w = 1.0;
  grid.data = map.cells;
  ros::NodeHandle* nh = ros->nodeHandle();
  mapPublisher_ = nh->advertise<nav_msgs::OccupancyGrid>(ros->nodePrefix() + "/map", 1, true);
  metadataPublisher_ =
      nh->advertise<nav_msgs::MapMetaData>(ros->nodePrefix() + "/map_metadata", 1, true);
  metadataPublisher_.publish(grid.info);
  mapPublisher_.publish(grid);
}

RosMap::~RosMap() {
  mapPublisher_.shutdown();
  metadataPublisher_.shutdown();
}
