// Simulated time on ROS. When the ROS parameter /use_sim_time is true as the node starts, the
// node's clock follows the simulation: every step publishes /clock, and every stamp the
// bridge puts on a message (now()) is the simulated time of that step. Otherwise it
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
  // The stamp of what the node publishes now: the step's simulated time, else the wall clock.
  // Not ros::Time::now(): roscpp also sets that from its own /clock subscription, on a thread
  // of its own, and a message of the previous step it has already taken can put it back for
  // a moment after update() (on a busy machine, in the middle of a step's publishing).
  ros::Time now() const { return simTime_ ? message_.clock : ros::Time::now(); }

 private:
  bool simTime_;
  ros::Publisher publisher_;
  rosgraph_msgs::Clock message_;
  ros::WallTime nextRepublish_;
};
