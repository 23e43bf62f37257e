#include "RosRunControl.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <ros/callback_queue.h>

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
  if (hooks_.pauseWorld && !hooks_.pauseWorld(true)) {
    response.success = false;
    response.message = "the world process did not answer";
    return true;
  }
  response.success = true;
  response.message = (paused_ && !stepping_ ? "already paused at " : "paused at ") +
                     at(hooks_.time()) + endStep("pause");
  paused_ = true;
  return true;
}

bool RosRunControl::resumeCallback(std_srvs::Trigger::Request&,
                                   std_srvs::Trigger::Response& response) {
  if (hooks_.pauseWorld && !hooks_.pauseWorld(false)) {
    response.success = false;
    response.message = "the world process did not answer";
    return true;
  }
  response.success = true;
  response.message = (paused_ ? "resumed at " : "already running at ") + at(hooks_.time()) +
                     endStep("resume");
  paused_ = false;
  return true;
}

std::string RosRunControl::endStep(const char* by) {
  if (!stepping_) return "";
  stopStep_ = by;
  return "; ended ~step " + std::to_string(stepCount_) + " after " + std::to_string(stepDone_) +
         " step" + (stepDone_ == 1 ? "" : "s");
}

bool RosRunControl::stepCallback(tamrix_ros::set_int::Request& request,
                                 tamrix_ros::set_int::Response& response) {
  response.success = false;
  const int count = request.value;
  std::size_t quiet = 0;
  if (stepping_) {
    if (refusals_.shouldLog(quiet))
      ROS_WARN("step %d refused: a step of %d is under way (%d taken)%s", count, stepCount_,
               stepDone_, LogThrottle::since(quiet).c_str());
    return true;
  }
  if (!paused_) {
    if (refusals_.shouldLog(quiet))
      ROS_WARN("step %d refused: the run is not paused (call pause first)%s", count,
               LogThrottle::since(quiet).c_str());
    return true;
  }
  if (count < 1 || count > kMaxSteps) {
    if (refusals_.shouldLog(quiet))
      ROS_WARN("step %d refused: the number of steps must be 1 to %d%s", count, kMaxSteps,
               LogThrottle::since(quiet).c_str());
    return true;
  }
  std::string why;
  if (hooks_.grantSteps && !hooks_.grantSteps(count, why)) {
    ROS_WARN("step %d refused: %s", count, why.c_str());
    return true;
  }
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(speed_ > 0.0 ? stepMs_ / speed_ : stepMs_));
  // Bounds each wait, so that a shutdown is seen soon even with long steps.
  const auto slice = std::chrono::milliseconds(100);
  ros::CallbackQueue* queue = ros::getGlobalCallbackQueue();
  auto deadline = Clock::now();
  stepping_ = true;
  stopStep_ = nullptr;
  stepCount_ = count;
  stepDone_ = 0;
  // Between steps, never during one, the node serves every other call (cmd_vel, the devices'
  // services, ~pause), as the running loop does: a long step holds nobody.
  while (stepDone_ < count && ros::ok() && !stopStep_) {
    const double before = hooks_.time();
    if (!hooks_.advance()) break;
    // A shared world that takes no step was paused anew, which ends what was granted.
    if (hooks_.time() == before) break;
    // The answer need not wait out the last step's period.
    if (++stepDone_ == count) break;
    if (paced_) deadline += period;
    // Under a bound, steps that came late are not run back to back to catch up: a burst
    // would outrun what subscribers take in.
    if (paced_ && speed_ > 0.0) deadline = std::max(deadline, Clock::now());
    do {
      const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
      const auto wait = std::min<Clock::duration>(left, slice);
      queue->callAvailable(ros::WallDuration(std::chrono::duration<double>(wait).count()));
    } while (paced_ && Clock::now() < deadline && ros::ok() && !stopStep_);
  }
  stepping_ = false;
  response.success = stepDone_ == count;
  if (stopStep_)
    ROS_WARN("step %d: ended by ~%s after %d steps, at %s", count, stopStep_, stepDone_,
             at(hooks_.time()).c_str());
  else if (!response.success)
    ROS_WARN("step %d: the run ended at %s, after %d published steps", count,
             at(hooks_.time()).c_str(), stepDone_);
  return true;
}

bool RosRunControl::resetCallback(std_srvs::Trigger::Request&,
                                  std_srvs::Trigger::Response& response) {
  hooks_.reset();
  response.success = true;
  response.message = "world reset at " + at(hooks_.time()) + (paused_ ? "; still paused" : "");
  return true;
}
