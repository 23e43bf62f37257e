// Control of the run over ROS, a node feature beside the device wrappers. Services in the
// node's private namespace:
//   ~pause        std_srvs/Trigger: no step is taken until ~resume; simulated time stands still
//                 (the node repeats it on /clock) and nothing else is published, while every
//                 service keeps answering
//   ~resume       std_srvs/Trigger: steps again (paced from now, not catching up)
//   ~step         tamrix_ros/set_int: while paused, `value` basic steps (1 to kMaxSteps),
//                 published as the running loop does; answers once they are taken. Other
//                 calls are served between its steps; ~pause or ~resume ends it early
//   ~reset_world  std_srvs/Trigger: the world back as loaded, time going on
// Every call answers; a refusal says why in `message` (Trigger) or on the ROS log (~step).
// In a shared world each call acts on the whole world, whichever robot's bridge takes it: the
// world pauses, steps and resets every robot, and every bridge follows it.
#pragma once

#include <functional>
#include <string>

#include <ros/ros.h>
#include <std_srvs/Trigger.h>
#include <tamrix_ros/set_int.h>

#include "LogThrottle.hpp"

class RosRunControl {
 public:
  // Most steps one ~step call takes.
  static constexpr int kMaxSteps = 100000;

  struct Hooks {
    // Takes one basic step and publishes for it, serving no ROS calls; false once the run is
    // over (its duration reached, a signal).
    std::function<bool()> advance;
    // Puts the world and the node's own state (odometry) back as loaded.
    std::function<void()> reset;
    // Simulated time, s.
    std::function<double()> time;
    // A shared world's run control; null in a world of the node's own. pauseWorld(true)
    // pauses the world, (false) resumes it; grantSteps(n) lets the paused world take n steps.
    // False when the world refused (`why` says why) or is gone.
    std::function<bool(bool paused)> pauseWorld;
    std::function<bool(int count, std::string& why)> grantSteps;
  };

  // `handle`: the node's private handle. `stepMs`: the basic step; `paced`: ~step keeps pace
  // with the wall clock, one step per `stepMs`, as the running loop does. `speed` > 0 bounds
  // the pace instead: one step per `stepMs` / `speed` at most, a late step never made up.
  RosRunControl(ros::NodeHandle& handle, Hooks hooks, bool paused, bool paced, int stepMs,
                double speed = 0.0);
  ~RosRunControl();
  RosRunControl(const RosRunControl&) = delete;
  RosRunControl& operator=(const RosRunControl&) = delete;

  bool paused() const { return paused_; }
  // A shared world's state, as its last answer told.
  void worldPaused(bool paused) { paused_ = paused; }

  bool pauseCallback(std_srvs::Trigger::Request& request, std_srvs::Trigger::Response& response);
  bool resumeCallback(std_srvs::Trigger::Request& request, std_srvs::Trigger::Response& response);
  bool stepCallback(tamrix_ros::set_int::Request& request, tamrix_ros::set_int::Response& response);
  bool resetCallback(std_srvs::Trigger::Request& request, std_srvs::Trigger::Response& response);

 private:
  // Ends a ~step under way, if any, after the step it is at; what to add to the answer.
  std::string endStep(const char* by);

  Hooks hooks_;
  bool paused_;
  bool stepping_ = false;      // a ~step call is under way (its callback serves others)
  const char* stopStep_ = nullptr;  // the service that ended it early
  int stepCount_ = 0;          // of the ~step under way: asked for, and taken so far
  int stepDone_ = 0;
  LogThrottle refusals_;
  bool paced_;
  int stepMs_;
  double speed_;
  ros::ServiceServer pauseServer_;
  ros::ServiceServer resumeServer_;
  ros::ServiceServer stepServer_;
  ros::ServiceServer resetServer_;
};
