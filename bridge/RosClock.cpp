#include "RosClock.hpp"

#include <chrono>
#include <thread>

RosClock::RosClock(ros::NodeHandle* nodeHandle) : simTime_(ros::Time::isSimTime()) {
  if (simTime_) publisher_ = nodeHandle->advertise<rosgraph_msgs::Clock>("/clock", 1);
}

RosClock::~RosClock() { publisher_.shutdown(); }

void RosClock::update(long long timeMs) {
  if (!simTime_) return;
  message_.clock.fromNSec(static_cast<uint64_t>(timeMs) * 1000000ull);
  publisher_.publish(message_);
  // roscpp sets its clock from its own /clock subscription, on a thread of its own. Setting it
  // here as well would race with that thread: a late delivery of the previous step's message
  // would put the clock back. So wait for this message to come back instead; roscpp queues one
  // clock message, so none older can follow it. The wait is a thread hand-over, not a step.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (ros::Time::now() < message_.clock) {
    if (std::chrono::steady_clock::now() > deadline) {
      // roscpp's subscription is not there (it cannot connect to itself): keep going alone.
      if (!fallbackWarned_) {
        ROS_WARN("/clock did not come back within 1 s; the bridge sets its clock itself");
        fallbackWarned_ = true;
      }
      ros::Time::setNow(message_.clock);
      break;
    }
    std::this_thread::yield();
  }
}
