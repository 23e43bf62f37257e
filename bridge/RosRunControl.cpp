#include "RosRunControl.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace {

std::string at(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f s of simulated time", seconds);
  return text;
}

}  // namespace

RosRunControl::RosRunControl(ros::NodeHandle& handle, Hooks hooks, bool paused, bool paced,
                             int stepMs, double speed)
    : hooks_(std::move(hooks)), paused_(paused), paced_(paced), stepMs_(stepMs), speed_(speed) {
  pauseServer_ = handle.advertiseService("pause", &RosRunControl::pauseCallback, this);
  resumeServer_ = handle.advertiseService("resume", &RosRunControl::resumeCallback, this);
  stepServer_ = handle.advertiseService("step", &RosRunControl::stepCallback, this);
  resetServer_ = handle.advertiseService("reset_world", &RosRunControl::resetCallback, this);
}

RosRunControl::~RosRunControl() {
  pauseServer_.shutdown();
  resumeServer_.shutdown();
  stepServer_.shutdown();
  resetServer_.shutdown();
}

bool RosRunControl::pauseCallback(std_srvs::Trigger::Request&,
                                  std_srvs::Trigger::Response& response) {
  // Pausing a paused run is no failure: the caller gets the state it asked for.
  response.success = true;
  response.message = (paused_ ? "already paused at " : "paused at ") + at(hooks_.time());
  paused_ = true;
  return true;
}

bool RosRunControl::resumeCallback(std_srvs::Trigger::Request&,
                                   std_srvs::Trigger::Response& response) {
  response.success = true;
  response.message = (paused_ ? "resumed at " : "already running at ") + at(hooks_.time());
  paused_ = false;
  return true;
}

bool RosRunControl::stepCallback(tamrix_ros::set_int::Request& request,
                                 tamrix_ros::set_int::Response& response) {
  response.success = false;
  const int count = request.value;
  if (!paused_) {
    ROS_WARN("step %d refused: the run is not paused (call pause first)", count);
    return true;
  }
  if (count < 1 || count > kMaxSteps) {
    ROS_WARN("step %d refused: the number of steps must be 1 to %d", count, kMaxSteps);
    return true;
  }
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(speed_ > 0.0 ? stepMs_ / speed_ : stepMs_));
  // Bounds each wait, so that a shutdown is seen soon even with long steps.
  const auto slice = std::chrono::milliseconds(100);
  auto deadline = Clock::now();
  int done = 0;
  while (done < count && ros::ok()) {
    if (!hooks_.advance()) break;
    // The answer need not wait out the last step's period.
    if (++done == count || !paced_) continue;
    deadline += period;
    // Under a bound, steps that came late are not run back to back to catch up: a burst
    // would outrun what subscribers take in.
    if (speed_ > 0.0) deadline = std::max(deadline, Clock::now());
    for (auto now = Clock::now(); now < deadline && ros::ok(); now = Clock::now())
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, slice));
  }
  response.success = done == count;
  if (!response.success)
    ROS_WARN("step %d: the run ended at %s, after %d published steps", count,
             at(hooks_.time()).c_str(), done);
  return true;
}

bool RosRunControl::resetCallback(std_srvs::Trigger::Request&,
                                  std_srvs::Trigger::Response& response) {
  hooks_.reset();
  response.success = true;
  response.message = "world reset at " + at(hooks_.time()) + (paused_ ? "; still paused" : "");
  return true;
}
