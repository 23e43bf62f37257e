// Simulated time on ROS. When the ROS parameter /use_sim_time is true as the node starts, the
// node's clock follows the simulation: every step publishes /clock, and every stamp the
// bridge puts on a message (ros::Time::now()) is the simulated time of that step. Otherwise it
// does nothing and stamps stay on the wall clock. In a shared world one bridge publishes /clock
// for the world; the others (`announce` false) set their own clock alone.
#pragma once

#include <ros/ros.h>
#include <rosgraph_msgs/Clock.h>

class RosClock {
 public:
  // After the node handle exists: roscpp has read /use_sim_time by then.
  RosClock(ros::NodeHandle* nodeHandle, bool announce = true);
  ~RosClock();
  RosClock(const RosClock&) = delete;
  RosClock& operator=(const RosClock&) = delete;

  bool simTime() const { return simTime_; }
  // Called by the node once per step with the simulated time, ms.
  void update(long long timeMs);
  // The last time again, for those that wait for /clock while the simulation stands still.
  void republish();

 private:
  bool simTime_;
  ros::Publisher publisher_;
  rosgraph_msgs::Clock message_;
  ros::WallTime nextRepublish_;
};
